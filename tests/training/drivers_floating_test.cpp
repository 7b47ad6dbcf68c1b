// The epoch drivers: report schedule, stopping rules, callbacks, restarts,
// refused data sets and training files.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "training/batch_training.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// The training file test writes these same four pairs in this order. Keep the two alike, since its
// runs are compared bit for bit.
HandData xor_data() {
    return HandData(2, 1, {{{0, 0}, {0}}, {{0, 1}, {1}}, {{1, 0}, {1}}, {{1, 1}, {0}}});
}

// The fixed seed gives each call the same starting weights. The tests rely on it when they train
// two networks in different ways and expect equal results.
NetworkPtr xor_net() { return seeded_network({2, 4, 1}, 31); }

// Builds the expected text on its own, apart from the library. The number is padded to eight
// columns and the float is widened before printing, so its exact value shows: 0.25 gives
// 0.2500000000. The cast to int suits the format and holds for epochs below 2^31.
std::string epoch_line(uint32_t epoch, float error) {
    char line[80];
    std::snprintf(line, sizeof line, "Epochs     %8d. Current error: %.10f\n", static_cast<int>(epoch),
                  static_cast<double>(error));
    return line;
}

// The header that a printing run writes once, before its first epoch line.
std::string max_line(uint32_t max_epochs, float desired) {
    char line[80];
    std::snprintf(line, sizeof line, "Max epochs %8d. Desired error: %.10f\n", static_cast<int>(max_epochs),
                  static_cast<double>(desired));
    return line;
}

// What the callbacks saw; plain globals since a callback has no context.
std::vector<uint32_t> g_epochs;
// Runs parallel to g_epochs. When every epoch is reported, the error of epoch n is at index n - 1.
std::vector<float> g_errors;
// Epochs count from 1, so 0 matches none of them and lets a run go to its end.
int32_t g_stop_at = 0;

// Answers -1 at the chosen epoch and otherwise 1 for odd and 0 for even epochs, so that both
// values are seen to let training go on.
int32_t record(uint32_t epochs, float error) {
    g_epochs.push_back(epochs);
    g_errors.push_back(error);
    return epochs == static_cast<uint32_t>(g_stop_at) ? -1 : static_cast<int32_t>(epochs % 2);
}

// Call it before each recorded run, or the new entries are appended to those of the run before.
void reset_record(int32_t stop_at = 0) {
    g_epochs.clear();
    g_errors.clear();
    g_stop_at = stop_at;
}

}  // namespace

TEST(Drivers, ReportScheduleEveryTenOfTwentyFive) {
    // Batch training at learning rate 0 changes no weight, so every epoch
    // errs the same, above a desired error of 0: all 25 epochs run.
    NetworkPtr net = xor_net();
    ASSERT_NE(net, nullptr);
    pelk_set_training_algorithm(net.get(), PELK_TRAIN_BATCH);
    pelk_set_learning_rate(net.get(), 0.0f);
    HandData data = xor_data();
    const float e = pelk_test_data(net.get(), data.get());
    // The desired error below is 0, and a run stops only when its error is less than that, so all
    // 25 epochs are certain.
    ASSERT_GT(e, 0.0f);
    const std::string printed = capture_stdout([&] { pelk_train_on_data(net.get(), data.get(), 25, 10, 0.0f); });
    // Reported are the first epoch, each multiple of 10 and the last one. Epoch 25 is no multiple
    // and appears only because the run ends there.
    EXPECT_EQ(printed, max_line(25, 0.0f) + epoch_line(1, e) + epoch_line(10, e) + epoch_line(20, e) +
                           epoch_line(25, e));

    // With a callback the same epochs are reported to it, and nothing printed.
    reset_record();
    const std::string quiet =
        capture_stdout([&] { pelk_train_on_data_callback(net.get(), data.get(), 25, 10, 0.0f, record); });
    // The header is left out too, not just the epoch lines.
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(g_epochs, (std::vector<uint32_t>{1, 10, 20, 25}));

    // A desired error above it stops it after the first epoch, reported.
    EXPECT_EQ(capture_stdout([&] { pelk_train_on_data(net.get(), data.get(), 25, 10, 1.0f); }),
              max_line(25, 1.0f) + epoch_line(1, e));
}

TEST(Drivers, PrintedErrorsAreThoseOfTheEpochs) {
    NetworkPtr printed_net = xor_net();
    NetworkPtr callback_net = xor_net();
    ASSERT_NE(printed_net, nullptr);
    ASSERT_NE(callback_net, nullptr);
    HandData data = xor_data();
    const std::string printed =
        capture_stdout([&] { pelk_train_on_data(printed_net.get(), data.get(), 30, 10, 0.0f); });
    reset_record();
    // Reports every epoch instead of every tenth, so that the error of each printed line can be
    // looked up, and so that the two runs differ in their reporting alone.
    pelk_train_on_data_callback(callback_net.get(), data.get(), 30, 1, 0.0f, record);
    ASSERT_EQ(g_errors.size(), 30u);

    std::string expected = max_line(30, 0.0f);
    for (uint32_t epoch : {1u, 10u, 20u, 30u}) expected += epoch_line(epoch, g_errors[epoch - 1]);
    EXPECT_EQ(printed, expected);
    // Reporting does not touch the training: both runs end on the same bits.
    EXPECT_EQ(weights_of(printed_net.get()), weights_of(callback_net.get()));
    // After a run the network still holds the error of its last epoch.
    EXPECT_EQ(pelk_get_MSE(printed_net.get()), g_errors.back());
}

TEST(Drivers, StopsAtTheFirstEpochBelowTheDesiredError) {
    // The errors of a reference run pick a desired error that epoch n is the
    // first to fall below, while an earlier epoch equals it.
    NetworkPtr reference = xor_net();
    ASSERT_NE(reference, nullptr);
    HandData data = xor_data();
    reset_record();
    // A desired error of 0 keeps this run going for all 60 epochs.
    pelk_train_on_data_callback(reference.get(), data.get(), 60, 1, 0.0f, record);
    const std::vector<float> errors = g_errors;
    // 0 stands for "not found", as epochs count from 1.
    uint32_t n = 0;
    float lowest = errors[0];
    for (uint32_t i = 1; i < errors.size(); ++i) {
        // Index 12 is epoch 13. An index ending in 9 is passed over because it is a multiple of
        // ten, such as epoch 20 at index 19: its line would be printed anyway and would not prove
        // that the stop is reported.
        if (i >= 12 && i % 10 != 9 && errors[i] < lowest) {
            n = i + 1;
            break;
        }
        if (errors[i] < lowest) lowest = errors[i];
    }
    ASSERT_NE(n, 0u) << "no epoch after the 12th improves on the ones before";
    // Exactly the best error before epoch n. A driver that stopped on "less than or equal" would
    // end at that earlier epoch and fail the comparisons below.
    const float desired = lowest;

    NetworkPtr printing = xor_net();
    const std::string printed = capture_stdout([&] { pelk_train_on_data(printing.get(), data.get(), 60, 10, desired); });
    std::string expected = max_line(60, desired);
    for (uint32_t epoch = 1; epoch < n; ++epoch)
        if (epoch == 1 || epoch % 10 == 0) expected += epoch_line(epoch, errors[epoch - 1]);
    // The stopping epoch gets its line although it is off the schedule.
    expected += epoch_line(n, errors[n - 1]);
    EXPECT_EQ(printed, expected);

    // Without reports the run stops at the same epoch.
    NetworkPtr silent = xor_net();
    // An interval of 0 silences the header as well.
    EXPECT_EQ(capture_stdout([&] { pelk_train_on_data(silent.get(), data.get(), 60, 0, desired); }), "");
    NetworkPtr exactly_n = xor_net();
    // Reaches n by the epoch limit, with a desired error that cannot end the run sooner, and so
    // gives the weights that both stopped runs must have.
    pelk_train_on_data(exactly_n.get(), data.get(), n, 0, 0.0f);
    EXPECT_EQ(weights_of(silent.get()), weights_of(exactly_n.get()));
    EXPECT_EQ(weights_of(printing.get()), weights_of(exactly_n.get()));
}

TEST(Drivers, NoEpochsPrintsOnlyTheHeader) {
    NetworkPtr net = xor_net();
    ASSERT_NE(net, nullptr);
    HandData data = xor_data();
    const std::vector<pelk_value> before = weights_of(net.get());
    // 0.01 has no exact float, and its nearest one shows as 0.0099999998 at ten digits.
    EXPECT_EQ(capture_stdout([&] { pelk_train_on_data(net.get(), data.get(), 0, 10, 0.01f); }),
              "Max epochs        0. Desired error: 0.0099999998\n");
    EXPECT_EQ(weights_of(net.get()), before);
}

TEST(Drivers, CallbackStopsTrainingWithMinusOne) {
    HandData data = xor_data();
    NetworkPtr stopped = xor_net();
    ASSERT_NE(stopped, nullptr);
    reset_record(1);
    pelk_train_on_data_callback(stopped.get(), data.get(), 50, 1, 0.0f, record);
    EXPECT_EQ(g_epochs, (std::vector<uint32_t>{1}));
    NetworkPtr one_epoch = xor_net();
    pelk_train_on_data(one_epoch.get(), data.get(), 1, 0, 0.0f);
    // The first epoch's update is kept: -1 prevents the next epoch but does not undo the one just
    // reported.
    EXPECT_EQ(weights_of(stopped.get()), weights_of(one_epoch.get()));

    // Returning 0 or 1 lets it run on; -1 at epoch 7 ends it there.
    NetworkPtr seven = xor_net();
    reset_record(7);
    pelk_train_on_data_callback(seven.get(), data.get(), 50, 1, 0.0f, record);
    // The answers up to here were 1, 0, 1, 0, 1, 0 and then -1.
    EXPECT_EQ(g_epochs, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    NetworkPtr seven_epochs = xor_net();
    pelk_train_on_data(seven_epochs.get(), data.get(), 7, 0, 0.0f);
    EXPECT_EQ(weights_of(seven.get()), weights_of(seven_epochs.get()));
}

TEST(Drivers, EveryRunRestartsRpropButEpochsContinue) {
    HandData data = xor_data();
    NetworkPtr two_runs = xor_net();
    NetworkPtr restarted = xor_net();
    NetworkPtr continued = xor_net();
    ASSERT_NE(two_runs, nullptr);
    pelk_train_on_data(two_runs.get(), data.get(), 5, 0, 0.0f);
    // This second call starts with fresh step sizes and slopes, although the weights carry on from
    // the first five epochs.
    pelk_train_on_data(two_runs.get(), data.get(), 5, 0, 0.0f);

    pelk_train_on_data(restarted.get(), data.get(), 5, 0, 0.0f);
    // Does by hand what the driver does at its start, since single epochs leave the RPROP state as
    // they find it.
    pelk::training::prepare_training_arrays(restarted.get());
    for (int i = 0; i < 5; ++i) pelk_train_epoch(restarted.get(), data.get());

    pelk_train_on_data(continued.get(), data.get(), 5, 0, 0.0f);
    // The same ten epochs without that reset in between, so the second five go on with the state
    // of the first.
    for (int i = 0; i < 5; ++i) pelk_train_epoch(continued.get(), data.get());

    EXPECT_EQ(weights_of(two_runs.get()), weights_of(restarted.get()));
    // Without this difference the equality above would prove nothing about the restart.
    EXPECT_NE(weights_of(two_runs.get()), weights_of(continued.get()));
}

TEST(Drivers, DataOfAnotherShapeIsRefused) {
    // Each set is wrong in one count only, here the inputs and in the next the outputs, so both
    // counts have to be checked.
    HandData three_inputs(3, 1, {{{0, 0, 1}, {0}}, {{0, 1, 1}, {1}}});
    HandData two_outputs(2, 2, {{{0, 0}, {0, 1}}, {{0, 1}, {1, 0}}});
    for (HandData *data : {&three_inputs, &two_outputs}) {
        NetworkPtr net = xor_net();
        ASSERT_NE(net, nullptr);
        LogFile log;
        pelk_set_error_log(&net->error, log.get());
        const std::vector<pelk_value> before = weights_of(net.get());
        // This message has no line break at its end, so repeated reports run together in the log.
        const std::string line = "PELK Error 14: Training data must be of equivalent structure.";

        // 0 is also what a perfect fit would return. The error code is what tells a refusal apart.
        EXPECT_EQ(pelk_train_epoch(net.get(), data->get()), 0.0f);
        EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_TRAIN_MISMATCH);
        EXPECT_EQ(pelk_test_data(net.get(), data->get()), 0.0f);
        EXPECT_EQ(log.contents(), line + line);
        // Cleared so that the code found after the driver call can only come from that call.
        pelk_reset_errno(&net->error);

        // The driver refuses the set once, before its first line.
        const std::string printed = capture_stdout([&] { pelk_train_on_data(net.get(), data->get(), 10, 1, 0.0f); });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_TRAIN_MISMATCH);
        EXPECT_EQ(log.contents(), line + line + line);
        EXPECT_EQ(weights_of(net.get()), before);
        // No pair was measured either, not even by the call that only tests.
        EXPECT_EQ(net->mse_count, 0u);
    }
}

TEST(Drivers, AnAlgorithmOutsideTheTableIsReportedNotSkippedInSilence) {
    HandData data = xor_data();
    NetworkPtr net = xor_net();
    ASSERT_NE(net, nullptr);
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    const std::vector<pelk_value> before = weights_of(net.get());
    // The setter takes the value and logs nothing. The complaint comes when training begins.
    pelk_set_training_algorithm(net.get(), static_cast<pelk_training_algorithm>(7));
    const std::string line = "PELK Error 15: Invalid argument: training algorithm 7 is not one of 0 to 4.\n";

    EXPECT_EQ(pelk_train_epoch(net.get(), data.get()), 0.0f);
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_INVALID_ARGUMENT);
    EXPECT_EQ(log.contents(), line);
    pelk_reset_errno(&net->error);

    // Each driver reports it once, before any epoch or line.
    const std::string printed = capture_stdout([&] {
        // With 1000 epochs, a check made in each of them would fill the log with as many lines.
        pelk_train_on_data(net.get(), data.get(), 1000, 1, 0.0f);
        pelk_train_on_data_callback(net.get(), data.get(), 1000, 1, 0.0f, record);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_INVALID_ARGUMENT);
    // One line from the single epoch and one from each of the two drivers.
    EXPECT_EQ(log.contents(), line + line + line);
    EXPECT_EQ(weights_of(net.get()), before);
}

TEST(Drivers, TestDataMeasuresWithoutTraining) {
    NetworkPtr net = xor_net();
    ASSERT_NE(net, nullptr);
    HandData data = xor_data();
    pelk_train_on_data(net.get(), data.get(), 20, 0, 0.0f);
    const std::vector<pelk_value> trained = weights_of(net.get());

    NetworkPtr twin = xor_net();
    pelk_train_on_data(twin.get(), data.get(), 20, 0, 0.0f);
    // Clears the sum left by the last training epoch, so that the four pairs below are measured
    // alone.
    pelk_reset_MSE(twin.get());
    for (uint32_t i = 0; i < 4; ++i) pelk_test(twin.get(), data.get()->inputs[i], data.get()->outputs[i]);

    const float error = pelk_test_data(net.get(), data.get());
    EXPECT_EQ(error, pelk_get_MSE(twin.get()));
    // The result also stays in the network's accumulator, where it replaces the sum left by
    // training: the count is 4, not 8.
    EXPECT_EQ(error, pelk_get_MSE(net.get()));
    EXPECT_EQ(net->mse_count, 4u);
    EXPECT_EQ(weights_of(net.get()), trained);
}

TEST(Drivers, TrainingFileTrainsAsItsData) {
    const std::string path = temp_path("xor.data");
    // The first line gives the pairs, inputs and outputs. Then each pair takes two lines, inputs
    // before outputs.
    write_file(path, "4 2 1\n0 0\n0\n0 1\n1\n1 0\n1\n1 1\n0\n");
    NetworkPtr from_file = xor_net();
    NetworkPtr from_data = xor_net();
    ASSERT_NE(from_file, nullptr);
    HandData data = xor_data();
    const std::string a = capture_stdout([&] { pelk_train_on_file(from_file.get(), path.c_str(), 15, 5, 0.0f); });
    const std::string b = capture_stdout([&] { pelk_train_on_data(from_data.get(), data.get(), 15, 5, 0.0f); });
    // Equal text means equal errors to ten digits at epochs 1, 5, 10 and 15. The weights are then
    // compared exactly.
    EXPECT_EQ(a, b);
    EXPECT_EQ(weights_of(from_file.get()), weights_of(from_data.get()));
    EXPECT_EQ(from_file->error.error_code, PELK_E_NONE);
}

TEST(Drivers, UnreadableTrainingFileIsRecordedOnTheNetwork) {
    struct Case {
        std::string contents;  // empty: no file at all
        pelk_error_code code;
        std::string line;
    };
    // A short name of its own, so that the messages are not cut.
    const std::string path = std::string(PELK_TEST_TMP_DIR) + "/drivers_broken.data";
    const Case cases[] = {
        {"", PELK_E_OPEN_CONFIG_READ,
         "PELK Error 1: Unable to open configuration file \"" + path + "\" for reading.\n"},
        {"2 2 1\n0 0\n0\n0 1\n", PELK_E_READ_TRAIN,
         "PELK Error 10: Error reading info from train data file \"" + path + "\", line: 5.\n"},
    };
    for (const Case &c : cases) {
        // A file left by an earlier run would turn the case of the missing file into a readable
        // one.
        std::remove(path.c_str());
        if (!c.contents.empty()) write_file(path, c.contents);
        NetworkPtr net = xor_net();
        ASSERT_NE(net, nullptr);
        const std::vector<pelk_value> before = weights_of(net.get());
        std::string printed;
        // The network logs to standard error as well: the reader's line is
        // the only one written.
        const std::string errors =
            capture_stderr([&] { printed = capture_stdout([&] { pelk_train_on_file(net.get(), path.c_str(), 10, 1, 0.0f); }); });
        // Compares all that was written, so a second report of the same failure by the network
        // would show up here.
        EXPECT_EQ(errors, c.line);
        EXPECT_EQ(printed, "");
        // The reader's failure has to reach the network as well, where a caller of the training
        // function looks for it.
        EXPECT_EQ(pelk_get_errno(&net->error), c.code);
        EXPECT_EQ(weights_of(net.get()), before);
    }
}
