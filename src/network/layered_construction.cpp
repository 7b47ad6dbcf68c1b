#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/allocation.hpp"
#include "network/construction_frame.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"

namespace {

// Random neuron index among n candidates: the uniform draw over [0, n - 1]
// rounded half up, so the first and last index are half as likely.
uint32_t random_index(uint32_t n) { return pelk::random_index_rounded(n); }

// Connection counts of one layer of out neurons fed by in neurons (both
// without bias), shared evenly among the layer's non-bias neurons.
uint32_t share_layer_connections(pelk_layer *layer, float connection_rate, uint32_t in, uint32_t out) {
    // The rate is widened to double; the caller has made sure that in * out
    // fits 32 bits. A negative or NaN rate asks for nothing beyond the least.
    const uint32_t possible = in * out;
    double scaled = static_cast<double>(connection_rate) * possible + 0.5;
    if (!(scaled >= 0.0)) scaled = 0.0;
    if (scaled > possible) scaled = possible;
    const uint32_t wanted = static_cast<uint32_t>(scaled) + out;
    const uint32_t least = (in > out ? in : out) + out;
    const uint32_t n = wanted > least ? wanted : least;

    uint32_t s = 0;
    for (uint32_t j = 0; j < out; ++j) {
        const uint32_t q = n / out;
        uint32_t count = q;
        s += q;
        const auto even_share = static_cast<uint32_t>(static_cast<uint64_t>(n) * (j + 1) / out);
        if (s < even_share) {
            ++count;
            ++s;
        }
        layer->neuron_begin[j].connection_count = count;
    }
    return n;
}

void fill_fully_connected(pelk_network *net) {
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        pelk_neuron *previous = (layer - 1)->neuron_begin;
        const uint32_t previous_size = pelk::layer_size(layer - 1);
        for (pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            for (uint32_t j = 0; j < previous_size; ++j) {
                d->weights[j] = pelk::initial_weight(net);
                d->sources[j] = previous + j;
            }
        }
    }
}

bool has_source(const pelk_neuron *d, uint32_t before, const pelk_neuron *candidate) {
    for (uint32_t i = 0; i < before; ++i)
        if (d->sources[i] == candidate) return true;
    return false;
}

// Which sources of the previous layer the neuron being filled already has.
// Looking through its connections costs their number at every draw, which
// for a neuron of tens of thousands of connections makes creation take
// minutes; a layer that large marks them in an array instead. The draws
// and so the network are the same either way. Small layers, and a layer
// whose array cannot be had, look through the connections.
class SourceMarks {
  public:
    // Sources are the in neurons from first on, and the bias after them.
    SourceMarks(const pelk_neuron *first, uint32_t in) : first_(first) {
        if (in >= kLeastMarkedLayer) marks_ = pelk::allocate_array<unsigned char>(static_cast<std::size_t>(in) + 1);
    }
    ~SourceMarks() { pelk::release(marks_); }
    SourceMarks(const SourceMarks &) = delete;
    SourceMarks &operator=(const SourceMarks &) = delete;

    // Whether c is among the first `before` sources of d.
    bool has(const pelk_neuron *d, uint32_t before, const pelk_neuron *c) const {
        return marks_ == nullptr ? has_source(d, before, c) : marks_[c - first_] != 0;
    }
    void add(const pelk_neuron *c) {
        if (marks_ != nullptr) marks_[c - first_] = 1;
    }
    // Marks the sources d has so far (they fill from the front), or clears them.
    void mark_sources_of(const pelk_neuron *d, unsigned char value) {
        if (marks_ == nullptr) return;
        for (uint32_t j = 0; j < d->connection_count && d->sources[j] != nullptr; ++j)
            marks_[d->sources[j] - first_] = value;
    }

  private:
    static constexpr uint32_t kLeastMarkedLayer = 4096;
    const pelk_neuron *first_;
    unsigned char *marks_ = nullptr;
};

void fill_sparse(pelk_network *net) {
    pelk_neuron **all_sources = pelk::network::first_source(net);
    for (uint32_t i = 0; i < net->total_connections; ++i) all_sources[i] = nullptr;

    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_layer *p = layer - 1;
        const uint32_t out = pelk::layer_size(layer) - 1;
        const uint32_t in = pelk::layer_size(p) - 1;
        pelk_neuron *p_bias = p->neuron_end - 1;

        // Every neuron's first connection is its bias.
        for (pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            d->sources[0] = p_bias;
            d->weights[0] = pelk::initial_weight(net);
        }

        // Every neuron of the previous layer feeds at least one neuron.
        for (pelk_neuron *s = p->neuron_begin; s + 1 < p->neuron_end; ++s) {
            pelk_neuron *d;
            do {
                d = layer->neuron_begin + random_index(out);
            } while (d->sources[d->connection_count - 1] != nullptr);
            // The slots fill from the front: the first free one is found by
            // halving, as a walk from the front would cost the layer's size
            // for every source of a large layer.
            uint32_t free_slot = 0, full_end = d->connection_count - 1;
            while (free_slot < full_end) {
                const uint32_t middle = free_slot + (full_end - free_slot) / 2;
                if (d->sources[middle] != nullptr)
                    free_slot = middle + 1;
                else
                    full_end = middle;
            }
            d->sources[free_slot] = s;
            d->weights[free_slot] = pelk::initial_weight(net);
        }

        // The rest from distinct random sources. Connections fill from the
        // front, so the ones before j are all that d already has.
        SourceMarks marks(p->neuron_begin, in);
        for (pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            marks.mark_sources_of(d, 1);
            for (uint32_t j = 0; j < d->connection_count; ++j) {
                if (d->sources[j] != nullptr) continue;
                pelk_neuron *c;
                do {
                    c = p->neuron_begin + random_index(in);
                } while (marks.has(d, j, c));
                d->sources[j] = c;
                d->weights[j] = pelk::initial_weight(net);
                marks.add(c);
            }
            marks.mark_sources_of(d, 0);
        }
    }
}

}  // namespace

pelk_network *pelk_create_array(float connection_rate, float learning_rate, uint32_t num_layers,
                                const uint32_t *layers) {
    const float rate = connection_rate > 1.0f ? 1.0f : connection_rate;
    pelk_network *net = pelk::network::begin_construction(rate, 0, learning_rate, num_layers, layers);
    if (net == nullptr) return nullptr;

    // A layer whose possible connections do not fit 32 bits could not be
    // stored; such sizes are refused as an allocation that cannot succeed.
    uint64_t total_connections = 0;
    uint32_t in = net->num_input;
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const uint32_t out = pelk::layer_size(layer) - 1;
        if (static_cast<uint64_t>(in) * out + out + in > UINT32_MAX) {
            total_connections = UINT64_MAX;
            break;
        }
        total_connections += share_layer_connections(layer, rate, in, out);
        in = out;
    }
    if (!pelk::network::finish_connection_storage(net, total_connections)) return nullptr;

    if (rate >= 1.0f)
        fill_fully_connected(net);
    else
        fill_sparse(net);
    return net;
}

pelk_network *pelk_create(float connection_rate, float learning_rate, uint32_t num_layers, ...) {
    va_list args;
    va_start(args, num_layers);
    pelk_network *net = pelk::network::create_from_variadic_sizes(num_layers, args, [&](const uint32_t *layers) {
        return pelk_create_array(connection_rate, learning_rate, num_layers, layers);
    });
    va_end(args);
    return net;
}
