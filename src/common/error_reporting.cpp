#include "common/error_reporting.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/allocation.hpp"

namespace {

// A record's message holds at most 127 characters and its terminator; longer
// ones (long file names) are cut by snprintf, never written past the buffer.
// The lines written to the logs are the record's text, so they are cut alike.
constexpr std::size_t kTextSize = 128;

constexpr const char *kMessages[] = {
    "",
    "Unable to open configuration file \"%s\" for reading.\n",
    "Unable to open configuration file \"%s\" for writing.\n",
    "Wrong version of configuration file, aborting read of configuration file \"%s\".\n",
    "Error reading info from configuration file \"%s\".\n",
    "Error reading neuron info from configuration file \"%s\".\n",
    "Error reading connections from configuration file \"%s\".\n",
    "ERROR connections_so_far=%d, total_connections=%d\n",
    "Unable to open train data file \"%s\" for writing.\n",
    "",
    "Error reading info from train data file \"%s\", line: %d.\n",
    "Unable to allocate memory.\n",
    "Unable to train with the selected activation function.\n",
    "Unable to use the selected activation function.\n",
    "Training data must be of equivalent structure.",
    "Invalid argument: %s.\n",
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == PELK_E_INVALID_ARGUMENT + 1,
              "one message per error code");

// The arguments of one report, taken from the variable list once so that the
// message can be formatted more than once (cut for the record, whole for the
// thread's last error).
struct Report {
    pelk_error_code code;
    const char *name = "";
    int first = 0;
    int second = 0;
};

// What a code's message takes after the code, in the order of its format.
enum class Arguments { none, name, two_numbers, name_and_number, unknown };

Arguments arguments_of(pelk_error_code code) {
    switch (code) {
        case PELK_E_OPEN_CONFIG_READ:
        case PELK_E_OPEN_CONFIG_WRITE:
        case PELK_E_CONFIG_VERSION:
        case PELK_E_READ_CONFIG:
        case PELK_E_READ_NEURON:
        case PELK_E_READ_CONNECTIONS:
        case PELK_E_OPEN_TRAIN_WRITE:
        case PELK_E_INVALID_ARGUMENT:
            return Arguments::name;
        case PELK_E_CONNECTION_COUNT:
            return Arguments::two_numbers;
        case PELK_E_READ_TRAIN:
            return Arguments::name_and_number;
        case PELK_E_NO_MEMORY:
        case PELK_E_TRAIN_ACTIVATION:
        case PELK_E_USE_ACTIVATION:
        case PELK_E_TRAIN_MISMATCH:
            return Arguments::none;
        case PELK_E_NONE:
        case PELK_E_RESERVED:
        default:
            return Arguments::unknown;
    }
}

Report take_arguments(pelk_error_code code, va_list args) {
    Report report{code};
    switch (arguments_of(code)) {
        case Arguments::name:
            report.name = va_arg(args, const char *);
            break;
        case Arguments::two_numbers:
            report.first = va_arg(args, int);
            report.second = va_arg(args, int);
            break;
        case Arguments::name_and_number:
            report.name = va_arg(args, const char *);
            report.first = va_arg(args, int);
            break;
        case Arguments::none:
        case Arguments::unknown:
            break;
    }
    if (report.name == nullptr) report.name = "(null)";
    return report;
}

// Formats the message into text (size bytes, cut to fit) and returns the
// length of the whole message.
int format_message(char *text, std::size_t size, const Report &r) {
    switch (arguments_of(r.code)) {
        case Arguments::name:
            return std::snprintf(text, size, kMessages[r.code], r.name);
        case Arguments::two_numbers:
            return std::snprintf(text, size, kMessages[r.code], r.first, r.second);
        case Arguments::name_and_number:
            return std::snprintf(text, size, kMessages[r.code], r.name, r.first);
        case Arguments::none:
            return std::snprintf(text, size, "%s", kMessages[r.code]);
        case Arguments::unknown:
            break;
    }
    return std::snprintf(text, size, "%s", "Unknown error.\n");
}

// The calling thread's last error. Its text lives outside the counted
// allocations: it belongs to the thread, not to any record, and outlives every
// operation that a test measures. A message that fits the inline buffer
// (nearly all do) costs no allocation; a longer one takes a heap block, and if
// even that cannot be had the message is kept cut to the inline buffer.
class LastError {
  public:
    LastError() = default;
    LastError(const LastError &) = delete;
    LastError &operator=(const LastError &) = delete;
    ~LastError() { std::free(heap_); }

    void set(const Report &r) {
        code_ = r.code;
        line_ = r.code == PELK_E_READ_TRAIN && r.first > 0 ? static_cast<uint32_t>(r.first) : 0;
        const int length = format_message(inline_, sizeof inline_, r);
        text_ = inline_;
        if (length < 0 || static_cast<std::size_t>(length) < sizeof inline_) return;
        const std::size_t needed = static_cast<std::size_t>(length) + 1;
        if (needed > heap_size_) {
            char *grown = static_cast<char *>(std::realloc(heap_, needed));
            if (grown == nullptr) return;
            heap_ = grown;
            heap_size_ = needed;
        }
        format_message(heap_, heap_size_, r);
        text_ = heap_;
    }

    void reset() {
        code_ = PELK_E_NONE;
        line_ = 0;
        inline_[0] = '\0';
        text_ = inline_;
    }

    pelk_error_code code() const { return code_; }
    uint32_t line() const { return line_; }
    const char *text() const { return text_; }

  private:
    pelk_error_code code_ = PELK_E_NONE;
    uint32_t line_ = 0;
    char inline_[256] = {};
    const char *text_ = inline_;
    char *heap_ = nullptr;
    std::size_t heap_size_ = 0;
};

LastError &last_error() {
    thread_local LastError error;
    return error;
}

// Where this thread's errors without a record go, and the log its new
// records start with. A flag rather than a FILE * initialiser: stderr is not
// a constant expression.
struct DefaultLog {
    bool changed = false;
    FILE *log = nullptr;
};
thread_local DefaultLog default_log;

FILE *default_error_log() { return default_log.changed ? default_log.log : stderr; }

}  // namespace

void pelk::init_error_record(pelk_error_record *errdat) {
    errdat->error_text = nullptr;
    errdat->error_code = PELK_E_NONE;
    errdat->error_log = default_error_log();
}

void pelk_set_default_error_log(FILE *log_file) {
    default_log.changed = true;
    default_log.log = log_file;
}

FILE *pelk_get_default_error_log(void) { return default_error_log(); }

void pelk::report_error(pelk_error_record *errdat, uint32_t code_number, ...) {
    const auto code = static_cast<pelk_error_code>(code_number);
    va_list args;
    va_start(args, code_number);
    const Report report = take_arguments(code, args);
    va_end(args);

    last_error().set(report);

    if (errdat == nullptr) {
        // Without a record the text is only needed for the line.
        char text[kTextSize];
        format_message(text, sizeof text, report);
        if (FILE *log = default_error_log(); log != nullptr)
            std::fprintf(log, "PELK Error %d: %s", static_cast<int>(code), text);
        return;
    }

    errdat->error_code = code;
    char *text = errdat->error_text;
    if (text == nullptr) {
        text = static_cast<char *>(pelk::allocate(kTextSize));
        if (text == nullptr) {
            if (FILE *log = default_error_log(); log != nullptr) std::fputs("Unable to allocate memory.\n", log);
            return;
        }
    }
    format_message(text, kTextSize, report);
    errdat->error_text = text;
    if (errdat->error_log != nullptr) std::fprintf(errdat->error_log, "PELK Error %d: %s", static_cast<int>(code), text);
}

void pelk_reset_errno(pelk_error_record *errdat) { errdat->error_code = PELK_E_NONE; }

void pelk_reset_errstr(pelk_error_record *errdat) {
    pelk::release(errdat->error_text);
    errdat->error_text = nullptr;
}

pelk_error_code pelk_get_errno(const pelk_error_record *errdat) { return errdat->error_code; }

char *pelk_get_errstr(pelk_error_record *errdat) {
    // The buffer comes from malloc, so the caller can release it with free().
    char *text = errdat->error_text;
    errdat->error_text = nullptr;
    errdat->error_code = PELK_E_NONE;
    return text;
}

void pelk_set_error_log(pelk_error_record *errdat, FILE *log_file) { errdat->error_log = log_file; }

void pelk_print_error(pelk_error_record *errdat) {
    if (errdat->error_code != PELK_E_NONE && errdat->error_log != nullptr && errdat->error_text != nullptr)
        std::fputs(errdat->error_text, errdat->error_log);
}

pelk_error_code pelk_get_last_errno(void) { return last_error().code(); }
const char *pelk_get_last_errstr(void) { return last_error().text(); }
uint32_t pelk_get_last_error_line(void) { return last_error().line(); }
void pelk_reset_last_error(void) { last_error().reset(); }
