// Workloads shared by the pelk benchmark programs and the peer programs, so
// that every program measures the same sizes on the same kind of data.
#ifndef PELK_BENCH_COMMON_HPP
#define PELK_BENCH_COMMON_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// One fully connected topology of workload W1; sizes without bias neurons.
struct Topology {
    const char *name;  // T1, T2, T3
    std::vector<uint32_t> layers;
};

inline const std::vector<Topology> &topologies() {
    static const std::vector<Topology> all = {
        {"T1", {2, 3, 1}},
        {"T2", {64, 128, 10}},
        {"T3", {784, 300, 10}},
    };
    return all;
}

// Weights of a fully connected layered network, biases included.
inline uint64_t dense_connections(const std::vector<uint32_t> &layers) {
    uint64_t total = 0;
    for (size_t k = 1; k < layers.size(); ++k) total += uint64_t(layers[k - 1] + 1) * layers[k];
    return total;
}

// Sizes of the sparse (rate 0.5) and shortcut networks: those of T2.
inline const std::vector<uint32_t> &t2_layers() { return topologies()[1].layers; }
constexpr float kSparseRate = 0.5f;

// Workload W2: digits.train (1347 pairs of 64 inputs and 10 outputs) on a
// 64-32-10 network; the whole run is 200 RPROP epochs.
inline const std::vector<uint32_t> &digits_layers() {
    static const std::vector<uint32_t> layers = {64, 32, 10};
    return layers;
}
constexpr uint32_t kWholeRunEpochs = 200;

// Training data file of a million values: 25000 pairs of 32 inputs and 8
// outputs.
constexpr uint32_t kFilePairs = 25000;
constexpr uint32_t kFileInputs = 32;
constexpr uint32_t kFileOutputs = 8;
constexpr uint64_t kFileValues = uint64_t(kFilePairs) * (kFileInputs + kFileOutputs);

// A small deterministic generator, so that every program sees the same data
// without depending on any library's random source.
struct Lcg {
    uint64_t state;
    explicit Lcg(uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(state >> 33);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
};

// Number of distinct input vectors that W1 cycles through.
constexpr uint32_t kInputVectors = 64;

inline std::vector<double> random_inputs(uint32_t num_input, uint64_t seed) {
    Lcg rng(seed);
    std::vector<double> values(size_t(kInputVectors) * num_input);
    for (double &v : values) v = rng.uniform(-1.0, 1.0);
    return values;
}

// Workload W1b: this many inputs at once, uniform in -1..1.
constexpr uint32_t kBatchInputs = 1024;

inline std::vector<double> random_batch(uint32_t num_input, uint64_t seed) {
    Lcg rng(seed);
    std::vector<double> values(size_t(kBatchInputs) * num_input);
    for (double &v : values) v = rng.uniform(-1.0, 1.0);
    return values;
}

// Growth cases (bench/run.sh --plot): the pass of N-N-N networks over these
// widths, and RPROP epochs of a small network over these numbers of random
// pairs, to show where the cost stops growing in proportion to the work.
inline const std::vector<uint32_t> &growth_widths() {
    static const std::vector<uint32_t> widths = {8, 16, 32, 64, 128, 256, 512, 1024, 2048};
    return widths;
}
inline const std::vector<uint32_t> &growth_pairs() {
    static const std::vector<uint32_t> pairs = {1000, 10000, 100000, 1000000};
    return pairs;
}
inline const std::vector<uint32_t> &growth_training_layers() {
    static const std::vector<uint32_t> layers = {16, 32, 4};
    return layers;
}

// Random pairs for the growth epochs: inputs uniform in -1..1, desired
// outputs in 0..1 (the sigmoid's range), pair after pair.
struct RandomPairs {
    std::vector<double> inputs, outputs;
};

inline RandomPairs random_pairs(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    Lcg rng(23);
    RandomPairs pairs;
    pairs.inputs.resize(size_t(num_data) * num_input);
    pairs.outputs.resize(size_t(num_data) * num_output);
    for (double &v : pairs.inputs) v = rng.uniform(-1.0, 1.0);
    for (double &v : pairs.outputs) v = rng.uniform(0.0, 1.0);
    return pairs;
}

inline std::string temp_dir() {
    const char *dir = std::getenv("PELK_BENCH_TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Writes the million-value training data file; fixed-point files hold raw
// integers for multiplier 256, floating ones real numbers with six decimals
// (as the library's own writer produces them). Returns false on failure.
inline bool write_million_value_file(const std::string &path, bool fixed) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    Lcg rng(fixed ? 17 : 13);
    std::fprintf(file, "%u %u %u\n", kFilePairs, kFileInputs, kFileOutputs);
    for (uint32_t pair = 0; pair < kFilePairs; ++pair) {
        for (uint32_t line = 0; line < 2; ++line) {
            const uint32_t count = line == 0 ? kFileInputs : kFileOutputs;
            for (uint32_t i = 0; i < count; ++i) {
                const double v = rng.uniform(-1.0, 1.0);
                if (fixed)
                    std::fprintf(file, "%d ", int(v * 256.0));
                else
                    std::fprintf(file, "%f ", v);
            }
            std::fputc('\n', file);
        }
    }
    return std::fclose(file) == 0;
}

inline std::string data_path(const char *name) { return std::string(PELK_BENCH_DATA_DIR) + "/" + name; }

}  // namespace bench

#endif
