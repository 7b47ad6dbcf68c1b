// Help texts, command-line mistakes and failures: what a user sees and the
// exit status, and that a failed run leaves no file behind.

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// The tools run inside the test folder, so file names given without a path refer to files there.
// The search pattern is two spaces, the command and a space, which picks out an entry of the
// command list: "  test " is found, while "test" inside another word or after a single space is
// not.
TEST(CliHelp, TopLevelHelpListsTheCommandsOfEachTool) {
    const fs::path folder = test_folder();
    const Result floating = pelk({"--help"}, folder);
    EXPECT_EQ(floating.status, 0);
    for (const char *command : {"train", "test", "run", "convert", "info", "data", "export-c"})
        EXPECT_NE(floating.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    EXPECT_NE(floating.out.find("Exit status: 0"), std::string::npos);

    const Result fixed = pelk_fixed({"--help"}, folder);
    EXPECT_EQ(fixed.status, 0);
    for (const char *command : {"test", "run", "info"})
        EXPECT_NE(fixed.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    // The fixed-point tool must not offer these four commands. The same padded pattern keeps a
    // sentence that merely mentions "convert" from failing the check.
    for (const char *command : {"train", "convert", "data", "export-c"})
        EXPECT_EQ(fixed.out.find(std::string("  ") + command + " "), std::string::npos) << command;
}

// The expected first words are built from the same list that is passed to the tool, so a new
// subcommand needs just one more entry here. {"data", "merge"}, for example, must print a help
// that starts with "Usage: pelk data merge".
TEST(CliHelp, EverySubcommandHasItsHelp) {
    const fs::path folder = test_folder();
    const std::vector<std::vector<std::string>> commands = {
        {"train"}, {"test"}, {"run"}, {"convert"}, {"info"}, {"data"}, {"export-c"},
        {"data", "shuffle"}, {"data", "merge"}, {"data", "split"}, {"data", "scale"}};
    // Each entry is taken by value because the loop appends to it.
    for (std::vector<std::string> args : commands) {
        std::string usage = "Usage: pelk";
        for (const std::string &word : args) usage += " " + word;
        // This comes after the usage text is complete; earlier, "--help" would end up in the
        // expected line.
        args.push_back("--help");
        const Result r = pelk(args, folder);
        EXPECT_EQ(r.status, 0) << usage;
        // Searching backwards from position 0 can match at the very start only, so this is a
        // starts-with test: any other place gives npos, not 0.
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        // The limit keeps help readable in an 80-column terminal. It counts bytes, so a character
        // outside ASCII uses up more than one of the 80.
        for (const std::string &line : lines_of(r.out)) EXPECT_LE(line.size(), 80u) << line;
    }
    for (const char *command : {"test", "run", "info"}) {
        const Result r = pelk_fixed({command, "--help"}, folder);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("Usage: pelk-fixed ") + command, 0), 0u) << r.out;
    }
}

// The defaults are spelled out as literal text, so a changed default or a reworded help line fails
// here until these strings are updated too.
TEST(CliHelp, TrainHelpShowsTheLibraryDefaults) {
    const Result r = pelk({"train", "--help"}, test_folder());
    EXPECT_NE(r.out.find("(default rprop)"), std::string::npos);
    EXPECT_NE(r.out.find("(default sigmoid-stepwise)"), std::string::npos);
    EXPECT_NE(r.out.find("(defaults 1.2, 0.5, 0, 50)"), std::string::npos);
}

// Only the start of the version line is fixed, which lets the number change without touching the
// test. The rest covers a command word that is absent, unknown, or known to the other tool only;
// all of them are mistakes in the command line and exit with 2.
TEST(CliHelp, VersionAndMissingOrUnknownCommands) {
    const fs::path folder = test_folder();
    const Result version = pelk({"--version"}, folder);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pelk ", 0), 0u);

    expect_one_line_error(pelk({}, folder), 2, "pelk: missing command");
    expect_one_line_error(pelk({"frobnicate"}, folder), 2, "pelk: unknown command 'frobnicate'");
    // A command that only the floating-point tool has gets an answer of its own, not the "unknown
    // command" text that "frobnicate" gets.
    expect_one_line_error(pelk_fixed({"train", "x"}, folder), 2, "needs the floating-point tool");
    // "data" is a group and not a command, so it needs a second word, and the message names the
    // group to show where the word is missing.
    expect_one_line_error(pelk({"data"}, folder), 2, "pelk data: missing command");
    expect_one_line_error(pelk({"data", "sort"}, folder), 2, "unknown command 'sort'");
}

// One row of the table of failing runs. Status 2 stands for a command line that is wrong in
// itself; status 1 stands for a failure that shows only when files are opened or their contents
// are compared.
struct BadCommandLine {
    // The words after the program name. Words in capitals such as IRIS or WIDE are placeholders,
    // which the test replaces with real file names before the run.
    std::vector<std::string> args;
    int status;
    // A part of the expected message, not the whole line: "cannot write" is enough for the plot
    // row, and the "pelk train: " prefix is checked separately. Here 'IRIS' counts as a
    // placeholder only with its quotes.
    const char *message;
};

// What a test run shows of a row: its command line, as typed.
[[maybe_unused]] void PrintTo(const BadCommandLine &row, std::ostream *out) {
    // Placeholders print as they stand in the table, since the test changes only its own copy of
    // the words.
    for (size_t i = 0; i < row.args.size(); ++i) *out << (i > 0 ? " " : "") << row.args[i];
}

// Each of these must fail before anything is written.
const BadCommandLine kBadTrainCommandLines[] = {
    {{"train", "IRIS"}, 2, "needs the network file to write: -o NET.net"},
    {{"train", "-o", "net.net"}, 2, "expects one training data file"},
    {{"train", "IRIS", "IRIS", "-o", "net.net"}, 2, "expects one training data file"},
    {{"train", "IRIS", "-o", "net.net", "--epochs", "abc"}, 2, "--epochs: 'abc' is not a whole number"},
    {{"train", "IRIS", "-o", "net.net", "--epochs", "-5"}, 2, "--epochs: '-5' is not a whole number"},
    {{"train", "IRIS", "-o", "net.net", "-e", "1e3"}, 2, "-e: '1e3' is not a whole number"},
    {{"train", "IRIS", "-o", "net.net", "--epochs", "99999999999"}, 2, "is not a whole number from 0 to"},
    {{"train", "IRIS", "-o", "net.net", "--epochs"}, 2, "option '--epochs' needs a value"},
    {{"train", "IRIS", "-o", "net.net", "--seed", "-1"}, 2, "--seed: '-1' is not a whole number"},
    {{"train", "IRIS", "-o", "net.net", "--error", "-0.1"}, 2, "--error: -0.1 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--error", "nan"}, 2, "--error: 'nan' is not a number"},
    {{"train", "IRIS", "-o", "net.net", "--learning-rate", "0"}, 2, "--learning-rate: 0 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--connection-rate", "0"}, 2, "--connection-rate: 0 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--connection-rate", "1.5"}, 2, "--connection-rate: 1.5 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--connection-rate", "0.5", "--shortcut"}, 2, "--shortcut networks"},
    {{"train", "IRIS", "-o", "net.net", "--layers", "4"}, 2, "needs at least an input and an output layer"},
    {{"train", "IRIS", "-o", "net.net", "--layers", "4,0,3"}, 2, "is not a list of layer sizes"},
    {{"train", "IRIS", "-o", "net.net", "--layers", "4,x,3"}, 2, "is not a list of layer sizes"},
    {{"train", "IRIS", "-o", "net.net", "--algorithm", "newton"}, 2, "unknown training algorithm 'newton'"},
    {{"train", "IRIS", "-o", "net.net", "--hidden-activation", "swish"}, 2, "unknown activation function 'swish'"},
    {{"train", "IRIS", "-o", "net.net", "--hidden-activation", "softmax"}, 2,
     "--hidden-activation: softmax belongs to the output layer"},
    {{"train", "IRIS", "-o", "net.net", "--output-activation", "softmax", "--error-function", "tanh"}, 2,
     "--output-activation softmax trains with --error-function cross-entropy only"},
    {{"train", "IRIS", "-o", "net.net", "--output-activation", "relu", "--error-function", "cross-entropy"}, 2,
     "--error-function cross-entropy needs a sigmoid, sigmoid-stepwise or softmax output layer"},
    {{"train", "IRIS", "-o", "net.net", "-a", "adam", "--batch-size", "0"}, 2, "--batch-size: 0 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--adam-beta1", "1"}, 2, "--adam-beta1: 1 is out of range"},
    {{"train", "WIDE", "-o", "net.net", "--output-activation", "softmax"}, 1,
     "the cross-entropy error function needs desired outputs from 0 to 1, but pair 2 of 'wide.data' has 2"},
    {{"train", "CONSTANT", "-o", "net.net", "--output-activation", "softmax"}, 1,
     "a softmax output layer needs at least two outputs, but 'constant.data' has one per pair"},
    {{"train", "IRIS", "-o", "net.net", "--output-activation", "gaussian"}, 2, "'gaussian' cannot be trained"},
    {{"train", "IRIS", "-o", "net.net", "--error-function", "cubic"}, 2, "unknown error function 'cubic'"},
    {{"train", "IRIS", "-o", "net.net", "--rprop-decrease-factor", "1"}, 2, "is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--progress", "fancy"}, 2, "'fancy' is not one of auto"},
    {{"train", "IRIS", "-o", "net.net", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
    {{"train", "IRIS", "-o", "net.net", "-Z"}, 2, "unknown option '-Z'"},
    {{"train", "missing.data", "-o", "net.net"}, 1, "cannot open 'missing.data': No such file or directory"},
    {{"train", "IRIS", "-o", "net.net", "--layers", "4,8,2"}, 1,
     "--layers 4,8,2 does not fit 'IRIS', which has 4 inputs and 3 outputs per pair"},
    {{"train", "IRIS", "-o", "net.net", "--test", "DIGITS"}, 1, "has 64 inputs and 10 outputs per pair"},
    {{"train", "IRIS", "-o", "net.net", "--validate", "DIGITS"}, 1,
     "has 64 inputs and 10 outputs per pair, but 'IRIS' has 4 and 3"},
    {{"train", "IRIS", "-o", "net.net", "--validate", "EMPTY"}, 1, "holds no pairs to validate on"},
    {{"train", "IRIS", "-o", "net.net", "--patience", "3"}, 2, "--patience needs --validate VALDATA"},
    {{"train", "IRIS", "-o", "net.net", "-v", "IRIS", "--patience", "0"}, 2, "--patience: 0 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--validate-every", "3"}, 2, "--validate-every needs --validate VALDATA"},
    {{"train", "IRIS", "-o", "net.net", "--restarts", "0"}, 2, "--restarts: 0 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--max-weight", "0"}, 2, "--max-weight: 0 is out of range"},
    {{"train", "IRIS", "-o", "net.net", "--epohcs", "3"}, 2, "unknown option '--epohcs' (did you mean '--epochs'?)"},
    {{"train", "IRIS", "-o", "net.net", "--valdate=x"}, 2, "unknown option '--valdate' (did you mean '--validate'?)"},
    {{"train", "SCALED", "-o", "net.net"}, 1, "'scaled.data.scale' describes 2 inputs and 1 outputs, but "
                                              "'scaled.data' has 4 and 3"},
    {{"train", "IRIS", "-o", "no/such/folder/net.net"}, 1, "cannot write 'no/such/folder/net.net'"},
    {{"train", "IRIS", "-o", "."}, 1, "cannot write '.': it is a directory"},
    {{"train", "IRIS", "-o", "net.net", "--plot", "no/such/folder/curve.svg"}, 1, "cannot write"},
    {{"train", "CONSTANT", "-o", "net.net", "--init-from-data"}, 1, "--init-from-data needs inputs that vary"},
    {{"train", "BROKEN", "-o", "net.net"}, 1, "broken.data:5: a value is missing or is not a number"},
    {{"train", "EMPTY", "-o", "net.net"}, 1, "holds no pairs to train on"},
};

// The fixture adds nothing of its own; it exists so that each row runs as a separate test, and one
// failing row does not hide the others.
class CliBadTrain : public ::testing::TestWithParam<BadCommandLine> {};

// Every input file is created for every row, whether the row uses it or not. This keeps the
// starting folder the same, and the listing is compared before and after the run.
TEST_P(CliBadTrain, FailsWithOneLineAndWritesNothing) {
    const fs::path folder = test_folder();
    // The header gives pairs, inputs and outputs: two pairs with two inputs and one output. Both
    // pairs have the inputs 1 1, so there is no range for --init-from-data to work with, and the
    // single output is too few for softmax.
    write_text(folder / "constant.data", "2 2 1\n1 1\n0\n1 1\n1\n");
    // The third value of pair 2 (line 5) is a word.
    write_text(folder / "broken.data", "2 2 1\n0 0\n0\n0 1\nyes\n");
    // No pairs, but the 4 inputs and 3 outputs of the iris data, so that the missing pairs cause
    // the failure and not a mismatch of sizes.
    write_text(folder / "empty.data", "0 4 3\n");
    // The first output of pair 2 is 2, outside the range from 0 to 1. There are two outputs per
    // pair because a single one would be refused earlier or for another reason, as the CONSTANT
    // row shows.
    write_text(folder / "wide.data", "2 1 2\n0\n0 1\n1\n2 0\n");
    // Good data with a scale file beside it, which the tool finds by the added ".scale". The data
    // has 4 inputs and 3 outputs while the scale file describes 2 and 1, so only the pairing of
    // the two is wrong.
    fs::copy_file(dataset("iris.train"), folder / "scaled.data");
    write_text(folder / "scaled.data.scale", "PELK_SCALE_1.0\ninputs 2 none\noutputs 1 none\n");
    // A copy, because the parameter is const and its placeholders are replaced below.
    std::vector<std::string> args = GetParam().args;
    // Only a whole word is replaced. An option value that happens to contain a placeholder, such
    // as "--test=IRIS", would reach the tool unchanged.
    for (std::string &a : args) {
        if (a == "IRIS") a = dataset("iris.train");
        if (a == "DIGITS") a = dataset("digits.test");
        if (a == "CONSTANT") a = "constant.data";
        if (a == "BROKEN") a = "broken.data";
        if (a == "EMPTY") a = "empty.data";
        if (a == "WIDE") a = "wide.data";
        if (a == "SCALED") a = "scaled.data";
    }
    // Taken after the input files are written and before the run, so that any difference comes
    // from the tool alone.
    const auto before = folder_listing(folder);
    const Result r = pelk(args, folder);
    std::string message = GetParam().message;
    // The path of the data set is known only at run time, so it is put into the message here. The
    // 6 is the length of 'IRIS' with both quotes, and only the first occurrence is replaced; a row
    // that names it twice would need a loop.
    if (const size_t at = message.find("'IRIS'"); at != std::string::npos)
        message.replace(at, 6, "'" + dataset("iris.train") + "'");
    expect_one_line_error(r, GetParam().status, message);
    EXPECT_EQ(r.err.rfind("pelk train: ", 0), 0u) << r.err;
    EXPECT_EQ(folder_listing(folder), before) << "a failed run left a file";
}

// Google Test wants names that are unique within the suite and made of letters, digits and
// underscores, so a name is made from the row's index and words instead of the raw command line.
INSTANTIATE_TEST_SUITE_P(Table, CliBadTrain, ::testing::ValuesIn(kBadTrainCommandLines),
                         [](const auto &row) { return case_name(row.index, row.param.args); });

// The first run leaves a good network; the second trains to the same name but fails on its plot.
// Both the old contents and the folder listing must survive.
TEST(CliOutputs, AFailedRunKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "5", "-q"}, folder).status, 0);
    const std::string good = read_text(folder / "net.net");
    const auto before = folder_listing(folder);

    // The network's temporary file exists by the time the plot path fails.
    const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "5", "--plot",
                           "missing/curve.svg"},
                          folder);
    EXPECT_EQ(r.status, 1);
    // The contents are compared as well as the listing, because a network that was replaced would
    // still have the same name.
    EXPECT_EQ(read_text(folder / "net.net"), good);
    EXPECT_EQ(folder_listing(folder), before);

    // A folder that cannot be written: no file, no temporary file.
    fs::create_directory(folder / "locked");
    // Read and execute without write: the folder can be entered and listed, but no entry can be
    // created in it, neither the output nor a temporary file.
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Result locked = pelk({"data", "shuffle", dataset("iris.test"), "-o", "locked/out.data"}, folder);
    // Write permission comes back before the checks, so the folder can be removed later whatever
    // they find.
    fs::permissions(folder / "locked", fs::perms::owner_all);
    if (geteuid() != 0) {  // root writes anywhere
        expect_one_line_error(locked, 1, "cannot write 'locked/out.data': Permission denied");
        EXPECT_TRUE(fs::is_empty(folder / "locked"));
    }
}

// A write that fails after the file opened (a full disk) is a failure too.
TEST(CliOutputs, AFullDiskIsReported) {
    // /dev/full is a Linux device that opens normally and fails each write with "no space left".
    // It reaches the failure after opening, which a bad path cannot.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path folder = test_folder();
    // The text differs from the "cannot write 'x'" of a target that could not be opened: here the
    // data itself did not get through.
    expect_one_line_error(pelk({"data", "shuffle", dataset("digits.test"), "-o", "/dev/full"}, folder), 1,
                          "cannot write the data to '/dev/full'");
    const Result train = pelk({"train", dataset("iris.train"), "-o", "/dev/full", "--epochs", "1", "-q"}, folder);
    EXPECT_EQ(train.status, 1);
    EXPECT_NE(train.err.find("cannot write the network to '/dev/full'"), std::string::npos) << train.err;
}

// A temporary file made with mkstemp is private to its owner (0600), so output that goes through
// such a file needs its mode widened. This test would notice if that were lost.
TEST(CliOutputs, FilesGetTheUsualPermissions) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"data", "shuffle", dataset("iris.test"), "-o", "out.data"}, folder).status, 0);
    const fs::perms perms = fs::status(folder / "out.data").permissions();
    // Readable by others, as a file made by any other program (umask 022).
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the call above cleared it and this one puts it
    // back at once.
    umask(mask);
    // The mask removes bits from 0666: with 022 the file must be 0644, with 027 it must be 0640.
    // The 0777 leaves out special bits such as set-user-ID.
    EXPECT_EQ(static_cast<mode_t>(perms) & 0777, 0666 & ~mask);
}

// Each file fails at a different stage of loading, and the message must tell the stages apart.
TEST(CliInputs, BrokenNetworkFilesAreNamedInOneLine) {
    const fs::path folder = test_folder();
    // The format line is right, but the header has a word where a number belongs.
    write_text(folder / "words.net", "PELK_FLO_1.1\n3 fast 1.0 0 4 4 0.5 0.5\n");
    write_text(folder / "empty.net", "");
    // The header reads well this time; the file ends too soon after it.
    write_text(folder / "cut.net", "PELK_FLO_1.1\n3 0.7 1.0 0 4 4 0.5 0.5\n3 3 2\n0 0 0\n");
    // A complete network, as the successful pelk_fixed run below shows. The floating-point tool
    // therefore refuses it for its format and not for damage.
    write_text(folder / "fixed.net", "PELK_FIX_1.1\n8\n2 0.7 1.0 0 4 4 128 128\n2 2\n0 0\n2 0\n(0 1) (1 2)\n");
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"words.net", "words.net: the header of the network file does not read"},
        {"empty.net", "'empty.net' is not a pelk network file"},
        {"cut.net", "cut.net: the layer or neuron counts of the network file do not read"},
        {"fixed.net", "'fixed.net' is a fixed-point network; run it with pelk-fixed"},
        {"missing.net", "cannot open 'missing.net': No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        expect_one_line_error(pelk({"info", c.file}, folder), 1, c.message);
    }
    // The fixed-point tool reads the fixed file and refuses a floating one.
    EXPECT_EQ(pelk_fixed({"info", "fixed.net"}, folder).status, 0);
    // One epoch is enough: only the format of the file matters, not how well the network learned.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "float.net", "--epochs", "1", "-q"}, folder).status, 0);
    expect_one_line_error(pelk_fixed({"run", "float.net"}, folder), 1,
                          "'float.net' is a floating-point network; make a fixed-point one with 'pelk convert'");
}

TEST(CliInputs, BrokenDataFilesGiveTheLine) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "1", "-q"}, folder).status, 0);
    write_text(folder / "short.data", "3 4 3\n1 2 3 4\n0 0 1\n1 2 3 4\n0 1 0\n1 2 3\n");
    write_text(folder / "header.data", "3 4\n");
    // 4000000000 still fits an unsigned 32-bit integer (up to 4294967295), so the message must be
    // about the announced pairs, not about a header that does not read.
    write_text(folder / "huge.data", "4000000000 4000000000 3\n");
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"short.data", "short.data:6: a value is missing or is not a number"},
        {"header.data", "header.data:1: the header line must hold three whole numbers"},
        {"huge.data", "huge.data:1: the header announces 4000000000 pairs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        expect_one_line_error(pelk({"test", "net.net", c.file}, folder), 1, c.message);
    }
    // Fixed-point data holds integers only: real numbers are refused at the
    // first value.
    ASSERT_EQ(pelk({"convert", "net.net", "-o", "fixed.net"}, folder).status, 0);
    expect_one_line_error(pelk_fixed({"test", "fixed.net", dataset("iris.test")}, folder), 1,
                          "iris.test:2: a value is missing or is not an integer");
}

}  // namespace
