// What the fuzz targets share: streams over the input bytes, streams into
// memory, a reader of fuzzed choices, checks of a network's invariants, and
// the comparisons of what a file gives back with what was written.
//
// A check that fails is a finding: it prints what it saw and aborts, which
// libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelk.h"
#include "pelk_static.h"

namespace fuzz {

#ifdef PELK_FIXED
inline constexpr bool kFixed = true;
#else
inline constexpr bool kFixed = false;
#endif

inline uint32_t layer_size(const pelk_layer *layer) { return static_cast<uint32_t>(layer->neuron_end - layer->neuron_begin); }

[[noreturn]] inline void finding(const char *what, const std::string &detail = "") {
    std::fprintf(stderr, "FUZZ FINDING: %s %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool condition, const char *what, const std::string &detail = "") {
    if (!condition) finding(what, detail);
}

// The library writes reports to standard output and error lines to the
// records' logs; both go to a sink that is written to and forgotten, so that
// the writing itself is exercised but the fuzzer's own output stays readable.
inline FILE *sink() {
    static FILE *file = std::fopen("/dev/null", "w");
    return file;
}

inline void silence_standard_output() {
    static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)done;
}

// A read-only stream over bytes (fmemopen does not change them).
inline FILE *input_stream(const uint8_t *data, size_t size) {
    return fmemopen(const_cast<uint8_t *>(data), size, "r");
}

inline FILE *input_stream(const std::string &text) { return input_stream(reinterpret_cast<const uint8_t *>(text.data()), text.size()); }

// Everything written to stream() while it is open; text() closes it.
class MemoryOutput {
  public:
    MemoryOutput() : stream_(open_memstream(&buffer_, &length_)) {}
    ~MemoryOutput() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(buffer_);
    }
    MemoryOutput(const MemoryOutput &) = delete;
    MemoryOutput &operator=(const MemoryOutput &) = delete;
    FILE *stream() const { return stream_; }
    std::string text() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
            stream_ = nullptr;
        }
        return std::string(buffer_ != nullptr ? buffer_ : "", length_);
    }

  private:
    char *buffer_ = nullptr;
    size_t length_ = 0;
    FILE *stream_;
};

// Fuzzed choices taken from the front of the input; an exhausted input gives
// zeros, so every input, however short, describes something.
class Choices {
  public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // An integer in [low, high].
    uint32_t in_range(uint32_t low, uint32_t high) { return low + byte() % (high - low + 1); }
    bool flag() { return (byte() & 1) != 0; }

    // Doubles that matter most often, or any bit pattern.
    double real() {
        static const double kSpecial[] = {0.0,    -0.0,   0.5,   1.0,      -1.0,     0.7,    2.0,     -2.5,
                                          1e-300, 1e300,  -1e300, 5e-324,  INFINITY, -INFINITY, NAN,  -NAN,
                                          100.0,  1e-7,   0.0125, 1e10};
        const uint8_t kind = byte();
        if (kind < 200) return kSpecial[kind % (sizeof kSpecial / sizeof kSpecial[0])];
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    float real32() {
        const double x = real();
        // Narrowing a double beyond the float range is left to the hardware
        // only where that is defined; keep it in range or infinite.
        if (std::isnan(x)) return std::nanf("");
        if (x > 3.0e38) return INFINITY;
        if (x < -3.0e38) return -INFINITY;
        return static_cast<float>(x);
    }
    int32_t raw() {
        static const int32_t kSpecial[] = {0, 1, -1, 128, 256, -256, 255, 257, INT32_MAX, INT32_MIN, 65536, -65536};
        const uint8_t kind = byte();
        if (kind < 200) return kSpecial[kind % (sizeof kSpecial / sizeof kSpecial[0])];
        return static_cast<int32_t>(u32());
    }
    // A value of the configuration: a double, or a raw fixed-point integer.
    pelk_value value() {
        if constexpr (kFixed)
            return raw();
        else
            return real();
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

inline bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
inline bool same_value(int32_t a, int32_t b) { return a == b; }

// The invariants every network handed out must keep (the library's own
// check of its records).
inline void check_network(const pelk_network *net) {
    const char *broken = pelk_static_check_network(net);
    require(broken == nullptr, "network invariant", broken != nullptr ? broken : "");
}

// Weights, sources and settings of two networks of one topology.
inline void check_same_network(const pelk_network *a, const pelk_network *b, const char *what) {
    require(pelk_get_num_layers(a) == pelk_get_num_layers(b), what, "layer count");
    for (uint32_t i = 0; i < pelk_get_num_layers(a); ++i)
        require(layer_size(a->layer_begin + i) == layer_size(b->layer_begin + i), what, "layer size");
    require(a->activation_function_hidden == b->activation_function_hidden &&
                a->activation_function_output == b->activation_function_output,
            what, "activation functions");
    require(same_value(a->activation_steepness_hidden, b->activation_steepness_hidden) &&
                same_value(a->activation_steepness_output, b->activation_steepness_output),
            what, "steepness");
    require(a->shortcut_connections == b->shortcut_connections, what, "shortcut flag");
    const pelk_neuron *first_a = a->layer_begin->neuron_begin;
    const pelk_neuron *first_b = b->layer_begin->neuron_begin;
    for (uint32_t i = 0; i < a->total_neurons; ++i) {
        const pelk_neuron &na = first_a[i];
        const pelk_neuron &nb = first_b[i];
        require(na.connection_count == nb.connection_count, what, "connection count of neuron " + std::to_string(i));
        for (uint32_t j = 0; j < na.connection_count; ++j) {
            require(same_value(na.weights[j], nb.weights[j]), what, "weight of neuron " + std::to_string(i));
            require(na.sources[j] - first_a == nb.sources[j] - first_b, what, "source of neuron " + std::to_string(i));
        }
    }
}

// The network's configuration file, written into memory.
inline std::string configuration_text(pelk_network *net, bool as_fixed, int32_t *result = nullptr) {
    MemoryOutput out;
    const int32_t written = as_fixed ? pelk_save_to_fixed_stream(net, out.stream()) : pelk_save_to_stream(net, out.stream());
    if (result != nullptr) *result = written;
    return out.text();
}

inline pelk_network *network_from_text(const std::string &text) {
    FILE *in = input_stream(text);
    pelk_network *net = pelk_create_from_stream(in, "fuzz.net");
    std::fclose(in);
    return net;
}

// Saved and loaded again, the network must come back with the same topology,
// weights and settings; a second round must write the same bytes. A network
// loaded from a hand-made file may lose what its file tolerated (counts of
// neurons without a share) on the first round; from then on nothing changes.
inline void check_save_and_load(pelk_network *net) {
    const std::string first = configuration_text(net, false);
    pelk_network *loaded = network_from_text(first);
    require(loaded != nullptr, "a saved network does not load", first.substr(0, 200));
    pelk_set_error_log(&loaded->error, sink());
    check_network(loaded);
    check_same_network(net, loaded, "save and load");
    const std::string second = configuration_text(loaded, false);
    pelk_network *again = network_from_text(second);
    require(again != nullptr, "a saved network does not load the second time");
    const std::string third = configuration_text(again, false);
    require(second == third, "saving a loaded network changes the file");
    pelk_destroy(again);
    pelk_destroy(loaded);

    // The fixed-point form ends and chooses a decimal point the fixed-point
    // configuration can use.
    int32_t decimal_point = -2;
    const std::string fixed = configuration_text(net, true, &decimal_point);
    if constexpr (kFixed) {
        require(decimal_point == 0, "fixed-point save result");
        require(fixed == first, "the two saves of the fixed-point configuration differ");
    } else {
        require(decimal_point >= 0 && decimal_point <= 15, "decimal point", std::to_string(decimal_point));
    }
}

}  // namespace fuzz
