#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/error_reporting.hpp"
#include "execution/activation.hpp"
#include "execution/stepwise.hpp"
#include "execution/dense_kernels.hpp"
#include "common/value.hpp"
#include "common/allocation.hpp"
#include "common/layout.hpp"
#include "common/message_stream.hpp"

namespace {

// Adds the c terms weights[j] * value_at(j) to sum. In double the order fixes
// the rounding: the leading c mod 4 terms one at a time from the highest index
// down, then groups of four added among themselves before they join the sum.
// In fixed point every product is shifted before it is added and the sum
// wraps, so the order does not matter.
template <typename ValueAt>
pelk_value add_terms(pelk_value sum, const pelk_value *weights, ValueAt value_at, uint32_t c,
                     uint32_t decimal_point) {
    if constexpr (pelk::kFixed) {
        for (uint32_t j = 0; j < c; ++j)
            sum = pelk::wrap_add(sum, pelk::fixed_multiply(weights[j], value_at(j), decimal_point));
        return sum;
    } else {
        (void)decimal_point;
        const uint32_t q = c % 4;
        for (uint32_t j = q; j > 0; --j) sum += weights[j - 1] * value_at(j - 1);
        for (uint32_t i = q; i < c; i += 4) {
            const double g = ((weights[i] * value_at(i) + weights[i + 1] * value_at(i + 1)) +
                              weights[i + 2] * value_at(i + 2)) +
                             weights[i + 3] * value_at(i + 3);
            sum += g;
        }
        return sum;
    }
}

// Terms whose source neurons are the first ones of a layer, in order.
pelk_value add_layer_terms(pelk_value sum, const pelk_value *weights, const pelk_neuron *first, uint32_t c,
                           uint32_t decimal_point) {
    return add_terms(sum, weights, [first](uint32_t j) { return first[j].value; }, c, decimal_point);
}

// The weighted sum of one neuron of layer k. The full path relies on the
// weight order of fully connected and shortcut networks and never follows a
// source reference; the sparse path pairs every weight with its source. A
// run is never longer than its layer, so a neuron whose count does not fit
// the layout cannot read outside the neuron block.
pelk_value neuron_sum(const pelk_network *net, const pelk_layer *k, const pelk_neuron *neuron, bool full,
                      uint32_t decimal_point) {
    pelk_value sum = 0;
    const pelk_value *weights = neuron->weights;
    uint32_t remaining = neuron->connection_count;
    if (!full) {
        const pelk_neuron *const *sources = neuron->sources;
        return add_terms(sum, weights, [sources](uint32_t j) { return sources[j]->value; }, remaining,
                         decimal_point);
    }
    if (net->shortcut_connections != 0) {
        for (const pelk_layer *e = net->layer_begin; e + 1 < k; ++e) {
            uint32_t n = pelk_layer_size(e) - 1;
            if (n > remaining) n = remaining;
            sum = add_layer_terms(sum, weights, e->neuron_begin, n, decimal_point);
            weights += n;
            remaining -= n;
        }
    }
    const pelk_layer *previous = k - 1;
    const uint32_t previous_size = pelk_layer_size(previous);
    if (remaining > previous_size) remaining = previous_size;
    return add_layer_terms(sum, weights, previous->neuron_begin, remaining, decimal_point);
}

// Fixed point only: an input beyond +-1.0 may make the sums wrap. The line
// goes to the message stream, not to the error record; the input is used as
// is.
void warn_if_out_of_range(const pelk_network *net, uint32_t index, pelk_value input) {
    if constexpr (pelk::kFixed) {
        const int64_t m = pelk::multiplier_of(net);
        const int64_t raw = input;
        if (raw > m || raw < -m) {
            FILE *out = pelk::message_stream();
            if (out != nullptr)
                std::fprintf(
                    out, "Warning input number %d is out of range -%d - %d with value %d, integer overflow may occur.\n",
                    static_cast<int>(index), static_cast<int>(m), static_cast<int>(m), static_cast<int>(raw));
        }
    } else {
        (void)net;
        (void)index;
        (void)input;
    }
}

// The fast path of a fully connected layer: its neurons' weights must be
// consecutive rows of one length (what the constructors and the file reader
// build); then their sums go through the vector kernels. The source values
// are gathered into `values`, indexed like the neuron block, so the kernels
// read them consecutively.
constexpr uint32_t kMaxRuns = 64;
constexpr uint32_t kStackValues = 2048;

bool uniform_rows(const pelk_layer *k, uint32_t *stride) {
    const pelk_neuron *first = k->neuron_begin;
    const uint32_t c = first->connection_count;
    if (c == 0 || first->weights == nullptr) return false;
    uint64_t offset = 0;
    for (const pelk_neuron *neuron = first; neuron + 1 < k->neuron_end; ++neuron, offset += c)
        if (neuron->connection_count != c || neuron->weights != first->weights + offset) return false;
    *stride = c;
    return true;
}

// The runs of one neuron of layer k, as neuron_sum walks them: one per
// earlier layer (shortcut networks) without its bias, then the previous
// layer, each cut to the connections that remain. False if there are more
// runs than the fast path holds.
bool layer_runs(const pelk_network *net, const pelk_layer *k, uint32_t count, const pelk_value *values,
                pelk::DenseRun *runs, uint32_t *run_count) {
    uint32_t remaining = count;
    uint32_t offset = 0;
    uint32_t r = 0;
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    if (net->shortcut_connections != 0) {
        for (const pelk_layer *e = net->layer_begin; e + 1 < k; ++e) {
            uint32_t n = pelk_layer_size(e) - 1;
            if (n > remaining) n = remaining;
            if (r == kMaxRuns - 1) return false;
            runs[r++] = {values + (e->neuron_begin - block), offset, n};
            offset += n;
            remaining -= n;
        }
    }
    const pelk_layer *previous = k - 1;
    const uint32_t previous_size = pelk_layer_size(previous);
    if (remaining > previous_size) remaining = previous_size;
    runs[r++] = {values + (previous->neuron_begin - block), offset, remaining};
    *run_count = r;
    return true;
}


// Turns the sums of one layer, left in place in `values`, into the neurons'
// values; `values` gets what the neurons hold afterwards. The common
// functions are evaluated here as the activation step evaluates them (the
// exact sigmoids in its order of operations: -2 * s, times the sum, exp,
// plus 1, the division, for the symmetric one times 2 and minus 1); every
// other function goes through the step itself.
void activate_layer(pelk_network *net, const pelk_activation_setting &setting, const pelk_layer *k,
                    pelk_value *values) {
    pelk_neuron *neuron = k->neuron_begin;
    const uint32_t rows = pelk_layer_size(k) - 1;
    const uint32_t f = setting.function;
    const pelk_value one = pelk::one_of(net);
    if constexpr (!pelk::kFixed) {
        if (f == PELK_SIGMOID || f == PELK_SIGMOID_SYMMETRIC) {
            // The exponentials one by one (the same exp as the activation
            // step), the rest in vectors or inline.
            const double scaled = -2.0 * setting.steepness;
            for (uint32_t m = 0; m < rows; ++m) values[m] = std::exp(scaled * values[m]);
            if (f == PELK_SIGMOID)
                pelk::finish_sigmoids(values, rows);
            else
                for (uint32_t m = 0; m < rows; ++m) values[m] = 2.0 / (values[m] + 1.0) - 1.0;
            for (uint32_t m = 0; m < rows; ++m) neuron[m].value = values[m];
            return;
        }
    }
    // The tables: the stepwise sigmoids, and in fixed point every sigmoid.
    const bool table = f == PELK_SIGMOID_STEPWISE || f == PELK_SIGMOID_SYMMETRIC_STEPWISE ||
                       (pelk::kFixed && (f == PELK_SIGMOID || f == PELK_SIGMOID_SYMMETRIC));
    if (table) {
        const pelk_value lower = f >= PELK_SIGMOID_SYMMETRIC ? -one : 0;
        for (uint32_t m = 0; m < rows; ++m) {
            values[m] = pelk::stepwise_value(setting, lower, one, values[m]);
            neuron[m].value = values[m];
        }
        return;
    }
    for (uint32_t m = 0; m < rows; ++m) {
        if (!pelk_activation_step(net, setting, values[m], &neuron[m].value))
            pelk_report_error(pelk_errors_of(net), PELK_E_USE_ACTIVATION);
        values[m] = neuron[m].value;
    }
}

// The pass of a network with position-fixed connections: the plain neuron
// loop where a layer's layout is irregular, the kernels everywhere else.
void run_full(pelk_network *net, const pelk_activation_setting &hidden, const pelk_activation_setting &output,
              pelk_value *values) {
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    const pelk_layer *first = net->layer_begin;
    for (uint32_t i = 0; i < pelk_layer_size(first); ++i) values[i] = first->neuron_begin[i].value;

    const pelk_layer *last = net->layer_end - 1;
    pelk::DenseRun runs[kMaxRuns];
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        (k - 1)->neuron_end[-1].value = one;
        values[(k - 1)->neuron_end - 1 - block] = one;
        const pelk_activation_setting &setting = k == last ? output : hidden;
        pelk_value *sums = values + (k->neuron_begin - block);
        uint32_t stride = 0;
        uint32_t run_count = 0;
        if (uniform_rows(k, &stride) && layer_runs(net, k, stride, values, runs, &run_count)) {
            pelk::dense_sums(k->neuron_begin->weights, stride, pelk_layer_size(k) - 1, runs, run_count,
                             decimal_point, sums);
            activate_layer(net, setting, k, sums);
        } else {
            for (pelk_neuron *neuron = k->neuron_begin; neuron + 1 < k->neuron_end; ++neuron) {
                const pelk_value sum = neuron_sum(net, k, neuron, true, decimal_point);
                if (!pelk_activation_step(net, setting, sum, &neuron->value))
                    pelk_report_error(pelk_errors_of(net), PELK_E_USE_ACTIVATION);
                sums[neuron - k->neuron_begin] = neuron->value;
            }
        }
        // The bias slot of layer k is set before layer k + 1 reads it.
        sums[pelk_layer_size(k) - 1] = k->neuron_end[-1].value;
    }
}

}  // namespace

pelk_value *pelk_run(pelk_network *net, const pelk_value *input) {
    // Functions, steepness and tables stay fixed for the whole pass.
    const pelk_activation_setting hidden = pelk::hidden_activation_setting(net);
    const pelk_activation_setting output = pelk::output_activation_setting(net);
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    // A NaN rate compares false and takes the sparse path.
    const bool full = net->connection_rate >= 1.0f;

    pelk_neuron *inputs = net->layer_begin->neuron_begin;
    for (uint32_t i = 0; i < net->num_input; ++i) {
        warn_if_out_of_range(net, i, input[i]);
        inputs[i].value = input[i];
    }

    const pelk_layer *last = net->layer_end - 1;
    if (full) {
        // Small networks gather their values on the stack; a larger one that
        // cannot get a block takes the plain loop, which needs none.
        pelk_value stack[kStackValues];
        pelk_value *values = net->total_neurons <= kStackValues
                                 ? stack
                                 : pelk::allocate_array<pelk_value>(net->total_neurons);
        if (values != nullptr) {
            run_full(net, hidden, output, values);
            if (values != stack) pelk::release(values);
            const pelk_neuron *result = last->neuron_begin;
            for (uint32_t i = 0; i < net->num_output; ++i) net->outputs[i] = result[i].value;
            return net->outputs;
        }
    }
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        (k - 1)->neuron_end[-1].value = one;
        const pelk_activation_setting &setting = k == last ? output : hidden;
        for (pelk_neuron *neuron = k->neuron_begin; neuron + 1 < k->neuron_end; ++neuron) {
            const pelk_value sum = neuron_sum(net, k, neuron, full, decimal_point);
            if (!pelk_activation_step(net, setting, sum, &neuron->value))
                pelk_report_error(pelk_errors_of(net), PELK_E_USE_ACTIVATION);
        }
    }

    const pelk_neuron *result = last->neuron_begin;
    for (uint32_t i = 0; i < net->num_output; ++i) net->outputs[i] = result[i].value;
    return net->outputs;
}
