// pelk train: what it prints, what it writes, and that a seed makes it
// repeatable.

#include <cmath>
#include <cstdio>

#include "tool_runner.hpp"

using namespace cli_testing;

namespace {

// Drives the training command from outside: a test runs it through pelk(), mostly in a fresh
// folder, and judges the exit status, the two captured streams and the files left behind. The
// status is asserted first, because the texts parsed afterwards mean nothing when the run failed;
// standard error is shown as the reason. Numbers are picked out of the messages with sscanf and
// then compared with the log, the plot or a second command on the saved network. The two tests
// with validation data share the small sample that few_digits writes, which must exist before the
// command starts.
TEST(CliTrain, PrintsTheLibraryReportLinesWhenNotOnATerminal) {
    const fs::path folder = test_folder();
    // The desired error of 0 keeps the run from ending early, so the list of reported epochs below
    // is fixed.
    const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "25", "--report", "10",
                           "--error", "0", "--seed", "1"},
                          folder);
    ASSERT_EQ(r.status, 0) << r.err;
    // Progress on standard error, the results on standard output.
    const std::vector<std::string> lines = lines_of(r.err);
    // The header line plus four reports make five. This must be an assertion, since lines[0] is
    // read next.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Max epochs       25. Desired error: 0.0000000000");
    // Reports at the first epoch, every tenth and the last.
    std::vector<int> epochs;
    for (const std::string &line : lines) {
        int epoch = 0;
        char error[32];
        // rfind with position 0 is a prefix test. The number is padded with blanks, which %d
        // skips; a result of 2 means that both the epoch and the error text were read. The width
        // 31 leaves room for the terminating zero in the buffer.
        if (line.rfind("Epochs     ", 0) == 0 &&
            std::sscanf(line.c_str(), "Epochs %d. Current error: %31s", &epoch, error) == 2) {
            EXPECT_TRUE(has_shape(error, "9.9999999999")) << line;
            epochs.push_back(epoch);
        }
    }
    // 25 is no multiple of 10, so its presence shows that the last epoch is reported in its own
    // right, just as epoch 1 is.
    EXPECT_EQ(epochs, (std::vector<int>{1, 10, 20, 25}));
    EXPECT_NE(r.out.find("Trained 25 epochs in "), std::string::npos);
    // No --layers is given, so 4-8-3 is the tool's own choice. With one bias per layer the
    // connections are (4 + 1) * 8 + (8 + 1) * 3 = 40 + 27 = 67.
    EXPECT_NE(r.out.find("Saved the 4-8-3 network to 'net.net' (67 connections)"), std::string::npos);
    EXPECT_EQ(read_text(folder / "net.net").rfind("PELK_FLO_1.1\n3 0.700000 1.000000 0 4 4 ", 0), 0u);
}

TEST(CliTrain, DrawsOneLiveLineOnATerminal) {
    // The streams are captured here, so --progress line asks for the live line explicitly.
    const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "30", "--progress", "line"},
                          test_folder());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Epochs     "), std::string::npos);
    EXPECT_EQ(r.err.find("Max epochs"), std::string::npos);
    // Carriage returns belong to the live line on standard error; one here would spoil redirected
    // results.
    EXPECT_EQ(r.out.find("\r"), std::string::npos);
    // A run without --seed tells the seed it drew, then the line is redrawn
    // in place and ended once, at the last epoch.
    const std::string seed_line = r.err.substr(0, r.err.find('\n') + 1);
    unsigned seed = 0;
    // sscanf returns 1 as soon as the number is converted and says nothing about the text behind
    // it, hence the separate search for the rest of the message. Without any line end seed_line is
    // empty (npos + 1 wraps to 0) and this check fails.
    EXPECT_EQ(std::sscanf(seed_line.c_str(), "pelk train: seed %u (give --seed", &seed), 1) << r.err;
    EXPECT_NE(seed_line.find("--seed " + std::to_string(seed) + " to repeat this run)"), std::string::npos);
    // The position equals the length of the seed line, so the first drawing follows it directly
    // with nothing in between.
    EXPECT_EQ(r.err.find("\repoch 1/30  error ", 0), seed_line.size()) << r.err;
    // The last carriage return starts the final drawing; what lies between it and the next line
    // end is what stays on the screen.
    const size_t last = r.err.rfind('\r');
    const std::string final_line = r.err.substr(last + 1, r.err.find('\n', last) - last - 1);
    char error[32];
    unsigned rate = 0;
    // The literal "epoch 30/30" has to match before anything is converted, so a result of 2 also
    // proves that the final drawing is of the last epoch.
    ASSERT_EQ(std::sscanf(final_line.c_str(), "epoch 30/30  error %31s  %u epochs/s", error, &rate), 2) << final_line;
    EXPECT_TRUE(has_shape(error, "9.9999999999")) << final_line;
    EXPECT_NE(final_line.find(" epochs/s  0:00 left"), std::string::npos) << final_line;
}

TEST(CliTrain, QuietAndReportZeroPrintNoProgress) {
    const fs::path folder = test_folder();
    // The second spelling also covers an option joined to its value by an equals sign.
    for (const char *option : {"-q", "--report=0"}) {
        const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "5", option}, folder);
        ASSERT_EQ(r.status, 0) << r.err;
        // A prefix match: nothing may come before the result line on standard output.
        EXPECT_EQ(r.out.rfind("Trained 5 epochs", 0), 0u) << option << ": " << r.out;
    }
}

TEST(CliTrain, StopsOnceTheErrorIsBelowTheDesiredError) {
    // A desired error of 100 is far above what the first epoch leaves, so the run ends after one
    // epoch of 500 and the message needs the singular "epoch".
    const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "500", "--error", "100", "-q"},
                          test_folder());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Trained 1 epoch in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", below --error 100"), std::string::npos) << r.out;
}

TEST(CliTrain, HeldOutDataGivesErrorAndAccuracy) {
    // The fixed seed makes the thresholds below repeatable rather than a matter of luck.
    const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--layers", "4,8,3", "--epochs", "300",
                           "--seed", "3", "--test", dataset("iris.test"), "-q"},
                          test_folder());
    ASSERT_EQ(r.status, 0) << r.err;
    double mse = 0, accuracy = 0;
    int correct = 0;
    // The %% matches the printed percent sign. The count of 3 covers the three numbers, not the
    // text after the last one.
    ASSERT_EQ(std::sscanf(after(r.out, "iris.test': mean square error ").c_str(), "%lf, accuracy %lf%% (%d of 38)",
                          &mse, &accuracy, &correct),
              3)
        << r.out;
    EXPECT_LT(mse, 0.2);
    EXPECT_GE(correct, 33) << "iris is learnt well within 300 epochs";
    // The tolerance allows for a percentage rounded to two decimals, which is off by at most
    // 0.005: 37 of 38 is 97.368..., printed as 97.37.
    EXPECT_NEAR(accuracy, 100.0 * correct / 38, 0.006);
}

TEST(CliTrain, LogAndPlotHoldOneValuePerEpoch) {
    const fs::path folder = test_folder();
    const Result r = pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "40", "--error", "0",
                           "--test", dataset("iris.test"), "--log", "curve.csv", "--plot", "curve.svg", "-q"},
                          folder);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> csv = lines_of(read_text(folder / "curve.csv"));
    // One header and 40 epochs. A run that stopped early would be short here, which is why the
    // desired error is 0.
    ASSERT_EQ(csv.size(), 41u);
    EXPECT_EQ(csv[0], "epoch,training_error,test_error");
    for (size_t i = 1; i < csv.size(); ++i) {
        unsigned epoch = 0;
        double training = 0, test = 0;
        int used = 0;
        // %n stores how many characters were consumed and is not counted in the result, so three
        // conversions are expected, not four.
        ASSERT_EQ(std::sscanf(csv[i].c_str(), "%u,%lf,%lf%n", &epoch, &training, &test, &used), 3) << csv[i];
        // The whole row has to be consumed: a fourth column or trailing text would leave used
        // smaller than the length.
        EXPECT_EQ(static_cast<size_t>(used), csv[i].size()) << csv[i];
        // Row 0 is the header, so the row index is the epoch number.
        EXPECT_EQ(epoch, i);
    }
    // The last training error of the log is the one the summary gives.
    const std::string summary = after(r.out, "training error ");
    ASSERT_FALSE(summary.empty()) << r.out;
    // The substring starts at the training column, and stod stops at the comma that follows it.
    EXPECT_NEAR(std::stod(csv.back().substr(csv.back().find(',') + 1)), std::stod(summary), 1e-9);

    const std::string svg = read_text(folder / "curve.svg");
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0),
              0u);
    // "</svg>" and the line end are 7 characters; a plot cut short would not end with them.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Two curves of 40 points each, inside the 720 x 440 picture.
    int curves = 0;
    for (size_t at = svg.find("<polyline "); at != std::string::npos; at = svg.find("<polyline ", at + 1)) {
        ++curves;
        // 8 is the length of points=" including the quote, so from is the first character of the
        // list, which runs to the closing quote.
        const size_t from = svg.find("points=\"", at) + 8;
        std::istringstream points(svg.substr(from, svg.find('"', from) - from));
        int count = 0;
        // The points are separated by blanks and written as x,y. Reading x from the whole word
        // works because stod stops at the comma.
        for (std::string point; points >> point; ++count) {
            const double x = std::stod(point), y = std::stod(point.substr(point.find(',') + 1));
            EXPECT_TRUE(x >= 0 && x <= 720 && y >= 0 && y <= 440) << point;
        }
        EXPECT_EQ(count, 40);
    }
    EXPECT_EQ(curves, 2);
    EXPECT_NE(svg.find(">test error</text>"), std::string::npos);
    // The XML check is skipped where xmllint is not installed. The single quotes keep the path one
    // word for the shell.
    if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + (folder / "curve.svg").string() + "'").c_str()), 0);
    }
}

TEST(CliTrain, WithoutTestDataTheLogLeavesTheTestColumnEmpty) {
    const fs::path folder = test_folder();
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "net.net", "--epochs", "3", "--error", "0", "--log",
                    "curve.csv", "--plot", "curve.svg", "-q"},
                   folder)
                  .status,
              0);
    const std::vector<std::string> csv = lines_of(read_text(folder / "curve.csv"));
    ASSERT_EQ(csv.size(), 4u);
    // The row ends in its separator: the test column is still there but holds nothing, so the
    // columns are the same with and without test data.
    EXPECT_EQ(csv[3].back(), ',');
    const std::string svg = read_text(folder / "curve.svg");
    EXPECT_EQ(svg.find(">test error</text>"), std::string::npos);
}

// Every random draw of a run follows the seed: initial weights, the
// connections of a sparse network, weights drawn from the data, shuffles.
TEST(CliTrain, TheSameSeedGivesTheSameNetworkFile) {
    const fs::path folder = test_folder();
    // The empty first variant is the plain run; the others each add options that bring in further
    // random draws or another algorithm.
    const std::vector<std::vector<std::string>> variants = {
        {},
        {"--connection-rate", "0.5"},
        {"--shortcut", "--algorithm", "incremental"},
        {"--init-from-data", "--shuffle", "--algorithm", "quickprop"},
    };
    for (const auto &variant : variants) {
        std::string label;
        for (const std::string &w : variant) label += w + " ";
        // Adds the options of the variant to the message of any failure in this round of the loop.
        SCOPED_TRACE(label);
        // ASSERT_EQ needs a function returning void, and it leaves the lambda alone, not the test:
        // after a failed run the comparisons below still happen.
        auto train = [&](const char *seed, const char *file) {
            std::vector<std::string> args = {"train", dataset("iris.train"), "-o", file, "--epochs", "20",
                                             "--seed", seed, "-q"};
            args.insert(args.end(), variant.begin(), variant.end());
            ASSERT_EQ(pelk(args, folder).status, 0);
        };
        train("42", "a.net");
        train("42", "b.net");
        // The third file guards against a tool that ignores the seed: equal files for 42 would
        // then prove nothing.
        train("43", "c.net");
        EXPECT_EQ(read_text(folder / "a.net"), read_text(folder / "b.net"));
        EXPECT_NE(read_text(folder / "a.net"), read_text(folder / "c.net"));
    }
    // Without a seed two runs differ.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "d.net", "--epochs", "0", "-q"}, folder).status, 0);
    // With no epochs to run, a difference between the two files has to come from the initial draw
    // itself.
    ASSERT_EQ(pelk({"train", dataset("iris.train"), "-o", "e.net", "--epochs", "0", "-q"}, folder).status, 0);
    EXPECT_NE(read_text(folder / "d.net"), read_text(folder / "e.net"));
}

TEST(CliTrain, OptionsReachTheNetwork) {
    const fs::path folder = test_folder();
    // The names are given in several spellings on purpose: with the PELK_ prefix, in lower case
    // with a dash, and in upper case. Hidden and output settings differ from each other, so a
    // mix-up of the two would show.
    const Result r = pelk({"train", dataset("breast_cancer.train"), "-o", "net.net", "--layers", "30,6,4,1",
                           "--epochs", "2", "--algorithm", "PELK_TRAIN_BATCH", "--learning-rate", "0.25",
                           "--hidden-activation", "sigmoid-symmetric", "--output-activation", "SIGMOID",
                           "--hidden-steepness", "0.75", "--output-steepness", "1.5", "--error-function", "linear",
                           "--connection-rate", "0.6", "-q"},
                          folder);
    ASSERT_EQ(r.status, 0) << r.err;
    const Result info = pelk({"info", "--parameters", "net.net"}, folder);
    ASSERT_EQ(info.status, 0) << info.err;
    // The line end added in the search matters: without it "PELK_SIGMOID" would also be found in
    // "PELK_SIGMOID_SYMMETRIC".
    for (const char *line : {"  Hidden layer             :  6 neurons, 1 bias",
                             "  Hidden layer             :  4 neurons, 1 bias",
                             "Connection rate            :  0.60", "Learning rate              :  0.25",
                             "Activation function hidden :  PELK_SIGMOID_SYMMETRIC",
                             "Activation function output :  PELK_SIGMOID", "Activation steepness hidden:  0.75",
                             "Activation steepness output:  1.50"})
        EXPECT_NE(info.out.find(std::string(line) + "\n"), std::string::npos) << line;
    // The file does not hold the training algorithm; the summary shows the
    // network was trained at all.
    EXPECT_NE(r.out.find("Trained 2 epochs"), std::string::npos);
}

// A small training set that a large network learns by heart: the error on
// other digits soon stops falling.
fs::path few_digits(const fs::path &folder) {
    const std::vector<std::string> lines = lines_of(read_text(dataset("digits.train")));
    std::string text = "40 64 10\n";
    for (size_t i = 1; i <= 80; ++i) text += lines[i] + "\n";
    write_text(folder / "few.data", text);
    return folder / "few.data";
}

TEST(CliTrain, ValidationKeepsTheBestNetworkAndStopsWhenItNoLongerImproves) {
    const fs::path folder = test_folder();
    few_digits(folder);
    // Patience counts measurements, not epochs: with one every 5 epochs and a best at epoch 60,
    // those at 65, 70, 75 and 80 bring nothing lower and the run ends at 80.
    const Result r = pelk({"train", "few.data", "-o", "net.net", "--layers", "64,32,10", "--epochs", "1000",
                           "--error", "0", "--report", "5", "--validate-every", "5", "--seed", "3", "--validate", dataset("digits.test"),
                           "--patience", "4", "--log", "curve.csv", "--plot", "curve.svg", "--progress", "lines"},
                          folder);
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned epochs = 0, best_epoch = 0;
    ASSERT_EQ(std::sscanf(after(r.out, "Trained ").c_str(), "%u epochs in", &epochs), 1) << r.out;
    EXPECT_NE(after(r.out, "Trained ").find(", stopped: no lower validation error in 4 measurements"),
              std::string::npos)
        << r.out;
    const std::string summary = after(r.out, "digits.test': lowest error ");
    char kept_text[32];
    ASSERT_EQ(std::sscanf(summary.c_str(), "%31s (squares summed per pair) at epoch %u", kept_text, &best_epoch), 2)
        << r.out;
    EXPECT_TRUE(has_shape(kept_text, "9.9999999999")) << summary;
    EXPECT_NE(summary.find("); that network is kept"), std::string::npos) << summary;
    // Kept as text, so that the comparisons below are digit for digit and not within a tolerance.
    const std::string kept = kept_text;
    EXPECT_LT(epochs, 1000u);
    // Four measurements after the best one, every fifth epoch.
    EXPECT_EQ(epochs, best_epoch + 4 * 5);
    // The report lines show the validation error.
    EXPECT_NE(r.err.find("Epochs     " + std::string(8 - std::to_string(best_epoch).size(), ' ') +
                         std::to_string(best_epoch) + ". Current error: "),
              std::string::npos);
    EXPECT_NE(r.err.find(". Validation error: " + kept + "\n"), std::string::npos) << r.err;

    // The saved network is the kept one.
    const Result test = pelk({"test", "net.net", dataset("digits.test")}, folder);
    // Measuring the saved file again on the validation data has to give the same digits; the
    // network of the last epoch would give a higher error.
    EXPECT_NE(test.out.find("Library error (squares summed per pair): " + kept + "\n"), std::string::npos)
        << test.out;

    // The log: a validation column, filled at the first epoch and every
    // report, its lowest value at the kept epoch.
    const std::vector<std::string> csv = lines_of(read_text(folder / "curve.csv"));
    ASSERT_EQ(csv.size(), epochs + 1);
    EXPECT_EQ(csv[0], "epoch,training_error,test_error,validation_error");
    // Any measured value is lower than infinity, so the first filled row becomes the first
    // candidate.
    double lowest = INFINITY;
    unsigned lowest_at = 0;
    for (size_t i = 1; i < csv.size(); ++i) {
        const std::string validation = csv[i].substr(csv[i].rfind(',') + 1);
        // Both sides are truth values: epoch 7 must have an empty column, epochs 1, 5 and 10 a
        // filled one.
        EXPECT_EQ(validation.empty(), i != 1 && i % 5 != 0) << csv[i];
        // The test for an empty field comes first because stod throws on one. The strict
        // comparison keeps the earlier epoch when two values are equal.
        if (!validation.empty() && std::stod(validation) < lowest) {
            lowest = std::stod(validation);
            lowest_at = static_cast<unsigned>(i);
        }
    }
    EXPECT_EQ(lowest_at, best_epoch);
    EXPECT_NEAR(lowest, std::stod(kept), 1e-9);

    const std::string svg = read_text(folder / "curve.svg");
    EXPECT_NE(svg.find(">validation error</text>"), std::string::npos);
    EXPECT_NE(svg.find(">kept: epoch " + std::to_string(best_epoch) + "</text>"), std::string::npos);
    // Training and validation; without --test there is no third curve.
    EXPECT_EQ(count_of(svg, "<polyline "), 2u);
    // Every measured validation point is marked: the first epoch, then every
    // fifth.
    EXPECT_EQ(count_of(svg, "<circle "), 1 + epochs / 5);
}

TEST(CliTrain, WithoutAStopTheValidationStillPicksTheNetwork) {
    const fs::path folder = test_folder();
    few_digits(folder);
    // Patience beyond the run: it ends at --epochs, and the network saved is
    // that of the lowest validation error, not the last.
    const Result r = pelk({"train", "few.data", "-o", "net.net", "--layers", "64,32,10", "--epochs", "150",
                           "--error", "0", "--report", "10", "--seed", "3", "-v", dataset("digits.test"),
                           "--patience", "100", "-q"},
                          folder);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Trained 150 epochs"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stopped"), std::string::npos) << r.out;
    char lowest[32];
    unsigned best_epoch = 0;
    ASSERT_EQ(std::sscanf(after(r.out, "lowest error ").c_str(), "%31s (squares summed per pair) at epoch %u", lowest,
                          &best_epoch),
              2)
        << r.out;
    const std::string kept = lowest;
    // Were the best epoch the last one, the check on the saved file below could not tell the kept
    // network from the final one.
    EXPECT_NE(best_epoch, 150u) << "the sample overfits: the last network is not the best";
    const Result test = pelk({"test", "net.net", dataset("digits.test")}, folder);
    EXPECT_NE(test.out.find("Library error (squares summed per pair): " + kept + "\n"), std::string::npos)
        << test.out;
}

}  // namespace
