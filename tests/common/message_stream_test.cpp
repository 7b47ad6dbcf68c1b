// The message stream: where the library's standard-output lines go.
#include <string>

#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Restores standard output as the message stream when a test ends.
struct StreamChoice {
    // A null stream is accepted and turns the messages off. The stream is only borrowed and must
    // stay open while this object lives.
    explicit StreamChoice(FILE *stream) { pelk_set_message_stream(stream); }
    ~StreamChoice() { pelk_set_message_stream(stdout); }
    // A copy would switch back to stdout when it was destroyed, while the first object still
    // expected its own stream.
    StreamChoice(const StreamChoice &) = delete;
    StreamChoice &operator=(const StreamChoice &) = delete;
};

}  // namespace

TEST(MessageStream, ReportsGoWhereTheCallerSaysAndNowhereWithNull) {
    EXPECT_EQ(pelk_get_message_stream(), stdout);
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    // Taken while the stream is still stdout, these two texts are the reference for the redirected
    // run. They must not be empty, or the later comparison would prove nothing.
    const std::string parameters = capture_stdout([&] { pelk_print_parameters(net.get()); });
    const std::string connections = capture_stdout([&] { pelk_print_connections(net.get()); });
    ASSERT_NE(parameters, "");
    ASSERT_NE(connections, "");
    {
        LogFile log;
        // Declared after the log, so it is destroyed first and the stream is back on stdout before
        // the log goes away.
        StreamChoice choice(log.get());
        EXPECT_EQ(pelk_get_message_stream(), log.get());
        const std::string printed = capture_stdout([&] {
            pelk_print_parameters(net.get());
            pelk_print_connections(net.get());
        });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(log.contents(), parameters + connections);
    }
    {
        StreamChoice choice(nullptr);
        EXPECT_EQ(pelk_get_message_stream(), nullptr);
        const std::string printed = capture_stdout([&] {
            pelk_print_parameters(net.get());
            pelk_print_connections(net.get());
        });
        EXPECT_EQ(printed, "");
    }
    EXPECT_EQ(pelk_get_message_stream(), stdout);
}

TEST(MessageStream, FixedPointInputWarningFollowsIt) {
    if (!kFixed) GTEST_SKIP() << "the input warning is the fixed-point library's";
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
    ASSERT_NE(net, nullptr);
    const pelk_value input[1] = {static_cast<pelk_value>(10000)};
    const std::string direct = capture_stdout([&] { pelk_run(net.get(), input); });
    // Proves that the input really triggers the warning, so the comparison below cannot succeed
    // with two empty texts.
    EXPECT_NE(direct.find("Warning input number 0"), std::string::npos);
    LogFile log;
    StreamChoice choice(log.get());
    EXPECT_EQ(capture_stdout([&] { pelk_run(net.get(), input); }), "");
    EXPECT_EQ(log.contents(), direct);
}
