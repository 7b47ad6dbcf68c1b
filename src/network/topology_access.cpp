// The shape of a network as the caller sees it: its layers and their sizes,
// bias neurons left out.
#include <cstdint>

#include "common/error_reporting.hpp"
#include "common/layout.hpp"
#include "pelk.h"

uint32_t pelk_get_num_layers(const pelk_network *net) {
    if (net == nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, "no network");
        return 0;
    }
    return pelk::num_layers(net);
}

void pelk_get_layer_array(const pelk_network *net, uint32_t *layers) {
    if (net == nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, "no network");
        return;
    }
    if (layers == nullptr) {
        pelk::report_error(pelk::errors_of_const(net), PELK_E_INVALID_ARGUMENT, "no array for the layer sizes");
        return;
    }
    // Every layer has its bias neuron last; the output layer's is unused but
    // present, so each layer's size is one less than its neuron count.
    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer)
        *layers++ = pelk::layer_size(layer) - 1;
}
