// Benchmarks of one pelk library through its public interface only. Built
// twice: against pelkdoubleMT (floating) and pelkfixedMT (PELK_FIXED, fixed
// point; that library has no training, so W2 is floating only).
//
// Every benchmark reports the counter "work": connections (biases included)
// times pairs done by one iteration, or values for the file cases; the rate is
// work / real time. Networks use the exact PELK_SIGMOID in every layer, like
// the peers' exp sigmoid; the fixed-point library evaluates it through its
// stepwise tables whatever is chosen. W1/T2-stepwise shows the floating
// library's default PELK_SIGMOID_STEPWISE as well.

#include <benchmark/benchmark.h>
#include <pelk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

#ifdef PELK_FIXED
constexpr const char *kLibrary = "pelk-fixed";
constexpr bool kFixed = true;
#else
constexpr const char *kLibrary = "pelk-double";
constexpr bool kFixed = false;
#endif

std::string case_name(const std::string &name) { return std::string(kLibrary) + "/" + name; }

// Input vectors in the network's units; fixed-point values stay within
// -multiplier..multiplier so that the pass prints no range warnings.
std::vector<pelk_value> inputs_for(pelk_network *net, uint32_t num_input) {
    const std::vector<double> real = bench::random_inputs(num_input, 3);
    std::vector<pelk_value> values(real.size());
    for (size_t i = 0; i < real.size(); ++i) {
#ifdef PELK_FIXED
        values[i] = pelk_value(real[i] * double(pelk_get_multiplier(net)));
#else
        (void)net;
        values[i] = real[i];
#endif
    }
    return values;
}

void use_activation(pelk_network *net, pelk_activation_function f) {
    pelk_set_activation_function_hidden(net, f);
    pelk_set_activation_function_output(net, f);
}

enum class Shape { dense, sparse, shortcut };

// The exponentials one pass of the network calls: one per neuron beyond the
// input layer (bias neurons aside) where the floating library evaluates the
// exact sigmoid; none in fixed point.
double exps_per_pass(const pelk_network *net, pelk_activation_function f) {
    if (kFixed || f != PELK_SIGMOID) return 0.0;
    // pelk_get_total_neurons leaves the output layer's bias out already.
    return double(pelk_get_total_neurons(net) - (pelk_get_num_layers(net) - 1) - pelk_get_num_input(net));
}

pelk_network *create(Shape shape, const std::vector<uint32_t> &layers) {
    const uint32_t n = uint32_t(layers.size());
    switch (shape) {
    case Shape::dense: return pelk_create_array(1.0f, 0.7f, n, layers.data());
    case Shape::sparse: return pelk_create_array(bench::kSparseRate, 0.7f, n, layers.data());
    case Shape::shortcut: return pelk_create_shortcut_array(0.7f, n, layers.data());
    }
    return nullptr;
}

void run_network(benchmark::State &state, Shape shape, std::vector<uint32_t> layers, pelk_activation_function f) {
    pelk_network *net = create(shape, layers);
    if (net == nullptr) {
        state.SkipWithError("cannot create the network");
        return;
    }
    use_activation(net, f);
    const std::vector<pelk_value> inputs = inputs_for(net, layers[0]);
    uint32_t next = 0;
    for (auto _ : state) {
        pelk_value *out = pelk_run(net, inputs.data() + size_t(next) * layers[0]);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        next = (next + 1) % bench::kInputVectors;
    }
    state.counters["work"] = double(pelk_get_total_connections(net));
    state.counters["exps"] = exps_per_pass(net, f);
    pelk_destroy(net);
}

// W1b: the 1024 inputs of the batch through pelk_run_many.
void run_batch(benchmark::State &state, std::vector<uint32_t> layers) {
    pelk_network *net = create(Shape::dense, layers);
    if (net == nullptr) {
        state.SkipWithError("cannot create the network");
        return;
    }
    use_activation(net, PELK_SIGMOID);
    const std::vector<double> real = bench::random_batch(layers[0], 5);
    std::vector<pelk_value> inputs(real.size());
    for (size_t i = 0; i < real.size(); ++i) {
#ifdef PELK_FIXED
        inputs[i] = pelk_value(real[i] * double(pelk_get_multiplier(net)));
#else
        inputs[i] = real[i];
#endif
    }
    std::vector<pelk_value> outputs(size_t(bench::kBatchInputs) * layers.back());
    for (auto _ : state) {
        pelk_run_many(net, inputs.data(), bench::kBatchInputs, outputs.data());
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    state.counters["work"] = double(pelk_get_total_connections(net)) * bench::kBatchInputs;
    state.counters["exps"] = exps_per_pass(net, PELK_SIGMOID) * bench::kBatchInputs;
    pelk_destroy(net);
}

std::string million_value_file() {
    const std::string path = bench::temp_dir() + "/pelk_bench_" + kLibrary + ".data";
    return bench::write_million_value_file(path, kFixed) ? path : std::string();
}

void read_file(benchmark::State &state) {
    const std::string path = million_value_file();
    if (path.empty()) {
        state.SkipWithError("cannot write the data file");
        return;
    }
    for (auto _ : state) {
        pelk_train_data *data = pelk_read_train_from_file(path.c_str());
        if (data == nullptr) state.SkipWithError("read failed");
        pelk_destroy_train(data);
    }
    state.counters["work"] = double(bench::kFileValues);
    std::remove(path.c_str());
}

void write_file(benchmark::State &state) {
    const std::string source = million_value_file();
    pelk_train_data *data = source.empty() ? nullptr : pelk_read_train_from_file(source.c_str());
    if (data == nullptr) {
        state.SkipWithError("cannot prepare the data");
        return;
    }
    const std::string path = source + ".out";
    for (auto _ : state) {
        pelk_save_train(data, path.c_str());
        if (pelk_get_errno(&data->error) != PELK_E_NONE) state.SkipWithError("write failed");
    }
    state.counters["work"] = double(bench::kFileValues);
    pelk_destroy_train(data);
    std::remove(path.c_str());
    std::remove(source.c_str());
}

void load_network(benchmark::State &state) {
    const std::vector<uint32_t> &layers = bench::topologies()[2].layers;
    pelk_network *net = create(Shape::dense, layers);
    if (net == nullptr) {
        state.SkipWithError("cannot create the network");
        return;
    }
    use_activation(net, PELK_SIGMOID);
    const std::string path = bench::temp_dir() + "/pelk_bench_" + kLibrary + "_T3.net";
    pelk_save(net, path.c_str());
    const double connections = double(pelk_get_total_connections(net));
    const bool saved = pelk_get_errno(&net->error) == PELK_E_NONE;
    pelk_destroy(net);
    if (!saved) {
        state.SkipWithError("cannot save the network");
        return;
    }
    for (auto _ : state) {
        pelk_network *loaded = pelk_create_from_file(path.c_str());
        if (loaded == nullptr) state.SkipWithError("load failed");
        pelk_destroy(loaded);
    }
    state.counters["work"] = connections;
    std::remove(path.c_str());
}

#ifndef PELK_FIXED
// Read once, on first use; released at the end of main.
pelk_train_data *g_digits = nullptr;

pelk_train_data *digits() {
    if (g_digits == nullptr) g_digits = pelk_read_train_from_file(bench::data_path("digits.train").c_str());
    return g_digits;
}

// The training network of W2: exact sigmoids, and the linear error function
// so that the training error is the plain mean square error the peers use.
pelk_network *training_network(pelk_training_algorithm algorithm) {
    const std::vector<uint32_t> &layers = bench::digits_layers();
    pelk_network *net = pelk_create_array(1.0f, 0.7f, uint32_t(layers.size()), layers.data());
    if (net == nullptr) return nullptr;
    use_activation(net, PELK_SIGMOID);
    pelk_set_train_error_function(net, PELK_ERRORFUNC_LINEAR);
    pelk_set_training_algorithm(net, algorithm);
    return net;
}

void train_epoch(benchmark::State &state, pelk_training_algorithm algorithm) {
    pelk_train_data *data = digits();
    pelk_network *net = data == nullptr ? nullptr : training_network(algorithm);
    if (net == nullptr) {
        state.SkipWithError("cannot read digits.train or create the network");
        return;
    }
    float mse = 0;
    for (auto _ : state) {
        mse = pelk_train_epoch(net, data);
        benchmark::DoNotOptimize(mse);
    }
    state.counters["work"] = double(pelk_get_total_connections(net)) * data->num_data;
    state.counters["mse"] = mse;
    // The training steps after the pass use the neuron values, not exp.
    state.counters["exps"] = exps_per_pass(net, PELK_SIGMOID) * data->num_data;
    pelk_destroy(net);
}

// Growth: one RPROP epoch over num_data random pairs of the small training
// network; the work is the same per pair, so the time per pair shows what the
// size of the data costs beyond it.
void train_random_pairs(benchmark::State &state, uint32_t num_data) {
    const std::vector<uint32_t> &layers = bench::growth_training_layers();
    const bench::RandomPairs pairs = bench::random_pairs(num_data, layers.front(), layers.back());
    pelk_train_data *data = pelk_create_train_from_array(num_data, layers.front(), pairs.inputs.data(),
                                                         layers.back(), pairs.outputs.data());
    pelk_network *net = pelk_create_array(1.0f, 0.7f, uint32_t(layers.size()), layers.data());
    if (data == nullptr || net == nullptr) {
        state.SkipWithError("cannot create the data or the network");
        pelk_destroy_train(data);
        pelk_destroy(net);
        return;
    }
    use_activation(net, PELK_SIGMOID);
    pelk_set_train_error_function(net, PELK_ERRORFUNC_LINEAR);
    pelk_set_training_algorithm(net, PELK_TRAIN_RPROP);
    float mse = 0;
    for (auto _ : state) {
        mse = pelk_train_epoch(net, data);
        benchmark::DoNotOptimize(mse);
    }
    state.counters["work"] = double(pelk_get_total_connections(net)) * num_data;
    state.counters["mse"] = mse;
    pelk_destroy(net);
    pelk_destroy_train(data);
}

void train_whole_run(benchmark::State &state) {
    pelk_train_data *data = digits();
    pelk_network *net = data == nullptr ? nullptr : training_network(PELK_TRAIN_RPROP);
    if (net == nullptr) {
        state.SkipWithError("cannot read digits.train or create the network");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        pelk_randomize_weights(net, -0.1, 0.1);
        state.ResumeTiming();
        pelk_train_on_data(net, data, bench::kWholeRunEpochs, 0, 0.0f);
    }
    state.counters["work"] = double(pelk_get_total_connections(net)) * data->num_data * bench::kWholeRunEpochs;
    state.counters["mse"] = pelk_get_MSE(net);
    pelk_destroy(net);
}
#endif

void register_all() {
    for (const bench::Topology &t : bench::topologies()) {
        const std::vector<uint32_t> layers = t.layers;
        benchmark::RegisterBenchmark(case_name(std::string("W1/") + t.name).c_str(), [layers](benchmark::State &s) {
            run_network(s, Shape::dense, layers, PELK_SIGMOID);
        });
    }
    // What a call costs beyond its arithmetic: the smallest network, with
    // the cheapest function each library evaluates (the fixed-point one has
    // no linear function).
    benchmark::RegisterBenchmark(case_name("W1/T0").c_str(), [](benchmark::State &s) {
        run_network(s, Shape::dense, {1, 1, 1}, kFixed ? PELK_RELU : PELK_LINEAR);
    });
    benchmark::RegisterBenchmark(case_name("W1/T2-sparse").c_str(), [](benchmark::State &s) {
        run_network(s, Shape::sparse, bench::t2_layers(), PELK_SIGMOID);
    });
    benchmark::RegisterBenchmark(case_name("W1/T2-shortcut").c_str(), [](benchmark::State &s) {
        run_network(s, Shape::shortcut, bench::t2_layers(), PELK_SIGMOID);
    });
    if (!kFixed) {
        benchmark::RegisterBenchmark(case_name("W1/T2-stepwise").c_str(), [](benchmark::State &s) {
            run_network(s, Shape::dense, bench::t2_layers(), PELK_SIGMOID_STEPWISE);
        });
        benchmark::RegisterBenchmark(case_name("W1/T1-stepwise").c_str(), [](benchmark::State &s) {
            run_network(s, Shape::dense, bench::topologies()[0].layers, PELK_SIGMOID_STEPWISE);
        });
    }
    for (const bench::Topology &t : bench::topologies()) {
        if (t.name == std::string("T1")) continue;
        const std::vector<uint32_t> layers = t.layers;
        benchmark::RegisterBenchmark(case_name(std::string("W1b/") + t.name).c_str(),
                                     [layers](benchmark::State &s) { run_batch(s, layers); });
    }
#ifndef PELK_FIXED
    const struct {
        const char *name;
        pelk_training_algorithm algorithm;
    } algorithms[] = {{"W2/incremental", PELK_TRAIN_INCREMENTAL},
                      {"W2/batch", PELK_TRAIN_BATCH},
                      {"W2/rprop", PELK_TRAIN_RPROP},
                      {"W2/quickprop", PELK_TRAIN_QUICKPROP}};
    for (const auto &a : algorithms) {
        const pelk_training_algorithm algorithm = a.algorithm;
        benchmark::RegisterBenchmark(case_name(a.name).c_str(),
                                     [algorithm](benchmark::State &s) { train_epoch(s, algorithm); });
    }
    benchmark::RegisterBenchmark(case_name("W2/rprop-200-epochs").c_str(), train_whole_run)->Iterations(1);
    for (const uint32_t pairs : bench::growth_pairs())
        benchmark::RegisterBenchmark(case_name("growth/rprop/" + std::to_string(pairs)).c_str(),
                                     [pairs](benchmark::State &s) { train_random_pairs(s, pairs); });
#endif
    for (const uint32_t width : bench::growth_widths()) {
        const std::vector<uint32_t> layers = {width, width, width};
        benchmark::RegisterBenchmark(case_name("growth/run/" + std::to_string(width)).c_str(),
                                     [layers](benchmark::State &s) {
                                         run_network(s, Shape::dense, layers, PELK_SIGMOID);
                                     });
    }
    benchmark::RegisterBenchmark(case_name("file/read").c_str(), read_file);
    benchmark::RegisterBenchmark(case_name("file/write").c_str(), write_file);
    benchmark::RegisterBenchmark(case_name("file/load-T3").c_str(), load_network);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::AddCustomContext("pelk_library", kLibrary);
    benchmark::AddCustomContext("pelk_activation", kFixed ? "PELK_SIGMOID (stepwise tables)" : "PELK_SIGMOID");
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifndef PELK_FIXED
    pelk_destroy_train(g_digits);
#endif
    return 0;
}
