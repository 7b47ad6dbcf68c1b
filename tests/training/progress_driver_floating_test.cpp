// The driver with a progress function that receives its context.
#include <cstdint>
#include <string>
#include <vector>

#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// Checks the training driver that hands the network, the data set and a user pointer to its
// progress function. remember stores what it receives in the Seen behind that pointer and returns
// -1 at stop_at to end the run. The tests hold this driver against the callback driver, against
// the plain printing driver, and against a data set that does not fit the network.
struct Seen {
    pelk_network *net = nullptr;
    const pelk_train_data *data = nullptr;
    std::vector<uint32_t> epochs;
    std::vector<float> errors;
    uint32_t stop_at = 0;
};

int32_t remember(pelk_network *net, const pelk_train_data *data, uint32_t epochs, float error, void *user_data) {
    auto *seen = static_cast<Seen *>(user_data);
    seen->net = net;
    seen->data = data;
    seen->epochs.push_back(epochs);
    seen->errors.push_back(error);
    return epochs == seen->stop_at ? -1 : 0;
}

// plain_callback gets no user pointer, so its errors go to this shared vector, which has to be
// cleared before a run.
std::vector<float> callback_errors;
int32_t plain_callback(uint32_t, float error) {
    callback_errors.push_back(error);
    return 0;
}

HandData xor_data() {
    return HandData(2, 1, {{{0, 0}, {0}}, {{0, 1}, {1}}, {{1, 0}, {1}}, {{1, 1}, {0}}});
}

}  // namespace

TEST(ProgressDriver, ContextReachesTheFunctionAndItsReportsMatchTheCallbackDriver) {
    HandData data = xor_data();
    // Equal shape and seed give both networks the same starting weights, so errors and final
    // weights can be compared exactly.
    NetworkPtr a = seeded_network({2, 4, 1}, 31);
    NetworkPtr b = seeded_network({2, 4, 1}, 31);
    Seen seen;
    const std::string printed = capture_stdout([&] {
        pelk_train_on_data_progress(a.get(), data.get(), 30, 10, 0.0f, remember, &seen);
        callback_errors.clear();
        pelk_train_on_data_callback(b.get(), data.get(), 30, 10, 0.0f, plain_callback);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(seen.net, a.get());
    EXPECT_EQ(seen.data, data.get());
    // Epoch 1 is reported besides the multiples of 10. stop_at is still 0, which no reported epoch
    // equals, so the run goes to 30.
    EXPECT_EQ(seen.epochs, (std::vector<uint32_t>{1, 10, 20, 30}));
    EXPECT_EQ(seen.errors, callback_errors);
    EXPECT_EQ(weights_of(a.get()), weights_of(b.get()));
}

TEST(ProgressDriver, MinusOneStopsAndNullPrintsToTheMessageStream) {
    HandData data = xor_data();
    NetworkPtr a = seeded_network({2, 4, 1}, 5);
    Seen seen;
    seen.stop_at = 10;
    pelk_train_on_data_progress(a.get(), data.get(), 100, 5, 0.0f, remember, &seen);
    EXPECT_EQ(seen.epochs, (std::vector<uint32_t>{1, 5, 10}));

    NetworkPtr b = seeded_network({2, 4, 1}, 5);
    NetworkPtr c = seeded_network({2, 4, 1}, 5);
    const std::string plain = capture_stdout([&] { pelk_train_on_data(b.get(), data.get(), 20, 5, 0.0f); });
    LogFile log;
    pelk_set_message_stream(log.get());
    const std::string printed = capture_stdout(
        [&] { pelk_train_on_data_progress(c.get(), data.get(), 20, 5, 0.0f, nullptr, nullptr); });
    // Later messages must not go to this test's log.
    pelk_set_message_stream(stdout);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(log.contents(), plain);
    EXPECT_NE(plain.find("Max epochs       20."), std::string::npos);
}

TEST(ProgressDriver, RefusesADataSetOfAnotherShape) {
    HandData data(3, 1, {{{0, 0, 0}, {0}}});
    NetworkPtr net = seeded_network({2, 4, 1}, 5);
    pelk_set_error_log(&net->error, nullptr);
    const std::vector<pelk_value> before = weights_of(net.get());
    Seen seen;
    // With an interval of 1 even a single epoch would be reported, so an empty list shows that
    // none ran.
    pelk_train_on_data_progress(net.get(), data.get(), 10, 1, 0.0f, remember, &seen);
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_TRAIN_MISMATCH);
    EXPECT_TRUE(seen.epochs.empty());
    EXPECT_EQ(weights_of(net.get()), before);
}
