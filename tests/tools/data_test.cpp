// pelk data: shuffle, merge, split and scale.

#include <cmath>
#include <map>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

using Pair = std::pair<std::vector<double>, std::vector<double>>;

// A multiset forgets the order of the pairs but counts repeated ones, so two results are equal
// exactly when both files hold the same pairs the same number of times. Values are compared as
// exact doubles, with no tolerance.
std::multiset<Pair> pairs_of(const Data &data) {
    std::multiset<Pair> pairs;
    for (size_t i = 0; i < data.pairs; ++i) pairs.emplace(data.in[i], data.out[i]);
    return pairs;
}

// The counterpart of pairs_of for tests in which the order matters: equal vectors mean the same
// pairs in the same places.
std::vector<Pair> ordered_pairs(const Data &data) {
    std::vector<Pair> pairs;
    for (size_t i = 0; i < data.pairs; ++i) pairs.emplace_back(data.in[i], data.out[i]);
    return pairs;
}

// Without --keep-order a split shuffles first. The test checks the sizes, then that nothing was
// lost or doubled, then that the seed alone decides the result.
TEST(CliData, SplitKeepsEveryPairOnceAndFollowsTheSeed) {
    const fs::path folder = test_folder();
    const Result r = pelk({"data", "split", dataset("iris.train"), "--fraction", "0.8", "--seed", "5", "-o", "a.data",
                           "-O", "b.data"},
                          folder);
    ASSERT_EQ(r.status, 0) << r.err;
    // 89.6 is rounded to 90, and the second file takes the remaining 112 - 90 = 22 pairs.
    EXPECT_EQ(r.out, "Wrote 90 pairs to 'a.data' and 22 pairs to 'b.data'\n");  // 0.8 x 112 = 89.6
    const Data whole = read_data(dataset("iris.train")), a = read_data(folder / "a.data"),
               b = read_data(folder / "b.data");
    EXPECT_EQ(a.pairs, 90u);
    EXPECT_EQ(b.pairs, 22u);
    EXPECT_EQ(a.inputs, 4u);
    EXPECT_EQ(b.outputs, 3u);
    // Both parts are poured into one multiset. With a plain set, a pair that was dropped would go
    // unnoticed if an equal one remained.
    std::multiset<Pair> joined = pairs_of(a);
    for (const Pair &p : pairs_of(b)) joined.insert(p);
    EXPECT_EQ(joined, pairs_of(whole));
    // An unshuffled split would put the first 90 pairs of the source into a.data, so that is the
    // one arrangement the first part must not have.
    const std::vector<Pair> in_order = ordered_pairs(whole);
    EXPECT_NE(ordered_pairs(a), std::vector<Pair>(in_order.begin(), in_order.begin() + 90)) << "the pairs were shuffled";

    // The short option -f replaces --fraction here. With the same seed both parts must come out
    // the same to the byte.
    ASSERT_EQ(pelk({"data", "split", dataset("iris.train"), "-f", "0.8", "--seed", "5", "-o", "c.data", "-O",
                    "d.data"},
                   folder)
                  .status,
              0);
    EXPECT_EQ(read_text(folder / "a.data"), read_text(folder / "c.data"));
    EXPECT_EQ(read_text(folder / "b.data"), read_text(folder / "d.data"));
    // Another seed must change the draw. Comparing the first part is enough, since any difference
    // there shows that the seed was used.
    ASSERT_EQ(pelk({"data", "split", dataset("iris.train"), "-f", "0.8", "--seed", "6", "-o", "e.data", "-O",
                    "f.data"},
                   folder)
                  .status,
              0);
    EXPECT_NE(read_text(folder / "a.data"), read_text(folder / "e.data"));
}

// No --fraction is given, so this also pins the default share of 0.75 along with the rounding of a
// half.
TEST(CliData, SplitInOrderTakesTheFirstPairs) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"data", "split", dataset("iris.test"), "--keep-order", "-o", "a.data", "-O", "b.data"}, folder)
                  .status,
              0);
    const auto whole = ordered_pairs(read_data(dataset("iris.test")));
    const auto a = ordered_pairs(read_data(folder / "a.data")), b = ordered_pairs(read_data(folder / "b.data"));
    // 0.75 x 38 = 28.5, rounded half up.
    ASSERT_EQ(a.size(), 29u);
    EXPECT_EQ(a, std::vector<Pair>(whole.begin(), whole.begin() + 29));
    // The second file continues exactly where the first stops: pairs 30 to 38, nine in all.
    EXPECT_EQ(b, std::vector<Pair>(whole.begin() + 29, whole.end()));
}

// Mistakes in the command line itself end with status 2, and a file that cannot be written ends
// with status 1.
TEST(CliData, SplitMistakes) {
    const fs::path folder = test_folder();
    const std::string data = dataset("iris.test");
    expect_one_line_error(pelk({"data", "split", data, "-o", "a"}, folder), 2, "needs the two files to write");
    expect_one_line_error(pelk({"data", "split", data, "-o", "a", "-O", "a"}, folder), 2, "name the same file");
    // The bounds are exclusive. A fraction of 1 would leave no pairs for the second file, and 0
    // would leave none for the first.
    expect_one_line_error(pelk({"data", "split", data, "--fraction", "1", "-o", "a", "-O", "b"}, folder), 2,
                          "--fraction: 1 is out of range (must be above 0 and below 1)");
    expect_one_line_error(pelk({"data", "split", data, "-f", "0", "-o", "a", "-O", "b"}, folder), 2,
                          "is out of range");
    // The folder "no" does not exist, so the second output fails although the first could be
    // written. The check after it demands that the first is not left behind alone.
    expect_one_line_error(pelk({"data", "split", data, "-o", "a", "-O", "no/b"}, folder), 1, "cannot write 'no/b'");
    EXPECT_FALSE(fs::exists(folder / "a"));
}

// Pairs are compared as input and output together, so a shuffle that moved inputs without their
// outputs would fail even though every single value was still present.
TEST(CliData, ShuffleKeepsThePairsTogether) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"data", "shuffle", dataset("iris.test"), "--seed", "1", "-o", "a.data"}, folder).status, 0);
    ASSERT_EQ(pelk({"data", "shuffle", dataset("iris.test"), "--seed", "1", "-o", "b.data"}, folder).status, 0);
    ASSERT_EQ(pelk({"data", "shuffle", dataset("iris.test"), "-o", "c.data"}, folder).status, 0);
    const Data whole = read_data(dataset("iris.test")), a = read_data(folder / "a.data");
    EXPECT_EQ(pairs_of(a), pairs_of(whole));
    // Seed 1 is fixed, so this result is the same on every run and does not depend on a lucky
    // draw.
    EXPECT_NE(ordered_pairs(a), ordered_pairs(whole));
    EXPECT_EQ(read_text(folder / "a.data"), read_text(folder / "b.data"));
    EXPECT_NE(read_text(folder / "a.data"), read_text(folder / "c.data")) << "unseeded runs draw fresh orders";
}

// One file is given twice on purpose: merging must not remove duplicates, so 112 + 38 + 38 = 188
// pairs are expected, in the order of the arguments.
TEST(CliData, MergeJoinsFilesInOrder) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"data", "merge", dataset("iris.train"), dataset("iris.test"), dataset("iris.test"), "-o",
                    "all.data"},
                   folder)
                  .status,
              0);
    const auto train = ordered_pairs(read_data(dataset("iris.train"))),
               test = ordered_pairs(read_data(dataset("iris.test")));
    std::vector<Pair> expected = train;
    expected.insert(expected.end(), test.begin(), test.end());
    expected.insert(expected.end(), test.begin(), test.end());
    EXPECT_EQ(ordered_pairs(read_data(folder / "all.data")), expected);

    // The shapes are compared with the first file named, which the message quotes as the
    // reference. This needs the files to be read, hence status 1, while too few arguments give
    // status 2.
    expect_one_line_error(pelk({"data", "merge", dataset("iris.test"), dataset("digits.test"), "-o", "x.data"}, folder),
                          1, "has 64 inputs and 10 outputs per pair, but '" + dataset("iris.test") + "' has 4 and 3");
    expect_one_line_error(pelk({"data", "merge", dataset("iris.test"), "-o", "x.data"}, folder), 2,
                          "expects two or more data files");
    EXPECT_FALSE(fs::exists(folder / "x.data"));
}

TEST(CliData, ScaleMapsEveryColumnOntoTheRange) {
    const fs::path folder = test_folder();
    // The header says 3 pairs of 3 inputs and 2 outputs, then input and output lines alternate.
    // The input columns are 10, 20, 15 and -4, 4, 0 and the constant 7, 7, 7.
    write_text(folder / "raw.data", "3 3 2\n10 -4 7\n5 0\n20 4 7\n7 0\n15 0 7\n9 1\n");
    const Result r = pelk({"data", "scale", "raw.data", "--inputs", "0,1", "-o", "scaled.data"}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    // The third input column holds one value: the middle of the range.
    EXPECT_NE(r.err.find("warning: 1 input column of 'raw.data' holds a single value; set to 0.5"), std::string::npos)
        << r.err;
    const Data scaled = read_data(folder / "scaled.data");
    // Each column is mapped by its own smallest and largest value: 15 lies halfway between 10 and
    // 20 and becomes 0.5, as does 0 between -4 and 4. These results are exact in binary, so no
    // tolerance is needed.
    const std::vector<std::vector<double>> inputs = {{0, 0, 0.5}, {1, 1, 0.5}, {0.5, 0.5, 0.5}};
    EXPECT_EQ(scaled.in, inputs);
    EXPECT_EQ(scaled.out, read_data(folder / "raw.data").out) << "outputs not asked for stay";

    // The roles are swapped: with --outputs alone, the inputs must come through unchanged.
    ASSERT_EQ(pelk({"data", "scale", "raw.data", "--outputs", "-1,1", "-o", "out.data"}, folder).status, 0);
    const Data outputs = read_data(folder / "out.data");
    EXPECT_EQ(outputs.in, read_data(folder / "raw.data").in);
    // The first output column 5, 7, 9 becomes -1, 0, 1. The second holds 0, 0, 1, so its two zeros
    // become -1 and its one becomes 1.
    const std::vector<std::vector<double>> expected = {{-1, -1}, {0, -1}, {1, 1}};
    EXPECT_EQ(outputs.out, expected);
}

TEST(CliData, ScaleWithAReferenceUsesItsRanges) {
    const fs::path folder = test_folder();
    // The reference has inputs 0 and 10, which fixes the mapping x / 5 - 1 onto -1..1 for the
    // other file.
    write_text(folder / "train.data", "2 1 1\n0\n0\n10\n1\n");
    write_text(folder / "test.data", "2 1 1\n5\n1\n20\n0\n");
    ASSERT_EQ(pelk({"data", "scale", "test.data", "--reference", "train.data", "--inputs", "-1,1", "-o", "s.data"},
                   folder)
                  .status,
              0);
    // 5 gives 0 and 20 gives 3. Had test.data used its own range of 5 to 20, the results would
    // have been -1 and 1. Values are not clamped to the range.
    const std::vector<std::vector<double>> expected = {{0}, {3}};  // beyond the range, as the reference says
    EXPECT_EQ(read_data(folder / "s.data").in, expected);
    // A reference must have the same number of inputs and outputs as the data, otherwise its
    // columns could not be matched to those being scaled.
    expect_one_line_error(pelk({"data", "scale", "test.data", "--reference", dataset("iris.test"), "--inputs", "0,1",
                                "-o", "x.data"},
                               folder),
                          1, "has 4 inputs and 3 outputs per pair, but 'test.data' has 1 and 1");
    expect_one_line_error(pelk({"data", "scale", "test.data", "--inputs", "1", "-o", "x.data"}, folder), 2,
                          "--inputs: '1' is not a range LOW,HIGH");
}

// The ranges go into OUT.scale, in full precision, one line per column.
TEST(CliData, ScaleRecordsItsRangesBesideTheData) {
    const fs::path folder = test_folder();
    write_text(folder / "raw.data", "3 3 2\n10 -4 7\n5 0\n20 4 7\n7 0\n15 0 7\n9 1\n");
    ASSERT_EQ(pelk({"data", "scale", "raw.data", "--inputs", "0,1", "-o", "a.data"}, folder).status, 0);
    // Each side starts with its column count and target range, followed by the smallest and
    // largest source value of each column. The constant column keeps its equal ends 7 and 7, and a
    // side that was not scaled says "none" and lists no columns.
    EXPECT_EQ(read_text(folder / "a.data.scale"),
              "PELK_SCALE_1.0\n"
              "inputs 3 0.00000000000000000000e+00 1.00000000000000000000e+00\n"
              "1.00000000000000000000e+01 2.00000000000000000000e+01\n"
              "-4.00000000000000000000e+00 4.00000000000000000000e+00\n"
              "7.00000000000000000000e+00 7.00000000000000000000e+00\n"
              "outputs 2 none\n");
    // The other side may be scaled later and joins the record; a side that
    // is scaled already may not be scaled again.
    ASSERT_EQ(pelk({"data", "scale", "a.data", "--outputs", "-1,1", "-o", "b.data"}, folder).status, 0);
    // Eight lines are the heading, the inputs line with its three columns, and the outputs line
    // with its two. Counting from zero, the outputs begin at index 5, and index 6 is the first
    // output column with its values from 5 to 9.
    const std::vector<std::string> lines = lines_of(read_text(folder / "b.data.scale"));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], "outputs 2 -1.00000000000000000000e+00 1.00000000000000000000e+00");
    EXPECT_EQ(lines[6], "5.00000000000000000000e+00 9.00000000000000000000e+00");
    // The record beside b.data is what reveals the earlier scaling. The refusal must leave neither
    // the data file nor its record.
    expect_one_line_error(pelk({"data", "scale", "b.data", "--inputs", "-1,1", "-o", "c.data"}, folder), 1,
                          "the inputs of 'b.data' are scaled already (see 'b.data.scale')");
    EXPECT_FALSE(fs::exists(folder / "c.data"));
    EXPECT_FALSE(fs::exists(folder / "c.data.scale"));
}

// A .scale file goes wherever its data goes, and an output written from
// data without one loses the file of an earlier run.
TEST(CliData, TheOtherCommandsCarryTheScaleFile) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"data", "scale", dataset("iris.train"), "--inputs", "-1,1", "-o", "s.data"}, folder).status, 0);
    // This text is the yardstick for all the copies below. They must match it byte for byte, so
    // the ranges may not be recomputed from a part of the data.
    const std::string scale = read_text(folder / "s.data.scale");
    ASSERT_EQ(pelk({"data", "shuffle", "s.data", "-o", "shuffled.data"}, folder).status, 0);
    ASSERT_EQ(pelk({"data", "split", "s.data", "-o", "a.data", "-O", "b.data"}, folder).status, 0);
    ASSERT_EQ(pelk({"data", "merge", "a.data", "b.data", "-o", "merged.data"}, folder).status, 0);
    for (const char *name : {"shuffled.data", "a.data", "b.data", "merged.data"})
        EXPECT_EQ(read_text(folder / (std::string(name) + ".scale")), scale) << name;

    // The same output name is used again, this time from unscaled data. A record left from the
    // first shuffle would describe scaling that the new contents never had.
    ASSERT_EQ(pelk({"data", "shuffle", dataset("iris.test"), "-o", "shuffled.data"}, folder).status, 0);
    EXPECT_FALSE(fs::exists(folder / "shuffled.data.scale"));
    // One file has a record and the other has none. Joining them would mix scaled and raw inputs
    // in one file that a single record could not describe.
    expect_one_line_error(pelk({"data", "merge", "a.data", dataset("iris.test"), "-o", "x.data"}, folder), 1,
                          "are not scaled alike");
    // The same rule holds for a reference: ranges taken from scaled data cannot be applied to raw
    // data.
    expect_one_line_error(pelk({"data", "scale", dataset("iris.test"), "--reference", "a.data", "--inputs", "-1,1",
                                "-o", "x.data"},
                               folder),
                          1, "are not scaled alike");
    EXPECT_FALSE(fs::exists(folder / "x.data"));

    // A scale file that does not read, or belongs to other data, is named.
    write_text(folder / "a.data.scale", "PELK_SCALE_1.0\ninputs 4 -1 1\n0 1\n");
    expect_one_line_error(pelk({"data", "shuffle", "a.data", "-o", "x.data"}, folder), 1,
                          "a.data.scale:3: the file ends before the range of inputs column 2 of 4");
    // This record is well formed but counts two inputs where the data has four, so it is the
    // comparison with the data that must refuse it.
    write_text(folder / "a.data.scale", "PELK_SCALE_1.0\ninputs 2 none\noutputs 3 none\n");
    expect_one_line_error(pelk({"data", "shuffle", "a.data", "-o", "x.data"}, folder), 1,
                          "'a.data.scale' describes 2 inputs and 3 outputs, but 'a.data' has 4 and 3");
    EXPECT_FALSE(fs::exists(folder / "x.data"));
}

}  // namespace
