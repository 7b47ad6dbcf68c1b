/*
 * Builds a network's storage in two steps, with the caller's own work between them. The first
 * makes the record, the layer bounds and the neuron block; the caller then sets each neuron's
 * connection_count and passes the sum to the second, which makes the weight and source arrays. The
 * storage builders return nothing, so failure is read from the network's error code. Either step
 * destroys the network when it fails, and the caller must not use the pointer afterwards.
 */
#include "network/construction_frame.hpp"

#include "common/error_reporting.hpp"
#include "execution/activation.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"

pelk_network *pelk::network::begin_construction(float connection_rate, uint32_t shortcut_connections, float learning_rate,
                                      uint32_t num_layers, const uint32_t *layers) {
    // Seeding comes first, on every call, before anything can fail.
    pelk::init_random_source();

    // A layer of size 0 has no neuron to share connections among.
    for (uint32_t i = 0; i < num_layers; ++i)
        if (layers[i] == 0) return nullptr;

    pelk_network *net = pelk::network::new_network_record(learning_rate, num_layers);
    if (net == nullptr) return nullptr;

    net->connection_rate = connection_rate;
    net->shortcut_connections = shortcut_connections;
    pelk::execution::rebuild_stepwise_hidden(net);
    pelk::execution::rebuild_stepwise_output(net);

    // Sizes whose neuron total does not fit 32 bits cannot be stored.
    uint64_t total_neurons = 0;
    // The extra one is the layer's bias: sizes 2, 3 and 1 give 3 + 4 + 2 = 9 neurons.
    for (uint32_t i = 0; i < num_layers; ++i) total_neurons += static_cast<uint64_t>(layers[i]) + 1;
    if (total_neurons > UINT32_MAX) {
        pelk::report_error(&net->error, PELK_E_NO_MEMORY);
        pelk_destroy(net);
        return nullptr;
    }
    // The addition cannot wrap, since a size of UINT32_MAX would already have failed the total
    // above.
    for (uint32_t i = 0; i < num_layers; ++i) pelk::network::set_layer_count(net->layer_begin + i, layers[i] + 1);
    net->total_neurons = static_cast<uint32_t>(total_neurons);
    net->num_output = layers[num_layers - 1];
    net->num_input = layers[0];

    pelk::network::build_neuron_storage(net);
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        pelk_destroy(net);
        return nullptr;
    }
    return net;
}

bool pelk::network::finish_connection_storage(pelk_network *net, uint64_t total_connections) {
    if (total_connections > UINT32_MAX) {
        pelk::report_error(&net->error, PELK_E_NO_MEMORY);
        pelk_destroy(net);
        return false;
    }
    net->total_connections = static_cast<uint32_t>(total_connections);
    pelk::network::build_connection_storage(net);
    // Only lack of memory ends construction here; a reported connection count mismatch leaves the
    // network alive.
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        pelk_destroy(net);
        return false;
    }
    return true;
}
