#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "common/layout.hpp"
#include "common/value.hpp"
#include "execution/activation.hpp"
#include "execution/activation_table.hpp"
#include "execution/dense_kernels.hpp"
#include "execution/exact_sigmoid.hpp"
#include "execution/packed_weights.hpp"
#include "execution/stepwise.hpp"
#include "execution/sum_order.hpp"
#include "common/message_stream.hpp"
#include "common/simd.hpp"

namespace {

using pelk::execution::ActivationSetting;
using pelk::execution::add_terms;

// Terms whose source neurons are the first ones of a layer, in order.
PELK_ALWAYS_INLINE pelk_value add_layer_terms(pelk_value sum, const pelk_value *weights, const pelk_neuron *first, uint32_t c,
                           uint32_t decimal_point) {
    return add_terms(sum, weights, [first](uint32_t j) { return first[j].value; }, c, decimal_point);
}

// How a network's connections are laid out, decided once per pass: the
// neuron sums of each shape are separate loops, so the loop of a small
// network does not test the shape for every neuron.
enum class Shape { sparse, layered, shortcut };

// The layer before k, as its neurons' sums read it: looked up once per
// layer, not once per neuron.
struct PreviousLayer {
    const pelk_neuron *first;
    uint32_t size;
};

PreviousLayer previous_layer(const pelk_layer *k) { return {(k - 1)->neuron_begin, pelk::layer_size(k - 1)}; }

// The weighted sum of one neuron of layer k. The layered and shortcut paths
// rely on the weight order of fully connected and shortcut networks and never
// follow a source reference; the sparse path pairs every weight with its
// source. A run is never longer than its layer, so a neuron whose count does
// not fit the layout cannot read outside the neuron block.
template <Shape kShape>
PELK_ALWAYS_INLINE pelk_value neuron_sum(const pelk_network *net, const pelk_layer *k, const PreviousLayer &previous,
                                         const pelk_neuron *neuron, uint32_t decimal_point) {
    pelk_value sum = 0;
    const pelk_value *weights = neuron->weights;
    uint32_t remaining = neuron->connection_count;
    if constexpr (kShape == Shape::sparse) {
        (void)net;
        (void)k;
        (void)previous;
        const pelk_neuron *const *sources = neuron->sources;
        return add_terms(sum, weights, [sources](uint32_t j) { return sources[j]->value; }, remaining,
                         decimal_point);
    }
    if constexpr (kShape == Shape::shortcut) {
        for (const pelk_layer *e = net->layer_begin; e + 1 < k; ++e) {
            uint32_t n = pelk::layer_size(e) - 1;
            if (n > remaining) n = remaining;
            sum = add_layer_terms(sum, weights, e->neuron_begin, n, decimal_point);
            weights += n;
            remaining -= n;
        }
    }
    if (remaining > previous.size) remaining = previous.size;
    return add_layer_terms(sum, weights, previous.first, remaining, decimal_point);
}

Shape shape_of(const pelk_network *net, bool full) {
    if (!full) return Shape::sparse;
    return net->shortcut_connections != 0 ? Shape::shortcut : Shape::layered;
}

// Whether any of `count` values lies beyond +-m (0 <= m <= INT32_MAX):
// v + m, wrapping, exceeds 2m as an unsigned number exactly then. The
// largest of those sums is kept sixteen at a time, without a branch, so
// that the common case (all within range) costs two vector instructions per
// sixteen inputs; compiled for every instruction set.
PELK_ALWAYS_INLINE bool any_beyond(const int32_t *input, uint32_t count, uint32_t m) {
    const pelk::u32x16 shift = pelk::u32x16{} + m;
    pelk::u32x16 most = {};
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const pelk::u32x16 t = PELK_LOAD(pelk::u32x16, input + i) + shift;
        most = most > t ? most : t;
    }
    uint32_t largest = 0;
    for (uint32_t l = 0; l < 16; ++l) largest = largest > most[l] ? largest : most[l];
    for (; i < count; ++i) {
        const uint32_t t = static_cast<uint32_t>(input[i]) + m;
        largest = largest > t ? largest : t;
    }
    return largest > 2 * m;
}

// Fixed point only: whether any input lies beyond +-1.0 (the condition of
// warn_if_out_of_range). No int32 lies beyond a multiplier above INT32_MAX.
// (A template, so that the floating configuration never compiles the
// fixed-point check.)
template <typename Value>
bool any_out_of_range(const pelk_network *net, const Value *input, uint32_t count) {
    if constexpr (pelk::kFixed) {
        const uint32_t multiplier = pelk::multiplier_of(net);
        if (multiplier > static_cast<uint32_t>(INT32_MAX)) return false;
        return pelk::Dispatch<any_beyond>::run(input, count, multiplier);
    } else {
        (void)net;
        (void)input;
        (void)count;
        return false;
    }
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

// The runs of one neuron of layer k, as neuron_sum walks them: one per
// earlier layer (shortcut networks) without its bias, then the previous
// layer, each cut to the connections that remain. False if there are more
// runs than the fast path holds.
bool layer_runs(const pelk_network *net, const pelk_layer *k, uint32_t count, const pelk_value *values,
                pelk::execution::DenseRun *runs, uint32_t *run_count) {
    uint32_t remaining = count;
    uint32_t offset = 0;
    uint32_t r = 0;
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    if (net->shortcut_connections != 0) {
        for (const pelk_layer *e = net->layer_begin; e + 1 < k; ++e) {
            uint32_t n = pelk::layer_size(e) - 1;
            if (n > remaining) n = remaining;
            if (r == kMaxRuns - 1) return false;
            runs[r++] = {values + (e->neuron_begin - block), offset, n};
            offset += n;
            remaining -= n;
        }
    }
    const pelk_layer *previous = k - 1;
    const uint32_t previous_size = pelk::layer_size(previous);
    if (remaining > previous_size) remaining = previous_size;
    runs[r++] = {values + (previous->neuron_begin - block), offset, remaining};
    *run_count = r;
    return true;
}


// Turns the sums of one layer, left in place in `values`, into the neurons'
// values; `values` gets what the neurons hold afterwards. A function this
// configuration cannot evaluate leaves every neuron as it was, with a report
// for each.
void activate_layer(pelk_network *net, const ActivationSetting &setting, const pelk_layer *k, pelk_value *values) {
    pelk_neuron *neuron = k->neuron_begin;
    const uint32_t rows = pelk::layer_size(k) - 1;
    if (pelk::execution::activate_values(net, setting, values, rows)) {
        // Unrolled: one store per neuron record, which the loop's own
        // instructions would otherwise hold to about one per cycle.
#pragma GCC unroll 8
        for (uint32_t m = 0; m < rows; ++m) neuron[m].value = values[m];
        return;
    }
    for (uint32_t m = 0; m < rows; ++m) {
        pelk::report_error(pelk::errors_of(net), PELK_E_USE_ACTIVATION);
        values[m] = neuron[m].value;
    }
}

// What the plain loop reads of a layer's function, straight from the
// network: the pass writes neuron values only, never these fields, so there
// is nothing to copy out first.
struct LayerFunction {
    uint32_t function;
    pelk_value steepness;
    const pelk_value *results;
    const pelk_value *values;
    bool output;
};

LayerFunction hidden_function(const pelk_network *net) {
    return {net->activation_function_hidden, net->activation_steepness_hidden, net->stepwise_results_hidden,
            net->stepwise_values_hidden, false};
}

LayerFunction output_function(const pelk_network *net) {
    return {net->activation_function_output, net->activation_steepness_output, net->stepwise_results_output,
            net->stepwise_values_output, true};
}

// Every neuron of layer k through function F, when this configuration's
// pass evaluates F here: the exact sigmoid and the linear function (floating
// point), the stepwise tables and the rectifiers, each with activation_step's
// helpers. False for every other function. F is a constant, so that each
// loop holds nothing but its neurons' sums and their function.
template <uint32_t F, typename SumOf>
PELK_ALWAYS_INLINE bool activate_known(const pelk_network *net, const LayerFunction &function, pelk_neuron *begin,
                                       pelk_neuron *end, SumOf sum_of) {
    using namespace pelk::execution;
    if constexpr (!pelk::kFixed && F == PELK_SIGMOID) {
        const double steepness = function.steepness;
        for (pelk_neuron *neuron = begin; neuron != end; ++neuron)
            neuron->value = sigmoid_of_exponential(sigmoid_exponential(steepness, sum_of(neuron)));
        return true;
    } else if constexpr (evaluated_by_table(F, pelk::kFixed)) {
        const pelk_value one = pelk::one_of(net);
        const pelk_value lower =
            activation_facts(F).range == Range::minus_one_to_one ? static_cast<pelk_value>(-one) : pelk_value{0};
        for (pelk_neuron *neuron = begin; neuron != end; ++neuron)
            neuron->value = stepwise_value(function.values, function.results, lower, one, sum_of(neuron));
        return true;
    } else if constexpr (F == PELK_RELU || F == PELK_LEAKY_RELU) {
        const uint32_t decimal_point = pelk::decimal_point_of(net);
        for (pelk_neuron *neuron = begin; neuron != end; ++neuron)
            neuron->value = rectified(F == PELK_LEAKY_RELU, function.steepness, sum_of(neuron), decimal_point);
        return true;
    } else if constexpr (!pelk::kFixed && F == PELK_LINEAR) {
        const double steepness = function.steepness;
        for (pelk_neuron *neuron = begin; neuron != end; ++neuron) neuron->value = steepness * sum_of(neuron);
        return true;
    } else {
        (void)net, (void)function, (void)begin, (void)end, (void)sum_of;
        return false;
    }
}

// Every neuron of layer k through its function, with the sums sum_of gives.
// One switch picks the function's own loop (a jump through a table, where
// tests of the function's facts one by one cost more than a small layer's
// sums). Every other function goes through the activation step with the
// layer's setting, copied out once for the layer. A function that cannot be
// evaluated is reported for each neuron and leaves its value.
template <typename SumOf>
PELK_ALWAYS_INLINE void activate_plain_layer(pelk_network *net, const LayerFunction &function, const pelk_layer *k,
                                             SumOf sum_of) {
    using namespace pelk::execution;
    pelk_neuron *const begin = k->neuron_begin;
    pelk_neuron *const end = k->neuron_end - 1;
    static_assert(kActivationCount == 14, "a case for every activation function");
    switch (function.function) {
#define PELK_KNOWN_CASE(F) \
    case F:                \
        if (activate_known<F>(net, function, begin, end, sum_of)) return; \
        break;
        PELK_KNOWN_CASE(0) PELK_KNOWN_CASE(1) PELK_KNOWN_CASE(2) PELK_KNOWN_CASE(3) PELK_KNOWN_CASE(4)
        PELK_KNOWN_CASE(5) PELK_KNOWN_CASE(6) PELK_KNOWN_CASE(7) PELK_KNOWN_CASE(8) PELK_KNOWN_CASE(9)
        PELK_KNOWN_CASE(10) PELK_KNOWN_CASE(11) PELK_KNOWN_CASE(12) PELK_KNOWN_CASE(13)
#undef PELK_KNOWN_CASE
        default: break;
    }
    const ActivationSetting setting = function.output ? output_activation_setting(net) : hidden_activation_setting(net);
    for (pelk_neuron *neuron = begin; neuron != end; ++neuron)
        if (!activation_step(net, setting, sum_of(neuron), &neuron->value))
            pelk::report_error(pelk::errors_of(net), PELK_E_USE_ACTIVATION);
    finish_layer(setting, begin, static_cast<uint32_t>(end - begin));
}

// The input layer's values, as set_inputs has left them in its neurons:
// copied from the caller's consecutive array rather than picked out of the
// neurons one by one. Only if that array lies apart from the input neurons
// (else set_inputs may have written into it) and fills the input layer.
void gather_inputs(const pelk_network *net, const pelk_value *input, pelk_value *values) {
    const pelk_layer *first = net->layer_begin;
    const uint32_t size = pelk::layer_size(first);
    const uint32_t count = net->num_input;
    const auto begin = reinterpret_cast<uintptr_t>(first->neuron_begin);
    const auto end = reinterpret_cast<uintptr_t>(first->neuron_end);
    const auto from = reinterpret_cast<uintptr_t>(input);
    const auto to = reinterpret_cast<uintptr_t>(input + count);
    if (count + 1 == size && (to <= begin || from >= end)) {
        std::memcpy(values, input, sizeof(pelk_value) * count);
        values[count] = first->neuron_begin[count].value;
        return;
    }
    for (uint32_t i = 0; i < size; ++i) values[i] = first->neuron_begin[i].value;
}

// A layer's sums through the kernels: from its packed copy where the pass
// has one, else from its rows.
void layer_sums(const pelk_value *panels, const pelk_value *weights, uint32_t stride, uint32_t rows,
                const pelk::execution::DenseRun *runs, uint32_t run_count, uint32_t decimal_point, pelk_value *sums) {
    if (panels != nullptr)
        pelk::execution::packed_dense_sums(panels, stride, rows, runs, run_count, decimal_point, sums);
    else
        pelk::execution::dense_sums(weights, stride, rows, runs, run_count, decimal_point, sums);
}

// The pass of a network with position-fixed connections: the plain neuron
// loop where a layer's layout is irregular, the kernels everywhere else.
void run_full(pelk_network *net, const ActivationSetting &hidden, const ActivationSetting &output,
              const pelk_value *input, const pelk::execution::PackedWeights *packing, pelk_value *values) {
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    gather_inputs(net, input, values);

    const pelk_layer *last = net->layer_end - 1;
    const bool shortcut = net->shortcut_connections != 0;
    const pelk_value *panels = packing != nullptr ? packing->panels : nullptr;
    const uint32_t *strides = pelk::execution::row_strides(net);
    pelk::execution::DenseRun runs[kMaxRuns];
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        (k - 1)->neuron_end[-1].value = one;
        values[(k - 1)->neuron_end - 1 - block] = one;
        const ActivationSetting &setting = k == last ? output : hidden;
        pelk_value *sums = values + (k->neuron_begin - block);
        uint32_t stride = 0;
        uint32_t run_count = 0;
        // A layer in rows (its layout found once per network) takes the
        // kernels, and its panels where the pass has them, layer after layer.
        bool in_rows = false;
        if (strides != nullptr) {
            stride = strides[k - net->layer_begin];
            in_rows = stride != 0;
        } else {
            in_rows = pelk::execution::layer_in_rows(k, &stride);
        }
        const pelk_value *layer_panels = in_rows ? panels : nullptr;
        if (in_rows && panels != nullptr)
            panels += pelk::execution::packed_size<pelk_value>(pelk::layer_size(k) - 1, stride);
        if (in_rows && layer_runs(net, k, stride, values, runs, &run_count)) {
            layer_sums(layer_panels, k->neuron_begin->weights, stride, pelk::layer_size(k) - 1, runs, run_count,
                       decimal_point, sums);
            activate_layer(net, setting, k, sums);
        } else {
            const LayerFunction function = k == last ? output_function(net) : hidden_function(net);
            const PreviousLayer previous = previous_layer(k);
            if (shortcut)
                activate_plain_layer(net, function, k, [&](const pelk_neuron *n) {
                    return neuron_sum<Shape::shortcut>(net, k, previous, n, decimal_point);
                });
            else
                activate_plain_layer(net, function, k, [&](const pelk_neuron *n) {
                    return neuron_sum<Shape::layered>(net, k, previous, n, decimal_point);
                });
            for (const pelk_neuron *neuron = k->neuron_begin; neuron + 1 < k->neuron_end; ++neuron)
                sums[neuron - k->neuron_begin] = neuron->value;
        }
        // The bias slot of layer k is set before layer k + 1 reads it.
        sums[pelk::layer_size(k) - 1] = k->neuron_end[-1].value;
    }
}

// The plain neuron loop, which needs no memory of its own. The sigmoid is
// tested before the switch over the functions: it is the commonest, and a
// compare and a branch cost a small network less than the switch's jump
// through a table.
template <Shape kShape>
PELK_ALWAYS_INLINE void run_plain(pelk_network *net) {
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    const pelk_layer *last = net->layer_end - 1;
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        (k - 1)->neuron_end[-1].value = one;
        const LayerFunction function = k == last ? output_function(net) : hidden_function(net);
        const PreviousLayer previous = previous_layer(k);
        const auto sum_of = [&](const pelk_neuron *n) __attribute__((always_inline)) {
            return neuron_sum<kShape>(net, k, previous, n, decimal_point);
        };
        if (function.function != PELK_SIGMOID ||
            !activate_known<PELK_SIGMOID>(net, function, k->neuron_begin, k->neuron_end - 1, sum_of))
            activate_plain_layer(net, function, k, sum_of);
    }
}

// Aligned to a 64-byte line: the fixed-point sparse pass measured 11 %
// slower with the same code starting half a line further on (2380 against
// 2140 ns).
__attribute__((noinline, aligned(64))) void run_plain(pelk_network *net, Shape shape) {
    switch (shape) {
        case Shape::sparse: return run_plain<Shape::sparse>(net);
        case Shape::layered: return run_plain<Shape::layered>(net);
        case Shape::shortcut: return run_plain<Shape::shortcut>(net);
    }
}

// The pass of a network with position-fixed connections through the
// kernels. Small networks gather their values on the stack; false for a
// larger one that cannot get a block (it then takes the plain loop).
bool run_gathered(pelk_network *net, const ActivationSetting &hidden, const ActivationSetting &output,
                  const pelk_value *input) {
    pelk_value stack[kStackValues];
    pelk_value *values =
        net->total_neurons <= kStackValues ? stack : pelk::allocate_array<pelk_value>(net->total_neurons);
    if (values == nullptr) return false;
    run_full(net, hidden, output, input, pelk::execution::current_packing(net), values);
    if (values != stack) pelk::release(values);
    return true;
}

// How set_inputs copies the inputs: a loop unrolled eight times, or, for the
// few inputs of a small network, one by one (the unrolled loop's entry costs
// more than they do).
constexpr bool kFewInputs = true;

template <bool kFew = false>
void set_inputs(pelk_network *net, const pelk_value *input) {
    pelk_neuron *inputs = net->layer_begin->neuron_begin;
    const uint32_t count = net->num_input;
    // Fixed point: a few inputs are checked one by one as they are set.
    if (pelk::kFixed && (count < 8 || any_out_of_range(net, input, count))) {
        for (uint32_t i = 0; i < count; ++i) {
            warn_if_out_of_range(net, i, input[i]);
            inputs[i].value = input[i];
        }
        return;
    }
    if constexpr (kFew) {
        for (uint32_t i = 0; i < count; ++i) inputs[i].value = input[i];
    } else {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < count; ++i) inputs[i].value = input[i];
    }
}

pelk_value *copy_outputs(pelk_network *net) {
    const pelk_neuron *result = (net->layer_end - 1)->neuron_begin;
    for (uint32_t i = 0; i < net->num_output; ++i) net->outputs[i] = result[i].value;
    return net->outputs;
}

// A larger fully connected network through the kernels; false if it could
// not get the memory for its values. Kept out of line (as is run_plain), so
// that a small network's call does not pay for the kernels' setup.
__attribute__((noinline)) bool run_large(pelk_network *net, const pelk_value *input) {
    // Functions, steepness and tables stay fixed for the whole pass.
    const ActivationSetting hidden = pelk::execution::hidden_activation_setting(net);
    const ActivationSetting output = pelk::execution::output_activation_setting(net);
    return run_gathered(net, hidden, output, input);
}

// Tiny networks: every layer of at most kTinyValues values, its bias
// included. Each layer is one body for its own size and row count, so that
// its sums are written out term by term and the values of the layer before
// stay in registers, with no loop over neurons or terms; the same sums and
// functions as the plain loop's, in the same order.
constexpr uint32_t kTinyValues = 4;
using TinyValues = pelk_value[kTinyValues];

// The functions a tiny layer evaluates through the stepwise tables, and
// those of them whose lower limit is -1, as bits (there are fewer than 32).
template <typename Has>
constexpr uint32_t function_bits(Has has) {
    uint32_t bits = 0;
    for (uint32_t f = 0; f < pelk::execution::kActivationCount; ++f)
        if (has(f)) bits |= uint32_t{1} << f;
    return bits;
}
constexpr uint32_t kTableFunctions =
    function_bits([](uint32_t f) { return pelk::execution::evaluated_by_table(f, pelk::kFixed); });
constexpr uint32_t kSymmetricFunctions = function_bits(
    [](uint32_t f) { return pelk::execution::activation_facts(f).range == pelk::execution::Range::minus_one_to_one; });
static_assert(pelk::execution::kActivationCount <= 32, "one bit per function");

PELK_ALWAYS_INLINE bool has_bit(uint32_t bits, uint32_t function) {
    return function < 32 && ((bits >> function) & 1) != 0;
}

// Layer k, of kRows neurons after a layer of kSize values held in x,
// through the stepwise tables (kTable) or the exact sigmoid; x gets the
// layer's own values, its bias last. False, with nothing written, where a
// neuron has fewer connections than kSize.
template <uint32_t kSize, uint32_t kRows, bool kTable>
PELK_ALWAYS_INLINE bool tiny_layer(const pelk_network *net, const LayerFunction &function, pelk_neuron *neurons,
                                   TinyValues &x) {
    using namespace pelk::execution;
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kRows; ++n)
        if (neurons[n].connection_count < kSize) return false;
    const auto sum_of = [&](uint32_t n) __attribute__((always_inline)) {
        return add_terms(pelk_value{0}, neurons[n].weights, [&x](uint32_t j) { return x[j]; }, kSize, decimal_point);
    };
    TinyValues y = {};
    if constexpr (kTable) {
        const pelk_value lower =
            has_bit(kSymmetricFunctions, function.function) ? static_cast<pelk_value>(-one) : pelk_value{0};
#pragma GCC unroll 4
        for (uint32_t n = 0; n < kRows; ++n)
            neurons[n].value = y[n] = stepwise_value(function.values, function.results, lower, one, sum_of(n));
    } else if constexpr (!pelk::kFixed) {
#pragma GCC unroll 4
        for (uint32_t n = 0; n < kRows; ++n)
            neurons[n].value = y[n] = sigmoid_of_exponential(sigmoid_exponential(function.steepness, sum_of(n)));
    }
#pragma GCC unroll 4
    for (uint32_t j = 0; j < kTinyValues; ++j) x[j] = j < kRows ? y[j] : j == kRows ? one : pelk_value{0};
    return true;
}

// The input layer of a tiny network: its neurons get the inputs as
// set_inputs sets them (floating point: no range to check), and x the same
// values, the bias last.
PELK_ALWAYS_INLINE void tiny_inputs(pelk_network *net, const pelk_value *input, uint32_t count, TinyValues &x) {
    pelk_neuron *const neurons = net->layer_begin->neuron_begin;
    const pelk_value one = pelk::one_of(net);
#pragma GCC unroll 4
    for (uint32_t j = 0; j < kTinyValues; ++j) {
        x[j] = j == count ? one : pelk_value{0};
        if (j < count) neurons[j].value = x[j] = input[j];
    }
}

// The pass of a tiny fully connected network without shortcuts once its
// inputs are set, every layer through the stepwise tables (kTable) or the
// exact sigmoid; false where a layer is too large or a neuron has fewer
// connections than its layer's body takes (the plain loop then does the
// whole pass again, from the input neurons). x holds the input layer's
// values and gets the output layer's.
template <bool kTable>
PELK_ALWAYS_INLINE bool run_tiny_layered(pelk_network *net, TinyValues &x) {
    const pelk_value one = pelk::one_of(net);
    const pelk_layer *last = net->layer_end - 1;
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        const uint32_t size = pelk::layer_size(k - 1);
        (k - 1)->neuron_end[-1].value = one;
        const LayerFunction function = k == last ? output_function(net) : hidden_function(net);
        bool done = false;
        switch ((size - 1) * kTinyValues + pelk::layer_size(k) - 2) {
#define PELK_TINY_CASE(S, R) \
    case (S - 1) * kTinyValues + R - 1: done = tiny_layer<S, R, kTable>(net, function, k->neuron_begin, x); break;
            PELK_TINY_CASE(2, 1) PELK_TINY_CASE(2, 2) PELK_TINY_CASE(2, 3)
            PELK_TINY_CASE(3, 1) PELK_TINY_CASE(3, 2) PELK_TINY_CASE(3, 3)
            PELK_TINY_CASE(4, 1) PELK_TINY_CASE(4, 2) PELK_TINY_CASE(4, 3)
#undef PELK_TINY_CASE
            default: break;
        }
        if (!done) return false;
    }
    return true;
}

// Which tiny pass a small fully connected network without shortcuts takes:
// floating point only (in fixed point the plain loop measured faster), an
// input layer of fewer than kTinyValues inputs and its bias, and the same
// kind of function in both places, the stepwise tables or the exact
// sigmoid. Each kind is a function of its own, so that neither's code
// shapes the other's: one pass that chose per layer measured 3 to 5 %
// slower in both, and its exact sigmoids moved by 10 % with code added to
// the tables' side alone. The other layers are checked as the pass reaches
// them.
enum class Tiny { no, exact, table };
PELK_ALWAYS_INLINE Tiny tiny_kind(const pelk_network *net) {
    if (pelk::kFixed || net->num_input >= kTinyValues || net->num_input + 1 != pelk::layer_size(net->layer_begin))
        return Tiny::no;
    const uint32_t hidden = net->activation_function_hidden, output = net->activation_function_output;
    if (has_bit(kTableFunctions, hidden) && has_bit(kTableFunctions, output)) return Tiny::table;
    if (hidden == PELK_SIGMOID && output == PELK_SIGMOID) return Tiny::exact;
    return Tiny::no;
}

// The whole call for a tiny network (floating point): inputs, the tiny pass
// and outputs, or the plain loop where the tiny pass declines.
template <bool kTable>
__attribute__((noinline)) pelk_value *run_tiny(pelk_network *net, const pelk_value *input) {
    TinyValues x;
    tiny_inputs(net, input, net->num_input, x);
    if (__builtin_expect(!run_tiny_layered<kTable>(net, x), 0)) {
        run_plain(net, Shape::layered);
        return copy_outputs(net);
    }
    // The output neurons hold x's values now.
    const uint32_t outputs = net->num_output;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < kTinyValues - 1; ++i)
        if (i < outputs) net->outputs[i] = x[i];
    return net->outputs;
}

// The whole call for a small fully connected network without shortcuts, the
// commonest small one: inputs, plain loop and outputs in one function.
__attribute__((noinline)) pelk_value *run_small_layered(pelk_network *net, const pelk_value *input) {
    set_inputs<kFewInputs>(net, input);
    run_plain<Shape::layered>(net);
    return copy_outputs(net);
}

}  // namespace

pelk_value *pelk_run(pelk_network *net, const pelk_value *input) {
    // A NaN rate compares false and takes the sparse path.
    const bool full = net->connection_rate >= 1.0f;
    // Small networks take the plain loop straight away: gathering their
    // values and setting up the kernels would cost more than their sums.
    const bool small = net->total_connections <= pelk::execution::kSmallNetworkConnections;
    if (full && small && net->shortcut_connections == 0) {
        switch (tiny_kind(net)) {
            case Tiny::table: return run_tiny<true>(net, input);
            case Tiny::exact: return run_tiny<false>(net, input);
            case Tiny::no: break;
        }
        return run_small_layered(net, input);
    }
    set_inputs(net, input);
    if (!(full && !small && run_large(net, input))) run_plain(net, shape_of(net, full));
    return copy_outputs(net);
}
