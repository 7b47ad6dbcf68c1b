// Everything a caller may do with a network it holds, run on fuzzed data:
// used by the configuration reader and the network builder targets.
#pragma once

#include <cstdint>
#include <vector>

#include "files/train_data_record.hpp"
#include "fuzz_support.hpp"
#include "pelk.h"

namespace fuzz {

inline pelk_train_data *tiny_data_set(const pelk_network *net, Choices &choices) {
    const uint32_t pairs = choices.in_range(0, 3);
    pelk_train_data *data = pelk::files::new_train_data(pairs, net->num_input, net->num_output);
    require(data != nullptr, "no tiny data set");
    pelk_set_error_log(&data->error, sink());
    for (uint32_t i = 0; i < pairs; ++i) {
        for (uint32_t k = 0; k < net->num_input; ++k) data->inputs[i][k] = choices.value();
        for (uint32_t k = 0; k < net->num_output; ++k) data->outputs[i][k] = choices.value();
    }
    return data;
}

inline int32_t stop_after_two(uint32_t epochs, float) { return epochs >= 2 ? -1 : 0; }

// Runs and tests the network, prints it, trains it (floating configuration)
// and saves and loads it; checks the invariants after every step that may
// change the network.
inline void exercise_network(pelk_network *net, Choices &choices) {
    pelk_set_error_log(&net->error, sink());
    check_network(net);

    std::vector<pelk_value> input(net->num_input);
    for (pelk_value &x : input) x = choices.value();
    const pelk_value *out = pelk_run(net, input.data());
    require(out == net->outputs, "pelk_run returns another array");
    std::vector<pelk_value> desired(net->num_output);
    for (pelk_value &x : desired) x = choices.value();
    pelk_test(net, input.data(), desired.data());
    (void)pelk_get_MSE(net);

    pelk_print_parameters(net);
    pelk_print_connections(net);

    pelk_train_data *data = tiny_data_set(net, choices);
    if (choices.flag()) pelk_init_weights(net, data);
    if (choices.flag()) pelk_randomize_weights(net, choices.value(), choices.value());
#ifndef PELK_FIXED
    // One epoch of every algorithm, in a fuzzed order, and a short run of the
    // driver with a progress function.
    for (int round = 0; round < 4; ++round) {
        pelk_set_training_algorithm(net, static_cast<pelk_training_algorithm>(choices.in_range(0, 4)));
        (void)pelk_train_epoch(net, data);
        check_network(net);
    }
    pelk_train(net, input.data(), desired.data());
    pelk_train_on_data_callback(net, data, choices.in_range(0, 3), choices.in_range(0, 2), choices.real32(),
                                choices.flag() ? stop_after_two : nullptr);
    (void)pelk_test_data(net, data);
    check_network(net);
#endif
    pelk_destroy_train(data);

    pelk_run(net, input.data());
    check_save_and_load(net);
}

}  // namespace fuzz
