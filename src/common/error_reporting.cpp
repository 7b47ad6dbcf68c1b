#include "common/error_reporting.hpp"

#include <cstdarg>
#include <cstdio>

#include "common/allocation.hpp"

namespace {

// A message holds at most 127 characters and its terminator; longer ones
// (long file names) are cut by vsnprintf, never written past the buffer.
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
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == PELK_E_TRAIN_MISMATCH + 1,
              "one message per error code");

void format_message(char *text, pelk_error_code code, va_list args) {
    switch (code) {
        case PELK_E_OPEN_CONFIG_READ:
        case PELK_E_OPEN_CONFIG_WRITE:
        case PELK_E_CONFIG_VERSION:
        case PELK_E_READ_CONFIG:
        case PELK_E_READ_NEURON:
        case PELK_E_READ_CONNECTIONS:
        case PELK_E_OPEN_TRAIN_WRITE: {
            const char *name = va_arg(args, const char *);
            std::snprintf(text, kTextSize, kMessages[code], name);
            break;
        }
        case PELK_E_CONNECTION_COUNT: {
            const int so_far = va_arg(args, int);
            const int total = va_arg(args, int);
            std::snprintf(text, kTextSize, kMessages[code], so_far, total);
            break;
        }
        case PELK_E_READ_TRAIN: {
            const char *name = va_arg(args, const char *);
            const int line = va_arg(args, int);
            std::snprintf(text, kTextSize, kMessages[code], name, line);
            break;
        }
        case PELK_E_NO_MEMORY:
        case PELK_E_TRAIN_ACTIVATION:
        case PELK_E_USE_ACTIVATION:
        case PELK_E_TRAIN_MISMATCH:
            std::snprintf(text, kTextSize, "%s", kMessages[code]);
            break;
        case PELK_E_NONE:
        case PELK_E_RESERVED:
        default:
            std::snprintf(text, kTextSize, "%s", "Unknown error.\n");
            break;
    }
}

}  // namespace

void pelk_init_error_record(pelk_error_record *errdat) {
    errdat->error_text = nullptr;
    errdat->error_code = PELK_E_NONE;
    errdat->error_log = stderr;
}

void pelk_report_error(pelk_error_record *errdat, uint32_t code_number, ...) {
    const auto code = static_cast<pelk_error_code>(code_number);
    if (errdat != nullptr) errdat->error_code = code;

    char *text = errdat != nullptr ? errdat->error_text : nullptr;
    if (text == nullptr) {
        text = static_cast<char *>(pelk::allocate(kTextSize));
        if (text == nullptr) {
            std::fputs("Unable to allocate memory.\n", stderr);
            return;
        }
    }

    va_list args;
    va_start(args, code_number);
    format_message(text, code, args);
    va_end(args);

    if (errdat != nullptr) {
        errdat->error_text = text;
        if (errdat->error_log != nullptr) std::fprintf(errdat->error_log, "PELK Error %d: %s", static_cast<int>(code), text);
    } else {
        std::fprintf(stderr, "PELK Error %d: %s", static_cast<int>(code), text);
        pelk::release(text);
    }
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
