// The calling thread's last error: set by every report, with or without a
// record, whole (never cut), with the line of a training data file; cleared
// only by a reset or replaced by the next error.
#include <cstring>
#include <string>
#include <thread>

#include "common/error_reporting.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

struct Record {
    pelk_error_record errors;
    Record() {
        pelk::init_error_record(&errors);
        pelk_set_error_log(&errors, nullptr);
    }
    ~Record() { pelk_reset_errstr(&errors); }
};

}  // namespace

TEST(LastError, EveryReportSetsItWithOrWithoutARecord) {
    pelk_reset_last_error();
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_NONE);
    EXPECT_STREQ(pelk_get_last_errstr(), "");
    EXPECT_EQ(pelk_get_last_error_line(), 0u);

    Record r;
    pelk::report_error(&r.errors, PELK_E_OPEN_CONFIG_WRITE, "a.net");
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_OPEN_CONFIG_WRITE);
    EXPECT_STREQ(pelk_get_last_errstr(), "Unable to open configuration file \"a.net\" for writing.\n");

    // The record's own text and code can be taken and cleared; the thread's
    // last error stays.
    pelk_reset_errstr(&r.errors);
    pelk_reset_errno(&r.errors);
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_OPEN_CONFIG_WRITE);

    capture_stderr([] { pelk::report_error(nullptr, PELK_E_READ_TRAIN, "b.data", 17); });
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_READ_TRAIN);
    EXPECT_EQ(pelk_get_last_error_line(), 17u);
    EXPECT_STREQ(pelk_get_last_errstr(), "Error reading info from train data file \"b.data\", line: 17.\n");

    // The line belongs to training data errors only.
    capture_stderr([] { pelk::report_error(nullptr, PELK_E_CONNECTION_COUNT, 3, 4); });
    EXPECT_EQ(pelk_get_last_error_line(), 0u);

    pelk_reset_last_error();
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_NONE);
    EXPECT_STREQ(pelk_get_last_errstr(), "");
}

TEST(LastError, InvalidArgumentHasAMessageOfItsOwn) {
    Record r;
    LogFile log;
    pelk_set_error_log(&r.errors, log.get());
    pelk::report_error(&r.errors, PELK_E_INVALID_ARGUMENT, "count differs");
    EXPECT_STREQ(r.errors.error_text, "Invalid argument: count differs.\n");
    EXPECT_EQ(log.contents(), "PELK Error 15: Invalid argument: count differs.\n");
    EXPECT_STREQ(pelk_get_last_errstr(), "Invalid argument: count differs.\n");
}

TEST(LastError, TextIsNeverCutButTheRecordsIs) {
    const std::string name(5000, 'n');
    const std::string expected = "Error reading info from configuration file \"" + name + "\".\n";
    Record r;
    pelk::report_error(&r.errors, PELK_E_READ_CONFIG, name.c_str());
    EXPECT_EQ(std::string(pelk_get_last_errstr()), expected);
    EXPECT_EQ(std::strlen(r.errors.error_text), 127u);
    // Shorter again: the same thread's text follows the newest error.
    pelk::report_error(&r.errors, PELK_E_NO_MEMORY);
    EXPECT_STREQ(pelk_get_last_errstr(), "Unable to allocate memory.\n");
}

TEST(LastError, EachThreadHasItsOwn) {
    capture_stderr([] { pelk::report_error(nullptr, PELK_E_TRAIN_MISMATCH); });
    pelk_error_code seen = PELK_E_TRAIN_MISMATCH;
    std::string other_text;
    std::thread([&] {
        seen = pelk_get_last_errno();
        capture_stderr([] { pelk::report_error(nullptr, PELK_E_NO_MEMORY); });
        other_text = pelk_get_last_errstr();
    }).join();
    EXPECT_EQ(seen, PELK_E_NONE);
    EXPECT_EQ(other_text, "Unable to allocate memory.\n");
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_TRAIN_MISMATCH);
}

TEST(LastError, FailedCreationsCanBeToldApart) {
    struct Case {
        const char *what;
        pelk_error_code expected;
        void (*run)();
    };
    const Case cases[] = {
        {"missing network file", PELK_E_OPEN_CONFIG_READ,
         [] { pelk_destroy(pelk_create_from_file("/nonexistent-folder/x.net")); }},
        {"missing data file", PELK_E_OPEN_CONFIG_READ,
         [] { pelk_destroy_train(pelk_read_train_from_file("/nonexistent-folder/x.data")); }},
        {"shape beyond 32 bits", PELK_E_INVALID_ARGUMENT,
         [] { pelk_destroy_train(pelk_create_train(0x10000u, 0x10000u, 1)); }},
    };
    for (const Case &c : cases) {
        pelk_reset_last_error();
        capture_stderr(c.run);
        EXPECT_EQ(pelk_get_last_errno(), c.expected) << c.what;
        EXPECT_STRNE(pelk_get_last_errstr(), "") << c.what;
    }
}

// The default error log takes the lines of errors without a record, is the
// log new records start with, and is the calling thread's own.
TEST(DefaultErrorLog, TakesRecordlessLinesAndStartsNewRecordsPerThread) {
    EXPECT_EQ(pelk_get_default_error_log(), stderr);

    char buffer[256] = {};
    FILE *log = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(log, nullptr);
    pelk_set_default_error_log(log);
    pelk::report_error(nullptr, PELK_E_OPEN_CONFIG_READ, "missing.net");
    std::fflush(log);
    EXPECT_STREQ(buffer, "PELK Error 1: Unable to open configuration file \"missing.net\" for reading.\n");

    pelk_error_record record;
    pelk::init_error_record(&record);
    EXPECT_EQ(record.error_log, log);

    FILE *other_thread_log = nullptr;
    std::thread([&] { other_thread_log = pelk_get_default_error_log(); }).join();
    EXPECT_EQ(other_thread_log, stderr);

    // Off: no line anywhere, but the code still becomes the last error.
    pelk_set_default_error_log(nullptr);
    pelk::report_error(nullptr, PELK_E_NO_MEMORY);
    std::fflush(log);
    EXPECT_EQ(std::strstr(buffer, "Error 11"), nullptr);
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_NO_MEMORY);

    pelk_set_default_error_log(stderr);
    std::fclose(log);
}
