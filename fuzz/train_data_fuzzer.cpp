// The training data file reader, in the configuration it is built for. The
// input is the file. A set that loads is shuffled, duplicated, merged with
// itself, saved and read again: copies must equal their source bit for bit,
// a shuffle must keep every pair together, and values read back must equal
// the values written wherever the file's format keeps them. The set then
// trains (floating configuration) or tests (fixed point) a small network.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"

namespace {

using fuzz::require;

void check_layout(const pelk_train_data *d) {
    if (d->num_data == 0) return;
    for (uint32_t i = 0; i < d->num_data; ++i) {
        require(d->inputs[i] == d->inputs[0] + static_cast<size_t>(i) * d->num_input, "input block layout");
        require(d->outputs[i] == d->outputs[0] + static_cast<size_t>(i) * d->num_output, "output block layout");
    }
}

bool same_pair(const pelk_train_data *a, uint32_t i, const pelk_train_data *b, uint32_t j) {
    return std::memcmp(a->inputs[i], b->inputs[j], a->num_input * sizeof(pelk_value)) == 0 &&
           std::memcmp(a->outputs[i], b->outputs[j], a->num_output * sizeof(pelk_value)) == 0;
}

std::string pair_bytes(const pelk_train_data *d, uint32_t i) {
    std::string bytes(reinterpret_cast<const char *>(d->inputs[i]), d->num_input * sizeof(pelk_value));
    bytes.append(reinterpret_cast<const char *>(d->outputs[i]), d->num_output * sizeof(pelk_value));
    return bytes;
}

std::vector<std::string> sorted_pairs(const pelk_train_data *d) {
    std::vector<std::string> pairs;
    for (uint32_t i = 0; i < d->num_data; ++i) pairs.push_back(pair_bytes(d, i));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::string data_text(const pelk_train_data *d, bool as_fixed, uint32_t decimal_point) {
    fuzz::MemoryOutput out;
    pelk_train_data *writable = const_cast<pelk_train_data *>(d);  // the writers take a record they may report on
    const int32_t written = as_fixed ? pelk_save_train_to_fixed_stream(writable, out.stream(), decimal_point)
                                     : pelk_save_train_to_stream(writable, out.stream());
    require(written == 0, "writing into memory failed");
    return out.text();
}

pelk_train_data *data_from_text(const std::string &text) {
    FILE *in = fuzz::input_stream(text);
    pelk_train_data *d = pelk_read_train_from_stream(in, "fuzz.data");
    std::fclose(in);
    return d;
}

// Every value of a set, pair by pair, inputs before outputs.
template <typename F>
void each_value(const pelk_train_data *a, const pelk_train_data *b, F f) {
    for (uint32_t i = 0; i < a->num_data; ++i) {
        for (uint32_t k = 0; k < a->num_input; ++k) f(a->inputs[i][k], b->inputs[i][k]);
        for (uint32_t k = 0; k < a->num_output; ++k) f(a->outputs[i][k], b->outputs[i][k]);
    }
}

void check_same_shape(const pelk_train_data *a, const pelk_train_data *b, const char *what) {
    require(a->num_data == b->num_data && a->num_input == b->num_input && a->num_output == b->num_output, what,
            "counts");
}

// What the written file keeps of a value x that was read back as y.
void check_written_value(pelk_value x, pelk_value y) {
    if constexpr (fuzz::kFixed) {
        require(x == y, "an integer did not come back", std::to_string(x) + " " + std::to_string(y));
    } else {
        const double a = x, b = y;
        if (std::isnan(a)) {
            require(std::isnan(b), "NaN did not come back");
        } else if (std::isinf(a)) {
            require(b == a, "an infinity did not come back");
        } else if (a == std::floor(a) && std::fabs(a) < 2147483648.0) {
            require(b == a || (a == 0 && b == 0), "an integer did not come back", std::to_string(a));
        } else {
            // Six decimals, correctly rounded, then read as the nearest double.
            const double tolerance = 0.5e-6 + std::fabs(a) * 0x1p-50;
            require(std::fabs(b - a) <= tolerance, "a real did not come back to six decimals",
                    std::to_string(a) + " " + std::to_string(b));
        }
    }
}

void check_fixed_value(pelk_value x, pelk_value y, double multiplier) {
    if constexpr (fuzz::kFixed) {
        require(x == y, "the fixed-point save changed an integer");
    } else {
        // x * m truncated toward zero, where that fits an int.
        const double scaled = static_cast<double>(x) * multiplier;
        if (std::isfinite(scaled) && std::fabs(scaled) < 2147483647.0)
            require(std::fabs(static_cast<double>(y) - scaled) < 1.0 && std::trunc(scaled) == y,
                    "a scaled value was not truncated", std::to_string(x) + " " + std::to_string(y));
    }
}

// A network shaped like the set, trained (floating) or tested on it.
void use_with_network(pelk_train_data *d, fuzz::Choices &choices) {
    if (d->num_input == 0 || d->num_output == 0 || d->num_input > 32 || d->num_output > 32 || d->num_data > 64)
        return;
    pelk_set_random_seed(7);
    pelk_network *net = pelk_create(choices.flag() ? 1.0f : 0.5f, 0.7f, 3, d->num_input, 3u, d->num_output);
    require(net != nullptr, "no network for the set");
    pelk_set_error_log(&net->error, fuzz::sink());
    pelk_init_weights(net, d);
#ifdef PELK_FIXED
    for (uint32_t i = 0; i < d->num_data; ++i) pelk_test(net, d->inputs[i], d->outputs[i]);
#else
    for (uint32_t algorithm = 0; algorithm < 4; ++algorithm) {
        pelk_set_training_algorithm(net, static_cast<pelk_training_algorithm>(algorithm));
        (void)pelk_train_epoch(net, d);
    }
    (void)pelk_test_data(net, d);
#endif
    fuzz::check_network(net);
    pelk_destroy(net);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::silence_standard_output();
    pelk_set_random_seed(1);

    FILE *in = fuzz::input_stream(data, size);
    pelk_train_data *set = pelk_read_train_from_stream(in, "fuzz.data");
    std::fclose(in);
    if (set == nullptr) return 0;
    pelk_set_error_log(&set->error, fuzz::sink());
    check_layout(set);

    pelk_train_data *copy = pelk_duplicate_train_data(set);
    require(copy != nullptr, "duplicate failed");
    check_same_shape(set, copy, "duplicate");
    check_layout(copy);
    for (uint32_t i = 0; i < set->num_data; ++i) require(same_pair(set, i, copy, i), "duplicate differs");

    pelk_train_data *merged = pelk_merge_train_data(set, set);
    require(merged != nullptr, "merge failed");
    require(merged->num_data == 2 * set->num_data, "merged pair count");
    check_layout(merged);
    for (uint32_t i = 0; i < set->num_data; ++i)
        require(same_pair(set, i, merged, i) && same_pair(set, i, merged, set->num_data + i), "merge differs");

    pelk_shuffle_train_data(copy);
    check_layout(copy);
    require(sorted_pairs(copy) == sorted_pairs(set), "the shuffle lost or split a pair");
    pelk_destroy_train(merged);
    pelk_destroy_train(copy);

    // Written and read back: the values, then a second round that must not
    // change anything more.
    const std::string text = data_text(set, false, 0);
    pelk_train_data *read = data_from_text(text);
    require(read != nullptr, "a saved set does not read", text.substr(0, 200));
    check_same_shape(set, read, "read back");
    each_value(set, read, check_written_value);
    pelk_train_data *again = data_from_text(data_text(read, false, 0));
    require(again != nullptr, "a saved set does not read the second time");
    each_value(read, again, [](pelk_value x, pelk_value y) {
        require(fuzz::same_value(x, y), "a value read back changes when saved again");
    });
    pelk_destroy_train(again);
    pelk_destroy_train(read);

    // The fixed-point form, with a decimal point taken from the input
    // (beyond the largest one included).
    const uint32_t decimal_point = size > 0 ? data[size - 1] % 40 : 8;
    const uint32_t effective = decimal_point > PELK_STATIC_MAX_DECIMAL_POINT ? PELK_STATIC_MAX_DECIMAL_POINT : decimal_point;
    pelk_train_data *scaled = data_from_text(data_text(set, true, decimal_point));
    require(scaled != nullptr, "a set saved in fixed-point form does not read");
    check_same_shape(set, scaled, "fixed-point form");
    const double multiplier = static_cast<double>(uint32_t{1} << effective);
    each_value(set, scaled, [multiplier](pelk_value x, pelk_value y) { check_fixed_value(x, y, multiplier); });
    pelk_destroy_train(scaled);

    fuzz::Choices choices(data, size);
    use_with_network(set, choices);
    pelk_destroy_train(set);
    return 0;
}
