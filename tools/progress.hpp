// Progress of a training run, on standard error: one line that is redrawn in
// place on a terminal, cut to its width, or the library's report lines
// ("Max epochs ...", "Epochs ...") for logs and pipes.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdio>

namespace tool {

enum class ProgressMode { none, line, lines };

// The width of the terminal on standard error (else $COLUMNS, else 80).
size_t terminal_columns();
bool stderr_is_terminal();

// The library driver's rule for the epochs it reports: every `every`-th, the
// first, the last and the one whose error falls below the desired error.
bool is_report_epoch(uint32_t epoch, uint32_t every, uint32_t max_epochs, float error, float desired_error);

class Progress {
  public:
    Progress(ProgressMode mode, uint32_t max_epochs, uint32_t epochs_between_reports, float desired_error);

    void start();
    // After every epoch, with the error the library reported for it and,
    // on report epochs of a run with validation data, the validation error
    // (NaN otherwise).
    void epoch(uint32_t epoch, float error, double validation_error);
    // Ends the live line.
    void finish();

    double seconds() const;
    uint32_t epochs_done() const { return last_epoch_; }

  private:
    void draw();

    ProgressMode mode_;
    uint32_t max_epochs_;
    uint32_t every_;
    float desired_error_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
    uint32_t last_epoch_ = 0;
    float last_error_ = 0.0f;
    double last_validation_ = NAN;
    size_t columns_;
    size_t drawn_width_ = 0;
};

}  // namespace tool
