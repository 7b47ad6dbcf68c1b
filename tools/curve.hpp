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
    double test_error;  // NaN when there is no test set
};

struct Curve {
    std::vector<CurvePoint> points;
    bool has_test = false;
    std::string title;
};

// "epoch,training_error,test_error", one line per epoch; the test column is
// empty without a test set.
void write_curve_csv(FILE *out, const Curve &curve);

// A self-contained SVG document (no scripts, no external resources). The
// error axis is logarithmic when the errors span more than two decades.
void write_curve_svg(FILE *out, const Curve &curve);

}  // namespace tool
