// The file functions over streams the caller opened: the same bytes as the
// file functions, reading that stops where the format ends, and writes that
// fail on the way reported as the file functions report them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelk_static.h"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// A stream of its own in memory that the test reads back as a string.
class MemoryStream {
  public:
    // open_memstream keeps the addresses of text_ and size_ and stores through them later, so the
    // object must stay where it was built while the stream is open.
    MemoryStream() : stream_(open_memstream(&text_, &size_)) {}
    // The stream is closed before the buffer is freed: closing flushes what is still held back and
    // may move the buffer, and text_ is up to date only after that. The buffer belongs to the
    // caller of open_memstream, hence the free.
    ~MemoryStream() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(text_);
    }
    FILE *get() const { return stream_; }
    // The flush brings text_ and size_ up to date, so this can be called while the stream is still
    // open. The copy stays valid after later writes, which may move the buffer.
    std::string text() {
        std::fflush(stream_);
        return std::string(text_, size_);
    }

  private:
    // Declared before stream_, since members are initialised in order of declaration: the null and
    // the zero must be in place before open_memstream gets the addresses.
    char *text_ = nullptr;
    std::size_t size_ = 0;
    FILE *stream_;
};

// A stream whose writes fail once `room` bytes have gone through.
struct Room {
    // Goes down by the size of each accepted write; a refused one leaves it as it was.
    std::size_t left;
};

// The Room belongs to the stream: the close callback deletes it, so fclose is all the caller owes.
FILE *stream_with_room(std::size_t room) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *, size_t size) -> ssize_t {
        auto *r = static_cast<Room *>(cookie);
        // A chunk is taken whole or not at all: with 10 bytes left, a chunk of 11 is refused and
        // one of 10 passes, leaving 0.
        if (size > r->left) {
            errno = ENOSPC;
            return -1;
        }
        r->left -= size;
        return static_cast<ssize_t>(size);
    };
    io.close = [](void *cookie) {
        delete static_cast<Room *>(cookie);
        return 0;
    };
    FILE *stream = fopencookie(new Room{room}, "w", io);
    // Must come before the first write. With full buffering a refusal may show only when the
    // buffer is flushed, so a save has to notice a failed flush as well as a failed write.
    setvbuf(stream, nullptr, _IOFBF, 64);
    return stream;
}

// The weights are random, so the tests compare with another save of the same network and not with
// a text written out here. The range is in whole numbers for the fixed-point configuration.
NetworkPtr some_network() {
    NetworkPtr net(pelk_create(0.8f, 0.7f, 3, 3u, 4u, 2u));
    pelk_randomize_weights(net.get(), kFixed ? -300 : -0.9, kFixed ? 300 : 0.9);
    pelk_set_error_log(&net->error, nullptr);
    return net;
}

// Two pairs of two inputs and one output. The real values include ones that six decimals would
// spoil: 1e-7 would become 0.000000. The -0 has a sign to keep.
DataPtr some_data() {
    const std::string path = temp_path("some.data");
    write_file(path, kFixed ? "2 2 1\n1 -2 \n3 \n40 5 \n-6 \n" : "2 2 1\n0.5 1e-7 \n3.141592653589793 \n-0 4 \n1 \n");
    DataPtr data(pelk_read_train_from_file(path.c_str()));
    pelk_set_error_log(&data->error, nullptr);
    return data;
}

// Both forms go to the same file name, so what an earlier call wrote is kept only in the string it
// returned.
std::string saved_network_file(pelk_network *net, bool fixed) {
    const std::string path = temp_path("saved.net");
    if (fixed)
        pelk_save_to_fixed(net, path.c_str());
    else
        pelk_save(net, path.c_str());
    return read_file(path);
}

// The 6 is the decimal point of the fixed-point form; the stream calls compared with this must
// pass the same one.
std::string saved_data_file(pelk_train_data *data, bool fixed) {
    const std::string path = temp_path("saved.data");
    if (fixed)
        pelk_save_train_to_fixed(data, path.c_str(), 6);
    else
        pelk_save_train(data, path.c_str());
    return read_file(path);
}

}  // namespace

TEST(Streams, SavesWriteWhatTheFileFunctionsWrite) {
    NetworkPtr net = some_network();
    DataPtr data = some_data();
    {
        MemoryStream out;
        EXPECT_EQ(pelk_save_to_stream(net.get(), out.get()), 0);
        EXPECT_EQ(out.text(), saved_network_file(net.get(), false));
    }
    {
        MemoryStream out;
        const std::string path = temp_path("fixed.net");
        // The two results are compared with each other, not with 0. This call also writes the file
        // that the next line reads.
        EXPECT_EQ(pelk_save_to_fixed_stream(net.get(), out.get()), pelk_save_to_fixed(net.get(), path.c_str()));
        EXPECT_EQ(out.text(), read_file(path));
    }
    {
        MemoryStream out;
        EXPECT_EQ(pelk_save_train_to_stream(data.get(), out.get()), 0);
        EXPECT_EQ(out.text(), saved_data_file(data.get(), false));
    }
    {
        MemoryStream out;
        EXPECT_EQ(pelk_save_train_to_fixed_stream(data.get(), out.get(), 6), 0);
        EXPECT_EQ(out.text(), saved_data_file(data.get(), true));
    }
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    EXPECT_EQ(data->error.error_code, PELK_E_NONE);
}

// A network and a data set one after the other in one stream, with text
// after them: each reader takes its part and leaves the stream after it,
// whether the stream can seek (a memory buffer) or not (a pipe).
TEST(Streams, ReadingStopsWhereTheFormatEnds) {
    NetworkPtr net = some_network();
    DataPtr data = some_data();
    const std::string network_text = saved_network_file(net.get(), false);
    const std::string data_text = saved_data_file(data.get(), false);
    const std::string text = network_text + data_text + "rest";
    for (bool pipe_stream : {false, true}) {
        SCOPED_TRACE(pipe_stream ? "pipe" : "memory");
        FILE *in = nullptr;
        int fds[2] = {-1, -1};
        if (pipe_stream) {
            ASSERT_EQ(pipe(fds), 0);
            // Nobody reads the pipe yet, so the whole text must fit in its buffer or this write
            // would block; the small network and data set keep it short.
            ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
            // Without this the reader would never see the end of the pipe, and the fread below,
            // which asks for more than is left, would wait forever.
            close(fds[1]);
            in = fdopen(fds[0], "r");
        } else {
            in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        }
        ASSERT_NE(in, nullptr);
        NetworkPtr loaded(pelk_create_from_stream(in, "both"));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(saved_network_file(loaded.get(), false), network_text);
        DataPtr loaded_data(pelk_read_train_from_stream(in, nullptr));
        ASSERT_NE(loaded_data, nullptr);
        EXPECT_EQ(saved_data_file(loaded_data.get(), false), data_text);
        // The rest starts right after the last value: the blank and line
        // feed that end the data file.
        char rest[16] = {};
        // Six bytes are the blank, the line feed and the four letters of "rest". A number's end
        // shows only at the character after it, yet that blank must still be in the stream. The
        // zeroed array ends the string for the comparison below.
        EXPECT_EQ(std::fread(rest, 1, sizeof rest, in), 6u);
        EXPECT_STREQ(rest, " \nrest");
        std::fclose(in);
    }
}

TEST(Streams, AWriteOrFlushThatFailsIsReportedAndGivesMinusOne) {
    NetworkPtr net = some_network();
    DataPtr data = some_data();
    // Room for nothing, for part of the text, for all but its last byte.
    auto rooms = [](std::size_t size) { return std::vector<std::size_t>{0, 10, size / 2, size - 1}; };
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed-point form" : "own form");
        // The size comes from the file function, whose bytes the first test finds equal to the
        // stream's. For a text of 500 bytes the rooms are 0, 10, 250 and 499; in the last, only
        // the final chunk is refused.
        for (std::size_t room : rooms(saved_network_file(net.get(), fixed).size())) {
            SCOPED_TRACE(room);
            FILE *out = stream_with_room(room);
            // Cleared each round, so that the code checked below comes from this save and not from
            // the one before.
            pelk_reset_errno(&net->error);
            EXPECT_EQ(fixed ? pelk_save_to_fixed_stream(net.get(), out) : pelk_save_to_stream(net.get(), out), -1);
            EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
            EXPECT_NE(std::strstr(net->error.error_text, "\"<stream>\""), nullptr) << net->error.error_text;
            std::fclose(out);
        }
        for (std::size_t room : rooms(saved_data_file(data.get(), fixed).size())) {
            SCOPED_TRACE(room);
            FILE *out = stream_with_room(room);
            pelk_reset_errno(&data->error);
            EXPECT_EQ(fixed ? pelk_save_train_to_fixed_stream(data.get(), out, 6)
                            : pelk_save_train_to_stream(data.get(), out),
                      -1);
            EXPECT_EQ(data->error.error_code, PELK_E_OPEN_TRAIN_WRITE);
            std::fclose(out);
        }
    }
    const std::size_t network_size = saved_network_file(net.get(), false).size();
    // A memory buffer too small for the text.
    char tiny[32];
    FILE *out = fmemopen(tiny, sizeof tiny, "w");
    pelk_reset_errno(&net->error);
    EXPECT_EQ(pelk_save_to_stream(net.get(), out), -1);
    EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
    std::fclose(out);
    // Exactly enough room succeeds.
    out = stream_with_room(network_size);
    pelk_reset_errno(&net->error);
    // The last chunk is exactly as large as the room left, which the callback accepts, as it
    // refuses only larger ones.
    EXPECT_EQ(pelk_save_to_stream(net.get(), out), 0);
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    std::fclose(out);
}

TEST(Streams, ReadingReportsWithTheNameGiven) {
    const std::string text = "not a network";
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    // No object comes back to hold the error, so the message is caught on stderr instead.
    std::string errors = capture_stderr([&] { EXPECT_EQ(pelk_create_from_stream(in, nullptr), nullptr); });
    EXPECT_EQ(errors,
              "PELK Error 3: Wrong version of configuration file, aborting read of configuration file \"<stream>\".\n");
    std::rewind(in);
    errors = capture_stderr([&] { EXPECT_EQ(pelk_read_train_from_stream(in, "given.data"), nullptr); });
    EXPECT_EQ(errors, "PELK Error 10: Error reading info from train data file \"given.data\", line: 1.\n");
    std::fclose(in);
}

// The static interface's writer of the fixed-point form at a decimal point
// the caller chooses: at the one pelk_save_to_fixed picks, its very bytes; at
// a lower one, the numbers pelk_static_to_fixed_form_at gives; above it (or,
// in the fixed-point configuration, at any but the network's own), nothing.
TEST(Streams, TheFixedPointFormAtADecimalPointAskedFor) {
    NetworkPtr net = some_network();
    pelk_static_fixed_form chosen;
    ASSERT_EQ(pelk_static_to_fixed_form(net.get(), &chosen, nullptr, 0), 0);
    const uint32_t largest = chosen.decimal_point;
    // Keeps the two lower decimal points tried below apart: with a largest of 1, both would be 0.
    ASSERT_GT(largest, 1u);
    {
        MemoryStream out;
        // Success gives the decimal point itself, so 0 is a success at decimal point 0 and only -1
        // is a refusal.
        EXPECT_EQ(pelk_static_save_to_fixed_stream_at(net.get(), out.get(), largest), static_cast<int32_t>(largest));
        EXPECT_EQ(out.text(), saved_network_file(net.get(), true));
    }
    const uint32_t total = pelk_get_total_connections(net.get());
    for (uint32_t decimal_point : {0u, largest - 1}) {
        SCOPED_TRACE(decimal_point);
        MemoryStream out;
        pelk_static_fixed_form form;
        std::vector<int32_t> weights(total);
        const int32_t accepted = kFixed ? -1 : 0;
        EXPECT_EQ(pelk_static_to_fixed_form_at(net.get(), decimal_point, &form, weights.data(), total), accepted);
        EXPECT_EQ(pelk_static_save_to_fixed_stream_at(net.get(), out.get(), decimal_point),
                  kFixed ? -1 : static_cast<int32_t>(decimal_point));
        const std::string text = out.text();
        if (kFixed) {
            EXPECT_EQ(text, "");
            continue;
        }
        ASSERT_EQ(text.rfind("PELK_FIX_1.1\n" + std::to_string(decimal_point) + "\n", 0), 0u) << text;
        EXPECT_EQ(form.decimal_point, decimal_point);
        // The version line takes 13 characters with its line feed, so the search from 13 finds the
        // end of the decimal point's line, and header starts on the line after it.
        const std::string header = text.substr(text.find('\n', 13) + 1);
        const std::string steepness =
            " " + std::to_string(form.steepness_hidden) + " " + std::to_string(form.steepness_output) + "\n";
        // Takes the end of the header's first line, line feed included. With " 1 1\n", five
        // characters, and the line feed at 20, the piece runs from 16 to 20.
        EXPECT_EQ(header.substr(header.find('\n') - steepness.size() + 1, steepness.size()), steepness);
        std::vector<int32_t> written;
        // Each opening bracket starts one connection, source then weight. They are gathered in
        // file order, so the comparison below checks number, order and value together.
        for (size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
            unsigned source = 0;
            int weight = 0;
            ASSERT_EQ(std::sscanf(text.c_str() + at, "(%u %d)", &source, &weight), 2);
            written.push_back(weight);
        }
        EXPECT_EQ(written, weights);
    }
    if (largest < PELK_STATIC_MAX_DECIMAL_POINT) {
        MemoryStream out;
        pelk_static_fixed_form form;
        EXPECT_EQ(pelk_static_to_fixed_form_at(net.get(), largest + 1, &form, nullptr, 0), -1);
        EXPECT_EQ(pelk_static_save_to_fixed_stream_at(net.get(), out.get(), largest + 1), -1);
        EXPECT_EQ(out.text(), "");
    }
    // A refused decimal point gives -1 but leaves the network's error unset, unlike the failing
    // streams below.
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);

    // Ten bytes do not hold even the version line, so the decimal point is accepted but the write
    // fails.
    FILE *full = stream_with_room(10);
    EXPECT_EQ(pelk_static_save_to_fixed_stream_at(net.get(), full, largest), -1);
    EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
    std::fclose(full);
    pelk_reset_errno(&net->error);
    EXPECT_EQ(pelk_static_save_to_fixed_stream_at(net.get(), nullptr, largest), -1);
    EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
}
