// A second copy of a network's fully connected layers' weights, laid out for
// the forward pass: each layer's rows in panels of one vector's lanes (eight
// doubles, sixteen int32), and each panel term by term, the panel's rows'
// weights of one term side by side. A pass then multiplies one vector of
// weights by one broadcast source value per term: the floating pass needs no
// shuffles (the row-major weights would have to be transposed on every
// pass), the fixed-point one no loads across cache lines and no sums of
// lanes at the end of each row. The sums are those of dense_sums, to the bit.
//
// The copy is built on the second pass in a row that finds the weights
// unchanged, so that a loop which changes the weights between passes (every
// training algorithm) never pays for one. Whatever may change a weight
// holds a WeightsChanging for as long as it runs: the copy is out of date
// from its start, and no pass within it (training runs the network between
// its updates) builds one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/dense_kernels.hpp"
#include "pelk.h"

namespace pelk::execution {

// Networks of more layers than this keep neither the layout nor a copy.
inline constexpr uint32_t kMaxPackedLayers = 64;

struct PackedWeights {
    // Layer k's stride if its weights lie in rows, else 0 (k >= 1), as
    // layer_in_rows found it on the first pass through the kernels: a
    // network's layout never changes, so later passes need not check every
    // neuron again.
    uint32_t strides[kMaxPackedLayers];
    bool layout_known;
    pelk_value *panels;         // every packed layer's panels, 64-byte aligned; or null
    void *block;                // the allocation that holds them
    uint32_t passes_unchanged;  // passes since the weights last (maybe) changed
    uint32_t changes_running;   // WeightsChanging scopes open on the network
    bool current;               // panels hold the weights as they are
    bool unavailable;           // too large to pack, or no memory for it
};

// The network record with the state above right behind it, as every
// network is allocated (network_extras.hpp builds its block from this).
struct RecordWithPacking {
    pelk_network net;
    PackedWeights packed;
};

inline PackedWeights &packed_weights_of(pelk_network *net) { return reinterpret_cast<RecordWithPacking *>(net)->packed; }

void init_packed_weights(PackedWeights *packed);
void release_packed_weights(pelk_network *net);

// Held by every function that may change a network's weights.
class WeightsChanging {
public:
    explicit WeightsChanging(pelk_network *net);
    ~WeightsChanging();
    WeightsChanging(const WeightsChanging &) = delete;
    WeightsChanging &operator=(const WeightsChanging &) = delete;

private:
    pelk_network *net_;
};

// The packed weights of a network for this pass, built if the weights have
// stayed as they are since the last pass; null where the pass takes the
// row-major weights (a change under way, a first pass, a network too large
// to pack, no memory).
const PackedWeights *current_packing(pelk_network *net);

// The strides above, found on the first call; null for a network of more
// than kMaxPackedLayers layers (its passes check the rows every time).
const uint32_t *row_strides(pelk_network *net);

// Whether layer k (k >= 1) of a network has its weights in rows of one
// length (what the constructors and the file reader build), with that
// length: the layers the kernels take, and the ones packed. A packed layer
// takes packed_size(rows, stride) values of the panels (dense_kernels.hpp),
// layer after layer.
bool layer_in_rows(const pelk_layer *k, uint32_t *stride);

// No more than this many weights are packed (the copy costs as much memory
// as the weights themselves): 32 MiB of doubles, 16 MiB of int32.
inline constexpr size_t kMaxPackedWeights = size_t{1} << 22;

}  // namespace pelk::execution
