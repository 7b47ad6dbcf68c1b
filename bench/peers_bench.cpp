// The peers of the pelk benchmarks, measured by the same harness: a plain C
// loop with an exp sigmoid, OpenBLAS dgemv per layer on one thread, plain C
// training loops and formatted stdio on the same files.
//
// Every benchmark reports the counter "work": connections times pairs (or
// values) done by one iteration; the rate is work / real time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "peer_kernels.h"

namespace {

using RunFunction = const double *(*)(peer_net *, const double *);

// Measures one forward pass per iteration, with the net and its inputs built before the timed
// loop. The kind and the run function must belong together: peer_run_sparse() reads row_start and
// source, which only kind 1 allocates, and peer_run_shortcut() expects the longer rows of kind 2.
void run_network(benchmark::State &state, const std::vector<uint32_t> &layers, int kind, RunFunction run) {
    peer_net net;
    if (peer_net_create(&net, uint32_t(layers.size()), layers.data(), kind, bench::kSparseRate, 7) != 0) {
        state.SkipWithError("no memory");
        // A failed creation may have allocated some of its arrays, and this releases them.
        peer_net_destroy(&net);
        return;
    }
    const std::vector<double> inputs = bench::random_inputs(layers[0], 3);
    uint32_t next = 0;
    for (auto _ : state) {
        const double *out = run(&net, inputs.data() + size_t(next) * layers[0]);
        benchmark::DoNotOptimize(out);
        // The pass writes its results through pointers into the net. Clobbering memory makes the
        // compiler treat those writes as observed, so it can't drop them.
        benchmark::ClobberMemory();
        // Steps through the 64 prepared vectors and wraps to 0 after index 63, so successive
        // iterations don't repeat a single input.
        next = (next + 1) % bench::kInputVectors;
    }
    // Taken from the net, not from the layer sizes, so sparse and shortcut nets report the weights
    // they really have. The fully connected 64-128-10 net gives 65 * 128 + 129 * 10 = 9610.
    state.counters["work"] = double(net.connections);
    peer_net_destroy(&net);
}

void run_batch(benchmark::State &state, const std::vector<uint32_t> &layers) {
    peer_net net;
    if (peer_net_create(&net, uint32_t(layers.size()), layers.data(), 0, 1.0f, 7) != 0) {
        state.SkipWithError("no memory");
        peer_net_destroy(&net);
        return;
    }
    uint32_t widest = 0;
    for (uint32_t size : layers) widest = size > widest ? size : widest;
    const std::vector<double> inputs = bench::random_batch(layers[0], 5);
    // Two buffers of one row per input, each row as wide as the widest layer plus a bias, as
    // peer_run_batch_dgemm() requires. For 64-128-10 that is 2 * 1024 * 129 = 264192 doubles,
    // allocated once outside the timing.
    std::vector<double> scratch(size_t(2) * bench::kBatchInputs * (widest + 1));
    for (auto _ : state) {
        const double *out = peer_run_batch_dgemm(&net, inputs.data(), bench::kBatchInputs, scratch.data());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["work"] = double(net.connections) * bench::kBatchInputs;
    peer_net_destroy(&net);
}

// digits.train split into one block of inputs and one of outputs.
struct Digits {
    // These stay at zero, empty and false unless the whole file was read, so ok must be checked
    // before the vectors are used.
    uint32_t num_data = 0;
    std::vector<double> inputs, outputs;
    bool ok = false;
};

const Digits &digits() {
    // The file is read on the first call and the result kept for all later ones. A failure is kept
    // as well, so each training case is then skipped without another attempt.
    static const Digits data = [] {
        Digits d;
        const std::string path = bench::data_path("digits.train");
        double *values = nullptr;
        const uint64_t count = peer_read_train_file(path.c_str(), 0, &values);
        const uint32_t ni = bench::digits_layers().front(), no = bench::digits_layers().back();
        // Each pair takes 64 + 10 = 74 values, so a count that isn't a multiple of 74 can't belong
        // to this network. The 1347 pairs make 99678 values.
        if (count == 0 || count % (ni + no) != 0) {
            std::free(values);
            return d;
        }
        d.num_data = uint32_t(count / (ni + no));
        for (uint32_t p = 0; p < d.num_data; ++p) {
            // The file alternates inputs and outputs of each pair, while the training functions
            // take two separate blocks. Each pair is cut at ni and its parts appended to their own
            // vector.
            const double *pair = values + uint64_t(p) * (ni + no);
            d.inputs.insert(d.inputs.end(), pair, pair + ni);
            d.outputs.insert(d.outputs.end(), pair + ni, pair + ni + no);
        }
        std::free(values);
        d.ok = true;
        return d;
    }();
    return data;
}

// The first two run one epoch per iteration, while rprop_whole_run puts a complete run of 200
// epochs into a single one.
enum class Training { incremental, rprop, rprop_whole_run };

// The fully connected training network of the C peers, its RPROP state
// reset; false (the case skipped) without the memory.
bool training_net(benchmark::State &state, const std::vector<uint32_t> &layers, peer_net *net) {
    if (peer_net_create(net, uint32_t(layers.size()), layers.data(), 0, 1.0f, 11) != 0) {
        state.SkipWithError("no memory");
        // Released here, so a caller that gets false only has to return and must not destroy the
        // net again.
        peer_net_destroy(net);
        return false;
    }
    // A fresh net has step sizes of 0, which would keep RPROP from moving any weight. The
    // incremental training doesn't read this state.
    peer_reset_rprop(net);
    return true;
}

// Times training epochs on the digits data. The net is built once, so its weights carry on from
// iteration to iteration, and the reported mse is that of the last epoch run and depends on the
// iteration count.
void train(benchmark::State &state, Training how) {
    const Digits &data = digits();
    if (!data.ok) {
        state.SkipWithError("cannot read digits.train");
        return;
    }
    const std::vector<uint32_t> &layers = bench::digits_layers();
    peer_net net;
    if (!training_net(state, layers, &net)) return;
    double mse = 0;
    for (auto _ : state) {
        switch (how) {
        case Training::incremental:
            mse = peer_epoch_incremental(&net, data.inputs.data(), data.outputs.data(), data.num_data, 0.7);
            break;
        case Training::rprop:
            mse = peer_epoch_rprop(&net, data.inputs.data(), data.outputs.data(), data.num_data);
            break;
        case Training::rprop_whole_run:
            // Starts the step sizes and stored slopes afresh, as a new run does, within the timed
            // part.
            peer_reset_rprop(&net);
            for (uint32_t e = 0; e < bench::kWholeRunEpochs; ++e)
                mse = peer_epoch_rprop(&net, data.inputs.data(), data.outputs.data(), data.num_data);
            break;
        }
        benchmark::DoNotOptimize(mse);
    }
    const double epochs = how == Training::rprop_whole_run ? bench::kWholeRunEpochs : 1;
    // The 64-32-10 net has 65 * 32 + 33 * 10 = 2410 connections, so one epoch over 1347 pairs
    // counts 3246270 and the whole run 200 times as much.
    state.counters["work"] = double(net.connections) * data.num_data * epochs;
    state.counters["mse"] = mse;
    peer_net_destroy(&net);
}

// The two formats get different file names. An empty result signals that writing failed, which
// both callers test before they use the path.
std::string million_value_file(bool fixed) {
    const std::string path = bench::temp_dir() + (fixed ? "/pelk_bench_peer_fixed.data" : "/pelk_bench_peer.data");
    return bench::write_million_value_file(path, fixed) ? path : std::string();
}

void read_file(benchmark::State &state, bool fixed) {
    const std::string path = million_value_file(fixed);
    if (path.empty()) {
        state.SkipWithError("cannot write the data file");
        return;
    }
    for (auto _ : state) {
        double *values = nullptr;
        const uint64_t count = peer_read_train_file(path.c_str(), fixed, &values);
        if (count != bench::kFileValues) state.SkipWithError("read failed");
        // Every read allocates its own buffer, so it has to be freed within the iteration. The
        // timing therefore covers the allocation and release along with the parsing.
        std::free(values);
    }
    state.counters["work"] = double(bench::kFileValues);
    std::remove(path.c_str());
}

void write_file(benchmark::State &state, bool fixed) {
    const std::string source = million_value_file(fixed);
    double *values = nullptr;
    // The values are obtained by reading the prepared file back, so they have the precision or
    // integer form that the file format can hold. If the source is empty the read isn't tried, and
    // values stays NULL for the free below.
    if (source.empty() || peer_read_train_file(source.c_str(), fixed, &values) != bench::kFileValues) {
        state.SkipWithError("cannot prepare the data");
        std::free(values);
        return;
    }
    // Written to a second file, which each iteration truncates and fills again, while the source
    // stays intact until the cleanup.
    const std::string path = source + ".out";
    for (auto _ : state) {
        if (peer_write_train_file(path.c_str(), fixed, values, bench::kFilePairs, bench::kFileInputs,
                                  bench::kFileOutputs) != 0)
            state.SkipWithError("write failed");
    }
    state.counters["work"] = double(bench::kFileValues);
    std::free(values);
    std::remove(path.c_str());
    std::remove(source.c_str());
}

// Growth: the c-loop RPROP epoch over the same random pairs as pelk's case.
void train_random_pairs(benchmark::State &state, uint32_t num_data) {
    // Layer sizes 16, 32 and 4 give 17 * 32 + 33 * 4 = 676 connections, so 1000 pairs count as
    // 676000 units of work. The pairs are generated before the loop and not timed.
    const std::vector<uint32_t> &layers = bench::growth_training_layers();
    const bench::RandomPairs pairs = bench::random_pairs(num_data, layers.front(), layers.back());
    peer_net net;
    if (!training_net(state, layers, &net)) return;
    double mse = 0;
    for (auto _ : state) {
        mse = peer_epoch_rprop(&net, pairs.inputs.data(), pairs.outputs.data(), num_data);
        benchmark::DoNotOptimize(mse);
    }
    state.counters["work"] = double(net.connections) * num_data;
    state.counters["mse"] = mse;
    peer_net_destroy(&net);
}

// The exp sigmoid of 1024 sums spread over -4..4, the range a pass's sums
// mostly fall in; work = sigmoids evaluated.
void sigmoids(benchmark::State &state) {
    bench::Lcg rng(11);
    std::vector<double> x(1024), y(1024);
    for (double &v : x) v = rng.uniform(-4.0, 4.0);
    for (auto _ : state) {
        peer_sigmoids(x.data(), y.data(), uint32_t(x.size()));
        // The results are never read here, so y has to be passed on as used or the exponentials
        // could be removed.
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["work"] = double(x.size());
}

// Reading as many doubles as a network has weights (rounded up to 16), in
// a buffer of their size, again and again; work = connections, as in W1.
void read_weights(benchmark::State &state, const std::vector<uint32_t> &layers) {
    uint64_t connections = 0;
    for (size_t k = 1; k < layers.size(); ++k) connections += uint64_t(layers[k - 1] + 1) * layers[k];
    // peer_read_doubles() takes 16 values per step, so rounding up makes it cover the whole
    // buffer. For 9610 weights that is 9625 / 16 = 601 in integer division, times 16 = 9616.
    std::vector<double> weights((connections + 15) / 16 * 16, 0.5);
    for (auto _ : state) benchmark::DoNotOptimize(peer_read_doubles(weights.data(), weights.size()));
    // Counts the weights without the padding, so the rate compares directly with the passes over
    // the same topology.
    state.counters["work"] = double(connections);
}

// Registers every case under a name of the form peer/workload/variant, by which the command line
// can filter. Nothing is measured yet: the lambdas run later, so those in loops capture their
// sizes by value, because the loop variables are gone by then.
void register_all() {
    benchmark::RegisterBenchmark("exp/sigmoid", sigmoids);
    for (const bench::Topology &t : bench::topologies()) {
        const std::vector<uint32_t> layers = t.layers;
        // Compared as a std::string, because comparing two char pointers would test addresses and
        // not text. T1, with only 13 weights, gets no read case.
        if (t.name != std::string("T1"))
            benchmark::RegisterBenchmark((std::string("read/W1/") + t.name).c_str(),
                                         [layers](benchmark::State &s) { read_weights(s, layers); });
    }
    for (const bench::Topology &t : bench::topologies()) {
        const std::vector<uint32_t> layers = t.layers;
        benchmark::RegisterBenchmark((std::string("c-loop/W1/") + t.name).c_str(),
                                     [layers](benchmark::State &s) { run_network(s, layers, 0, peer_run_loop); });
        benchmark::RegisterBenchmark((std::string("dgemv/W1/") + t.name).c_str(),
                                     [layers](benchmark::State &s) { run_network(s, layers, 0, peer_run_dgemv); });
    }
    for (const bench::Topology &t : bench::topologies()) {
        const std::vector<uint32_t> layers = t.layers;
        if (t.name != std::string("T3"))
            benchmark::RegisterBenchmark((std::string("table-loop/W1/") + t.name).c_str(),
                                         [layers](benchmark::State &s) { run_network(s, layers, 0, peer_run_table_loop); });
        if (t.name != std::string("T1"))
            benchmark::RegisterBenchmark((std::string("dgemm/W1b/") + t.name).c_str(),
                                         [layers](benchmark::State &s) { run_batch(s, layers); });
    }
    benchmark::RegisterBenchmark("c-loop/W1/T2-sparse", [](benchmark::State &s) {
        run_network(s, bench::t2_layers(), 1, peer_run_sparse);
    });
    benchmark::RegisterBenchmark("c-loop/W1/T2-shortcut", [](benchmark::State &s) {
        run_network(s, bench::t2_layers(), 2, peer_run_shortcut);
    });
    benchmark::RegisterBenchmark("c-loop/W2/incremental",
                                 [](benchmark::State &s) { train(s, Training::incremental); });
    benchmark::RegisterBenchmark("c-loop/W2/rprop", [](benchmark::State &s) { train(s, Training::rprop); });
    benchmark::RegisterBenchmark("c-loop/W2/rprop-200-epochs", [](benchmark::State &s) {
        train(s, Training::rprop_whole_run);
    })->Iterations(1);
    // Two equal weight layers give 2 * N * (N + 1) connections: 144 at width 8 and 8392704 at
    // width 2048.
    for (const uint32_t width : bench::growth_widths()) {
        const std::vector<uint32_t> layers = {width, width, width};
        benchmark::RegisterBenchmark(("c-loop/growth/run/" + std::to_string(width)).c_str(),
                                     [layers](benchmark::State &s) { run_network(s, layers, 0, peer_run_loop); });
    }
    for (const uint32_t pairs : bench::growth_pairs())
        benchmark::RegisterBenchmark(("c-loop/growth/rprop/" + std::to_string(pairs)).c_str(),
                                     [pairs](benchmark::State &s) { train_random_pairs(s, pairs); });
    benchmark::RegisterBenchmark("stdio-double/file/read", [](benchmark::State &s) { read_file(s, false); });
    benchmark::RegisterBenchmark("stdio-double/file/write", [](benchmark::State &s) { write_file(s, false); });
    benchmark::RegisterBenchmark("stdio-fixed/file/read", [](benchmark::State &s) { read_file(s, true); });
    benchmark::RegisterBenchmark("stdio-fixed/file/write", [](benchmark::State &s) { write_file(s, true); });
}

}  // namespace

int main(int argc, char **argv) {
    // Set before any benchmark runs, so that all BLAS cases are measured on one thread. The kernel
    // name goes into the report's context, since the BLAS results depend on it.
    peer_blas_single_thread();
    benchmark::AddCustomContext("openblas_core", peer_blas_core());
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize() removes the options it knows from argv. Anything left over, such as a mistyped
    // flag, ends the program with status 1 before any measurement starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
