#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <optional>

#include "cli_support.hpp"
#include "tool_configuration.hpp"

namespace tool {

namespace {

// A read that fails before there is a record writes its error line to the
// thread's default error log, and a record being read starts with that log
// for its warnings. The tool tells the user in its own words (from the
// thread's last error), so the log is turned off while the file is read.
class LibraryLinesOff {
  public:
    LibraryLinesOff() : saved_(pelk_get_default_error_log()) { pelk_set_default_error_log(nullptr); }
    ~LibraryLinesOff() { pelk_set_default_error_log(saved_); }
    LibraryLinesOff(const LibraryLinesOff &) = delete;
    LibraryLinesOff &operator=(const LibraryLinesOff &) = delete;

  private:
    FILE *saved_;
};

struct LibraryError {
    pelk_error_code code = PELK_E_NONE;
    uint32_t line = 0;
    std::string text;  // "PELK Error N: ..." as the library logs it, without the line feed
};

// What the library reported on this thread since the last reset.
LibraryError last_error() {
    LibraryError error;
    error.code = pelk_get_last_errno();
    if (error.code == PELK_E_NONE) return error;
    error.line = pelk_get_last_error_line();
    std::string message = pelk_get_last_errstr();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    error.text = "PELK Error " + std::to_string(static_cast<int>(error.code)) + ": " + message;
    return error;
}

// Reads through `read` with the library's own lines turned off; gives the
// record and what the library reported while reading.
template <typename Read>
auto read_quietly(Read read, LibraryError &error) {
    pelk_reset_last_error();
    LibraryLinesOff quiet;
    auto record = read();
    error = last_error();
    return record;
}

// Checks that the file can be read at all, so that the message can give the
// system's reason.
bool readable(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) {
        print_error("cannot open '%s': %s", path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        print_error("'%s' is a directory", path);
        return false;
    }
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        print_error("cannot open '%s': %s", path, std::strerror(errno));
        return false;
    }
    std::fclose(file);
    return true;
}

std::string first_bytes(const char *path, size_t count) {
    std::string bytes;
    if (FILE *file = std::fopen(path, "r"); file != nullptr) {
        bytes.resize(count);
        bytes.resize(std::fread(bytes.data(), 1, count, file));
        std::fclose(file);
    }
    return bytes;
}

void explain_network_error(const char *path, const LibraryError &error) {
    switch (error.code) {
        case PELK_E_CONFIG_VERSION: {
            const std::string start = first_bytes(path, 13);
            if (kFixedTool && start == "PELK_FLO_1.1\n")
                print_error("'%s' is a floating-point network; make a fixed-point one with 'pelk convert'", path);
            else if (kFixedTool)
                print_error("'%s' is not a fixed-point pelk network file (its first line is not PELK_FIX_1.1)",
                            path);
            else if (start == "PELK_FIX_1.1\n")
                print_error("'%s' is a fixed-point network; run it with pelk-fixed", path);
            else
                print_error("'%s' is not a pelk network file (its first line is not PELK_FLO_1.1)", path);
            break;
        }
        case PELK_E_READ_CONFIG:
            print_error("%s: the header of the network file does not read", path);
            break;
        case PELK_E_READ_NEURON:
            print_error("%s: the layer or neuron counts of the network file do not read or make no network", path);
            break;
        case PELK_E_READ_CONNECTIONS:
            print_error("%s: the connections of the network file do not read or point outside the network", path);
            break;
        case PELK_E_NO_MEMORY:
            print_error("%s: not enough memory for the network", path);
            break;
        default:
            print_error("%s: not a valid network file (fewer than 2 layers or a damaged header)", path);
            break;
    }
}

void explain_data_error(const char *path, const LibraryError &error) {
    switch (error.code) {
        case PELK_E_READ_TRAIN:
            if (error.line <= 1) {
                unsigned pairs = 0, inputs = 0, outputs = 0;
                if (std::sscanf(first_bytes(path, 256).c_str(), "%u %u %u", &pairs, &inputs, &outputs) == 3)
                    print_error("%s:1: the header announces %u pairs of %u inputs and %u outputs, more values "
                                "than can be stored",
                                path, pairs, inputs, outputs);
                else
                    print_error("%s:1: the header line must hold three whole numbers: pairs, inputs, outputs",
                                path);
            } else if (kFixedTool) {
                print_error("%s:%u: a value is missing or is not an integer (fixed-point data holds scaled "
                            "integers, as 'pelk convert --data' writes them)",
                            path, error.line);
            } else {
                print_error("%s:%u: a value is missing or is not a number", path, error.line);
            }
            break;
        case PELK_E_NO_MEMORY:
            print_error("%s:1: not enough memory for the data set its header announces", path);
            break;
        default:
            print_error("%s: not a valid training data file", path);
            break;
    }
}

// Passes on what the library reported about a record it did give back (a
// network file with connection counts on unconnected neurons, say).
void pass_on_warning(const LibraryError &error) {
    if (error.code != PELK_E_NONE) print_warning("%s", error.text.c_str());
}

// The file a symbolic link finally names (a relative link read from the
// link's folder), or nothing when path is not a link.
std::optional<std::string> link_target(const std::string &path) {
    std::string current = path;
    bool followed = false;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) break;
        target.resize(static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        if (target.empty() || target[0] == '/' || slash == std::string::npos)
            current = target;
        else
            current = current.substr(0, slash + 1) + target;
        followed = true;
    }
    if (!followed) return std::nullopt;
    return current;
}

mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

namespace {

constexpr const char *kStdinName = "<stdin>";

bool is_stdin(const char *path) { return std::strcmp(path, "-") == 0; }

// All of standard input, for the readers that take files only.
bool read_stdin(std::string &text) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
    if (std::ferror(stdin)) {
        print_error("cannot read standard input: %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool write_scratch(const ScratchFile &scratch, const std::string &text, const char *name) {
    FILE *file = scratch.ok() ? std::fopen(scratch.path(), "w") : nullptr;
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        print_error("%s: cannot keep a copy to read", name);
        return false;
    }
    return true;
}

// The reader stops after the pairs its header announces; more values after
// them are most often pairs added by hand without mending the count.
void warn_about_trailing_values(const char *file, const char *name, const pelk::train_data &data) {
    FILE *in = std::fopen(file, "r");
    if (in == nullptr) return;
    const uint64_t expected = 3 + static_cast<uint64_t>(data.size()) * (data.num_input() + data.num_output());
    uint64_t words = 0;
    bool inside = false;
    for (int c; (c = std::getc(in)) != EOF;) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!space && !inside) ++words;
        inside = !space;
    }
    std::fclose(in);
    if (words <= expected) return;
    const uint64_t extra = words - expected;
    const uint32_t per_pair = data.num_input() + data.num_output();
    print_warning("%s: %llu value%s after the %u pairs the header announces %s ignored%s", name,
                  static_cast<unsigned long long>(extra), extra == 1 ? "" : "s", data.size(),
                  extra == 1 ? "is" : "are",
                  per_pair > 0 && extra % per_pair == 0
                      ? (" (" + std::to_string(extra / per_pair) + " more pairs: mend the count in the first line)")
                            .c_str()
                      : "");
}

pelk::train_data load_data_file(const char *file, const char *name) {
    LibraryError error;
    pelk::train_data data = read_quietly([&] { return pelk::train_data::load(file); }, error);
    if (!data) {
        explain_data_error(name, error);
        return data;
    }
    pass_on_warning(error);
    data.set_error_log(nullptr);
    warn_about_trailing_values(file, name, data);
    return data;
}

}  // namespace

pelk::network load_network(const char *path) {
    if (is_stdin(path)) {
        std::string text;
        if (!read_stdin(text)) return {};
        return read_network_text(text, kStdinName);
    }
    if (!readable(path)) return {};
    LibraryError error;
    pelk::network net = read_quietly([&] { return pelk::network::load(path); }, error);
    if (!net) {
        explain_network_error(path, error);
        return net;
    }
    pass_on_warning(error);
    net.set_error_log(nullptr);
    return net;
}

pelk::network read_network_text(const std::string &text, const char *path) {
    // The library reads the text from memory as a stream.
    FILE *stream = text.empty() ? nullptr : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (stream == nullptr) {
        print_error("%s: not enough memory for the network", path);
        return {};
    }
    LibraryError error;
    pelk::network net = read_quietly([&] { return pelk::network::load(stream, path); }, error);
    std::fclose(stream);
    if (!net) {
        explain_network_error(path, error);
        return net;
    }
    pass_on_warning(error);
    net.set_error_log(nullptr);
    return net;
}

pelk::train_data load_data(const char *path) {
    if (is_stdin(path)) {
        std::string text;
        if (!read_stdin(text)) return {};
        ScratchFile scratch;
        if (!write_scratch(scratch, text, kStdinName)) return {};
        return load_data_file(scratch.path(), kStdinName);
    }
    if (!readable(path)) return {};
    return load_data_file(path, path);
}

OutputFile::~OutputFile() {
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

// Standard output ("-") takes the file: the real standard output is kept
// for it under a descriptor of its own and the tool's messages, which would
// mix into it, go to standard error from then on.
bool OutputFile::open_standard_output() {
    static int kept = -1;
    if (kept < 0) {
        std::fflush(stdout);
        kept = dup(STDOUT_FILENO);
        if (kept < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            print_error("cannot write to standard output: %s", std::strerror(errno));
            return false;
        }
    }
    direct_ = true;
    temp_ = "/dev/fd/" + std::to_string(kept);
    return true;
}

bool OutputFile::open() {
    if (path_ == "-") return open_standard_output();
    // A symbolic link is followed: the file it names is the one replaced,
    // and the link stays a link.
    target_ = link_target(path_).value_or(path_);
    mode_t mode = default_file_mode();
    struct stat info;
    if (stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            print_error("cannot write '%s': it is a directory", path_.c_str());
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device or a pipe cannot be replaced by renaming.
            direct_ = true;
            return true;
        }
        // The new file keeps the permissions of the one it replaces.
        mode = info.st_mode & 07777;
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        print_error("cannot write '%s': %s", path_.c_str(), std::strerror(errno));
        return false;
    }
    // mkstemp makes the file private; the finished file gets the usual mode,
    // or that of the file it replaces.
    fchmod(fd, mode);
    close(fd);
    temp_ = pattern;
    return true;
}

bool OutputFile::commit() {
    if (direct_) return committed_ = true;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        print_error("cannot write '%s': %s", path_.c_str(), std::strerror(errno));
        return false;
    }
    committed_ = true;
    return true;
}

bool save_network(pelk::network &net, OutputFile &file) {
    if (!net.save(file.write_path())) {
        print_error("cannot write the network to '%s'", file.path().c_str());
        return false;
    }
    return true;
}

bool save_data(pelk::train_data &data, OutputFile &file) {
    if (!data.save(file.write_path())) {
        print_error("cannot write the data to '%s'", file.path().c_str());
        return false;
    }
    return true;
}

ScratchFile::ScratchFile() {
    const char *folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/pelk.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        print_error("cannot make a temporary file: %s", std::strerror(errno));
        return;
    }
    close(fd);
    path_ = pattern;
}

ScratchFile::~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace tool
