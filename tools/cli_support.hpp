// What every subcommand of the tool shares: exit statuses, messages on
// standard error, option parsing on top of getopt_long, and the checked
// conversion of option values.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;  // the work could not be done (files, data)
inline constexpr int kUsage = 2;    // the command line itself is wrong
inline constexpr int kInterrupted = 130;  // Ctrl-C: 128 + SIGINT, as the shells report it

// "pelk" or "pelk-fixed"; chosen when the tool is built.
const char *program_name();

// The words that start every message: "pelk train", "pelk data split".
void set_command_name(const std::string &name);
const std::string &command_name();

// One line on standard error, prefixed with the command name.
[[gnu::format(printf, 1, 2)]] void print_error(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void print_warning(const char *format, ...);

// Prints the message and returns kUsage, so that a command can write
// `return usage_error(...)`.
[[gnu::format(printf, 1, 2)]] int usage_error(const char *format, ...);
[[gnu::format(printf, 1, 2)]] int failure(const char *format, ...);

// Walks the options of one subcommand. Operands (the words that are not
// options) are collected in their order; GNU getopt lets options and operands
// come in any order.
class OptionParser {
  public:
    OptionParser(int argc, char **argv, std::vector<option> long_options);

    // The next option's id (its `val`), or -1 when all are read. An unknown
    // option or a missing value prints a usage message and gives '?'.
    int next();
    // The current option's value and its name as written ("--epochs", "-e").
    const char *value() const { return optarg; }
    const std::string &name() const { return name_; }
    const std::vector<const char *> &operands() const { return operands_; }

  private:
    int argc_;
    char **argv_;
    std::vector<option> long_options_;
    std::string short_options_;
    std::string name_;
    std::vector<const char *> operands_;
    bool done_ = false;
};

// Checked conversions of the current option value. Each prints the usage
// message itself and gives nothing when the text is not acceptable.
std::optional<uint32_t> parse_count(const OptionParser &options, uint32_t max = UINT32_MAX);
// The same, refusing 0: for counts of at least one (a batch, a patience).
std::optional<uint32_t> parse_positive_count(const OptionParser &options, uint32_t max = UINT32_MAX);
std::optional<double> parse_real(const OptionParser &options);
// A real number with lower < x <= upper (open or closed as given).
std::optional<double> parse_real_in(const OptionParser &options, double lower, bool lower_open, double upper,
                                    bool upper_open);
// Layer sizes "64,32,10": at least two whole numbers from 1 up.
std::optional<std::vector<uint32_t>> parse_layers(const OptionParser &options);
// "LOW,HIGH" with LOW < HIGH.
std::optional<std::pair<double, double>> parse_range(const OptionParser &options);

// Plain conversions of a word, without messages.
std::optional<uint32_t> to_count(const char *text);
std::optional<double> to_real(const char *text);
std::optional<int32_t> to_int32(const char *text);

// Flushes standard output: kSuccess, or kFailure with a message when the
// results could not be written (a full disk, a closed pipe).
int finish_output();

// True when stdout is a terminal.
bool stdout_is_terminal();

// Layer sizes as "64-32-10" (or with another separator: "64,32,10").
std::string layers_text(const std::vector<uint32_t> &layers, char separator = '-');

}  // namespace tool
