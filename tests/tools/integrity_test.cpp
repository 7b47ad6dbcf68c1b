// The tool's refusals of what would lose a result or pass for one: outputs
// that overlap each other or an input, option values and weights that are
// not numbers, networks it cannot run, damaged scale files, data without
// pairs, replaced files that lose their mode or their link.
#include <sys/stat.h>

#include <thread>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// Runs the command line tools on small files in each test's own folder, then checks the exit
// status, the message and what is left on disk. A refusal is expected to give status 2 where the
// command line itself is at fault, and 1 where the contents of a file or the trained weights are.
// Damaged networks are made by training a small one and then editing a field of its header.
const std::string kXor = "4 2 1\n0 0\n0\n0 1\n1\n1 0\n1\n1 1\n0\n";

// A small trained floating network in folder/name.
void make_network(const fs::path &folder, const std::string &name) {
    write_text(folder / "xor.data", kXor);
    // ASSERT leaves only this helper, so the calling test goes on after a failed training.
    // xor.data stays in the folder for the caller to use.
    ASSERT_EQ(pelk({"train", "xor.data", "-o", name, "--layers", "2,3,1", "--epochs", "5", "-q"}, folder).status, 0);
}

// The network file with field `field` (from 1) of its header line `line`
// replaced by value.
void with_header_field(const fs::path &from, const fs::path &to, size_t line, size_t field, const std::string &value) {
    std::vector<std::string> lines = lines_of(read_text(from));
    std::istringstream words(lines[line - 1]);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    fields[field - 1] = value;
    std::string joined;
    for (const std::string &w : fields) joined += (joined.empty() ? "" : " ") + w;
    lines[line - 1] = joined;
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    write_text(to, text);
}

}  // namespace

TEST(CliIntegrity, OneFileNamedTwiceIsRefusedBeforeAnyWork) {
    const fs::path folder = test_folder();
    make_network(folder, "net.net");
    // sub must exist, or the system could not resolve sub/../xor.data.
    fs::create_directories(folder / "sub");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Some pairs spell one file in two ways, such as Y and ./Y, and Y does not exist yet, so
    // neither comparing the strings nor looking up existing files would find them all.
    const Case cases[] = {
        {{"train", "xor.data", "-o", "X", "--log", "X", "--layers", "2,3,1"}, "-o 'X' and --log 'X' are the same file"},
        {{"train", "xor.data", "-o", "sub/../xor.data", "--layers", "2,3,1"}, "is also the training data"},
        {{"convert", "net.net", "-o", "Y", "-O", "./Y", "--data", "xor.data"}, "are the same file"},
        {{"convert", "net.net", "-o", "net.net"}, "is also the network"},
        {{"data", "split", "xor.data", "-o", "./s", "-O", "s"}, "-o './s' and -O 's' are the same file"},
        {{"data", "shuffle", "xor.data", "-o", "sub/../xor.data"}, "is also the data"},
        {{"data", "merge", "xor.data", "net.net", "-o", "xor.data"}, "is also an input"},
        {{"train", "xor.data", "-o", "", "--layers", "2,3,1"}, "-o: the file name is empty"},
    };
    const std::string before = read_text(folder / "xor.data");
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.args) line += w + " ";
        SCOPED_TRACE(line);
        expect_one_line_error(pelk(c.args, folder), 2, c.message);
    }
    // Three of the cases name xor.data as the output, so a refusal that came after opening it for
    // writing would show here.
    EXPECT_EQ(read_text(folder / "xor.data"), before);
    EXPECT_FALSE(fs::exists(folder / "X"));
    EXPECT_FALSE(fs::exists(folder / "Y"));
    EXPECT_FALSE(fs::exists(folder / "s"));
}

TEST(CliIntegrity, NumbersBeyondAFloatAndWeightsThatAreNoNumbersAreNotSaved) {
    const fs::path folder = test_folder();
    write_text(folder / "xor.data", kXor);
    // Each list holds a value that fits a double but lies beyond the largest float, about 3.4e38;
    // 4e38 is just past it.
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"--learning-rate", "1e39"},
          std::vector<std::string>{"-a", "quickprop", "--quickprop-mu", "1e300", "--quickprop-decay", "-1e300"},
          std::vector<std::string>{"-a", "rprop", "--rprop-delta-max", "4e38"}}) {
        std::vector<std::string> args{"train", "xor.data", "-o", "n.net", "--layers", "2,3,1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = pelk(args, folder);
        EXPECT_EQ(r.status, 2) << extra.back() << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(folder / "n.net"));
    }

    // Linear units on values near the float limit overflow the weights: the
    // old file stays as it was.
    write_text(folder / "big.data", "2 1 1\n1e300\n1e300\n-1e300\n0\n");
    write_text(folder / "n.net", "old\n");
    const Result r = pelk({"train", "big.data", "-o", "n.net", "--layers", "1,2,1", "-q", "--epochs", "10",
                           "--hidden-activation", "linear", "--output-activation", "linear", "--error-function",
                           "linear", "--learning-rate", "1e30", "-a", "incremental"},
                          folder);
    // The status is 1 and not 2 because the options are accepted: the failure shows only in the
    // weights.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NaN or infinite: nothing saved"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(folder / "n.net"), "old\n");
}

TEST(CliIntegrity, NetworksWhoseActivationsCannotRunAreRefusedNotRunToZeros) {
    const fs::path folder = test_folder();
    make_network(folder, "net.net");
    with_header_field(folder / "net.net", folder / "gaussian.net", 2, 6, "7");
    with_header_field(folder / "net.net", folder / "unknown.net", 2, 5, "99");
    for (const std::string command : {"run", "test"}) {
        expect_one_line_error(pelk({command, "gaussian.net", "xor.data"}, folder), 1,
                              "the output activation PELK_GAUSSIAN cannot be evaluated");
        expect_one_line_error(pelk({command, "unknown.net", "xor.data"}, folder), 1,
                              "activation function number 99, which this library does not know");
    }
    ASSERT_EQ(pelk({"convert", "net.net", "-o", "fixed.net"}, folder).status, 0);
    with_header_field(folder / "fixed.net", folder / "linear.net", 3, 6, "0");
    expect_one_line_error(pelk_fixed({"run", "linear.net", "xor.data"}, folder), 1,
                          "the output activation PELK_LINEAR cannot be evaluated by the fixed-point");
}

TEST(CliIntegrity, SetsWithoutPairsGiveNoScaleAndNoExceptionEscapes) {
    const fs::path folder = test_folder();
    // There are no pairs, but the column counts are 2^32 - 1 here and 100000000 below, so sizing
    // ranges by them first would ask for huge amounts of memory. An exception that ended the
    // process by a signal would give status -1, not 1.
    write_text(folder / "z.data", "0 4294967295 4294967295\n");
    write_text(folder / "h.data", "0 100000000 1\n");
    for (const std::string name : {"z.data", "h.data"})
        expect_one_line_error(pelk({"data", "scale", name, "--inputs", "-1,1", "-o", "o.data"}, folder), 1,
                              "holds no pairs to take ranges from");
    EXPECT_FALSE(fs::exists(folder / "o.data"));
    EXPECT_FALSE(fs::exists(folder / "o.data.scale"));
}

TEST(CliIntegrity, ScaleFilesWithCrlfReadAndDamagedRangesAreRefused) {
    const fs::path folder = test_folder();
    // The one input column holds 2 and 4, so its range is 2 to 4, and --inputs 0,1 maps 2 to 0 and
    // 4 to 1.
    write_text(folder / "raw.data", "2 1 1\n2\n0\n4\n1\n");
    ASSERT_EQ(pelk({"data", "scale", "raw.data", "--inputs", "0,1", "-o", "s.data"}, folder).status, 0);
    const std::string scale = read_text(folder / "s.data.scale");
    std::string crlf;
    for (const char c : scale) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write_text(folder / "s.data.scale", crlf);
    EXPECT_EQ(pelk({"data", "shuffle", "s.data", "-o", "t.data"}, folder).status, 0);
    // shuffle writes a scale file beside its output, and that one must have plain line ends again.
    EXPECT_EQ(read_text(folder / "t.data.scale"), scale);

    std::vector<std::string> lines = lines_of(scale);
    for (const std::string bad : {"inf 4", "4 2", "nan 1"}) {
        std::vector<std::string> damaged = lines;
        damaged[2] = bad;  // the range of input column 1
        std::string text;
        for (const std::string &l : damaged) text += l + "\n";
        write_text(folder / "s.data.scale", text);
        expect_one_line_error(pelk({"data", "shuffle", "s.data", "-o", "u.data"}, folder), 1,
                              "inputs column 1 (finite numbers, the smallest first)");
    }
}

TEST(CliIntegrity, ReplacedFilesKeepTheirModeAndLinksStayLinks) {
    const fs::path folder = test_folder();
    write_text(folder / "xor.data", kXor);
    write_text(folder / "kept.data", "old\n");
    // A new file usually gets 0644, so a replacement that lost the old mode would be seen.
    ASSERT_EQ(chmod((folder / "kept.data").c_str(), 0600), 0);
    ASSERT_EQ(pelk({"data", "shuffle", "xor.data", "-o", "kept.data"}, folder).status, 0);
    struct stat info;
    ASSERT_EQ(stat((folder / "kept.data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fs::create_directories(folder / "real");
    write_text(folder / "real" / "target.data", "old\n");
    // A link's relative target is looked up from the link's own folder, not from the working
    // directory.
    fs::create_symlink("real/target.data", folder / "link.data");
    ASSERT_EQ(pelk({"data", "shuffle", "xor.data", "-o", "link.data"}, folder).status, 0);
    // Renaming a new file over the link would make link.data a plain file and leave the old text
    // in target.data; the four pairs read there show that the write followed the link.
    EXPECT_TRUE(fs::is_symlink(folder / "link.data"));
    EXPECT_EQ(read_data(folder / "real" / "target.data").pairs, 4u);
}

TEST(CliIntegrity, ExportReadsAPipeOnceAndRefusesNamesNoIncludeTakes) {
    const fs::path folder = test_folder();
    make_network(folder, "net.net");
    const std::string text = read_text(folder / "net.net");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    // Opening a pipe for writing waits until a reader opens it, so this has to run beside the
    // tool. The text is sent once: a tool that opened the pipe again after that would find no
    // writer.
    std::thread writer([&] { write_text(folder / "pipe", text); });
    fs::create_directories(folder / "from_pipe");
    fs::create_directories(folder / "from_file");
    const Result r = pelk({"export-c", "pipe", "-o", "from_pipe/m.c"}, folder);
    // Joined before any ASSERT can leave the test, because destroying a thread that is still
    // joinable ends the whole program.
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(pelk({"export-c", "net.net", "-o", "from_file/m.c"}, folder).status, 0);
    std::string expected = read_text(folder / "from_file/m.c");
    // The generated text names the network file it came from, the one difference allowed between
    // the two exports. The 9 below is the length of 'net.net' with its quotes.
    const size_t at = expected.find("'net.net'");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 9, "'pipe'");
    EXPECT_EQ(read_text(folder / "from_pipe/m.c"), expected);

    for (const std::string name : {"a\"b.c", "my model.c", "x\\y.c"})
        expect_one_line_error(pelk({"export-c", "net.net", "-o", name}, folder), 2, "cannot be named in an #include");
}
