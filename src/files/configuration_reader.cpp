// Network configuration file reader.
//
// The version line is compared byte for byte (so a carriage return before its
// line feed is refused). The rest is read as formatted input reads it: every
// number first skips white space (blank, tab, line feed, vertical tab, form
// feed, carriage return), so line breaks may fall anywhere between numbers;
// white space is also skipped before the opening parenthesis of a connection
// item, while the closing one must follow the weight directly. Whatever
// follows the last item is not read. The numbers are converted here rather
// than by the C library's formatted input, whose conversions are undefined
// for values that do not fit their type:
// - an unsigned number ("%u") is an optional sign and decimal digits whose
//   magnitude fits 32 bits; a minus sign negates modulo 2^32, as the unsigned
//   conversion does;
// - a signed number ("%d") is an optional sign and decimal digits whose value
//   fits 32 bits;
// - a real ("%le", and "%f" for the two 32-bit rates) is the longest prefix
//   that strtod (strtof) of the C locale accepts, of at most 512 characters,
//   whatever the locale of the process.
// Anything else is a failed conversion.
//
// A file can describe a network that the rest of the library cannot execute
// safely; such files are refused, each with one error line:
// - a layer of fewer than 2 neurons (every layer needs its bias neuron and at
//   least one more), or layer or connection counts whose sums overflow 32 bits:
//   PELK_E_READ_NEURON;
// - a source index outside the network, or a source that is not in an earlier
//   layer than its neuron: PELK_E_READ_CONNECTIONS;
// - a decimal point above 30 (the multiplier would not be a positive 32-bit
//   int): PELK_E_READ_CONFIG;
// - a file too short to hold the counts or items it announces:
//   PELK_E_READ_NEURON or PELK_E_READ_CONNECTIONS, before the storage for them
//   is allocated, so that a few bytes cannot claim gigabytes.
// Connection counts of input neurons and of bias neurons are tolerated: the
// mismatch is recorded as PELK_E_CONNECTION_COUNT and their items are read
// into the arrays, but those neurons keep the count 0 that every other part of
// the library expects of a neuron without a share of the arrays.
//
// A connection rate of 1 or more tells the rest of the library to walk a
// neuron's inputs by position (the layer before, and in a shortcut network
// every earlier layer's non-bias neurons first) rather than through the
// sources. A rate of 1 in a file does not prove that layout: a sparse network
// whose rate printed as "1.000000" keeps its own sources and counts. So the
// walk by position is kept only for a network whose every source is where that
// walk looks; any other network is stored with the largest rate below 1 and
// walked through its sources, which the reader has checked.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "execution/activation.hpp"
#include "files/configuration_file.hpp"
#include "files/file_format.hpp"
#include "files/scanner.hpp"
#include "network/network_record.hpp"

namespace pelk::files {
namespace {

using Header = NetworkHeader<pelk_value>;
constexpr auto kRealCharacters = Scanner::RealRun::kRealCharacters;

// A value of the file: "%d" in the fixed-point form, "%le" in the floating.
template <typename V>
bool read_value(Scanner &sc, V *out) {
    if constexpr (std::is_integral_v<V>) {
        int64_t value = 0;
        if (!sc.read_integer(INT32_MIN, INT32_MAX, &value)) return false;
        *out = static_cast<V>(value);
        return true;
    } else {
        return sc.read_real(kRealCharacters, out);
    }
}

// Fewest bytes that n counts take ("1 2 3": a digit each and a separator
// between them) and that n connection items take ("(0 1)").
uint64_t bytes_for_counts(uint64_t n) { return n == 0 ? 0 : 2 * n - 1; }
uint64_t bytes_for_items(uint64_t n) { return 5 * n; }

// Refuses a network; the reader returns none.
pelk_network *refuse(pelk_network *net, pelk_error_code code, const char *name) {
    pelk::report_error(pelk::errors_of(net), code, name);
    pelk_destroy(net);
    return nullptr;
}

// The version line: 13 raw bytes, compared exactly. A short file leaves
// zeros, which never match.
bool read_version(Scanner &sc, const char *name) {
    char version[kVersionLength] = {};
    sc.read_bytes(version, kVersionLength);
    if (std::memcmp(version, kReadableVersion, kVersionLength) == 0) return true;
    pelk::report_error(nullptr, PELK_E_CONFIG_VERSION, name);
    return false;
}

// The fixed-point form's decimal point, then the eight header fields.
bool read_header(Scanner &sc, uint32_t *decimal_point, Header *h) {
    *decimal_point = 0;
    if constexpr (pelk::kFixed) {
        if (!sc.read_unsigned(decimal_point) || *decimal_point > kMaxDecimalPoint) return false;
    }
    return sc.read_unsigned(&h->num_layers) && sc.read_real(kRealCharacters, &h->learning_rate) &&
           sc.read_real(kRealCharacters, &h->connection_rate) && sc.read_unsigned(&h->shortcut_connections) &&
           sc.read_unsigned(&h->activation_function_hidden) && sc.read_unsigned(&h->activation_function_output) &&
           read_value(sc, &h->activation_steepness_hidden) && read_value(sc, &h->activation_steepness_output);
}

// The record with the header's settings and the tables that depend on them;
// none (without a report) for fewer than 2 layers.
pelk_network *new_network(const Header &h, uint32_t decimal_point) {
    pelk_network *net = pelk::network::new_network_record(h.learning_rate, h.num_layers);
    if (net == nullptr) return nullptr;
    net->connection_rate = h.connection_rate;
    net->shortcut_connections = h.shortcut_connections;
    net->activation_steepness_hidden = h.activation_steepness_hidden;
    net->activation_steepness_output = h.activation_steepness_output;
    net->activation_function_hidden = static_cast<pelk_activation_function>(h.activation_function_hidden);
    net->activation_function_output = static_cast<pelk_activation_function>(h.activation_function_output);
    pelk::set_decimal_point(net, decimal_point);
    pelk::execution::rebuild_stepwise_hidden(net);
    pelk::execution::rebuild_stepwise_output(net);
    return net;
}

// The layer line, bias neurons included, and the neuron block it sizes.
pelk_error_code read_layers(Scanner &sc, pelk_network *net) {
    uint64_t total_neurons = 0;
    for (pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        uint32_t count;
        if (!sc.read_unsigned(&count) || count < 2) return PELK_E_READ_NEURON;
        total_neurons += count;
        if (total_neurons > UINT32_MAX) return PELK_E_READ_NEURON;
        pelk::network::set_layer_count(layer, count);
    }
    net->total_neurons = static_cast<uint32_t>(total_neurons);
    net->num_input = pelk::network::layer_count(net->layer_begin) - 1;
    net->num_output = pelk::network::layer_count(net->layer_end - 1) - 1;

    if (sc.certainly_shorter(bytes_for_counts(total_neurons))) return PELK_E_READ_NEURON;
    pelk::network::build_neuron_storage(net);
    return net->error.error_code == PELK_E_NO_MEMORY ? PELK_E_NO_MEMORY : PELK_E_NONE;
}

// The neuron lines. Only neurons that get a share of the arrays keep their
// counts (summed into owned); the others count towards total_connections
// alone.
pelk_error_code read_connection_counts(Scanner &sc, pelk_network *net, uint64_t *owned) {
    uint64_t total_connections = 0;
    *owned = 0;
    for (pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        for (pelk_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
            uint32_t count;
            if (!sc.read_unsigned(&count)) return PELK_E_READ_NEURON;
            total_connections += count;
            if (total_connections > UINT32_MAX) return PELK_E_READ_NEURON;
            const bool has_share = layer != net->layer_begin && neuron + 1 != layer->neuron_end;
            if (!has_share) continue;
            neuron->connection_count = count;
            *owned += count;
        }
    }
    net->total_connections = static_cast<uint32_t>(total_connections);
    return PELK_E_NONE;
}

// The weight and source arrays. A mismatch of the counts is recorded by the
// storage step; its error line is held back until the items have been read,
// so that a file refused later still writes one line only.
pelk_error_code build_connections(Scanner &sc, pelk_network *net, bool mismatch) {
    if (sc.certainly_shorter(bytes_for_items(net->total_connections))) return PELK_E_READ_CONNECTIONS;
    FILE *log = net->error.error_log;
    if (mismatch) net->error.error_log = nullptr;
    pelk::network::build_connection_storage(net);
    net->error.error_log = log;
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        // The line held back is the one this failure writes.
        if (mismatch) pelk::report_error(pelk::errors_of(net), PELK_E_NO_MEMORY);
        return PELK_E_NO_MEMORY;
    }
    return PELK_E_NONE;
}

// The connection items, in array order: first the shares of the connected
// neurons, whose sources must lie in an earlier layer, then whatever belongs
// to no neuron, whose sources must still be neurons of the network.
bool read_connection_items(Scanner &sc, pelk_network *net) {
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_neuron **sources = pelk::network::first_source(net);
    pelk_neuron *first_neuron = net->layer_begin->neuron_begin;
    uint32_t i = 0;
    auto read_item = [&](uint32_t limit) {
        uint32_t source;
        pelk_value weight;
        sc.skip_space();
        if (!sc.match('(') || !sc.read_unsigned(&source) || !read_value(sc, &weight) || !sc.match(')'))
            return false;
        if (source >= limit) return false;
        weights[i] = weight;
        sources[i] = first_neuron + source;
        ++i;
        return true;
    };
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const auto earlier = static_cast<uint32_t>(layer->neuron_begin - first_neuron);
        for (pelk_neuron *neuron = layer->neuron_begin; neuron + 1 < layer->neuron_end; ++neuron)
            for (uint32_t j = 0; j < neuron->connection_count; ++j)
                if (!read_item(earlier)) return false;
    }
    while (i < net->total_connections)
        if (!read_item(net->total_neurons)) return false;
    return true;
}

// Neurons of the layers before layer k (index) that the shortcut walk pairs
// with weights before it reaches layer k - 1: every neuron of layers 0 to
// k - 2 except their bias neurons.
uint64_t shortcut_neurons_before(const pelk_network *net, const pelk_layer *layer) {
    uint64_t n = 0;
    for (const pelk_layer *e = net->layer_begin; e + 1 < layer; ++e) n += pelk::layer_size(e) - 1;
    return n;
}

// Whether the walk by position finds exactly this neuron's sources: the
// non-bias neurons of every layer before k - 1 (shortcut networks, all of
// them), then the neurons of layer k - 1 in order, as many as it has weights
// for.
bool sources_by_position(const pelk_network *net, const pelk_layer *layer, const pelk_neuron *neuron) {
    const uint32_t count = neuron->connection_count;
    const uint64_t previous = pelk::layer_size(layer - 1);
    const uint64_t before = net->shortcut_connections != 0 ? shortcut_neurons_before(net, layer) : 0;
    if (count < before || count > before + previous) return false;
    pelk_neuron *const *sources = neuron->sources;
    uint32_t j = 0;
    if (net->shortcut_connections != 0)
        for (const pelk_layer *e = net->layer_begin; e + 1 < layer; ++e)
            for (const pelk_neuron *n = e->neuron_begin; n + 1 < e->neuron_end; ++n, ++j)
                if (sources[j] != n) return false;
    for (const pelk_neuron *n = (layer - 1)->neuron_begin; j < count; ++n, ++j)
        if (sources[j] != n) return false;
    return true;
}

// Keeps the walk by position for a network laid out for it; any other
// network with a rate of 1 or more gets the largest rate below 1, so that
// every part of the library walks it through its sources.
void choose_connection_walk(pelk_network *net) {
    if (!(net->connection_rate >= 1.0f)) return;
    for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer)
        for (const pelk_neuron *neuron = layer->neuron_begin; neuron + 1 < layer->neuron_end; ++neuron)
            if (!sources_by_position(net, layer, neuron)) {
                net->connection_rate = std::nextafter(1.0f, 0.0f);
                return;
            }
}

}  // namespace

pelk_network *read_configuration(FILE *stream, const char *name) {
    Scanner sc(stream, kNetworkTokenLimit);
    if (!read_version(sc, name)) return nullptr;

    uint32_t decimal_point = 0;
    Header header{};
    if (!read_header(sc, &decimal_point, &header)) {
        pelk::report_error(nullptr, PELK_E_READ_CONFIG, name);
        return nullptr;
    }
    // The layer array is allocated before its counts are read; a file that
    // cannot hold them is refused first (there is no network to report on).
    if (header.num_layers >= 2 && sc.certainly_shorter(bytes_for_counts(header.num_layers))) {
        pelk::report_error(nullptr, PELK_E_READ_NEURON, name);
        return nullptr;
    }

    pelk_network *net = new_network(header, decimal_point);
    if (net == nullptr) return nullptr;

    pelk_error_code code = read_layers(sc, net);
    uint64_t owned_connections = 0;
    if (code == PELK_E_NONE) code = read_connection_counts(sc, net, &owned_connections);
    const bool mismatch = owned_connections != net->total_connections;
    if (code == PELK_E_NONE) code = build_connections(sc, net, mismatch);
    if (code == PELK_E_NO_MEMORY) {
        pelk_destroy(net);
        return nullptr;
    }
    if (code != PELK_E_NONE) return refuse(net, code, name);
    if (!read_connection_items(sc, net)) return refuse(net, PELK_E_READ_CONNECTIONS, name);

    choose_connection_walk(net);
    if (mismatch)
        pelk::report_error(pelk::errors_of(net), PELK_E_CONNECTION_COUNT, static_cast<int>(owned_connections),
                          static_cast<int>(net->total_connections));
    return net;
}

}  // namespace pelk::files

pelk_network *pelk_create_from_stream(FILE *stream, const char *name) {
    if (name == nullptr) name = pelk::files::kStreamName;
    if (stream == nullptr) {
        pelk::report_error(nullptr, PELK_E_OPEN_CONFIG_READ, name);
        return nullptr;
    }
    return pelk::files::read_configuration(stream, name);
}

pelk_network *pelk_create_from_file(const char *configuration_file) {
    FILE *stream = std::fopen(configuration_file, "r");
    if (stream == nullptr) {
        pelk::report_error(nullptr, PELK_E_OPEN_CONFIG_READ, configuration_file);
        return nullptr;
    }
    pelk_network *net = pelk::files::read_configuration(stream, configuration_file);
    std::fclose(stream);
    return net;
}
