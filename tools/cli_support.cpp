/*
 * Reads a tool's command line and reports what is wrong with it. The tool sets its command name,
 * then calls OptionParser::next() until it returns -1; options come back one at a time while
 * operands are collected on the side. The to_ functions convert text silently and return nothing
 * on bad input, and the parse_ functions build on them and print a usage error that names the
 * option. The command name and getopt's variables are global to the process, so one scan must end
 * before another parser is constructed.
 */
#include "cli_support.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "suggestions.hpp"
#include "tool_configuration.hpp"

namespace tool {

namespace {

// Empty until set_command_name is called; a message printed before that starts with a bare colon.
std::string current_command;

// Flushing stdout first keeps earlier results ahead of the message when both streams go to the
// same place. The newline is added here, so formats carry none.
void print_line(const char *kind, const char *format, va_list args) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s", current_command.c_str(), kind);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

}  // namespace

const char *program_name() { return kProgramName; }

void set_command_name(const std::string &name) { current_command = name; }
const std::string &command_name() { return current_command; }

void print_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_line("", format, args);
    va_end(args);
}

void print_warning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_line("warning: ", format, args);
    va_end(args);
}

// Returns the exit code, so a caller can report and leave in one return statement.
int usage_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_line("", format, args);
    va_end(args);
    return kUsage;
}

int failure(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_line("", format, args);
    va_end(args);
    return kFailure;
}

// Derives the short options from the long table, so the two cannot disagree: an entry with val 'o'
// and a required argument adds "o:".
OptionParser::OptionParser(int argc, char **argv, std::vector<option> long_options)
    : argc_(argc), argv_(argv), long_options_(std::move(long_options)) {
    // '-' returns operands in place (code 1), ':' tells a missing value apart
    // from an unknown option.
    short_options_ = "-:";
    for (const option &o : long_options_) {
        // A long-only option has a val that is not an ASCII letter or digit. The range test comes
        // first because isalnum is defined only for unsigned char values and EOF.
        if (o.val > 0 && o.val < 128 && std::isalnum(o.val)) {
            short_options_.push_back(static_cast<char>(o.val));
            if (o.has_arg == required_argument) short_options_.push_back(':');
        }
    }
    // getopt_long stops at an all-zero entry. It has a null name, which is why next() tests names
    // before using them.
    long_options_.push_back(option{nullptr, 0, nullptr, 0});
    optind = 0;  // glibc: start a fresh scan
    opterr = 0;  // the messages are ours
}

// Returns an option's code, '?' for an error already reported, or -1 at the end. Operands are
// stored without returning, and done_ makes further calls give -1 without scanning again.
int OptionParser::next() {
    while (!done_) {
        int index = -1;
        const int c = getopt_long(argc_, argv_, short_options_.c_str(), long_options_.data(), &index);
        if (c == -1) {
            // Everything after "--" is an operand.
            for (int i = optind; i < argc_; ++i) operands_.push_back(argv_[i]);
            done_ = true;
            break;
        }
        if (c == 1) {
            operands_.push_back(optarg);
            continue;
        }
        if (c == '?') {
            // For an unknown short option optopt holds its letter. For an unknown long one it is
            // 0, and the word is taken from argv, which optind has already passed.
            if (optopt != 0 && optopt < 128 && std::isalnum(optopt)) {
                usage_error("unknown option '-%c' (see '%s --help')", optopt, current_command.c_str());
            } else {
                // The nearest long option, without any "=value".
                std::string written = argv_[optind - 1];
                written = written.substr(0, written.find('='));
                std::vector<std::string> known;
                for (const option &o : long_options_)
                    if (o.name != nullptr) known.push_back(std::string("--") + o.name);
                usage_error("unknown option '%s'%s (see '%s --help')", written.c_str(),
                            did_you_mean(written, known).c_str(), current_command.c_str());
            }
            return '?';
        }
        // A value can be missing only when the arguments run out, so the last word is the one to
        // name. The caller gets '?' here too and has a single error code to handle.
        if (c == ':') {
            usage_error("option '%s' needs a value", argv_[optind - 1]);
            return '?';
        }
        // getopt_long sets index only for a long option, so messages can use the form the user
        // chose. An abbreviated long option is given its full name.
        if (index >= 0) {
            name_ = std::string("--") + long_options_[static_cast<size_t>(index)].name;
        } else {
            name_ = std::string("-") + static_cast<char>(c);
        }
        return c;
    }
    return -1;
}

// Output is buffered, so a full disk may show only at this flush; call it after the last result.
// ferror also catches a write that failed earlier, when errno may hold no reason any more, hence
// the fallback to EIO.
int finish_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot write the results to standard output: %s\n", current_command.c_str(),
                     std::strerror(error != 0 ? error : EIO));
        return kFailure;
    }
    return kSuccess;
}

// The first character must be a digit because strtoull skips spaces and accepts a sign, turning
// "-1" into a huge value. "12x" fails on the rest of the text, and 4294967296 on the 32-bit limit.
std::optional<uint32_t> to_count(const char *text) {
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
}

// An empty text is refused at the start, since strtod would give 0 with nothing left over. The
// words "inf" and "nan" do convert, and are refused by the isfinite test.
std::optional<double> to_real(const char *text) {
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const double x = std::strtod(text, &end);
    if (errno == ERANGE && std::fabs(x) > 1.0) return std::nullopt;  // overflow; underflow to 0 is fine
    if (*end != '\0' || !std::isfinite(x)) return std::nullopt;
    return x;
}

// Unlike to_count this allows a sign. errno catches numbers beyond 64 bits, the comparisons those
// beyond 32.
std::optional<int32_t> to_int32(const char *text) {
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(n);
}

// The maximum itself is allowed. Text that is no number and a number too large share one message.
std::optional<uint32_t> parse_count(const OptionParser &options, uint32_t max) {
    const std::optional<uint32_t> n = to_count(options.value());
    if (!n || *n > max) {
        usage_error("%s: '%s' is not a whole number from 0 to %u", options.name().c_str(), options.value(), max);
        return std::nullopt;
    }
    return n;
}

// parse_count has already reported its own failures, so only zero is reported here and the user
// sees one message.
std::optional<uint32_t> parse_positive_count(const OptionParser &options, uint32_t max) {
    const std::optional<uint32_t> n = parse_count(options, max);
    if (n && *n == 0) {
        usage_error("%s: 0 is out of range (must be at least 1)", options.name().c_str());
        return std::nullopt;
    }
    return n;
}

std::optional<double> parse_real(const OptionParser &options) {
    const std::optional<double> x = to_real(options.value());
    if (!x) usage_error("%s: '%s' is not a number", options.name().c_str(), options.value());
    return x;
}

// Each bound is excluded when its open flag is set. From 0 open to 1 closed, 0 is refused, 1 is
// accepted, and the message says "above 0 to 1".
std::optional<double> parse_real_in(const OptionParser &options, double lower, bool lower_open, double upper,
                                    bool upper_open) {
    const std::optional<double> x = parse_real(options);
    if (!x) return std::nullopt;
    const bool above = lower_open ? *x > lower : *x >= lower;
    const bool below = upper_open ? *x < upper : *x <= upper;
    if (!above || !below) {
        char range[96];
        // An infinite upper bound means no limit, so the message gives the lower one alone.
        if (std::isinf(upper))
            std::snprintf(range, sizeof range, "%s %g", lower_open ? "above" : "at least", lower);
        else
            std::snprintf(range, sizeof range, "%s %g %s %g", lower_open ? "above" : "from", lower,
                          upper_open ? "and below" : "to", upper);
        usage_error("%s: %s is out of range (must be %s)", options.name().c_str(), options.value(), range);
        return std::nullopt;
    }
    return x;
}

std::optional<std::vector<uint32_t>> parse_layers(const OptionParser &options) {
    std::vector<uint32_t> layers;
    std::string text = options.value();
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<uint32_t> n = to_count(word.c_str());
        // An empty word, as in "4,,3" or "4,", has no digit and fails here as well.
        if (!n || *n == 0 || *n >= (1u << 24)) {
            usage_error("%s: '%s' is not a list of layer sizes such as 4,8,3 (each from 1 to 16777215)",
                        options.name().c_str(), options.value());
            return std::nullopt;
        }
        layers.push_back(*n);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (layers.size() < 2) {
        usage_error("%s: '%s' needs at least an input and an output layer, such as 4,3", options.name().c_str(),
                    options.value());
        return std::nullopt;
    }
    return layers;
}

// Splits at the first comma. In "1,2,3" the second part is "2,3", which to_real refuses; equal
// bounds are refused too.
std::optional<std::pair<double, double>> parse_range(const OptionParser &options) {
    const std::string text = options.value();
    const size_t comma = text.find(',');
    std::optional<double> low, high;
    if (comma != std::string::npos) {
        low = to_real(text.substr(0, comma).c_str());
        high = to_real(text.substr(comma + 1).c_str());
    }
    if (!low || !high || !(*low < *high)) {
        usage_error("%s: '%s' is not a range LOW,HIGH with LOW below HIGH, such as -1,1", options.name().c_str(),
                    options.value());
        return std::nullopt;
    }
    return std::make_pair(*low, *high);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// With a comma this gives the form parse_layers reads: 4, 8 and 3 become "4,8,3". An empty list
// gives an empty text.
std::string layers_text(const std::vector<uint32_t> &layers, char separator) {
    std::string text;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (i != 0) text += separator;
        text += std::to_string(layers[i]);
    }
    return text;
}

}  // namespace tool
