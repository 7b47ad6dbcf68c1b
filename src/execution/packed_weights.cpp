/*
 * Keeps a panel-ordered second copy of a network's weights in step with the row-major ones. A
 * forward pass asks current_packing, which counts calls since the last change and, once there are
 * enough, has pack fill the panels using the strides from row_strides. A WeightsChanging scope
 * marks the copy stale and holds off rebuilding until it closes. All of this state sits in the
 * PackedWeights behind the network record, so init_packed_weights must run before anything else
 * here.
 */
#include "execution/packed_weights.hpp"

#include <cstdint>

#include "common/allocation.hpp"
#include "common/layout.hpp"
#include "execution/dense_kernels.hpp"

namespace pelk::execution {

namespace {

// The first pass after a change runs from the row-major weights; the second
// one in a row packs them.
constexpr uint32_t kPassesBeforePacking = 2;

// Leaves the block allocated, so the next pack refills it in place.
void out_of_date(PackedWeights &packed) {
    packed.current = false;
    packed.passes_unchanged = 0;
}

// Copies every packed layer into its panels; false if the network has
// nothing to pack or too much, or no memory for it.
bool pack(pelk_network *net, PackedWeights &packed) {
    const uint32_t *strides = row_strides(net);
    if (strides == nullptr) return false;
    size_t total = 0;
    for (const pelk_layer *k = net->layer_begin + 1; k < net->layer_end; ++k) {
        const uint32_t stride = strides[k - net->layer_begin];
        // The layer's last neuron is the constant one and has no row of weights, hence size - 1
        // rows.
        if (stride != 0) total += packed_size<pelk_value>(pelk::layer_size(k) - 1, stride);
    }
    if (total == 0 || total > kMaxPackedWeights) return false;
    // A block from an earlier pack still fits, because the strides, and so the total, stay fixed
    // once found.
    if (packed.block == nullptr) {
        constexpr size_t kAlignment = 64;
        packed.block = pelk::allocate(total * sizeof(pelk_value) + kAlignment);
        if (packed.block == nullptr) return false;
        const auto at = reinterpret_cast<uintptr_t>(packed.block);
        // Rounds up to a multiple of 64: address 4112 gives 4175 / 64 * 64 = 4160, within the 64
        // spare bytes. The unrounded pointer stays in block for the release.
        packed.panels = reinterpret_cast<pelk_value *>((at + kAlignment - 1) / kAlignment * kAlignment);
    }
    pelk_value *panels = packed.panels;
    for (const pelk_layer *k = net->layer_begin + 1; k < net->layer_end; ++k) {
        const uint32_t stride = strides[k - net->layer_begin];
        if (stride == 0) continue;
        const uint32_t rows = pelk::layer_size(k) - 1;
        pack_rows(k->neuron_begin->weights, stride, rows, panels);
        // Must advance by the same size that was summed into total, or the panels would outgrow
        // the block.
        panels += packed_size<pelk_value>(rows, stride);
    }
    return true;
}

}  // namespace

// Overwrites block without releasing it, so a record that holds one goes through
// release_packed_weights.
void init_packed_weights(PackedWeights *packed) {
    packed->panels = nullptr;
    for (uint32_t &stride : packed->strides) stride = 0;
    packed->layout_known = false;
    packed->block = nullptr;
    packed->passes_unchanged = 0;
    packed->changes_running = 0;
    packed->current = false;
    packed->unavailable = false;
}

void release_packed_weights(pelk_network *net) {
    PackedWeights &packed = packed_weights_of(net);
    pelk::release(packed.block);
    init_packed_weights(&packed);
}

WeightsChanging::WeightsChanging(pelk_network *net) : net_(net) {
    if (net_ == nullptr) return;
    PackedWeights &packed = packed_weights_of(net_);
    out_of_date(packed);
    // A count rather than a flag, so that nested scopes block packing until the outermost one
    // ends.
    ++packed.changes_running;
}

// The copy is out of date since the scope began, and no pass within it
// counted towards a new one.
WeightsChanging::~WeightsChanging() {
    if (net_ != nullptr) --packed_weights_of(net_).changes_running;
}

bool layer_in_rows(const pelk_layer *k, uint32_t *stride) {
    const uint32_t c = k->neuron_begin->connection_count;
    if (!pelk::weights_in_rows(k, c)) return false;
    *stride = c;
    return true;
}

const uint32_t *row_strides(pelk_network *net) {
    PackedWeights &packed = packed_weights_of(net);
    if (packed.layout_known) return packed.strides;
    if (pelk::num_layers(net) > kMaxPackedLayers) return nullptr;
    packed.strides[0] = 0;
    for (const pelk_layer *k = net->layer_begin + 1; k < net->layer_end; ++k) {
        uint32_t stride = 0;
        packed.strides[k - net->layer_begin] = layer_in_rows(k, &stride) ? stride : 0;
    }
    packed.layout_known = true;
    return packed.strides;
}

const PackedWeights *current_packing(pelk_network *net) {
    PackedWeights &packed = packed_weights_of(net);
    if (packed.current) return &packed;
    // Tested before the increment, so passes inside a scope are not counted.
    if (packed.changes_running != 0 || packed.unavailable) return nullptr;
    if (++packed.passes_unchanged < kPassesBeforePacking) return nullptr;
    if (!pack(net, packed)) {
        // Stays set through later weight changes; only init_packed_weights clears it.
        packed.unavailable = true;
        return nullptr;
    }
    packed.current = true;
    return &packed;
}

}  // namespace pelk::execution
