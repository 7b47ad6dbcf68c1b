// Files that cannot be written or read as they should: a full device, a
// directory, a missing folder, a read-only file; a directory, an endless
// source or a file that keeps growing while it is read. Every save must say
// so on its record, every read must end, with a set or network or with a
// clear code.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "files/configuration_file.hpp"
#include "files/train_data_file.hpp"
#include "files/train_data_record.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Places a save cannot go: a full device, a directory, a folder that is not
// there.
std::vector<std::string> unwritable_paths() {
    const std::string missing = std::string(PELK_TEST_TMP_DIR) + "/no such folder/file";
    return {"/dev/full", PELK_TEST_TMP_DIR, missing};
}

// The four saves, each reporting on its own record; true when every one of
// them reported its code and pelk_save_to_fixed returned -1.
bool every_save_fails(const std::string &path) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    DataPtr data(pelk::files::new_train_data(2, 2, 1));
    pelk_set_error_log(&net->error, nullptr);
    pelk_set_error_log(&data->error, nullptr);
    bool ok = true;
    pelk_save(net.get(), path.c_str());
    ok = ok && pelk_get_errno(&net->error) == PELK_E_OPEN_CONFIG_WRITE;
    pelk_reset_errno(&net->error);
    ok = ok && pelk_save_to_fixed(net.get(), path.c_str()) == -1;
    ok = ok && pelk_get_errno(&net->error) == PELK_E_OPEN_CONFIG_WRITE;
    pelk_save_train(data.get(), path.c_str());
    ok = ok && pelk_get_errno(&data->error) == PELK_E_OPEN_TRAIN_WRITE;
    pelk_reset_errno(&data->error);
    pelk_save_train_to_fixed(data.get(), path.c_str(), 8);
    ok = ok && pelk_get_errno(&data->error) == PELK_E_OPEN_TRAIN_WRITE;
    return ok;
}

// A stream that gives head and then tail over and over, without end.
struct Endless {
    std::string head;
    std::string tail;
    size_t position = 0;
};

FILE *endless_stream(const std::string &head, const std::string &tail) {
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, size_t size) -> ssize_t {
        auto *e = static_cast<Endless *>(cookie);
        for (size_t i = 0; i < size; ++i, ++e->position) {
            buffer[i] = e->position < e->head.size()
                            ? e->head[e->position]
                            : e->tail[(e->position - e->head.size()) % e->tail.size()];
        }
        return static_cast<ssize_t>(size);
    };
    io.close = [](void *cookie) {
        delete static_cast<Endless *>(cookie);
        return 0;
    };
    return fopencookie(new Endless{head, tail}, "r", io);
}

// A stream whose reads fail (as a device does with EIO) after head.
FILE *failing_stream(const std::string &head) {
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, size_t size) -> ssize_t {
        auto *e = static_cast<Endless *>(cookie);
        if (e->position >= e->head.size()) {
            errno = EIO;
            return -1;
        }
        const size_t n = std::min(size, e->head.size() - e->position);
        std::memcpy(buffer, e->head.data() + e->position, n);
        e->position += n;
        return static_cast<ssize_t>(n);
    };
    io.close = [](void *cookie) {
        delete static_cast<Endless *>(cookie);
        return 0;
    };
    return fopencookie(new Endless{head, ""}, "r", io);
}

// Runs f in a child that is stopped after ten seconds: a read that does not
// end fails the test instead of hanging the suite. f's result becomes the
// child's exit code.
#define EXPECT_ENDS(f)                                                                     \
    EXPECT_EXIT(                                                                           \
        {                                                                                  \
            alarm(10);                                                                     \
            std::exit((f) ? 0 : 1);                                                        \
        },                                                                                 \
        ::testing::ExitedWithCode(0), "")

std::string version_line() { return kFixed ? "PELK_FIX_1.1\n8\n" : "PELK_FLO_1.1\n"; }

}  // namespace

TEST(IoFaults, SavesThatCannotBeWrittenAreReported) {
    for (const std::string &path : unwritable_paths()) EXPECT_TRUE(every_save_fails(path)) << path;
}

// Root writes through any permission bit, so a read-only file is made
// read-only for a child that gives up its privileges first.
TEST(IoFaults, SavesToAReadOnlyFileAreReported) {
    const std::string path = temp_path("read-only");
    write_file(path, "kept\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        if (access(path.c_str(), W_OK) == 0) _exit(77);  // still writable: nothing to learn
        _exit(every_save_fails(path) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no way to make a file read-only for this process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), "kept\n");  // and the file is as it was
}

TEST(IoFaults, ALongFileNameIsCutInTheMessage) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
    pelk_set_error_log(&net->error, nullptr);
    const std::string name = std::string(PELK_TEST_TMP_DIR) + "/" + std::string(5000, 'n');
    pelk_save(net.get(), name.c_str());
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_OPEN_CONFIG_WRITE);
    EXPECT_EQ(std::strlen(net->error.error_text), 127u);
}

TEST(IoFaults, ReadingADirectoryOrADeviceEndsWithACode) {
    // A directory opens for reading but gives no byte; the devices give
    // zeros or nothing. Neither is the version line of a network nor the
    // header of a training data file.
    for (const char *path : {PELK_TEST_TMP_DIR, "/dev/zero", "/dev/null", "/dev/full"}) {
        SCOPED_TRACE(path);
        pelk_network *net = nullptr;
        const std::string network_errors = capture_stderr([&] { net = pelk_create_from_file(path); });
        EXPECT_EQ(net, nullptr);
        EXPECT_EQ(network_errors, "PELK Error 3: Wrong version of configuration file, aborting read of configuration file \"" +
                                      std::string(path) + "\".\n");
        pelk_train_data *data = nullptr;
        const std::string data_errors = capture_stderr([&] { data = pelk_read_train_from_file(path); });
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(data_errors,
                  "PELK Error 10: Error reading info from train data file \"" + std::string(path) + "\", line: 1.\n");
    }
}

// A source without end: what the header announces is read, and no more.
TEST(IoFaults, EndlessSourcesAreReadAsFarAsTheFileAnnounces) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_ENDS([] {
        FILE *in = endless_stream("3 2 1\n", "1 ");
        pelk_train_data *data = pelk::files::read_train(in, "endless.data");
        std::fclose(in);
        const bool ok = data != nullptr && data->num_data == 3 && data->outputs[2][0] == 1;
        pelk_destroy_train(data);
        return ok;
    }());
    EXPECT_ENDS([] {
        FILE *in = endless_stream(version_line() + "2 0.7 1 0 4 4 " + (kFixed ? "128 128" : "0.5 0.5") +
                                      "\n3 2 \n0 0 0 \n3 0 \n",
                                  "(0 1) ");
        pelk_network *net = pelk::files::read_configuration(in, "endless.net");
        std::fclose(in);
        const bool ok = net != nullptr && net->total_connections == 3;
        pelk_destroy(net);
        return ok;
    }());
    // Endless zeros and endless words are refused at once.
    EXPECT_ENDS([] {
        FILE *in = endless_stream("", std::string(1, '\0'));
        const bool refused = pelk::files::read_train(in, "zeros.data") == nullptr;
        std::fclose(in);
        return refused;
    }());
    EXPECT_ENDS([] {
        FILE *in = endless_stream("2 1 1\n", "x");
        const bool refused = pelk::files::read_train(in, "words.data") == nullptr;
        std::fclose(in);
        return refused;
    }());
}

// An endless number is no number: its digits are refused once there are
// more than any real file holds (a few thousand leading zeros still read).
TEST(IoFaults, AnEndlessNumberIsRefused) {
    FILE *zeros = endless_stream(std::string(4000, '0') + "1 1 1 " + std::string(4000, '0') + "5 6 ", " ");
    DataPtr padded(pelk::files::read_train(zeros, "zeros.data"));
    std::fclose(zeros);
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->inputs[0][0], 5);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *head : {"", "1 1 1\n"}) {
        EXPECT_ENDS([head] {
            FILE *in = endless_stream(head, "7");
            const bool refused = pelk::files::read_train(in, "digits.data") == nullptr;
            std::fclose(in);
            return refused;
        }()) << head;
    }
    // The same in a network file: the decimal point (fixed point) or the
    // layer count never ends.
    EXPECT_ENDS([] {
        FILE *in = endless_stream(kFixed ? "PELK_FIX_1.1\n" : "PELK_FLO_1.1\n", "7");
        pelk_network *net = pelk::files::read_configuration(in, "digits.net");
        std::fclose(in);
        return net == nullptr;
    }());
}

// A read error in the middle of a file ends the reading like its end does.
TEST(IoFaults, AReadErrorEndsTheReadingWithACode) {
    const std::string data_head = "3 2 1\n0 0\n1\n";
    FILE *in = failing_stream(data_head);
    pelk_train_data *data = nullptr;
    const std::string data_errors = capture_stderr([&] { data = pelk::files::read_train(in, "eio.data"); });
    std::fclose(in);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(data_errors, "PELK Error 10: Error reading info from train data file \"eio.data\", line: 4.\n");

    const std::string network_head = version_line() + "2 0.7 1 0 4 4 " + (kFixed ? "128 128" : "0.5 0.5") +
                                     "\n3 2 \n0 0 0 \n3 0 \n(0 1) (1";
    in = failing_stream(network_head);
    pelk_network *net = nullptr;
    const std::string network_errors = capture_stderr([&] { net = pelk::files::read_configuration(in, "eio.net"); });
    std::fclose(in);
    EXPECT_EQ(net, nullptr);
    EXPECT_EQ(network_errors, "PELK Error 6: Error reading connections from configuration file \"eio.net\".\n");
}

// A file that another process keeps appending to: the reader takes what the
// header announces if it is there in time, or stops at the end it finds.
TEST(IoFaults, AFileThatGrowsWhileReadEnds) {
    const std::string path = temp_path("growing.data");
    write_file(path, "20000 1 1\n");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        FILE *out = std::fopen(path.c_str(), "a");
        while (!stop.load()) {
            std::fputs("1 2\n", out);
            std::fflush(out);
        }
        std::fclose(out);
    });
    for (int round = 0; round < 5; ++round) {
        pelk_error_code code = PELK_E_NONE;
        pelk_train_data *data = nullptr;
        capture_stderr([&] { data = pelk::files::read_train_from_file(path.c_str(), &code); });
        if (data != nullptr) {
            EXPECT_EQ(data->num_data, 20000u);
            EXPECT_EQ(data->outputs[19999][0], 2);
        } else {
            EXPECT_EQ(code, PELK_E_READ_TRAIN);
        }
        pelk_destroy_train(data);
    }
    stop.store(true);
    writer.join();
}
