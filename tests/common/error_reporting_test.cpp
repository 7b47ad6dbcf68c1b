/*
 * Checks what one error report leaves behind: a code and a message text in an error record, and a
 * prefixed line in that record's log, or on standard error when no record is given. Tests start
 * from a freshly initialised record, point its log at a file or switch it off, call
 * pelk::report_error and compare the results. Code, text and log are separate state, so later
 * tests clear, hand out or fail one of them and check that the others keep their values.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error_reporting.hpp"
#include "common/allocation.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// The destructor drops the text on every exit, including the early return of a failed ASSERT. The
// log stream is not its concern and stays with the test.
struct Record {
    pelk_error_record errors;
    Record() { pelk::init_error_record(&errors); }
    ~Record() { pelk_reset_errstr(&errors); }
};

}  // namespace

// Relies on this thread's default error log still being stderr, because a new record starts with
// that default.
TEST(ErrorReporting, NewRecordHasNoErrorAndLogsToStandardError) {
    Record r;
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_NONE);
    EXPECT_EQ(r.errors.error_text, nullptr);
    EXPECT_EQ(r.errors.error_log, stderr);
}

struct MessageCase {
    pelk_error_code code;
    const char *expected;
};

TEST(ErrorReporting, EveryCodeFormatsItsMessage) {
    // The same file name is passed for every code, and messages with no place for it ignore it.
    // The mismatch text is the one without a final newline.
    const MessageCase cases[] = {
        {PELK_E_OPEN_CONFIG_READ, "Unable to open configuration file \"f.net\" for reading.\n"},
        {PELK_E_OPEN_CONFIG_WRITE, "Unable to open configuration file \"f.net\" for writing.\n"},
        {PELK_E_CONFIG_VERSION, "Wrong version of configuration file, aborting read of configuration file \"f.net\".\n"},
        {PELK_E_READ_CONFIG, "Error reading info from configuration file \"f.net\".\n"},
        {PELK_E_READ_NEURON, "Error reading neuron info from configuration file \"f.net\".\n"},
        {PELK_E_READ_CONNECTIONS, "Error reading connections from configuration file \"f.net\".\n"},
        {PELK_E_OPEN_TRAIN_WRITE, "Unable to open train data file \"f.net\" for writing.\n"},
        {PELK_E_NO_MEMORY, "Unable to allocate memory.\n"},
        {PELK_E_TRAIN_ACTIVATION, "Unable to train with the selected activation function.\n"},
        {PELK_E_USE_ACTIVATION, "Unable to use the selected activation function.\n"},
        {PELK_E_TRAIN_MISMATCH, "Training data must be of equivalent structure."},
        {PELK_E_RESERVED, "Unknown error.\n"},
        {static_cast<pelk_error_code>(99), "Unknown error.\n"},
    };
    for (const auto &c : cases) {
        // Record and log are new for each case, so the log holds exactly one line when it is
        // compared.
        Record r;
        LogFile log;
        pelk_set_error_log(&r.errors, log.get());
        pelk::report_error(&r.errors, c.code, "f.net");
        EXPECT_EQ(pelk_get_errno(&r.errors), c.code);
        EXPECT_STREQ(r.errors.error_text, c.expected) << c.code;
        // The log line is the stored text behind a prefix with the numeric code, so code 14 gives
        // "PELK Error 14: " and then the text.
        EXPECT_EQ(log.contents(), "PELK Error " + std::to_string(c.code) + ": " + c.expected);
    }
}

TEST(ErrorReporting, NumericArgumentsOfConnectionCountAndTrainLine) {
    Record r;
    pelk_set_error_log(&r.errors, nullptr);
    pelk::report_error(&r.errors, PELK_E_CONNECTION_COUNT, 12, 13);
    EXPECT_STREQ(r.errors.error_text, "ERROR connections_so_far=12, total_connections=13\n");
    pelk::report_error(&r.errors, PELK_E_READ_TRAIN, "x.data", 7);
    EXPECT_STREQ(r.errors.error_text, "Error reading info from train data file \"x.data\", line: 7.\n");
}

TEST(ErrorReporting, WithoutRecordTheLineGoesToStandardError) {
    const std::string err = capture_stderr([] { pelk::report_error(nullptr, PELK_E_TRAIN_MISMATCH); });
    EXPECT_EQ(err, "PELK Error 14: Training data must be of equivalent structure.");
}

TEST(ErrorReporting, SecondErrorReusesTheTextBuffer) {
    Record r;
    pelk_set_error_log(&r.errors, nullptr);
    pelk::report_error(&r.errors, PELK_E_NO_MEMORY);
    const char *first = r.errors.error_text;
    pelk::report_error(&r.errors, PELK_E_USE_ACTIVATION);
    // The same pointer means the text is overwritten in place, so a pointer kept from the first
    // error now shows the second message.
    EXPECT_EQ(r.errors.error_text, first);
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_USE_ACTIVATION);
    EXPECT_STREQ(r.errors.error_text, "Unable to use the selected activation function.\n");
}

TEST(ErrorReporting, LongFileNameIsCutToTheBuffer) {
    Record r;
    pelk_set_error_log(&r.errors, nullptr);
    const std::string name(500, 'n');
    pelk::report_error(&r.errors, PELK_E_READ_CONFIG, name.c_str());
    ASSERT_NE(r.errors.error_text, nullptr);
    // The full message would be 44 + 500 + 3 = 547 characters. The record keeps 127 and the
    // terminating zero, so 83 of the n's survive and the closing quote and newline are lost.
    EXPECT_EQ(std::strlen(r.errors.error_text), 127u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(r.errors.error_text).rfind("Error reading info from configuration file \"nnn", 0), 0u);
}

TEST(ErrorReporting, ResetAndHandOutFollowTheirOwnFields) {
    Record r;
    LogFile log;
    pelk_set_error_log(&r.errors, log.get());
    pelk::report_error(&r.errors, PELK_E_NO_MEMORY);

    pelk_reset_errno(&r.errors);
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_NONE);
    ASSERT_NE(r.errors.error_text, nullptr);
    const std::string before = log.contents();
    pelk_print_error(&r.errors);  // no code: prints nothing
    EXPECT_EQ(log.contents(), before);

    char *text = pelk_get_errstr(&r.errors);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Unable to allocate memory.\n");
    std::free(text);  // the caller owns the text handed out
    // Handing the text out also empties the field, so the record's destructor cannot reach the
    // freed memory.
    EXPECT_EQ(pelk_get_errstr(&r.errors), nullptr);
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_NONE);

    pelk::report_error(&r.errors, PELK_E_USE_ACTIVATION);
    pelk_reset_errstr(&r.errors);
    EXPECT_EQ(r.errors.error_text, nullptr);
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_USE_ACTIVATION);
}

TEST(ErrorReporting, PrintErrorWritesTheBareMessage) {
    Record r;
    LogFile log;
    pelk_set_error_log(&r.errors, log.get());
    pelk::report_error(&r.errors, PELK_E_NO_MEMORY);
    // The report has already written its own prefixed line, so only what follows this offset comes
    // from pelk_print_error.
    const std::size_t line = log.contents().size();
    pelk_print_error(&r.errors);
    EXPECT_EQ(log.contents().substr(line), "Unable to allocate memory.\n");
}

TEST(ErrorReporting, SilentLogRecordsButWritesNothing) {
    Record r;
    pelk_set_error_log(&r.errors, nullptr);
    // Standard error is captured to show that a null log means silence, not a fallback to stderr.
    const std::string err = capture_stderr([&] {
        pelk::report_error(&r.errors, PELK_E_NO_MEMORY);
        pelk_print_error(&r.errors);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_NO_MEMORY);
    EXPECT_NE(r.errors.error_text, nullptr);
}

TEST(ErrorReporting, TextAllocationFailureStillRecordsTheCode) {
    Record r;
    // Makes the text allocation inside the next report fail. It is set after the record is built
    // and put back right after the report, before the checks.
    pelk::fail_allocation_after(1);
    const std::string err = capture_stderr([&] { pelk::report_error(&r.errors, PELK_E_READ_CONFIG, "f"); });
    pelk::fail_allocation_after(0);
    EXPECT_EQ(err, "Unable to allocate memory.\n");
    // The record keeps the code that was reported, not PELK_E_NO_MEMORY, although the memory
    // message is what reaches standard error.
    EXPECT_EQ(pelk_get_errno(&r.errors), PELK_E_READ_CONFIG);
    EXPECT_EQ(r.errors.error_text, nullptr);
}
