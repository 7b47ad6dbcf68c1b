// The record check of the static interface: the invariants that every part
// of the library relies on when it walks a network.
#include "common/layout.hpp"
#include "network/network_record.hpp"
#include "pelk_static.h"

// Returns null when the rules hold, otherwise a fixed text naming the first one broken. The layers
// are checked before the shares because first_weight and first_source look into the second layer,
// and the share loop walks the neuron block through the layer bounds.
const char *pelk_static_check_network(const pelk_network *net) {
    if (net->layer_end - net->layer_begin < 2) return "fewer than two layers";
    const pelk_neuron *first = net->layer_begin->neuron_begin;
    if (first == nullptr) return "no neuron block";
    uint64_t neurons = 0;
    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        if (layer->neuron_begin != first + neurons) return "layers not contiguous";
        if (layer->neuron_end <= layer->neuron_begin + 1) return "a layer without a neuron besides its bias";
        neurons += pelk::layer_size(layer);
    }
    if (neurons != net->total_neurons) return "total_neurons does not count the layers' neurons";
    // Layer sizes count the bias, so an input layer of 3 neurons means num_input is 2.
    if (net->num_input != pelk::layer_size(net->layer_begin) - 1) return "num_input";
    if (net->num_output != pelk::layer_size(net->layer_end - 1) - 1) return "num_output";
    if (net->outputs == nullptr) return "no outputs";

    const pelk_value *weights = pelk::network::first_weight(net);
    pelk_neuron *const *sources = pelk::network::first_source(net);
    if (weights == nullptr || sources == nullptr) return "no connection arrays";
    uint64_t k = 0;
    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        for (const pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
            // Input neurons and the bias that ends each layer own no share, so only their count is
            // tested, not their pointers.
            const bool connected = layer != net->layer_begin && n + 1 != layer->neuron_end;
            if (!connected) {
                if (n->connection_count != 0) return "a neuron without a share has connections";
                continue;
            }
            // k is the sum of the counts so far: after neurons with 3 and 2 connections, the next
            // share must start at offset 5.
            if (n->weights != weights + k || n->sources != sources + k) return "shares not contiguous";
            for (uint32_t j = 0; j < n->connection_count; ++j) {
                const pelk_neuron *s = n->sources[j];
                // Sources may skip layers but must come earlier, so a front-to-back pass finds
                // their values ready.
                if (s < first || s >= layer->neuron_begin) return "a source outside the earlier layers";
            }
            k += n->connection_count;
        }
    }
    // Fewer connections than total_connections pass; only an excess is refused.
    if (k > net->total_connections) return "shares beyond total_connections";
    return nullptr;
}
