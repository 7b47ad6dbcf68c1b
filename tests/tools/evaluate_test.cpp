// pelk test, run, convert and info, and the fixed-point tool on converted
// networks.

#include <cmath>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// One trained iris network per test folder.
fs::path trained_iris(const fs::path &folder) {
    // The fixed seed makes the network the same in each test that calls this. Commands run inside
    // the folder, so they can name the result simply as iris.net.
    const Result r = pelk({"train", dataset("iris.train"), "-o", "iris.net", "--layers", "4,8,3", "--epochs", "200",
                           "--seed", "7", "-q"},
                          folder);
    // EXPECT is used because the ASSERT macros return from a void function and this one returns a
    // path. After a failed training the caller therefore goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    return folder / "iris.net";
}

// Turns printed outputs into one row per line. A line without numbers gives an empty row, so the
// row index stays equal to the line index.
std::vector<std::vector<double>> numbers_per_line(const std::string &text) {
    std::vector<std::vector<double>> rows;
    for (const std::string &line : lines_of(text)) {
        std::istringstream in(line);
        std::vector<double> row;
        // Reading stops at the first thing that is not a number, and the rest of the line is
        // ignored.
        for (double x; in >> x;) row.push_back(x);
        rows.push_back(row);
    }
    return rows;
}

// The position of the largest value serves as the class number. On a tie the first one wins, and
// an empty vector gives 0.
size_t largest_at(const std::vector<double> &v) {
    return static_cast<size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

// What pelk test printed, as numbers. A figure missing from the text keeps its default, and -1
// cannot be mistaken for a real error, which is never negative.
struct Report {
    unsigned pairs = 0;
    double mse = -1;          // per output value
    double library_mse = -1;  // summed over the outputs of a pair
    // Tells whether an accuracy line was found. While it is false, correct and total are 0 and
    // mean nothing.
    bool has_accuracy = false;
    unsigned correct = 0, total = 0;
    // Indexed as [desired class][predicted class], and empty when the text has no matrix.
    std::vector<std::vector<unsigned>> confusion;
};

// Works for the output of both tools. It does not fail on missing parts, so callers must check
// has_accuracy or the sizes before relying on them.
Report parse_test_report(const std::string &out) {
    Report report;
    const std::string pairs = after(out, "Pairs: "), mse = after(out, "Mean square error: ");
    // The label searched for ends inside the parenthesis, so the number is found further down by
    // skipping past the next ": ".
    const std::string library = after(out, "Library error (squares summed per pair");
    if (!pairs.empty()) report.pairs = std::stoul(pairs);
    if (!mse.empty()) report.mse = std::stod(mse);
    if (!library.empty()) report.library_mse = std::stod(library.substr(library.find(": ") + 2));
    const std::string accuracy = after(out, "Accuracy: ");
    unsigned correct = 0, total = 0;
    // The percentage is matched but not stored, and sscanf does not count it, so success is 2. For
    // "97.37% (37 of 38)" the counts are 37 and 38. An empty text gives a different result and
    // leaves has_accuracy false.
    if (std::sscanf(accuracy.c_str(), "%*f%% (%u of %u)", &correct, &total) == 2) {
        report.has_accuracy = true;
        report.correct = correct;
        report.total = total;
    }
    const size_t matrix = out.find("Confusion matrix (rows: desired class, columns: predicted class):\n");
    if (matrix != std::string::npos) {
        const std::vector<std::string> lines = lines_of(out.substr(matrix));
        // Index 0 is the title and index 1 the column labels, so the rows start at 2. All lines
        // after that are taken as rows, which requires the matrix to be the last thing printed.
        for (size_t i = 2; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            // The leading class label is read and dropped: "0 12 1 0" becomes the row 12, 1, 0.
            unsigned label;
            in >> label;
            std::vector<unsigned> row;
            for (unsigned n; in >> n;) row.push_back(n);
            report.confusion.push_back(row);
        }
    }
    return report;
}

// The accuracy and matrix that pelk test prints agree with the outputs that
// pelk run gives for the same data, counted here.
TEST(CliTest, AccuracyAndConfusionMatrixAgreeWithTheOutputs) {
    // The test repeats the counting independently: it takes raw outputs from one command and
    // desired values from the data file, then compares its totals with the report of the other
    // command.
    const fs::path folder = test_folder();
    trained_iris(folder);
    const Result test = pelk({"test", "iris.net", dataset("iris.test")}, folder);
    ASSERT_EQ(test.status, 0) << test.err;
    const Report report = parse_test_report(test.out);
    ASSERT_TRUE(report.has_accuracy) << test.out;
    EXPECT_EQ(report.pairs, 38u);
    EXPECT_EQ(report.total, 38u);

    const Result run = pelk({"run", "iris.net", dataset("iris.test")}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto outputs = numbers_per_line(run.out);
    const Data data = read_data(dataset("iris.test"));
    ASSERT_EQ(outputs.size(), 38u);
    std::vector<std::vector<unsigned>> confusion(3, std::vector<unsigned>(3, 0));
    unsigned correct = 0;
    double squared = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        ASSERT_EQ(outputs[i].size(), 3u);
        // Both sides use the same rule, the position of the largest of three values. Desired
        // outputs have their largest value at the true class.
        const size_t desired = largest_at(data.out[i]), predicted = largest_at(outputs[i]);
        ++confusion[desired][predicted];
        if (desired == predicted) ++correct;
        // Squares are added up over all pairs and outputs and divided only at the end, because the
        // two reported errors divide the same sum by different counts.
        for (size_t k = 0; k < 3; ++k) squared += std::pow(data.out[i][k] - outputs[i][k], 2);
    }
    EXPECT_EQ(report.correct, correct);
    EXPECT_EQ(report.confusion, confusion);
    // run prints six decimals, so the error agrees to about 1e-6. The mean
    // square error is per value; the library's figure sums the three outputs.
    EXPECT_NEAR(report.mse, squared / (38 * 3), 1e-5);
    // The two figures differ by the factor 3. A sum of 3.8, for example, gives 3.8 / 114 = 0.0333
    // per value and 3.8 / 38 = 0.1 per pair.
    EXPECT_NEAR(report.library_mse, squared / 38, 1e-5);
}

// With one output there is no largest position to compare, so the report must treat the value as a
// choice between two classes and still print a 2 by 2 matrix.
TEST(CliTest, ASingleZeroOneOutputIsTwoClasses) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("breast_cancer.train"), "-o", "net.net", "--layers", "30,6,1", "--epochs", "50",
                    "--seed", "1", "-q"},
                   folder)
                  .status,
              0);
    const Report report = parse_test_report(pelk({"test", "net.net", dataset("breast_cancer.test")}, folder).out);
    ASSERT_TRUE(report.has_accuracy);
    ASSERT_EQ(report.confusion.size(), 2u);
    unsigned sum = 0;
    for (const auto &row : report.confusion)
        for (unsigned n : row) sum += n;
    // The cells must add up to the 143 pairs of the test file, so no pair is skipped or counted
    // twice.
    EXPECT_EQ(sum, 143u);
    // The diagonal holds the pairs whose predicted class is the desired one, so it must equal the
    // count in the accuracy line.
    EXPECT_EQ(report.confusion[0][0] + report.confusion[1][1], report.correct);
    // At least 121 of 143, about 85 percent, shows that the labels are read the right way round.
    // Swapped classes would score far lower.
    EXPECT_GT(report.correct, 120u);
}

TEST(CliTest, OutputsThatAreNotClassLabelsGiveTheErrorOnly) {
    const fs::path folder = test_folder();
    // A smooth function, not classes.
    std::string text = "20 1 1\n";
    // Inputs run from 0 to 0.95 and outputs from 0.25 to 0.725, so no desired output is 0 or 1 and
    // none can pass for a class label.
    for (int i = 0; i < 20; ++i) text += std::to_string(i / 20.0) + "\n" + std::to_string(0.25 + i / 40.0) + "\n";
    write_text(folder / "line.data", text);
    ASSERT_EQ(pelk({"train", "line.data", "-o", "net.net", "--epochs", "20", "-q"}, folder).status, 0);
    const Result r = pelk({"test", "net.net", "line.data"}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    const Report report = parse_test_report(r.out);
    // The default is -1, so this also proves that the error line was present and parsed.
    EXPECT_GE(report.mse, 0);
    EXPECT_FALSE(report.has_accuracy);
    EXPECT_EQ(r.out.find("Confusion"), std::string::npos);
}

// Testing compares outputs as well, so its message names both counts. Running needs the inputs
// alone and its message mentions just those.
TEST(CliTest, DataOfAnotherShapeIsRefused) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    expect_one_line_error(pelk({"test", "iris.net", dataset("digits.test")}, folder), 1,
                          "has 64 inputs and 10 outputs per pair, but the network 'iris.net' has 4 and 3");
    expect_one_line_error(pelk({"run", "iris.net", dataset("digits.test")}, folder), 1,
                          "has 64 inputs per pair, but the network 'iris.net' has 4");
    expect_one_line_error(pelk({"test", "iris.net"}, folder), 2, "expects a network file and a data file");
}

TEST(CliRun, StandardInputGivesTheSameOutputsAsTheDataFile) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    const Data data = read_data(dataset("iris.test"));
    // A comment line and a blank line come first. They must be skipped without producing output,
    // or the row count below would be more than 5.
    std::string input = "# sepal and petal sizes\n\n";
    for (size_t i = 0; i < 5; ++i) {
        // Rows 0, 2 and 4 separate their values with two spaces and rows 1 and 3 with a comma, so
        // both forms are read within one input.
        for (size_t k = 0; k < 4; ++k) input += (k == 0 ? "" : (i % 2 ? "," : "  ")) + std::to_string(data.in[i][k]);
        input += "\n";
    }
    const Result from_stdin = pelk({"run", "iris.net"}, folder, input);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    const Result from_file = pelk({"run", "iris.net", dataset("iris.test")}, folder);
    const auto a = numbers_per_line(from_stdin.out), b = numbers_per_line(from_file.out);
    ASSERT_EQ(a.size(), 5u);
    // Both sides are rounded to six decimals when printed, so a tiny difference may shift the last
    // digit. Just the first five rows of the file's output are compared.
    for (size_t i = 0; i < 5; ++i)
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k], b[i][k], 2e-6);
    // The values come in the asked precision.
    const Result precise = pelk({"run", "-p", "2", "iris.net"}, folder, "0 0 0 0\n");
    EXPECT_TRUE(has_shape(precise.out, "9.99 9.99 9.99\n")) << precise.out;
}

// The pairs of a data file go through the library in blocks; across the
// block ends every line must still be the output of its own pair, to the bit.
TEST(CliRun, ALongDataFileGivesEveryPairItsOwnOutputs) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    // 2500 pairs: two full stretches of 1024 and an incomplete one of 452, so both a boundary
    // between full blocks and a short last block are covered.
    constexpr size_t kPairs = 2 * 1024 + 452;
    std::string file = std::to_string(kPairs) + " 4 3\n", input;
    // The same input text goes to the file and to standard input. std::to_string writes six
    // decimals, and 1/64 is 0.015625, so no digit of a multiple is lost.
    for (size_t i = 0; i < kPairs; ++i) {
        std::string line;
        // Multiples of 1/64 read back exactly whatever the parser; the period
        // 509 does not divide a block, so no two blocks hold the same inputs.
        for (size_t k = 0; k < 4; ++k)
            line += (k == 0 ? "" : " ") + std::to_string(double((i * 7 + k * 13) % 509) / 64.0);
        // A data file needs outputs too, but running does not compare them, so a fixed line will
        // do. Standard input gets the inputs alone.
        file += line + "\n0 1 0\n";
        input += line + "\n";
    }
    write_text(folder / "long.data", file);
    // --exact prints the outputs without rounding them away, so comparing the text compares the
    // values themselves.
    const Result from_file = pelk({"run", "--exact", "iris.net", "long.data"}, folder);
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const Result from_stdin = pelk({"run", "--exact", "iris.net"}, folder, input);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    // The count is checked separately, because two outputs cut short at the same place would still
    // be equal to each other.
    EXPECT_EQ(lines_of(from_file.out).size(), kPairs);
    EXPECT_EQ(from_file.out, from_stdin.out);
}

TEST(CliRun, BadInputLinesAreNamed) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    // Lines before the bad one have been answered.
    const Result word = pelk({"run", "iris.net"}, folder, "0 0 0 0\n0 0 zero 0\n");
    // The first line is valid and its answer must be present, while the second ends the run with
    // status 1. Lines are numbered from 1 in the message.
    EXPECT_EQ(word.status, 1);
    EXPECT_EQ(lines_of(word.out).size(), 1u);
    EXPECT_NE(word.err.find("pelk run: <stdin>:2: 'zero' is not a number"), std::string::npos) << word.err;
    // Here all values are numbers but one is missing, so it is the count per line that is checked
    // against the network.
    expect_one_line_error(pelk({"run", "iris.net"}, folder, "1 2 3\n"), 1,
                          "<stdin>:1: 3 values, but the network has 4 inputs");
}

// Follows one network through the whole path: conversion, the written files, then testing and
// running them with the fixed-point tool.
TEST(CliConvert, TheFixedPointNetworkScoresLikeTheFloatingOne) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    const Result convert = pelk({"convert", "iris.net", "-o", "fixed.net", "--data", dataset("iris.test"), "-O",
                                 "fixed.data"},
                                folder);
    ASSERT_EQ(convert.status, 0) << convert.err;
    int decimal_point = -1;
    long multiplier = 0;
    // Both numbers must be read for the result to be 2. They are asserted because all later checks
    // compute with decimal_point.
    ASSERT_EQ(std::sscanf(after(convert.out, "Decimal point: ").c_str(), "%d (multiplier %ld)", &decimal_point,
                          &multiplier),
              2)
        << convert.out;
    // The multiplier is two to the power of the decimal point: a decimal point of 10, for
    // instance, means 1024.
    EXPECT_EQ(multiplier, 1L << decimal_point);
    // rfind with start position 0 can match just at the beginning, so this is a test for a prefix:
    // the format heading and then the decimal point on its own line.
    EXPECT_EQ(read_text(folder / "fixed.net").rfind("PELK_FIX_1.1\n" + std::to_string(decimal_point) + "\n", 0), 0u);

    // The data holds the floating values times the multiplier, truncated.
    const Data real = read_data(dataset("iris.test")), scaled = read_data(folder / "fixed.data");
    ASSERT_EQ(scaled.pairs, real.pairs);
    // With a decimal point of 10, an input of 5.1 becomes 5.1 x 1024 = 5222.4 and is stored as
    // 5222. Rounding to nearest would fail here for fractions of a half or more.
    for (size_t i = 0; i < real.pairs; ++i)
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(scaled.in[i][k], std::trunc(real.in[i][k] * (1 << decimal_point)));

    const Report floating = parse_test_report(pelk({"test", "iris.net", dataset("iris.test")}, folder).out);
    const Result fixed_test = pelk_fixed({"test", "fixed.net", "fixed.data"}, folder);
    ASSERT_EQ(fixed_test.status, 0) << fixed_test.err;
    const Report fixed = parse_test_report(fixed_test.out);
    ASSERT_TRUE(fixed.has_accuracy) << fixed_test.out;
    // Fixed-point rounding may move a few borderline pairs to another class, so up to two of the
    // 38 may differ.
    EXPECT_NEAR(static_cast<double>(fixed.correct), floating.correct, 2.0);
    EXPECT_NEAR(fixed.mse, floating.mse, 0.05);

    // pelk-fixed run answers in raw integers between 0 and the multiplier.
    const Result run = pelk_fixed({"run", "fixed.net", "fixed.data"}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 38u);
    for (const std::string &line : lines) {
        EXPECT_TRUE(whole_numbers(line, 3)) << line;
        const auto values = numbers_per_line(line);
        // The multiplier stands for 1.0, so an output between 0 and 1 lies between 0 and the
        // multiplier in raw form.
        for (double x : values[0]) EXPECT_TRUE(x >= 0 && x <= (1 << decimal_point)) << line;
    }
    // The same vector from standard input.
    std::string first;
    // The cast to long is needed: std::to_string of a double would add a decimal point, which the
    // fixed-point tool refuses, as the last check shows.
    for (size_t k = 0; k < 4; ++k) first += std::to_string(static_cast<long>(scaled.in[0][k])) + " ";
    EXPECT_EQ(pelk_fixed({"run", "fixed.net"}, folder, first + "\n").out, lines[0] + "\n");
    expect_one_line_error(pelk_fixed({"run", "fixed.net"}, folder, "0.5 0 0 0\n"), 1,
                          "<stdin>:1: '0.5' is not an integer");
}

TEST(CliConvert, RefusesWhatFixedPointCannotRunAndWarnsAboutWideInputs) {
    const fs::path folder = test_folder();
    // Two pairs with one input each: 3 lies outside -1..1 and -0.5 inside it, which is why the
    // warning at the end counts one value.
    write_text(folder / "wide.data", "2 1 1\n3\n1\n-0.5\n0\n");
    ASSERT_EQ(pelk({"train", "wide.data", "-o", "linear.net", "--epochs", "1", "--output-activation", "linear", "-q"},
                   folder)
                  .status,
              0);
    const Result linear = pelk({"convert", "linear.net", "-o", "fixed.net", "-d", "wide.data", "-O", "fixed.data"},
                               folder);
    // The refusal depends on the activation function in the network, not on its weights, and must
    // come before either output file is created.
    expect_one_line_error(linear, 1, "the fixed-point library cannot evaluate the linear activation function");
    EXPECT_NE(linear.err.find("nothing written"), std::string::npos) << linear.err;
    EXPECT_FALSE(fs::exists(folder / "fixed.net"));
    EXPECT_FALSE(fs::exists(folder / "fixed.data"));

    ASSERT_EQ(pelk({"train", "wide.data", "-o", "sigmoid.net", "--epochs", "1", "-q", "--seed", "1"}, folder).status, 0);
    // The large --max-loss keeps the accuracy check from refusing this barely trained network, so
    // the warning can be seen on a conversion that succeeds.
    const Result wide = pelk({"convert", "sigmoid.net", "-o", "fixed.net", "-d", "wide.data", "-O", "fixed.data",
                              "--max-loss", "1000"},
                             folder);
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.err.find("warning: 1 input values of 'wide.data' lie outside -1..1"), std::string::npos) << wide.err;
}

// The check runs the fixed-point form as pelk-fixed runs it: its figures are
// those of 'pelk-fixed test' on the converted files. Weights grown without a
// bound force a coarse decimal point and the conversion is refused; trained
// with --max-weight, the same network converts without loss.
TEST(CliConvert, ChecksTheFixedPointNetworkAndRefusesALossyOne) {
    const fs::path folder = test_folder();
    // There is no --max-weight here, so the weights may grow as they like. The seed is fixed so
    // that the refusal can be relied on.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "wild.net", "--seed", "1", "-q"}, folder).status, 0);
    const Result refused =
        pelk({"convert", "wild.net", "-o", "fixed.net", "--data", dataset("iris.test"), "-O", "fixed.data"}, folder);
    EXPECT_EQ(refused.status, 1) << refused.err;
    // The message must give the loss, its cause and the remedy, so each of the three is looked for
    // separately.
    EXPECT_NE(refused.err.find("percentage points of accuracy"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("forced decimal point"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--max-weight"), std::string::npos) << refused.err;
    // Nothing written, no temporary left.
    EXPECT_EQ(folder_listing(folder), std::vector<std::string>{"wild.net"});

    // Allowed a larger loss, the figures printed are those pelk-fixed gives.
    const Result allowed = pelk({"convert", "wild.net", "-o", "fixed.net", "--data", dataset("iris.test"), "-O",
                                 "fixed.data", "--max-loss", "100"},
                                folder);
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    // The converted files are tested by the fixed-point tool itself, which gives an independent
    // figure for what the conversion claimed.
    const Report fixed = parse_test_report(pelk_fixed({"test", "fixed.net", "fixed.data"}, folder).out);
    char accuracy[32];
    // The text is formatted as the conversion prints it, with two decimals, and then searched for:
    // 35 of 38 would give "fixed point 92.11%".
    std::snprintf(accuracy, sizeof accuracy, "fixed point %.2f%%", 100.0 * fixed.correct / fixed.total);
    EXPECT_NE(allowed.out.find(accuracy), std::string::npos) << allowed.out;
    const std::string mse = after(allowed.out, "mean square error: floating ");
    // The floating error comes first, so the code looks for "fixed point " and skips its 12
    // characters. The tolerance is relative, because the figure is printed with a limited number
    // of digits.
    EXPECT_NEAR(std::stod(mse.substr(mse.find("fixed point ") + 12)), fixed.mse, 1e-5 * fixed.mse);

    // Data and seed are the same as for wild.net. The weight limit is the one difference, so the
    // better result is owed to it.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "tame.net", "--seed", "1", "-q", "--max-weight", "8"}, folder)
                  .status,
              0);
    const Result tame =
        pelk({"convert", "tame.net", "-o", "fixed.net", "--data", dataset("iris.test"), "-O", "fixed.data"}, folder);
    ASSERT_EQ(tame.status, 0) << tame.err;
    // The largest weight is exactly the limit, which shows that training did reach it and was held
    // there.
    EXPECT_NE(tame.out.find("largest weight 8\n"), std::string::npos) << tame.out;
    const Report floating = parse_test_report(pelk({"test", "tame.net", dataset("iris.test")}, folder).out);
    const Report tame_fixed = parse_test_report(pelk_fixed({"test", "fixed.net", "fixed.data"}, folder).out);
    // The fixed-point network may do better by chance but must not get fewer pairs right than the
    // floating one.
    EXPECT_GE(tame_fixed.correct + 0, floating.correct) << "no accuracy lost";
}

// The check runs every function the fixed-point library runs as that library
// does: for ReLU and leaky ReLU hidden layers its figures are those of
// pelk-fixed on the files it wrote.
TEST(CliConvert, TheCheckRunsRectifiedLayersAsTheFixedPointLibrary) {
    const fs::path folder = test_folder();
    // The files keep the same names in both rounds and are overwritten, so every message carries
    // the activation name to tell which round failed.
    for (const char *hidden : {"relu", "leaky-relu"}) {
        ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "r.net", "--seed", "3", "-q", "--max-weight", "8",
                        "--hidden-activation", hidden, "--epochs", "200"},
                       folder)
                      .status,
                  0);
        const Result converted = pelk({"convert", "r.net", "-o", "fixed.net", "--data", dataset("iris.test"), "-O",
                                       "fixed.data", "--max-loss", "100"},
                                      folder);
        // --max-loss 100 lets the conversion through whatever accuracy it loses, since this test
        // is about the figures agreeing and not about their quality.
        ASSERT_EQ(converted.status, 0) << hidden << ": " << converted.err;
        const Report fixed = parse_test_report(pelk_fixed({"test", "fixed.net", "fixed.data"}, folder).out);
        char accuracy[32];
        std::snprintf(accuracy, sizeof accuracy, "fixed point %.2f%%", 100.0 * fixed.correct / fixed.total);
        EXPECT_NE(converted.out.find(accuracy), std::string::npos) << hidden << ": " << converted.out;
        const std::string mse = after(converted.out, "mean square error: floating ");
        // The added 1e-12 keeps the tolerance above zero if the error itself is 0.
        EXPECT_NEAR(std::stod(mse.substr(mse.find("fixed point ") + 12)), fixed.mse, 1e-5 * fixed.mse + 1e-12)
            << hidden;
    }
}

// --decimal-point asks for a lower decimal point than the weights allow: the
// files are written at that one, the check runs on what is written, and the
// largest one gives the very file of a plain conversion.
TEST(CliConvert, WritesTheDecimalPointAskedFor) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "tame.net", "--seed", "1", "-q", "--max-weight", "8"}, folder)
                  .status,
              0);
    // Without --data there is nothing to check against, so this run reports the largest decimal
    // point that the weights allow.
    const Result plain = pelk({"convert", "tame.net", "-o", "plain.net"}, folder);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const int largest = std::stoi(after(plain.out, "Decimal point: "));
    // The test later subtracts 5 and also uses 1 as a case that is too coarse. A largest value of
    // at least 7 keeps the lower one at 2 or more, apart from that case.
    ASSERT_GT(largest, 6);
    const Result same = pelk({"convert", "tame.net", "-o", "same.net", "--decimal-point", std::to_string(largest)}, folder);
    ASSERT_EQ(same.status, 0) << same.err;
    // The reports must agree up to the line that names the written file, which differs by its name
    // alone.
    EXPECT_EQ(same.out, plain.out.substr(0, plain.out.find("Wrote")) + "Wrote the fixed-point network to 'same.net'\n");
    EXPECT_EQ(read_text(folder / "same.net"), read_text(folder / "plain.net"));

    // Five steps lower makes the multiplier 32 times smaller, for example 32 in place of 1024.
    const int lower = largest - 5;
    const Result low = pelk({"convert", "tame.net", "-o", "low.net", "-D", std::to_string(lower), "--data",
                             dataset("iris.test"), "-O", "low.data", "--max-loss", "100"},
                            folder);
    ASSERT_EQ(low.status, 0) << low.err;
    EXPECT_EQ(std::stoi(after(low.out, "Decimal point: ")), lower) << low.out;
    EXPECT_EQ(read_text(folder / "low.net").rfind("PELK_FIX_1.1\n" + std::to_string(lower) + "\n", 0), 0u);
    const Data real = read_data(dataset("iris.test")), scaled = read_data(folder / "low.data");
    ASSERT_EQ(scaled.pairs, real.pairs);
    // The data must follow the decimal point asked for, not the largest one. With 5, an input of
    // 5.1 becomes 163.2 and is stored as 163.
    for (size_t i = 0; i < real.pairs; ++i)
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(scaled.in[i][k], std::trunc(real.in[i][k] * (1 << lower)));
    const Result fixed_test = pelk_fixed({"test", "low.net", "low.data"}, folder);
    ASSERT_EQ(fixed_test.status, 0) << fixed_test.err;
    const Report fixed = parse_test_report(fixed_test.out);
    char accuracy[32];
    std::snprintf(accuracy, sizeof accuracy, "fixed point %.2f%%", 100.0 * fixed.correct / fixed.total);
    EXPECT_NE(low.out.find(accuracy), std::string::npos) << low.out;
    const std::string mse = after(low.out, "mean square error: floating ");
    EXPECT_NEAR(std::stod(mse.substr(mse.find("fixed point ") + 12)), fixed.mse, 1e-5 * fixed.mse);

    // Too coarse for the default allowance: refused with the decimal point
    // named, nothing written.
    const std::vector<std::string> before = folder_listing(folder);
    // A decimal point of 1 means steps of 1/2. No --max-loss is given, so the default allowance
    // applies, and the message must also say how high the weights would let it go.
    const Result coarse =
        pelk({"convert", "tame.net", "-o", "c.net", "-D", "1", "--data", dataset("iris.test"), "-O", "c.data"}, folder);
    EXPECT_EQ(coarse.status, 1) << coarse.err;
    EXPECT_NE(coarse.err.find("decimal point 1 was asked for (steps of 0.5); the weights allow up to " +
                              std::to_string(largest)),
              std::string::npos)
        << coarse.err;
    EXPECT_EQ(folder_listing(folder), before);

    // One refused value of --decimal-point and a part of the message it must cause.
    struct Refusal {
        std::string decimal_point, message;
    };
    // The first value is a valid number that this network cannot use, and its bound is computed
    // from the earlier run. The other three are refused whatever the network is: above the limit,
    // below it, and not whole.
    for (const Refusal &r : {Refusal{std::to_string(largest + 1), "--decimal-point " + std::to_string(largest + 1) +
                                                                      " is too high for 'tame.net': the weights allow "
                                                                      "at most " +
                                                                      std::to_string(largest)},
                             Refusal{"31", "is not a whole number from 0 to 30"},
                             Refusal{"-1", "is not a whole number from 0 to 30"},
                             Refusal{"1.5", "is not a whole number from 0 to 30"}}) {
        SCOPED_TRACE(r.decimal_point);
        // All four count as mistakes in the command line and end with status 2, even the one that
        // depends on the weights.
        expect_one_line_error(pelk({"convert", "tame.net", "-o", "r.net", "--decimal-point", r.decimal_point, "--data",
                                    dataset("iris.test"), "-O", "r.data"},
                                   folder),
                              2, r.message);
        EXPECT_EQ(folder_listing(folder), before);
    }
}

TEST(CliConvert, CommandLineMistakes) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    expect_one_line_error(pelk({"convert", "iris.net"}, folder), 2, "needs the fixed-point network file to write");
    // -O names the converted copy of a data file, so without --data there would be nothing to
    // write into it.
    expect_one_line_error(pelk({"convert", "iris.net", "-o", "f.net", "-O", "f.data"}, folder), 2,
                          "--data-output (-O) needs --data");
    // Here the options are complete and the files do not fit together, hence status 1. The network
    // alone could be converted, yet it must not be written.
    expect_one_line_error(pelk({"convert", "iris.net", "-o", "f.net", "--data", dataset("digits.test"), "-O", "f.data"},
                               folder),
                          1, "has 64 inputs and 10 outputs per pair, but the network 'iris.net' has 4 and 3");
    EXPECT_FALSE(fs::exists(folder / "f.net"));
}

TEST(CliInfo, PrintsTheReportAndTheGrid) {
    const fs::path folder = test_folder();
    trained_iris(folder);
    const Result both = pelk({"info", "iris.net"}, folder);
    ASSERT_EQ(both.status, 0) << both.err;
    // The report comes first in the output and the grid after it. The four inputs are counted
    // without the bias.
    EXPECT_EQ(both.out.rfind("Input layer                :  4 neurons, 1 bias\n", 0), 0u);
    // The heading numbers the columns by their last digit, 0 to 13: four inputs and eight hidden
    // neurons, with a bias for each of these two layers.
    const size_t grid = both.out.find("\n\nLayer / Neuron 01234567890123\n");
    ASSERT_NE(grid, std::string::npos) << both.out;
    // Eight hidden rows and three output rows.
    EXPECT_EQ(lines_of(both.out.substr(grid + 2)).size(), 1u + 8 + 3);

    // Each option selects one half of the full output: the first leaves out the grid, the second
    // starts with it.
    const Result parameters = pelk({"info", "--parameters", "iris.net"}, folder);
    EXPECT_EQ(parameters.out.find("Layer / Neuron"), std::string::npos);
    const Result connections = pelk({"info", "--connections", "iris.net"}, folder);
    EXPECT_EQ(connections.out.rfind("Layer / Neuron ", 0), 0u);

    ASSERT_EQ(pelk({"convert", "iris.net", "-o", "fixed.net"}, folder).status, 0);
    const Result fixed = pelk_fixed({"info", "fixed.net"}, folder);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    // The decimal point belongs to the fixed-point form, so its presence shows that the tool read
    // the converted network as such.
    EXPECT_NE(fixed.out.find("Decimal point              : "), std::string::npos);
    expect_one_line_error(pelk({"info"}, folder), 2, "expects one network file");
}

}  // namespace
