// Small helpers shared by the unit tests of both configurations.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pelk.h"

// Not "pelk_test": that is a function of the library.
namespace pelk_testing {

#ifdef PELK_FIXED
inline constexpr bool kFixed = true;
#else
inline constexpr bool kFixed = false;
#endif

struct NetworkDeleter {
    void operator()(pelk_network *net) const { pelk_destroy(net); }
};
struct DataDeleter {
    void operator()(pelk_train_data *data) const { pelk_destroy_train(data); }
};
using NetworkPtr = std::unique_ptr<pelk_network, NetworkDeleter>;
using DataPtr = std::unique_ptr<pelk_train_data, DataDeleter>;

// A file name of its own for every test (ctest runs tests in parallel).
inline std::string temp_path(const std::string &name) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    test = std::string(kFixed ? "fixed." : "floating.") + test;
    for (char &c : test)
        if (c == '/') c = '_';
    return std::string(PELK_TEST_TMP_DIR) + "/" + test + "." + name;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline std::string data_path(const std::string &name) { return std::string(PELK_TEST_DATA_DIR) + "/" + name; }

// Runs f with standard output (or standard error) captured and returns what
// it printed.
template <typename F>
std::string capture_stdout(F &&f) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

template <typename F>
std::string capture_stderr(F &&f) {
    std::fflush(stderr);
    ::testing::internal::CaptureStderr();
    f();
    std::fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
}

// A stream in memory-backed temporary storage for error logs.
class LogFile {
  public:
    LogFile() : file_(std::tmpfile()) {}
    ~LogFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    FILE *get() const { return file_; }
    std::string contents() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        int c;
        while ((c = std::fgetc(file_)) != EOF) text.push_back(static_cast<char>(c));
        return text;
    }

  private:
    FILE *file_;
};

}  // namespace pelk_testing
