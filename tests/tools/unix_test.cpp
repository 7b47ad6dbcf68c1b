// The tool among other programs: standard streams and "-", exit statuses,
// a terminal of 80 columns, Ctrl-C, summed-up warnings, JSON, CSV, and
// repeatable restarts.

#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// Checks how the tool behaves among other Unix programs: on a terminal, under a signal, in a pipe,
// with a full output, and when its input or its command line is wrong. Most tests go through
// pelk() and read the captured streams. Two need more control and start the process themselves:
// one on a pseudo-terminal, one in the background so that it can be interrupted. Both build their
// argument list from argv_of, whose strings must stay alive and unchanged while the list of
// pointers into them is in use.
std::vector<std::string> argv_of(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Runs the tool on a pseudo-terminal of the given width (standard input,
// output and error all on it) and gives everything it wrote.
std::string run_on_terminal(const std::vector<std::string> &args, const fs::path &folder, unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1;
    std::vector<std::string> words = argv_of(PELK_CLI_TOOL, args);
    // execv wants an array of pointers to modifiable characters ended by a null pointer. The
    // pointers lead into words, which therefore may not change from here on.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The child gets the new terminal as its standard input, output and error, already set to the
    // given size; the parent gets the other end in master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        // The child leaves with _exit, not exit, so that the buffers and exit handlers copied from
        // the test program are not run a second time. 127 is the shell's customary status for a
        // command that could not be run.
        if (chdir(folder.c_str()) != 0) _exit(127);
        // An inherited COLUMNS could otherwise take the place of the width set on the terminal.
        unsetenv("COLUMNS");
        execv(PELK_CLI_TOOL, argv.data());
        _exit(127);
    }
    std::string text;
    // A failed fork gives an empty text, which the caller's first search then reports.
    if (pid < 0) return text;
    char buffer[4096];
    // Reading comes before waiting: a child that fills the terminal's buffer would block, and
    // waitpid would never return. Once the child has closed its side, read gives 0 or, on Linux,
    // an error; both end the loop.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

TEST(CliTerminal, TheProgressLineFitsEightyColumnsAndIsRedrawnInPlace) {
    const fs::path folder = test_folder();
    // No --progress is given, so the choice of the live line is left to the tool's own look at the
    // terminal.
    const std::string text = run_on_terminal({"train", dataset("digits.train"), "-o", "net.net", "--epochs", "40",
                                              "--validate", dataset("digits.test"), "--seed", "1"},
                                             folder, 80);
    ASSERT_NE(text.find("\repoch "), std::string::npos) << text;
    EXPECT_EQ(text.find("Epochs     "), std::string::npos) << "no report lines on a terminal";
    // Every piece between two carriage returns or line ends is one drawing
    // of the line, never wider than 79 columns.
    size_t widest = 0, drawings = 0;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        // Without a further line end the result is npos, and the piece runs to the end of the
        // text.
        const size_t end = text.find_first_of("\r\n", at + 1);
        const std::string piece = text.substr(at + 1, end - at - 1);
        // A terminal turns a line end into "\r\n", so some pieces are empty, and others may be
        // ordinary messages; neither is a drawing.
        if (piece.rfind("epoch ", 0) != 0) continue;
        ++drawings;
        // Trailing blanks wipe a longer earlier line; they count.
        widest = std::max(widest, piece.size());
    }
    // A single drawing would not show that the line is redrawn.
    EXPECT_GE(drawings, 2u);
    // 79 leaves the last of the 80 columns free, so the line cannot wrap and the next carriage
    // return still reaches its start.
    EXPECT_LE(widest, 79u) << text;
    EXPECT_NE(text.find("validation"), std::string::npos);
}

// Ctrl-C during training: the best network so far is saved, no temporary
// is left and the exit status is 130.
TEST(CliInterrupt, CtrlCSavesTheBestNetworkSoFarAndExits130) {
    const fs::path folder = test_folder();
    const fs::path out = folder / "out.txt", err = folder / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are carried out in the child in the order they were added: first the change of
    // folder, then the three streams. pelk() is no use here, as it returns a finished result and
    // the signal needs a running process.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Epochs and patience are set out of reach, so the signal is what ends the run. The report
    // lines give the test something to wait for in err.txt.
    std::vector<std::string> words =
        argv_of(PELK_CLI_TOOL, {"train", dataset("iris.train"), "-o", "net.net", "--epochs", "100000000", "--validate",
                                dataset("iris.test"), "--patience", "100000000", "--seed", "1", "--log", "curve.csv",
                                "--progress", "lines", "--report", "100"});
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, so 0 is success.
    ASSERT_EQ(posix_spawn(&pid, PELK_CLI_TOOL, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Wait until it is training, then interrupt it.
    for (int i = 0; i < 500 && read_text(err).find("Epochs ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 500 pauses of 10 ms, about 5 seconds, and the signal is sent
    // either way, so a run that never reports cannot hang the test there.
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by a signal has no exit status, so this has to hold before the status is
    // read. 130 is the shell's convention of 128 plus the signal number, 2 for SIGINT.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string errors = read_text(err);
    EXPECT_NE(errors.find("interrupted after epoch"), std::string::npos) << errors;
    EXPECT_NE(errors.find("saved the network of the lowest validation error so far to 'net.net'"), std::string::npos)
        << errors;
    std::vector<std::string> listing = folder_listing(folder);
    // The list is exact, so a leftover temporary would show up as an extra name. Two of the files
    // are the redirected streams; the log is written despite the interruption.
    EXPECT_EQ(listing, (std::vector<std::string>{"curve.csv", "err.txt", "net.net", "out.txt"}));
    // The saved network has to be complete enough to load and run.
    EXPECT_EQ(pelk({"test", "net.net", dataset("iris.test")}, folder).status, 0);
}

TEST(CliStreams, DashIsStandardInputAndOutput) {
    const fs::path folder = test_folder();
    const std::string data = read_text(dataset("iris.train"));
    // Trained from standard input to standard output: the same file as
    // from and to named files, and the messages on standard error.
    const Result piped = pelk({"train", "-", "-o", "-", "--seed", "1", "--epochs", "20", "-q"}, folder, data);
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "named.net", "--seed", "1", "--epochs", "20", "-q"}, folder)
                  .status,
              0);
    // Equal to the last byte, so no message may slip into standard output between or after the
    // network's lines.
    EXPECT_EQ(piped.out, read_text(folder / "named.net"));
    EXPECT_NE(piped.err.find("Saved the 4-8-3 network to '-'"), std::string::npos) << piped.err;
    // The dash must not be taken for a file name.
    EXPECT_FALSE(fs::exists(folder / "-"));

    // Here the network comes from standard input while the data is a named file.
    const Result test = pelk({"test", "-", dataset("iris.test")}, folder, piped.out);
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.out.find("Accuracy: "), std::string::npos);
}

TEST(CliStreams, AFullStandardOutputFailsTheRun) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "2", "-q", "--seed", "1"}, folder)
                  .status,
              0);
    // The shell's "> /dev/full".
    const std::string command = std::string("'") + PELK_CLI_TOOL + "' test net.net '" + dataset("iris.test") +
                                "' > /dev/full 2> err.txt";
    // On Linux each write to /dev/full fails as on a full disk. The command changes folder first,
    // so that net.net and err.txt are found there. std::system gives a wait status, which has to
    // be unpacked before it is compared.
    const int status = std::system(("cd '" + folder.string() + "' && " + command).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_text(folder / "err.txt").find("cannot write the results to standard output"), std::string::npos);
}

TEST(CliWarnings, PairsBeyondTheHeaderAreReported) {
    const fs::path folder = test_folder();
    // The header announces one pair, 0 and 1. The remaining 1 and 0 are the two extra values,
    // which make one more pair.
    write_text(folder / "more.data", "1 1 1\n0\n1\n1\n0\n");
    const Result r = pelk({"data", "shuffle", "more.data", "-o", "out.data", "--seed", "1"}, folder);
    // Extra values are a warning, not an error: the command still succeeds.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: more.data: 2 values after the 1 pairs the header announces are ignored (1 more "
                         "pairs"),
              std::string::npos)
        << r.err;
}

// The fixed-point library's line per value out of range goes neither to
// standard output nor line by line: one summary on standard error.
TEST(CliWarnings, OutOfRangeInputsAreSummedUpOnce) {
    const fs::path folder = test_folder();
    // The inputs are 3, -5 and 0.5, of which the first two lie beyond -1..1; the lines between
    // them are the outputs.
    write_text(folder / "wide.data", "3 1 1\n3\n1\n-5\n0\n0.5\n1\n");
    ASSERT_EQ(pelk({"train", "wide.data", "-o", "net.net", "--epochs", "1", "-q", "--seed", "1"}, folder).status, 0);
    ASSERT_EQ(pelk({"convert", "net.net", "-o", "fixed.net", "-d", "wide.data", "-O", "fixed.data", "--max-loss",
                    "1000"},
                   folder)
                  .status,
              0);
    for (const char *command : {"test", "run"}) {
        const Result r = pelk_fixed({command, "fixed.net", "fixed.data"}, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        // One line end means one line in total, however many values were out of range.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("warning: 2 input values beyond -1..1"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the worst"), std::string::npos) << r.err;
    }
}

TEST(CliFigures, RegressionGetsRmseMaeAndRSquaredBesideTheMeanBaseline) {
    const fs::path folder = test_folder();
    // y = x / 2 on twenty points, two outputs of which one is constant.
    std::string text = "20 1 2\n";
    // x runs from -1 to 0.9 in steps of 0.1; at i = 10 the pair is x = 0, y = 0. The second output
    // is 0.25 throughout.
    for (int i = 0; i < 20; ++i) text += std::to_string(i / 10.0 - 1) + "\n" + std::to_string(i / 20.0 - 0.5) + " 0.25\n";
    write_text(folder / "line.data", text);
    ASSERT_EQ(pelk({"train", "line.data", "-o", "net.net", "--epochs", "300", "-q", "--seed", "2",
                    "--output-activation", "linear"},
                   folder)
                  .status,
              0);
    const Result json = pelk({"test", "net.net", "line.data", "--json"}, folder);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.front(), '{');
    const Result r = pelk({"test", "net.net", "line.data"}, folder);
    const double mse = std::stod(after(r.out, "Mean square error: "));
    const double library = std::stod(after(r.out, "Library error (squares summed per pair, a quarter of that for "
                                                  "symmetric outputs): "));
    // The mean square error divides by pairs times outputs, the library's figure by pairs alone,
    // hence the factor of 2.
    EXPECT_NEAR(library, 2 * mse, 1e-9) << "two outputs: the library sums them";
    EXPECT_NEAR(std::stod(after(r.out, "Root mean square error: ")), std::sqrt(mse), 1e-9);
    EXPECT_FALSE(after(r.out, "Mean absolute error: ").empty());
    const std::string r2 = after(r.out, "R^2: ");
    // The baseline: always the mean of each output, per value.
    double spread = 0;
    // The mean of i over 0 to 19 is 9.5, so the mean of the first output is 9.5 / 20 - 0.5 =
    // -0.025. The constant output equals its own mean and adds nothing.
    for (int i = 0; i < 20; ++i) spread += std::pow(i / 20.0 - 0.5 - (9.5 / 20 - 0.5), 2);
    // 20 pairs of 2 outputs are 40 values: 1.6625 / 40 = 0.0415625.
    const double baseline = spread / 40;
    // 18 is the length of "mean square error " with its blank, so the number behind it is read.
    EXPECT_NEAR(std::stod(r2.substr(r2.find("mean square error ") + 18)), baseline, 1e-6) << r.out;
    // The text starts with the value of R^2 itself, and stod ignores what follows it. A network no
    // better than the baseline would score 0.
    EXPECT_NEAR(std::stod(r2), 1 - mse / baseline, 1e-5);
    EXPECT_NE(json.out.find("\"r2\": "), std::string::npos);
    EXPECT_NE(json.out.find("\"baseline_mse\": "), std::string::npos);
}

TEST(CliCsv, ImportsClassLabelsAsOneHotOutputsAndExportsThemBack) {
    const fs::path folder = test_folder();
    // The second row has a quoted number and the third an exponent; both have to be read as plain
    // numbers.
    write_text(folder / "in.csv", "width,height,kind\n1.5,2,cat\n\"3\",4,dog\n5,6e-1,cat\n");
    const Result import = pelk({"data", "import", "in.csv", "--header", "--outputs", "1", "--classes", "-o", "-"},
                               folder);
    ASSERT_EQ(import.status, 0) << import.err;
    // A data file of three pairs, 2 inputs and 2 outputs (the values as the
    // library writes them).
    std::istringstream words(import.out);
    std::vector<double> values;
    for (double x; words >> x;) values.push_back(x);
    // The header 3 2 2 comes first, then each pair with its inputs and its one-hot outputs: cat is
    // 1 0, dog is 0 1.
    EXPECT_EQ(values, (std::vector<double>{3, 2, 2, 1.5, 2, 1, 0, 3, 4, 0, 1, 5, 0.6, 1, 0}));
    EXPECT_NE(import.err.find("output 2: class 'dog'"), std::string::npos) << import.err;
    const Result back = pelk({"data", "export", "-", "-o", "-", "--header", "--classes"}, folder, import.out);
    ASSERT_EQ(back.status, 0) << back.err;
    // The data file carries neither column names nor labels, so general names and class numbers
    // from 0 come back. 0.6 has no exact binary form; with 17 significant digits it reads
    // 0.59999999999999998.
    EXPECT_EQ(back.out, "in1,in2,class\n1.5,2,0\n3,4,1\n5,0.59999999999999998,0\n");
    // Without --classes every output is a column.
    const Result plain = pelk({"data", "export", "-", "-o", "-"}, folder, import.out);
    EXPECT_EQ(plain.out, "1.5,2,1,0\n3,4,0,1\n5,0.59999999999999998,1,0\n");

    write_text(folder / "named.csv", "a,b\n1,2\n");
    // Without --header the line of names is taken for values and fails at its first field.
    expect_one_line_error(pelk({"data", "import", "named.csv", "--outputs", "1", "-o", "x.data"}, folder), 1,
                          "named.csv:1: column 1: 'a' is not a number (a line of column names? give --header)");
    write_text(folder / "ragged.csv", "1,2\n1,2,3\n");
    expect_one_line_error(pelk({"data", "import", "ragged.csv", "--outputs", "1", "-o", "x.data"}, folder), 1,
                          "ragged.csv:2: 3 columns, but the first line of values has 2");
    // Neither refused import may leave an output file behind.
    EXPECT_FALSE(fs::exists(folder / "x.data"));
}

// The candidates of --restarts are trained in any order on any number of
// threads: the file is the same, and the seed named trains it alone.
TEST(CliRestarts, TheSameFileOnAnyNumberOfThreadsAndTheWinnerNamed) {
    const fs::path folder = test_folder();
    const std::vector<std::string> common = {"train", dataset("iris.train"), "--epochs", "60", "--seed", "5",
                                             "--restarts", "4", "-q"};
    // Each call works on its own copy of the common options, so the runs differ in nothing but the
    // output name and the number of threads.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return pelk(args, folder);
    };
    const Result one = with({"-o", "one.net", "--jobs", "1"});
    const Result three = with({"-o", "three.net", "--jobs", "3"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(read_text(folder / "one.net"), read_text(folder / "three.net"));
    // One line for each of the four candidates, printed even with -q.
    EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 4) << one.err;
    unsigned index = 0, seed = 0;
    ASSERT_EQ(std::sscanf(after(one.out, "Kept candidate ").c_str(), "%u of 4 (seed %u", &index, &seed), 2) << one.out;
    // The seed named is the candidate's own, not the 5 given on the command line: used without
    // --restarts it has to rebuild the kept network byte for byte.
    const Result alone = pelk({"train", dataset("iris.train"), "--epochs", "60", "--seed", std::to_string(seed), "-q",
                               "-o", "alone.net"},
                              folder);
    ASSERT_EQ(alone.status, 0);
    EXPECT_EQ(read_text(folder / "alone.net"), read_text(folder / "one.net"));
}

TEST(CliNames, VersionAndSuggestions) {
    const fs::path folder = test_folder();
    const Result version = pelk({"--version"}, folder);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pelk ", 0), 0u);
    EXPECT_NE(version.out.find("(library "), std::string::npos) << version.out;
    // A mistake in the command line gives status 2, whereas bad contents of a file, as in the CSV
    // test, give 1.
    expect_one_line_error(pelk({"tarin"}, folder), 2, "unknown command 'tarin' (did you mean 'train'?)");
    // The command also lacks its file names, yet the one error shown is the misspelt option, the
    // more useful of the two.
    expect_one_line_error(pelk({"test", "--jsno"}, folder), 2, "unknown option '--jsno' (did you mean '--json'?)");
}

}  // namespace
