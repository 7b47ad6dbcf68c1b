#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli_support.hpp"
#ifndef PELK_FIXED
#include "files/configuration_file.hpp"
#endif

namespace tool {

namespace {

// The library writes the error lines of a failed read to standard error
// (there is no record yet to hold them). The tool catches them, so that the
// user sees one message in the tool's words instead.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) restore();
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Ends the capture and gives what was written.
    std::string text() {
        restore();
        std::string captured;
        if (file_ != nullptr) {
            std::rewind(file_);
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) captured.append(buffer, n);
            std::fclose(file_);
            file_ = nullptr;
        }
        return captured;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE *file_ = nullptr;
    int saved_ = -1;
};

struct LibraryError {
    int code = 0;
    int line = 0;
};

// The first "PELK Error N: ..." line of what the library wrote.
LibraryError first_error(const std::string &text) {
    LibraryError error;
    const size_t at = text.find("PELK Error ");
    if (at == std::string::npos) return error;
    error.code = std::atoi(text.c_str() + at + 11);
    const size_t line = text.find(", line: ", at);
    if (line != std::string::npos) error.line = std::atoi(text.c_str() + line + 8);
    return error;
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
#ifdef PELK_FIXED
            if (start == "PELK_FLO_1.1\n")
                print_error("'%s' is a floating-point network; make a fixed-point one with 'pelk convert'", path);
            else
                print_error("'%s' is not a fixed-point pelk network file (its first line is not PELK_FIX_1.1)",
                            path);
#else
            if (start == "PELK_FIX_1.1\n")
                print_error("'%s' is a fixed-point network; run it with pelk-fixed", path);
            else
                print_error("'%s' is not a pelk network file (its first line is not PELK_FLO_1.1)", path);
#endif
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
            } else
#ifdef PELK_FIXED
                print_error("%s:%d: a value is missing or is not an integer (fixed-point data holds scaled "
                            "integers, as 'pelk convert --data' writes them)",
                            path, error.line);
#else
                print_error("%s:%d: a value is missing or is not a number", path, error.line);
#endif
            break;
        case PELK_E_NO_MEMORY:
            print_error("%s:1: not enough memory for the data set its header announces", path);
            break;
        default:
            print_error("%s: not a valid training data file", path);
            break;
    }
}

// Passes on what the library wrote about a record it did give back (a
// network file with connection counts on unconnected neurons, say).
void pass_on_warnings(const std::string &text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) print_warning("%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

pelk::network load_network(const char *path) {
    if (!readable(path)) return {};
    StderrCapture capture;
    pelk::network net = pelk::network::load(path);
    const std::string text = capture.text();
    if (!net) {
        explain_network_error(path, first_error(text));
        return net;
    }
    pass_on_warnings(text);
    net.set_error_log(nullptr);
    return net;
}

#ifndef PELK_FIXED
pelk::network read_network_text(const std::string &text, const char *path) {
    FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (stream == nullptr) {
        print_error("%s: not enough memory for the network", path);
        return {};
    }
    StderrCapture capture;
    pelk::network net(pelk::files::read_configuration(stream, path));
    std::fclose(stream);
    const std::string messages = capture.text();
    if (!net) {
        explain_network_error(path, first_error(messages));
        return net;
    }
    pass_on_warnings(messages);
    net.set_error_log(nullptr);
    return net;
}
#endif

pelk::train_data load_data(const char *path) {
    if (!readable(path)) return {};
    StderrCapture capture;
    pelk::train_data data = pelk::train_data::load(path);
    const std::string text = capture.text();
    if (!data) {
        explain_data_error(path, first_error(text));
        return data;
    }
    pass_on_warnings(text);
    data.set_error_log(nullptr);
    return data;
}

OutputFile::~OutputFile() {
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

bool OutputFile::open() {
    struct stat info;
    if (stat(path_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            print_error("cannot write '%s': it is a directory", path_.c_str());
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            // A device or a pipe cannot be replaced by renaming.
            direct_ = true;
            return true;
        }
    }
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        print_error("cannot write '%s': %s", path_.c_str(), std::strerror(errno));
        return false;
    }
    // mkstemp makes the file private; the finished file gets the usual mode.
    fchmod(fd, default_file_mode());
    close(fd);
    temp_ = pattern;
    return true;
}

bool OutputFile::commit() {
    if (direct_) return committed_ = true;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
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
