#include <cstdarg>
#include <cstdint>

#include "errors/error_reporting.hpp"
#include "execution/activation.hpp"
#include "network/allocation.hpp"
#include "network/network_storage.hpp"
#include "network/random_source.hpp"

namespace {

// Every non-bias neuron of a layer takes all non-bias neurons of the earlier
// layers plus the bias of the layer just before. Returns the total, in 64 bits
// so that the caller can refuse a network whose count does not fit.
uint64_t count_shortcut_connections(pelk_network *net) {
    uint64_t total = 0;
    uint64_t earlier = net->num_input;  // non-bias neurons of all layers so far
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const uint32_t out = pelk_layer_size(layer) - 1;
        for (pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d)
            d->connection_count = static_cast<uint32_t>(earlier + 1);
        total += earlier * out + out;
        earlier += out;
    }
    return total;
}

// One initial weight per connection in (layer, neuron, connection) order. The
// forward pass relies on this source order without reading the sources: the
// non-bias neurons of every earlier layer, then the bias of the layer before.
void fill_shortcut(pelk_network *net) {
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        pelk_neuron *previous_bias = (layer - 1)->neuron_end - 1;
        for (pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            uint32_t j = 0;
            for (pelk_layer *e = net->layer_begin; e != layer; ++e) {
                for (pelk_neuron *s = e->neuron_begin; s + 1 < e->neuron_end; ++s) {
                    d->weights[j] = pelk_initial_weight(net);
                    d->sources[j] = s;
                    ++j;
                }
            }
            d->weights[j] = pelk_initial_weight(net);
            d->sources[j] = previous_bias;
        }
    }
}

}  // namespace

pelk_network *pelk_create_shortcut_array(float learning_rate, uint32_t num_layers, const uint32_t *layers) {
    pelk_init_random_source();

    // A layer of size 0 has no neuron to connect; refused before anything is
    // allocated.
    for (uint32_t i = 0; i < num_layers; ++i)
        if (layers[i] == 0) return nullptr;

    pelk_network *net = pelk_new_network_record(learning_rate, num_layers);
    if (net == nullptr) return nullptr;

    net->connection_rate = 1.0f;
    net->shortcut_connections = 1;
    pelk_rebuild_stepwise_hidden(net);
    pelk_rebuild_stepwise_output(net);

    // Sizes whose neuron total does not fit 32 bits cannot be stored.
    uint64_t total_neurons = 0;
    for (uint32_t i = 0; i < num_layers; ++i) {
        pelk_set_layer_count(net->layer_begin + i, layers[i] + 1);
        total_neurons += static_cast<uint64_t>(layers[i]) + 1;
    }
    if (total_neurons > UINT32_MAX || layers[0] == UINT32_MAX || layers[num_layers - 1] == UINT32_MAX) {
        pelk_report_error(&net->error, PELK_E_NO_MEMORY);
        pelk_destroy(net);
        return nullptr;
    }
    net->total_neurons = static_cast<uint32_t>(total_neurons);
    net->num_output = layers[num_layers - 1];
    net->num_input = layers[0];

    pelk_build_neuron_storage(net);
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        pelk_destroy(net);
        return nullptr;
    }

    const uint64_t total_connections = count_shortcut_connections(net);
    if (total_connections > UINT32_MAX) {
        pelk_report_error(&net->error, PELK_E_NO_MEMORY);
        pelk_destroy(net);
        return nullptr;
    }
    net->total_connections = static_cast<uint32_t>(total_connections);

    pelk_build_connection_storage(net);
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        pelk_destroy(net);
        return nullptr;
    }

    fill_shortcut(net);
    return net;
}

pelk_network *pelk_create_shortcut(float learning_rate, uint32_t num_layers, ...) {
    auto *layers = pelk::allocate_array<uint32_t>(num_layers);
    if (layers == nullptr) {
        pelk_report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    va_list args;
    va_start(args, num_layers);
    for (uint32_t i = 0; i < num_layers; ++i) layers[i] = va_arg(args, uint32_t);
    va_end(args);

    pelk_network *net = pelk_create_shortcut_array(learning_rate, num_layers, layers);
    pelk::release(layers);
    return net;
}
