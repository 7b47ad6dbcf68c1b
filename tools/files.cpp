#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

pelk::network load_network(const char *path) {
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
    // Through a scratch file: the library reads networks from files only.
    ScratchFile scratch;
    FILE *file = scratch.ok() ? std::fopen(scratch.path(), "w") : nullptr;
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        print_error("%s: not enough memory for the network", path);
        return {};
    }
    LibraryError error;
    pelk::network net = read_quietly([&] { return pelk::network::load(scratch.path()); }, error);
    if (!net) {
        explain_network_error(path, error);
        return net;
    }
    pass_on_warning(error);
    net.set_error_log(nullptr);
    return net;
}

pelk::train_data load_data(const char *path) {
    if (!readable(path)) return {};
    LibraryError error;
    pelk::train_data data = read_quietly([&] { return pelk::train_data::load(path); }, error);
    if (!data) {
        explain_data_error(path, error);
        return data;
    }
    pass_on_warning(error);
    data.set_error_log(nullptr);
    return data;
}

OutputFile::~OutputFile() {
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

bool OutputFile::open() {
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
