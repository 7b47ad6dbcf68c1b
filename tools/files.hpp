// Reading the library's two kinds of file with one clear message per failure,
// and writing every output through a temporary file that is renamed into
// place only once it is complete.
#pragma once

#include <cstdio>
#include <string>

#include "pelk.hpp"

namespace tool {

// Loads a network or a training data set; "-" reads standard input. On
// failure prints one line naming the file (and, for a data file, the line)
// and gives an empty handle. The error log of a loaded record is turned off:
// the tool reports its errors. Values after the pairs a data file's header
// announces draw a warning.
pelk::network load_network(const char *path);
pelk::train_data load_data(const char *path);

// Reads a network from text in memory, with the messages of load_network
// naming `path`.
pelk::network read_network_text(const std::string &text, const char *path);

// An output file that appears under its name only when commit() succeeds;
// until then the contents go to a hidden temporary file in the same folder,
// which is removed if the output is abandoned. Paths that are not regular
// files (/dev/stdout, a pipe) are written directly, and "-" is standard
// output.
class OutputFile {
  public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    // Makes the temporary file; prints the reason and returns false when the
    // folder cannot be written.
    bool open();
    // The name to write to until commit().
    const char *write_path() const { return (direct_ && path_ != "-" ? path_ : temp_).c_str(); }
    const std::string &path() const { return path_; }
    // Moves the finished file into place.
    bool commit();

  private:
    bool open_standard_output();
    std::string path_;
    std::string target_;  // the file replaced: path_, or what a link at path_ names
    std::string temp_;
    bool direct_ = false;
    bool committed_ = false;
};

// Saves through an OutputFile that is already open; prints the reason on
// failure.
bool save_network(pelk::network &net, OutputFile &file);
bool save_data(pelk::train_data &data, OutputFile &file);

// A temporary file of the tool's own: removed when the object goes.
class ScratchFile {
  public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    bool ok() const { return !path_.empty(); }
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};

}  // namespace tool
