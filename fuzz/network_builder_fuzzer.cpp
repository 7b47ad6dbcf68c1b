// Structure-aware: the input is not a file but a list of choices. It builds
// a network (layered, sparse or shortcut) of fuzzed sizes and connection
// rate, sets fuzzed activation functions, steepness values, training
// algorithm, error function and training parameters, then runs, tests,
// prints, trains (floating configuration), saves and loads it. In the
// fixed-point configuration the network also goes through its file with a
// fuzzed decimal point, so that every multiplier from 1 to 2^30 is run.
// Sizes stay small so that one input takes well under a millisecond.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exercise.hpp"
#include "fuzz_support.hpp"
#include "common/random_source.hpp"

namespace {

pelk_network *build(fuzz::Choices &choices) {
    const uint32_t num_layers = choices.in_range(2, 5);
    std::vector<uint32_t> sizes(num_layers);
    for (uint32_t &s : sizes) s = choices.in_range(1, 8);
    const uint8_t kind = choices.byte() % 3;
    const float learning_rate = choices.real32();

    // The creator reseeds; a seed from the input makes the weights and the
    // sparse choice repeatable.
    pelk_set_random_seed(choices.u32());
    pelk_network *net = nullptr;
    if (kind == 2) {
        net = pelk_create_shortcut_array(learning_rate, num_layers, sizes.data());
    } else {
        const float rate = kind == 0 ? 1.0f : choices.real32();
        net = pelk_create_array(rate, learning_rate, num_layers, sizes.data());
    }
    fuzz::require(net != nullptr, "a small network was not created");
    return net;
}

void set_parameters(pelk_network *net, fuzz::Choices &choices) {
    pelk_set_activation_function_hidden(net, static_cast<pelk_activation_function>(choices.in_range(0, 12)));
    pelk_set_activation_function_output(net, static_cast<pelk_activation_function>(choices.in_range(0, 12)));
    pelk_set_activation_steepness_hidden(net, choices.value());
    pelk_set_activation_output_steepness(net, choices.value());
    pelk_set_training_algorithm(net, static_cast<pelk_training_algorithm>(choices.in_range(0, 4)));
    pelk_set_train_error_function(net, static_cast<pelk_train_error_function>(choices.in_range(0, 2)));
    if (choices.flag()) {
        pelk_set_learning_rate(net, choices.real32());
        pelk_set_quickprop_decay(net, choices.real32());
        pelk_set_quickprop_mu(net, choices.real32());
        pelk_set_rprop_increase_factor(net, choices.real32());
        pelk_set_rprop_decrease_factor(net, choices.real32());
        pelk_set_rprop_delta_min(net, choices.real32());
        pelk_set_rprop_delta_max(net, choices.real32());
    }
}

#ifdef PELK_FIXED
// The network's file with another decimal point: the same integers now stand
// for other real numbers, and the tables are rebuilt for that multiplier.
pelk_network *with_decimal_point(pelk_network *net, uint32_t decimal_point) {
    std::string text = fuzz::configuration_text(net, false);
    const size_t line_end = text.find('\n', 13);
    fuzz::require(line_end != std::string::npos, "no decimal point line");
    text.replace(13, line_end - 13, std::to_string(decimal_point));
    pelk_network *loaded = fuzz::network_from_text(text);
    fuzz::require(loaded != nullptr, "a network with another decimal point does not load");
    return loaded;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::silence_standard_output();
    fuzz::Choices choices(data, size);
    pelk_network *net = build(choices);
    pelk_set_error_log(&net->error, fuzz::sink());
    set_parameters(net, choices);
#ifdef PELK_FIXED
    if (choices.flag()) {
        pelk_network *other = with_decimal_point(net, choices.in_range(0, 30));
        pelk_destroy(net);
        net = other;
    }
#endif
    pelk_seed_random(choices.u32());
    fuzz::exercise_network(net, choices);
    pelk_destroy(net);
    return 0;
}
