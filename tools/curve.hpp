// The learning curve of a training run: the error after every epoch, written
// as CSV and drawn as an SVG line chart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool {

struct CurvePoint {
    uint32_t epoch;
    double training_error;
    double test_error;        // NaN when there is no test set
    double validation_error;  // NaN where it was not measured
};

struct Curve {
    std::vector<CurvePoint> points;
    bool has_test = false;
    // Validation errors may be measured every few epochs only.
    bool has_validation = false;
    uint32_t kept_epoch = 0;  // the epoch of the network kept; 0: the last
    std::string title;
};

// "epoch,training_error,test_error", one line per epoch; the test column is
// empty without a test set. With validation a fourth column,
// validation_error, holds the error where it was measured and is empty
// elsewhere.
void write_curve_csv(FILE *out, const Curve &curve);

// A self-contained SVG document (no scripts, no external resources). The
// error axis is logarithmic when the errors span more than two decades.
void write_curve_svg(FILE *out, const Curve &curve);

}  // namespace tool
