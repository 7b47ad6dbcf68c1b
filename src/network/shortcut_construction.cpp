#include <cstdarg>
#include <cstdint>

#include "network/construction_frame.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"

namespace {

// Every non-bias neuron of a layer takes all non-bias neurons of the earlier
// layers plus the bias of the layer just before. Returns the total, in 64 bits
// so that the caller can refuse a network whose count does not fit.
uint64_t count_shortcut_connections(pelk_network *net) {
    uint64_t total = 0;
    uint64_t earlier = net->num_input;  // non-bias neurons of all layers so far
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const uint32_t out = pelk::layer_size(layer) - 1;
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
                    d->weights[j] = pelk::initial_weight(net);
                    d->sources[j] = s;
                    ++j;
                }
            }
            d->weights[j] = pelk::initial_weight(net);
            d->sources[j] = previous_bias;
        }
    }
}

}  // namespace

pelk_network *pelk_create_shortcut_array(float learning_rate, uint32_t num_layers, const uint32_t *layers) {
    pelk_network *net = pelk::network::begin_construction(1.0f, 1, learning_rate, num_layers, layers);
    if (net == nullptr) return nullptr;
    if (!pelk::network::finish_connection_storage(net, count_shortcut_connections(net))) return nullptr;
    fill_shortcut(net);
    return net;
}

pelk_network *pelk_create_shortcut(float learning_rate, uint32_t num_layers, ...) {
    va_list args;
    va_start(args, num_layers);
    pelk_network *net = pelk::network::create_from_variadic_sizes(num_layers, args, [&](const uint32_t *layers) {
        return pelk_create_shortcut_array(learning_rate, num_layers, layers);
    });
    va_end(args);
    return net;
}
