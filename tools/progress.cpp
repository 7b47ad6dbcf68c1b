#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace tool {

namespace {

std::string duration_text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "?";
    const auto total = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    return text;
}

}  // namespace

Progress::Progress(ProgressMode mode, uint32_t max_epochs, uint32_t epochs_between_reports, float desired_error)
    : mode_(mode),
      max_epochs_(max_epochs),
      every_(epochs_between_reports),
      desired_error_(desired_error),
      columns_(mode == ProgressMode::line ? terminal_columns() : 0) {}

void Progress::start() {
    started_ = drawn_ = std::chrono::steady_clock::now();
    // The same header line the library's driver prints.
    if (mode_ == ProgressMode::lines)
        std::fprintf(stderr, "Max epochs %8d. Desired error: %.10f\n", static_cast<int>(max_epochs_),
                    static_cast<double>(desired_error_));
}

bool is_report_epoch(uint32_t epoch, uint32_t every, uint32_t max_epochs, float error, float desired_error) {
    return (every != 0 && epoch % every == 0) || epoch == max_epochs || epoch == 1 || error < desired_error;
}

void Progress::epoch(uint32_t epoch, float error, double validation_error) {
    last_epoch_ = epoch;
    last_error_ = error;
    if (!std::isnan(validation_error)) last_validation_ = validation_error;
    if (mode_ == ProgressMode::lines) {
        // The driver's own rule for report epochs and its own line, with the
        // validation error after it when there is one.
        if (is_report_epoch(epoch, every_, max_epochs_, error, desired_error_)) {
            std::fprintf(stderr, "Epochs     %8d. Current error: %.10f", static_cast<int>(epoch), static_cast<double>(error));
            if (!std::isnan(validation_error)) std::fprintf(stderr, ". Validation error: %.10f", validation_error);
            std::fputc('\n', stderr);
        }
    } else if (mode_ == ProgressMode::line) {
        // A terminal redraws quickly, but ten times a second is plenty.
        const auto now = std::chrono::steady_clock::now();
        if (epoch == 1 || now - drawn_ >= std::chrono::milliseconds(100)) {
            drawn_ = now;
            draw();
        }
    }
}

void Progress::finish() {
    if (mode_ == ProgressMode::line && last_epoch_ > 0) {
        draw();
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void Progress::draw() {
    const double elapsed = seconds();
    const double rate = elapsed > 0 ? last_epoch_ / elapsed : 0;
    const double left = rate > 0 ? (max_epochs_ - last_epoch_) / rate : NAN;
    char validation[48] = "";
    if (!std::isnan(last_validation_)) std::snprintf(validation, sizeof validation, "  validation %.6f", last_validation_);
    char line[200];
    std::snprintf(line, sizeof line, "epoch %u/%u  error %.10f%s  %.0f epochs/s  %s left", last_epoch_, max_epochs_,
                  static_cast<double>(last_error_), validation, rate,
                  last_epoch_ == max_epochs_ ? "0:00" : duration_text(left).c_str());
    // One column less than the terminal: a line as wide as the terminal
    // moves the cursor to the next row, and every redraw would start a new
    // one.
    std::string text = line;
    if (columns_ > 1 && text.size() > columns_ - 1) text.resize(columns_ - 1);
    const size_t width = text.size();
    // Blanks wipe what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(drawn_width_ > width ? drawn_width_ - width : 0),
                 "");
    drawn_width_ = width;
    std::fflush(stderr);
}

size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char *columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<size_t>(n);
    }
    return 80;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace tool
