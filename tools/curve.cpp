/*
 * Writes a learning curve to an open stream, either as CSV rows or as one SVG chart. The chart
 * writer builds an error axis from the finite errors of the curve, and grid, lines and dots then
 * take their heights from that axis and their horizontal places from one epoch scale, so that they
 * line up. A NaN error marks a value that was not measured and gets no point. The chart's elements
 * are printed from back to front, because SVG paints later elements over earlier ones.
 */
#include "curve.hpp"

#include <algorithm>
#include <cmath>

namespace tool {

namespace {

constexpr double kWidth = 720, kHeight = 440;
constexpr double kLeft = 84, kRight = 24, kTop = 44, kBottom = 64;
// The plot area is what the margins leave: 720 - 84 - 24 = 612 wide and, below, 440 - 44 - 64 =
// 332 high. Coordinates are computed from these constants, so a changed margin moves everything
// together.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
// Enough points for a smooth line at this width, few enough for a small file.
constexpr size_t kMostPoints = 1200;
constexpr const char *kValidationColour = "#2ca02c";

// An & or < taken over unchanged from a title would make the document malformed XML.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A round step (1, 2 or 5 times a power of ten) giving about `count` ticks.
double nice_step(double span, int count) {
    // The span must be above zero, since its logarithm is taken. For a span of 0.37 and 5 ticks,
    // raw is 0.074, power 0.01 and fraction 7.4, which gives 5 and so a step of 0.05.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double nice = fraction < 1.5 ? 1 : fraction < 3.5 ? 2 : fraction < 7.5 ? 5 : 10;
    return nice * power;
}

// Maps an error to a height in the plot. The constructor fixes the scale and its limits once, and
// y and ticks both read them, which keeps the grid lines and the curves in agreement.
class ErrorAxis {
  public:
    explicit ErrorAxis(const Curve &curve) {
        double low = INFINITY, high = 0;
        for (const CurvePoint &p : curve.points) {
            for (double e : {p.training_error, p.test_error, p.validation_error}) {
                // NaN and infinite errors do not stretch the axis.
                if (!std::isfinite(e)) continue;
                high = std::max(high, e);
                // Only positive errors count for the lower limit, because zero has no logarithm.
                if (e > 0) low = std::min(low, e);
            }
        }
        // With no positive error the axis becomes a linear one from 0 to 1; nice_step could not
        // work with a span of zero.
        if (!(high > 0)) high = 1;
        logarithmic_ = std::isfinite(low) && high / low > 100;
        if (logarithmic_) {
            // The limits become whole powers of ten around the data. Errors from 0.0008 to 0.25
            // have a ratio of about 312, so low_ is -4 and high_ is 0, an axis from 0.0001 to 1.
            low_ = std::floor(std::log10(low));
            high_ = std::ceil(std::log10(high));
            if (high_ <= low_) high_ = low_ + 1;
        } else {
            const double step = nice_step(high, 5);
            low_ = 0;
            // The top is rounded up to a whole step: a largest error of 0.37 with step 0.05 gives
            // 8 steps, so the axis ends at 0.4.
            high_ = std::ceil(high / step) * step;
        }
    }

    double y(double error) const {
        double position;
        if (logarithmic_) {
            // An error of zero is drawn on the bottom edge instead of at minus infinity.
            const double clamped = std::max(error, std::pow(10.0, low_));
            position = (std::log10(clamped) - low_) / (high_ - low_);
        } else {
            position = (error - low_) / (high_ - low_);
        }
        // SVG heights grow downwards, hence 1 - position. On an axis from 0.0001 to 1 an error of
        // 0.01 has position 0.5 and lands at 44 + 332 * 0.5 = 210. The clamp puts an infinite
        // error on the top edge; NaN must be filtered out by the caller.
        return kTop + kPlotHeight * (1 - std::clamp(position, 0.0, 1.0));
    }

    // Tick values and their labels.
    std::vector<std::pair<double, std::string>> ticks() const {
        std::vector<std::pair<double, std::string>> result;
        char label[32];
        if (logarithmic_) {
            // At most about eight labelled decades.
            const int stride = std::max(1, static_cast<int>(std::ceil((high_ - low_) / 8)));
            // Twelve decades, say from -12 to 0, give a stride of 2 and seven labels.
            for (int e = static_cast<int>(low_); e <= static_cast<int>(high_); e += stride) {
                std::snprintf(label, sizeof label, "%g", std::pow(10.0, e));
                result.emplace_back(std::pow(10.0, e), label);
            }
        } else {
            // The step is worked out anew from the rounded limit and can be coarser than the
            // constructor's: for 0.4 it is 0.1, which gives the five ticks 0 to 0.4.
            const double step = nice_step(high_, 5);
            // Multiplying the index avoids adding up rounding errors, and the small tolerance
            // keeps the top tick when i * step comes out a little above high_.
            for (int i = 0; i * step <= high_ * (1 + 1e-9); ++i) {
                std::snprintf(label, sizeof label, "%g", i * step);
                result.emplace_back(i * step, label);
            }
        }
        return result;
    }

    bool logarithmic() const { return logarithmic_; }

  private:
    bool logarithmic_ = false;
    double low_ = 0, high_ = 1;  // decades in the logarithmic case
};

// Epochs count from 1, so epoch 1 falls on the left edge and the last on the right edge. A curve
// of one epoch uses a span of 1 to avoid dividing by zero.
double x_of(uint32_t epoch, uint32_t last) {
    const double span = last > 1 ? static_cast<double>(last - 1) : 1.0;
    return kLeft + kPlotWidth * (static_cast<double>(epoch) - 1.0) / span;
}

// The points where `error` was measured (a validation curve has fewer).
void write_line(FILE *out, const Curve &curve, const ErrorAxis &axis, double CurvePoint::*error,
                const char *colour) {
    std::vector<const CurvePoint *> measured;
    // Leaving out the unmeasured points lets the line run straight from one measurement to the
    // next.
    for (const CurvePoint &p : curve.points)
        if (!std::isnan(p.*error)) measured.push_back(&p);
    if (measured.empty()) return;
    const size_t n = measured.size();
    // Rounded up, so that no more than kMostPoints remain: 3000 points give a stride of 3 and 1000
    // points drawn.
    const size_t stride = n > kMostPoints ? (n + kMostPoints - 1) / kMostPoints : 1;
    // The last epoch of the whole curve, not of the measured points, so that all lines share one
    // horizontal scale.
    const uint32_t last = curve.points.back().epoch;
    std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"",
                 colour);
    for (size_t i = 0; i < n; i += stride) {
        const CurvePoint &p = *measured[i];
        std::fprintf(out, "%s%.1f,%.1f", i == 0 ? "" : " ", x_of(p.epoch, last), axis.y(p.*error));
    }
    // The stride can step over the final point. With 3000 points and stride 3 the loop ends at
    // index 2997, so index 2999 is added here and the line reaches its true end.
    if ((n - 1) % stride != 0) {
        const CurvePoint &p = *measured.back();
        std::fprintf(out, " %.1f,%.1f", x_of(p.epoch, last), axis.y(p.*error));
    }
    std::fprintf(out, "\"/>\n");
}

// A dot on every measured point of a line that is not measured every epoch,
// so that a straight stretch between two measurements is seen for what it is.
void mark_points(FILE *out, const Curve &curve, const ErrorAxis &axis, double CurvePoint::*error,
                 const char *colour) {
    std::vector<const CurvePoint *> measured;
    for (const CurvePoint &p : curve.points)
        if (!std::isnan(p.*error)) measured.push_back(&p);
    // Dots are useful only where there are gaps; a line measured at every epoch, or one with too
    // many points, gets none.
    if (measured.empty() || measured.size() == curve.points.size() || measured.size() > kMostPoints) return;
    const uint32_t last = curve.points.back().epoch;
    std::fprintf(out, "<g fill=\"%s\" class=\"measured\">\n", colour);
    for (const CurvePoint *p : measured)
        std::fprintf(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>\n", x_of(p->epoch, last), axis.y(p->*error));
    std::fprintf(out, "</g>\n");
}

}  // namespace

void write_curve_csv(FILE *out, const Curve &curve) {
    std::fprintf(out, "epoch,training_error,test_error%s\n", curve.has_validation ? ",validation_error" : "");
    for (const CurvePoint &p : curve.points) {
        std::fprintf(out, "%u,%.10g,", p.epoch, p.training_error);
        // The comma before this column is already written, so a row without a test error still has
        // its field. With validation on but not measured, epoch 5 may read 5,0.0123,, with two
        // empty fields.
        if (curve.has_test) std::fprintf(out, "%.10g", p.test_error);
        if (curve.has_validation) {
            std::fputc(',', out);
            if (!std::isnan(p.validation_error)) std::fprintf(out, "%.10g", p.validation_error);
        }
        std::fputc('\n', out);
    }
}

void write_curve_svg(FILE *out, const Curve &curve) {
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                 "font-family=\"sans-serif\" font-size=\"13\">\n",
                 kWidth, kHeight, kWidth, kHeight);
    std::fprintf(out, "<title>%s</title>\n", escaped(curve.title).c_str());
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    std::fprintf(out, "<text x=\"%.1f\" y=\"26\" text-anchor=\"middle\" font-size=\"15\">%s</text>\n",
                 kLeft + kPlotWidth / 2, escaped(curve.title).c_str());

    const ErrorAxis axis(curve);
    // An empty curve still gets its frame, axes and legend; 1 stands in for the last epoch.
    const uint32_t last = curve.points.empty() ? 1 : curve.points.back().epoch;

    // Grid and labels of the error axis.
    for (const auto &[value, label] : axis.ticks()) {
        const double y = axis.y(value);
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" dominant-baseline=\"middle\">%s</text>\n",
                     kLeft, y, kLeft + kPlotWidth, y, kLeft - 8, y, label.c_str());
    }
    // Epoch axis: round epochs from 1 to the last.
    const double epoch_step = last > 1 ? std::max(1.0, nice_step(last - 1, 8)) : 1.0;
    for (double e = epoch_step; e <= last; e += epoch_step) {
        const double x = x_of(static_cast<uint32_t>(e), last);
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888888\"/>\n"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n",
                     x, kTop + kPlotHeight, x, kTop + kPlotHeight + 5, x, kTop + kPlotHeight + 20, e);
    }
    std::fprintf(out,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#444444\"/>\n",
                 kLeft, kTop, kPlotWidth, kPlotHeight);
    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">epoch</text>\n", kLeft + kPlotWidth / 2,
                 kHeight - 18);
    std::fprintf(out,
                 "<text transform=\"translate(18 %.1f) rotate(-90)\" text-anchor=\"middle\">mean square error%s</text>\n",
                 kTop + kPlotHeight / 2, axis.logarithmic() ? " (log scale)" : "");

    if (!curve.points.empty()) {
        write_line(out, curve, axis, &CurvePoint::training_error, "#1f77b4");
        if (curve.has_test) write_line(out, curve, axis, &CurvePoint::test_error, "#d62728");
        if (curve.has_validation) {
            write_line(out, curve, axis, &CurvePoint::validation_error, kValidationColour);
            mark_points(out, curve, axis, &CurvePoint::validation_error, kValidationColour);
        }
        if (curve.kept_epoch != 0) {
            // Where the kept network was taken: a dashed line and its epoch.
            const double x = x_of(curve.kept_epoch, last);
            std::fprintf(out,
                         "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                         "stroke-dasharray=\"5,4\"/>\n"
                         "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\" fill=\"%s\">kept: epoch %u</text>\n",
                         x, kTop, x, kTop + kPlotHeight, kValidationColour, x > kLeft + kPlotWidth / 2 ? x - 4 : x + 4,
                         kTop + kPlotHeight - 8, x > kLeft + kPlotWidth / 2 ? "end" : "start", kValidationColour,
                         curve.kept_epoch);
        }
    }

    // Legend, top right inside the plot.
    const double lx = kLeft + kPlotWidth - 150, ly = kTop + 18;
    std::fprintf(out,
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#1f77b4\" stroke-width=\"2\"/>\n"
                 "<text x=\"%.1f\" y=\"%.1f\" dominant-baseline=\"middle\">training error</text>\n",
                 lx, ly, lx + 24, ly, lx + 30, ly);
    if (curve.has_test)
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d62728\" stroke-width=\"2\"/>\n"
                     "<text x=\"%.1f\" y=\"%.1f\" dominant-baseline=\"middle\">test error</text>\n",
                     lx, ly + 20, lx + 24, ly + 20, lx + 30, ly + 20);
    if (curve.has_validation) {
        // The validation entry moves up into the second row when there is no test entry.
        const double vy = ly + (curve.has_test ? 40 : 20);
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"/>\n"
                     "<text x=\"%.1f\" y=\"%.1f\" dominant-baseline=\"middle\">validation error</text>\n",
                     lx, vy, lx + 24, vy, kValidationColour, lx + 30, vy);
    }
    std::fprintf(out, "</svg>\n");
}

}  // namespace tool
