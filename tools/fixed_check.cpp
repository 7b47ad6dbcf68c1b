/*
 * Compares a floating network with its fixed-point form on the same data, so that a conversion
 * that loses too much can be refused. fixed_form_of produces the raw weights and the decimal
 * point, load_data_for brings the pairs into the network's units, check_conversion runs both forms
 * over them, and report_conversion_check prints the figures and turns them into a yes or no.
 * FixedForm and ConversionCheck carry the results between these steps. fixed_point_obstacle looks
 * at the activation functions alone and needs no data.
 */
#include "fixed_check.hpp"

#include <cmath>
#include <cstdio>

#include "cli_support.hpp"
#include "evaluation.hpp"
#include "files.hpp"
#include "names.hpp"

namespace tool {

std::optional<FixedForm> fixed_form_of(const pelk::network &net, std::optional<uint32_t> decimal_point) {
    FixedForm form;
    pelk_static_fixed_form chosen;
    // This first conversion passes no weight buffer; it serves to learn the decimal point the
    // library picks. That value is the default below, and is kept so that the report can tell a
    // low request from a limit set by the weights.
    pelk_static_to_fixed_form(net.get(), &chosen, nullptr, 0);
    form.largest_decimal_point = chosen.decimal_point;
    form.weights.resize(pelk_get_total_connections(net.get()));
    if (pelk_static_to_fixed_form_at(net.get(), decimal_point.value_or(chosen.decimal_point), &form.header,
                                     form.weights.data(), static_cast<uint32_t>(form.weights.size())) != 0)
        return std::nullopt;
    std::vector<pelk_value> weights(form.weights.size());
    pelk_get_weights(net.get(), weights.data(), static_cast<uint32_t>(weights.size()));
    // Magnitudes are compared, so weights of -12 and 9 give 12.
    for (pelk_value w : weights) form.largest_weight = std::max(form.largest_weight, std::fabs(double(w)));
    return form;
}

pelk::train_data load_data_for(const pelk::network &net, const char *net_path, const std::optional<ScaleRecord> &scale,
                               const char *data_path) {
    pelk::train_data data = load_data(data_path);
    if (!data) return data;
    // A wrong shape gives the same empty handle as a failed load, so the caller has one case to
    // test.
    if (data.num_input() != net.num_input() || data.num_output() != net.num_output()) {
        print_error("'%s' has %u inputs and %u outputs per pair, but the network '%s' has %u and %u", data_path,
                    data.num_input(), data.num_output(), net_path, net.num_input(), net.num_output());
        return {};
    }
    std::optional<ScaleRecord> data_scale;
    if (!load_scale_for(data_path, data, data_scale)) return {};
    // Changes the data in place, from the units of its own scale record to those of the network,
    // so the errors measured later are in the network's units.
    convert_units(data, data_scale, scale);
    return data;
}

std::optional<std::string> fixed_point_obstacle(const pelk::network &net) {
    // The layer count includes input and output, so 2 means no hidden layer; the hidden activation
    // function then computes nothing and must not block the conversion.
    const bool has_hidden = pelk_get_num_layers(net.get()) > 2;
    struct Layer {
        const char *which;
        pelk_activation_function f;
        bool used;
    };
    for (const Layer &layer : {Layer{"hidden", pelk_get_activation_function_hidden(net.get()), has_hidden},
                               Layer{"output", pelk_get_activation_function_output(net.get()), true}}) {
        pelk_static_activation_facts facts;
        if (!layer.used) continue;
        if (pelk_static_activation_facts_of(layer.f, &facts) != 0 || !facts.runs_fixed)
            return std::string("the fixed-point library cannot evaluate the ") + activation_name(layer.f) +
                   " activation function of the " + layer.which +
                   " layer (train with a sigmoid there: --" + layer.which + "-activation sigmoid-symmetric)";
    }
    return std::nullopt;
}

ConversionCheck check_conversion(pelk::network &net, const FixedForm &form, const pelk::train_data &data) {
    ConversionCheck check;
    check.pairs = data.size();
    const uint32_t dp = form.header.decimal_point;
    // m is the raw value of 1.0: with decimal point 13 it is 8192, so an input of 0.3 becomes
    // 2457.6 and is cut to 2457.
    const double m = std::ldexp(1.0, static_cast<int>(dp));
    const ClassScheme scheme = detect_classes(data, 1.0);
    check.class_data = scheme.is_class_data;
    std::vector<int32_t> raw_in(data.num_input()), raw_out(data.num_output());
    std::vector<int32_t> scratch(pelk_get_total_neurons(net.get()));
    std::vector<pelk_value> fixed_out(data.num_output());
    uint32_t correct_floating = 0, correct_fixed = 0;
    double squares_floating = 0.0, squares_fixed = 0.0;
    for (uint32_t i = 0; i < data.size(); ++i) {
        // The raw inputs as 'pelk convert --data' writes them.
        for (uint32_t k = 0; k < data.num_input(); ++k) {
            const double x = data.input(i)[k];
            // As the writer scales: truncated, saturated to 32 bits, NaN as 0.
            const double scaled = std::trunc(x * m);
            // The limits are applied before the cast because converting a double beyond the range
            // of int32_t is undefined. Infinite inputs end at one of the limits.
            raw_in[k] = std::isnan(scaled) ? 0
                                           : static_cast<int32_t>(std::fmax(std::fmin(scaled, 2147483647.0), -2147483648.0));
            // Exactly 1 or -1 still counts as inside. worst_input keeps its sign: after 1.5 an
            // input of -3 replaces it, and a later 3 does not.
            if (std::fabs(x) > 1.0) {
                ++check.inputs_out_of_range;
                if (std::fabs(x) > std::fabs(check.worst_input)) check.worst_input = x;
            }
        }
        pelk_static_run_fixed_form(net.get(), &form.header, form.weights.data(), raw_in.data(), raw_out.data(),
                                   scratch.data());
        const std::span<const pelk_value> floating = net.run(data.input(i));
        for (uint32_t k = 0; k < data.num_output(); ++k) {
            // Dividing by m goes back to real units: raw 4096 at decimal point 13 is 0.5. The
            // result has the type of the floating outputs, so class_prediction can treat both
            // alike.
            fixed_out[k] = static_cast<pelk_value>(raw_out[k] / m);
            const double desired = data.output(i)[k];
            check.largest_difference =
                std::max(check.largest_difference, std::fabs(double(floating[k]) - double(fixed_out[k])));
            squares_floating += (floating[k] - desired) * (floating[k] - desired);
            squares_fixed += (fixed_out[k] - desired) * (fixed_out[k] - desired);
        }
        if (scheme.is_class_data) {
            const int actual = class_label(data.output(i), scheme);
            correct_floating += class_prediction(floating, scheme) == actual;
            correct_fixed += class_prediction(fixed_out, scheme) == actual;
        }
    }
    // The cast comes first so that the product is formed in double and cannot wrap at 32 bits.
    // With no pairs the errors keep their zeros instead of becoming 0/0.
    const double values = static_cast<double>(data.size()) * data.num_output();
    if (values > 0) {
        check.mse_floating = squares_floating / values;
        check.mse_fixed = squares_fixed / values;
    }
    if (data.size() > 0) {
        // Without class data both counts are still zero, so the accuracies mean something only
        // when class_data is set.
        check.accuracy_floating = 100.0 * correct_floating / data.size();
        check.accuracy_fixed = 100.0 * correct_fixed / data.size();
    }
    return check;
}

bool report_conversion_check(const ConversionCheck &check, const FixedForm &form, const char *data_path,
                             std::optional<double> max_loss) {
    std::printf("Check on '%s' (%u pairs): largest output difference %.6g\n", data_path, check.pairs,
                check.largest_difference);
    std::printf("  mean square error: floating %.6g, fixed point %.6g\n", check.mse_floating, check.mse_fixed);
    if (check.class_data)
        std::printf("  accuracy: floating %.2f%%, fixed point %.2f%%\n", check.accuracy_floating, check.accuracy_fixed);
    if (check.inputs_out_of_range > 0)
        print_warning("%llu input values of '%s' lie outside -1..1 (the worst %g); the fixed-point sums may wrap "
                      "('pelk data scale' makes them fit)",
                      static_cast<unsigned long long>(check.inputs_out_of_range), data_path, check.worst_input);
    double loss = 0.0, allowed = 0.0;
    const char *what;
    if (check.class_data) {
        // Class data is judged by a difference in points: 97.5 against 96 is a loss of 1.5, over
        // the default of 1. The square errors are printed but do not decide.
        loss = check.accuracy_floating - check.accuracy_fixed;
        allowed = max_loss.value_or(1.0);
        what = "percentage points of accuracy";
    } else {
        // Relative growth: from 0.010 to 0.012 is a loss of 20 percent, over the default of 10. A
        // floating error of zero cannot be the divisor, so a fixed error above zero then counts as
        // an infinite loss, and zero against zero as none.
        loss = check.mse_floating > 0 ? 100.0 * (check.mse_fixed - check.mse_floating) / check.mse_floating
                                      : (check.mse_fixed > 0 ? INFINITY : 0.0);
        allowed = max_loss.value_or(10.0);
        what = "percent of mean square error";
    }
    // A loss equal to the limit still passes.
    if (!(loss > allowed)) return true;
    print_error("the fixed-point network loses %.3g %s on '%s' (--max-loss %g); nothing written", loss, what,
                data_path, allowed);
    const double step = std::ldexp(1.0, -static_cast<int>(form.header.decimal_point));
    // Below the largest decimal point the coarse steps come from the request, so the advice is to
    // raise it. Otherwise the weights set the limit, and smaller weights are the way to finer
    // steps.
    if (form.header.decimal_point < form.largest_decimal_point) {
        print_error("decimal point %u was asked for (steps of %.3g); the weights allow up to %u",
                    form.header.decimal_point, step, form.largest_decimal_point);
        print_error("ask for a higher one with --decimal-point, or allow more with --max-loss");
        return false;
    }
    print_error("the largest weight, %.4g, forced decimal point %u (steps of %.3g)", form.largest_weight,
                form.header.decimal_point, step);
    print_error("train with 'pelk train --max-weight 8' to keep the weights small, or allow more with --max-loss");
    return false;
}

}  // namespace tool
