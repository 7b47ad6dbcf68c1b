// pelk train: creates a network for a data file, trains it and saves it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "option_ranges.hpp"
#include "path_checks.hpp"
#include "commands.hpp"
#include "curve.hpp"
#include "evaluation.hpp"
#include "files.hpp"
#include "names.hpp"
#include "progress.hpp"
#include "scaling.hpp"
#include "seeding.hpp"

namespace tool {

namespace {

enum {
    kConnectionRate = 1000,
    kShortcut,
    kLearningRate,
    kErrorFunction,
    kQuickpropDecay,
    kQuickpropMu,
    kRpropIncrease,
    kRpropDecrease,
    kRpropDeltaMin,
    kRpropDeltaMax,
    kHiddenActivation,
    kOutputActivation,
    kHiddenSteepness,
    kOutputSteepness,
    kDesiredError,
    kReport,
    kInitFromData,
    kShuffle,
    kSeed,
    kLog,
    kPlot,
    kProgress,
    kPatience,
};

constexpr uint32_t kDefaultEpochs = 1000;
constexpr float kDefaultDesiredError = 0.001f;
constexpr float kDefaultLearningRate = 0.7f;
constexpr uint32_t kDefaultPatience = 5;

void print_train_help() {
    // The library's own defaults, read from a new network so that the help
    // cannot drift from them.
    pelk::network fresh = pelk::network::create({1, 1});
    pelk_network *n = fresh.get();
    std::printf(
        "Usage: pelk train [OPTIONS] DATA -o NET.net\n\n"
        "Creates a network whose input and output layers fit the training data file\n"
        "DATA, trains it and saves it to NET.net.\n\n"
        "Network:\n"
        "  -l, --layers LIST           layer sizes from input to output, such as 30,10,1\n"
        "                              (default: inputs, one hidden layer of\n"
        "                              (inputs + outputs) / 2 rounded up but at least 8,\n"
        "                              outputs)\n"
        "      --connection-rate R     share of the possible connections, above 0 to 1\n"
        "                              (default 1: fully connected)\n"
        "      --shortcut              connect every layer to all earlier layers\n"
        "      --hidden-activation F   activation function of the hidden layers\n"
        "      --output-activation F   activation function of the output layer\n"
        "                              F: linear, sigmoid, sigmoid-stepwise,\n"
        "                              sigmoid-symmetric, sigmoid-symmetric-stepwise\n"
        "                              (default %s)\n"
        "      --hidden-steepness S    steepness of the hidden activation (default %g)\n"
        "      --output-steepness S    steepness of the output activation (default %g)\n"
        "      --init-from-data        initial weights from the spread of the inputs\n\n"
        "Training:\n"
        "  -a, --algorithm NAME        incremental, batch, rprop or quickprop\n"
        "                              (default %s)\n"
        "      --learning-rate R       step size of incremental, batch and quickprop\n"
        "                              (default %g)\n"
        "      --error-function NAME   linear or tanh (default %s)\n"
        "      --rprop-increase-factor X, --rprop-decrease-factor X,\n"
        "      --rprop-delta-min X, --rprop-delta-max X\n"
        "                              RPROP step rules (defaults %g, %g, %g, %g)\n"
        "      --quickprop-decay X, --quickprop-mu X\n"
        "                              Quickprop weight decay and growth limit\n"
        "                              (defaults %g, %g)\n"
        "  -e, --epochs N              most epochs to train (default %u)\n"
        "      --error E               stop once the mean square error is below E\n"
        "                              (default %g)\n"
        "      --shuffle               shuffle the pairs before every epoch\n"
        "      --seed N                seed the random draws (initial weights,\n"
        "                              connections, shuffles): the same seed gives\n"
        "                              the same network file\n\n"
        "Output:\n"
        "  -o, --output NET.net        where the trained network goes (required)\n"
        "  -t, --test TESTDATA         error and accuracy on held-out data at the end\n"
        "  -v, --validate VALDATA      early stopping: measure the error on VALDATA at\n"
        "                              every report, keep the network with the lowest\n"
        "                              one and save it\n"
        "      --patience N            with --validate, stop after N reports without a\n"
        "                              lower validation error (default %u)\n"
        "      --log CURVE.csv         epoch, training error and test error per epoch\n"
        "                              (and the validation error at the reports)\n"
        "      --plot CURVE.svg        draw the same curve as an SVG line chart\n"
        "      --progress MODE         auto (default), line (one line redrawn in\n"
        "                              place), lines (the library's report lines)\n"
        "                              or none; auto is line on a terminal and\n"
        "                              lines otherwise\n"
        "      --report N              epochs between report lines (default: a tenth of\n"
        "                              --epochs); 0 turns progress off\n"
        "  -q, --quiet                 no progress (as --progress none)\n"
        "  -h, --help                  show this help\n\n"
        "When DATA was scaled by 'pelk data scale', its scale file DATA.scale goes\n"
        "with the network as NET.net.scale; test and validation data are brought into\n"
        "the same units first.\n\n"
        "Files are written under a temporary name and renamed when complete, so a failed\n"
        "run leaves an existing NET.net as it was.\n",
        n != nullptr ? activation_name(pelk_get_activation_function_hidden(n)) : "?",
        n != nullptr ? pelk_get_activation_steepness_hidden(n) : 0.0,
        n != nullptr ? pelk_get_activation_steepness_output(n) : 0.0,
        n != nullptr ? algorithm_name(pelk_get_training_algorithm(n)) : "?",
        static_cast<double>(kDefaultLearningRate),
        n != nullptr && pelk_get_train_error_function(n) == PELK_ERRORFUNC_LINEAR ? "linear" : "tanh",
        n != nullptr ? static_cast<double>(pelk_get_rprop_increase_factor(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_rprop_decrease_factor(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_rprop_delta_min(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_rprop_delta_max(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_quickprop_decay(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_quickprop_mu(n)) : 0.0, kDefaultEpochs,
        static_cast<double>(kDefaultDesiredError), kDefaultPatience);
}

struct TrainSettings {
    const char *data_path = nullptr;
    const char *output_path = nullptr;
    const char *test_path = nullptr;
    const char *validate_path = nullptr;
    std::optional<uint32_t> patience;
    const char *log_path = nullptr;
    const char *plot_path = nullptr;
    std::optional<std::vector<uint32_t>> layers;
    float connection_rate = 1.0f;
    bool shortcut = false;
    float learning_rate = kDefaultLearningRate;
    std::optional<pelk_training_algorithm> algorithm;
    std::optional<pelk_train_error_function> error_function;
    std::optional<pelk_activation_function> hidden_activation, output_activation;
    std::optional<double> hidden_steepness, output_steepness;
    std::optional<float> quickprop_decay, quickprop_mu;
    std::optional<float> rprop_increase, rprop_decrease, rprop_delta_min, rprop_delta_max;
    uint32_t epochs = kDefaultEpochs;
    float desired_error = kDefaultDesiredError;
    std::optional<uint32_t> report;
    bool init_from_data = false;
    bool shuffle = false;
    std::optional<uint32_t> seed;
    std::string progress = "auto";
};

std::vector<option> train_long_options() {
    return {{"help", no_argument, nullptr, 'h'},
            {"output", required_argument, nullptr, 'o'},
            {"layers", required_argument, nullptr, 'l'},
            {"connection-rate", required_argument, nullptr, kConnectionRate},
            {"shortcut", no_argument, nullptr, kShortcut},
            {"algorithm", required_argument, nullptr, 'a'},
            {"learning-rate", required_argument, nullptr, kLearningRate},
            {"error-function", required_argument, nullptr, kErrorFunction},
            {"quickprop-decay", required_argument, nullptr, kQuickpropDecay},
            {"quickprop-mu", required_argument, nullptr, kQuickpropMu},
            {"rprop-increase-factor", required_argument, nullptr, kRpropIncrease},
            {"rprop-decrease-factor", required_argument, nullptr, kRpropDecrease},
            {"rprop-delta-min", required_argument, nullptr, kRpropDeltaMin},
            {"rprop-delta-max", required_argument, nullptr, kRpropDeltaMax},
            {"hidden-activation", required_argument, nullptr, kHiddenActivation},
            {"output-activation", required_argument, nullptr, kOutputActivation},
            {"hidden-steepness", required_argument, nullptr, kHiddenSteepness},
            {"output-steepness", required_argument, nullptr, kOutputSteepness},
            {"epochs", required_argument, nullptr, 'e'},
            {"error", required_argument, nullptr, kDesiredError},
            {"report", required_argument, nullptr, kReport},
            {"init-from-data", no_argument, nullptr, kInitFromData},
            {"shuffle", no_argument, nullptr, kShuffle},
            {"seed", required_argument, nullptr, kSeed},
            {"test", required_argument, nullptr, 't'},
            {"validate", required_argument, nullptr, 'v'},
            {"patience", required_argument, nullptr, kPatience},
            {"log", required_argument, nullptr, kLog},
            {"plot", required_argument, nullptr, kPlot},
            {"progress", required_argument, nullptr, kProgress},
            {"quiet", no_argument, nullptr, 'q'}};
}

// The value parsers of the options below give false when the value does not
// parse; the parser has printed why.

bool parse_real_option(const OptionParser &options, std::optional<float> &into, double low, bool low_open,
                       double high, bool high_open) {
    const std::optional<double> x = parse_real_in(options, low, low_open, high, high_open);
    if (x && !fits_float(options, *x)) return false;
    if (x) into = static_cast<float>(*x);
    return x.has_value();
}

bool parse_real_option(const OptionParser &options, float &into, double low, bool low_open, double high,
                       bool high_open) {
    std::optional<float> x;
    if (!parse_real_option(options, x, low, low_open, high, high_open)) return false;
    into = *x;
    return true;
}

bool parse_trainable_activation(const OptionParser &options, std::optional<pelk_activation_function> &into) {
    const std::optional<pelk_activation_function> f = activation_by_name(options.value());
    if (!f) {
        usage_error("%s: unknown activation function '%s' (choose from %s)", options.name().c_str(), options.value(),
                    trainable_activation_names().c_str());
        return false;
    }
    if (!activation_is_trainable(*f)) {
        usage_error("%s: '%s' cannot be trained (back-propagation has no derivative for it; choose from %s)",
                    options.name().c_str(), options.value(), trainable_activation_names().c_str());
        return false;
    }
    into = f;
    return true;
}

// Each of the three groups of options takes the ones it knows: it gives
// nullopt for any other option, else whether the value parsed.

std::optional<bool> set_network_option(int c, const OptionParser &options, TrainSettings &s) {
    switch (c) {
        case 'l':
            s.layers = parse_layers(options);
            return s.layers.has_value();
        case kConnectionRate: return parse_real_option(options, s.connection_rate, 0.0, true, 1.0, false);
        case kShortcut: s.shortcut = true; return true;
        case kHiddenActivation: return parse_trainable_activation(options, s.hidden_activation);
        case kOutputActivation: return parse_trainable_activation(options, s.output_activation);
        case kHiddenSteepness:
            s.hidden_steepness = parse_real_in(options, 0.0, true, INFINITY, true);
            return s.hidden_steepness.has_value();
        case kOutputSteepness:
            s.output_steepness = parse_real_in(options, 0.0, true, INFINITY, true);
            return s.output_steepness.has_value();
        case kInitFromData: s.init_from_data = true; return true;
        default: return std::nullopt;
    }
}

std::optional<bool> set_training_option(int c, const OptionParser &options, TrainSettings &s) {
    switch (c) {
        case 'a':
            s.algorithm = algorithm_by_name(options.value());
            if (!s.algorithm)
                usage_error("%s: unknown training algorithm '%s' (choose from incremental, batch, rprop, quickprop)",
                            options.name().c_str(), options.value());
            return s.algorithm.has_value();
        case kLearningRate: return parse_real_option(options, s.learning_rate, 0.0, true, INFINITY, true);
        case kErrorFunction:
            s.error_function = error_function_by_name(options.value());
            if (!s.error_function)
                usage_error("%s: unknown error function '%s' (choose from linear, tanh)", options.name().c_str(),
                            options.value());
            return s.error_function.has_value();
        case kQuickpropDecay: return parse_real_option(options, s.quickprop_decay, -INFINITY, true, INFINITY, true);
        case kQuickpropMu: return parse_real_option(options, s.quickprop_mu, 0.0, true, INFINITY, true);
        case kRpropIncrease: return parse_real_option(options, s.rprop_increase, 1.0, true, INFINITY, true);
        case kRpropDecrease: return parse_real_option(options, s.rprop_decrease, 0.0, true, 1.0, true);
        case kRpropDeltaMin: return parse_real_option(options, s.rprop_delta_min, 0.0, false, INFINITY, true);
        case kRpropDeltaMax: return parse_real_option(options, s.rprop_delta_max, 0.0, true, INFINITY, true);
        case 'e': {
            // The library prints epoch counts as signed numbers.
            const std::optional<uint32_t> n = parse_count(options, INT32_MAX);
            if (n) s.epochs = *n;
            return n.has_value();
        }
        case kDesiredError: return parse_real_option(options, s.desired_error, 0.0, false, INFINITY, true);
        case kShuffle: s.shuffle = true; return true;
        case kSeed:
            s.seed = parse_count(options);
            return s.seed.has_value();
        default: return std::nullopt;
    }
}

std::optional<bool> set_output_option(int c, const OptionParser &options, TrainSettings &s) {
    switch (c) {
        case 'o': s.output_path = options.value(); return true;
        case 't': s.test_path = options.value(); return true;
        case 'v': s.validate_path = options.value(); return true;
        case kPatience:
            s.patience = parse_count(options, INT32_MAX);
            if (s.patience && *s.patience == 0) {
                usage_error("%s: 0 is out of range (must be at least 1)", options.name().c_str());
                return false;
            }
            return s.patience.has_value();
        case kLog: s.log_path = options.value(); return true;
        case kPlot: s.plot_path = options.value(); return true;
        case kReport:
            s.report = parse_count(options, INT32_MAX);
            return s.report.has_value();
        case kProgress:
            s.progress = options.value();
            if (s.progress != "auto" && s.progress != "line" && s.progress != "lines" && s.progress != "none") {
                usage_error("%s: '%s' is not one of auto, line, lines, none", options.name().c_str(), options.value());
                return false;
            }
            return true;
        case 'q': s.progress = "none"; return true;
        default: return std::nullopt;
    }
}

// The operands and the options that only make sense together.
std::optional<int> check_train_command_line(const OptionParser &options, TrainSettings &s) {
    const auto &operands = options.operands();
    if (operands.size() != 1)
        return usage_error("expects one training data file (see '%s --help')", command_name().c_str());
    s.data_path = operands[0];
    if (s.output_path == nullptr)
        return usage_error("needs the network file to write: -o NET.net (see '%s --help')", command_name().c_str());
    if (s.shortcut && s.connection_rate < 1.0f)
        return usage_error("--shortcut networks are fully connected; --connection-rate must stay 1");
    if (s.patience && s.validate_path == nullptr) return usage_error("--patience needs --validate VALDATA");
    if (s.validate_path != nullptr && s.report && *s.report == 0)
        return usage_error("--validate measures at every report; --report must be at least 1");
    return std::nullopt;
}

// Parses the command line; gives the exit status when it is not usable.
std::optional<int> parse_train_options(int argc, char **argv, TrainSettings &s) {
    OptionParser options(argc, argv, train_long_options());
    for (int c; (c = options.next()) != -1;) {
        if (c == 'h') {
            print_train_help();
            return kSuccess;
        }
        std::optional<bool> parsed = set_network_option(c, options, s);
        if (!parsed) parsed = set_training_option(c, options, s);
        if (!parsed) parsed = set_output_option(c, options, s);
        if (!parsed.value_or(false)) return kUsage;
    }
    return check_train_command_line(options, s);
}

bool inputs_vary(const pelk::train_data &data) {
    const pelk_value first = data.input(0)[0];
    for (uint32_t i = 0; i < data.size(); ++i)
        for (pelk_value x : data.input(i))
            if (x != first) return true;
    return false;
}

// Early stopping: the lowest validation error so far, the weights that gave
// it (training changes nothing else that a network file holds) and the
// reports since.
struct Validation {
    const pelk::train_data *data = nullptr;
    uint32_t every = 0;
    uint32_t patience = 0;
    uint32_t max_epochs = 0;
    float desired_error = 0.0f;
    double best = INFINITY;
    uint32_t best_epoch = 0;
    float training_error_then = 0.0f;
    std::vector<pelk_value> best_weights;
    uint32_t reports_without_gain = 0;
    bool stopped = false;
};

struct TrainingRun {
    Progress *progress;
    pelk::network *net;
    pelk::train_data *data;
    const pelk::train_data *test;
    Curve *curve;  // null when no curve is written
    bool shuffle;
    Validation *validation;  // null without --validate
    float last_error = 0.0f;
};

// Measures the validation error on a report epoch and keeps the weights when
// it is the lowest so far; gives NaN on other epochs.
double validate(TrainingRun &run, uint32_t epoch, float error) {
    Validation &v = *run.validation;
    if (!is_report_epoch(epoch, v.every, v.max_epochs, error, v.desired_error)) return std::nan("");
    const double measured = static_cast<double>(run.net->test_data(*v.data));
    if (measured < v.best || v.best_epoch == 0) {
        v.best = measured;
        v.best_epoch = epoch;
        v.training_error_then = error;
        v.best_weights.resize(run.net->total_connections());
        pelk_get_weights(run.net->get(), v.best_weights.data(), static_cast<uint32_t>(v.best_weights.size()));
        v.reports_without_gain = 0;
    } else if (++v.reports_without_gain >= v.patience) {
        v.stopped = true;
    }
    return measured;
}

// The progress function: the driver gives the run back as its user data.
int32_t after_epoch(pelk_network *, const pelk_train_data *, uint32_t epoch, float error, void *user_data) {
    TrainingRun &run = *static_cast<TrainingRun *>(user_data);
    run.last_error = error;
    // The forward passes of a test leave the training state alone: the next
    // epoch starts by clearing the error sums again.
    const double validation_error = run.validation != nullptr ? validate(run, epoch, error) : std::nan("");
    run.progress->epoch(epoch, error, validation_error);
    if (run.curve != nullptr) {
        const double test_error =
            run.test != nullptr ? static_cast<double>(run.net->test_data(*run.test)) : std::nan("");
        run.curve->points.push_back({epoch, static_cast<double>(error), test_error, validation_error});
    }
    if (run.validation != nullptr && run.validation->stopped) return -1;
    if (run.shuffle) run.data->shuffle();
    return 0;
}

// Held-out data of the training data's shape, brought into its units.
bool load_held_out(const char *path, const char *data_path, const pelk::train_data &data,
                   const std::optional<ScaleRecord> &scale, pelk::train_data &held_out) {
    held_out = load_data(path);
    if (!held_out) return false;
    if (held_out.num_input() != data.num_input() || held_out.num_output() != data.num_output()) {
        print_error("'%s' has %u inputs and %u outputs per pair, but '%s' has %u and %u", path,
                    held_out.num_input(), held_out.num_output(), data_path, data.num_input(), data.num_output());
        return false;
    }
    std::optional<ScaleRecord> own;
    if (!load_scale_for(path, held_out, own)) return false;
    convert_units(held_out, own, scale);
    return true;
}

bool write_curve(OutputFile &file, const Curve &curve, bool svg) {
    FILE *out = std::fopen(file.write_path(), "w");
    if (out == nullptr) {
        print_error("cannot write '%s'", file.path().c_str());
        return false;
    }
    if (svg)
        write_curve_svg(out, curve);
    else
        write_curve_csv(out, curve);
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        print_error("cannot write '%s'", file.path().c_str());
        return false;
    }
    return file.commit();
}

// What the training reads: the data, its scale record, the held-out sets in
// its units, and the layer sizes that fit it.
struct TrainInputs {
    pelk::train_data data, test, validation;
    std::optional<ScaleRecord> scale;
    std::vector<uint32_t> layers;
};

// The layers of --layers, or one hidden layer between the data's inputs and
// outputs.
std::optional<int> choose_layers(const TrainSettings &s, TrainInputs &in) {
    const pelk::train_data &data = in.data;
    if (s.layers) {
        in.layers = *s.layers;
        if (in.layers.front() != data.num_input() || in.layers.back() != data.num_output())
            return failure("--layers %s does not fit '%s', which has %u inputs and %u outputs per pair",
                           layers_text(in.layers, ',').c_str(), s.data_path, data.num_input(), data.num_output());
    } else {
        const uint32_t hidden = std::max(8u, (data.num_input() + data.num_output() + 1) / 2);
        in.layers = {data.num_input(), hidden, data.num_output()};
    }
    return std::nullopt;
}

// Reads and checks everything the run needs; gives the exit status when it
// cannot start.
std::optional<int> load_train_inputs(const TrainSettings &s, TrainInputs &in) {
    in.data = load_data(s.data_path);
    const pelk::train_data &data = in.data;
    if (!data) return kFailure;
    if (!load_scale_for(s.data_path, data, in.scale)) return kFailure;
    if (data.size() == 0) return failure("'%s' holds no pairs to train on", s.data_path);
    if (data.num_input() == 0 || data.num_output() == 0)
        return failure("'%s' has %u inputs and %u outputs per pair; a network needs at least one of each",
                       s.data_path, data.num_input(), data.num_output());
    if (const std::optional<int> status = choose_layers(s, in)) return status;

    if (s.test_path != nullptr && !load_held_out(s.test_path, s.data_path, data, in.scale, in.test)) return kFailure;
    if (s.validate_path != nullptr) {
        if (!load_held_out(s.validate_path, s.data_path, data, in.scale, in.validation)) return kFailure;
        if (in.validation.size() == 0) return failure("'%s' holds no pairs to validate on", s.validate_path);
    }
    if (s.init_from_data && !inputs_vary(data))
        return failure("--init-from-data needs inputs that vary, but every input value of '%s' is the same",
                       s.data_path);
    return std::nullopt;
}

// Every output file of the run.
struct TrainOutputs {
    explicit TrainOutputs(const char *network_path) : network(network_path), scale(network_path) {}
    OutputFile network;
    ScaleOutput scale;
    std::optional<OutputFile> log, plot;
};

// Every output is placed before the work starts, so that a path that cannot
// be written fails now rather than after a long training.
bool open_train_outputs(const TrainSettings &s, const std::optional<ScaleRecord> &scale, TrainOutputs &out) {
    if (!out.network.open() || !out.scale.open(scale)) return false;
    if (s.log_path != nullptr && !out.log.emplace(s.log_path).open()) return false;
    if (s.plot_path != nullptr && !out.plot.emplace(s.plot_path).open()) return false;
    return true;
}

// The network of the settings, seeded when --seed asks for it.
pelk::network create_network(const TrainSettings &s, const TrainInputs &in) {
    if (s.seed) seed_next_network(*s.seed);
    pelk::network net = s.shortcut ? pelk::network::create_shortcut(in.layers, s.learning_rate)
                                   : pelk::network::create(in.layers, s.connection_rate, s.learning_rate);
    if (!net) return net;
    net.set_error_log(nullptr);

    pelk_network *n = net.get();
    if (s.algorithm) net.set_training_algorithm(*s.algorithm);
    if (s.hidden_activation) net.set_activation_function_hidden(*s.hidden_activation);
    if (s.output_activation) net.set_activation_function_output(*s.output_activation);
    if (s.hidden_steepness) net.set_activation_steepness_hidden(*s.hidden_steepness);
    if (s.output_steepness) net.set_activation_steepness_output(*s.output_steepness);
    if (s.error_function) pelk_set_train_error_function(n, *s.error_function);
    if (s.quickprop_decay) pelk_set_quickprop_decay(n, *s.quickprop_decay);
    if (s.quickprop_mu) pelk_set_quickprop_mu(n, *s.quickprop_mu);
    if (s.rprop_increase) pelk_set_rprop_increase_factor(n, *s.rprop_increase);
    if (s.rprop_decrease) pelk_set_rprop_decrease_factor(n, *s.rprop_decrease);
    if (s.rprop_delta_min) pelk_set_rprop_delta_min(n, *s.rprop_delta_min);
    if (s.rprop_delta_max) pelk_set_rprop_delta_max(n, *s.rprop_delta_max);
    if (s.init_from_data) net.init_weights(in.data);
    return net;
}

ProgressMode progress_mode(const TrainSettings &s, uint32_t report) {
    if (report == 0 || s.progress == "none") return ProgressMode::none;
    if (s.progress == "line" || (s.progress == "auto" && stdout_is_terminal())) return ProgressMode::line;
    return ProgressMode::lines;
}

Curve new_curve(const TrainSettings &s, const TrainInputs &in) {
    Curve curve;
    curve.has_test = in.test.get() != nullptr;
    curve.has_validation = in.validation.get() != nullptr;
    const char *slash = std::strrchr(s.data_path, '/');
    curve.title = std::string("Learning curve: ") + (slash != nullptr ? slash + 1 : s.data_path) + ", " +
                  layers_text(in.layers) + " network";
    return curve;
}

Validation new_validation(const TrainSettings &s, const TrainInputs &in, uint32_t report) {
    Validation validation;
    validation.data = &in.validation;
    validation.every = report;
    validation.patience = s.patience.value_or(kDefaultPatience);
    validation.max_epochs = s.epochs;
    validation.desired_error = s.desired_error;
    return validation;
}

// Trains with the progress function after every epoch.
void train(const TrainSettings &s, TrainInputs &in, pelk::network &net, TrainingRun &run) {
    if (s.shuffle) in.data.shuffle();
    run.progress->start();
    // Reports every epoch: the progress function decides what to show.
    pelk_train_on_data_progress(net.get(), in.data.get(), s.epochs, 1, s.desired_error, after_epoch, &run);
    run.progress->finish();
}

void print_training_summary(const TrainSettings &s, const TrainingRun &run, const Validation &validation) {
    const uint32_t epochs = run.progress->epochs_done();
    const double seconds = run.progress->seconds();
    if (epochs == 0) {
        std::printf("Not trained (--epochs 0): the network keeps its initial weights\n");
        return;
    }
    std::printf("Trained %u epoch%s in %.2f s", epochs, epochs == 1 ? "" : "s", seconds);
    if (seconds > 0) std::printf(" (%.0f epochs/s)", epochs / seconds);
    std::printf("; training error %.10f", static_cast<double>(run.last_error));
    if (validation.stopped)
        std::printf(", stopped: no lower validation error in %u report%s", validation.patience,
                    validation.patience == 1 ? "" : "s");
    else if (epochs < s.epochs)
        std::printf(", below --error %g", static_cast<double>(s.desired_error));
    std::printf("\n");
}

// The network saved is the one of the lowest validation error.
void keep_best_network(const TrainSettings &s, const Validation &validation, pelk::network &net, Curve &curve) {
    pelk_set_weights(net.get(), validation.best_weights.data(), static_cast<uint32_t>(validation.best_weights.size()));
    curve.kept_epoch = validation.best_epoch;
    std::printf("Validation on '%s': lowest mean square error %.10f at epoch %u (training error %.10f); "
                "that network is kept\n",
                s.validate_path, validation.best, validation.best_epoch,
                static_cast<double>(validation.training_error_then));
}

void print_test_result(const TrainSettings &s, pelk::network &net, const pelk::train_data &test) {
    const Evaluation evaluation = evaluate(net, test);
    std::printf("Test on '%s': mean square error %.10f", s.test_path, static_cast<double>(evaluation.mse));
    if (evaluation.scheme.is_class_data)
        std::printf(", accuracy %.2f%% (%u of %u)", evaluation.accuracy(), evaluation.correct, evaluation.total);
    std::printf("\n");
}

int save_train_outputs(const TrainSettings &s, const TrainInputs &in, pelk::network &net, const Curve &curve,
                       TrainOutputs &out) {
    if (const uint32_t bad = non_finite_weights(net))
        return failure("training left %u of %u weights NaN or infinite: nothing saved (try other training parameters)",
                       bad, net.total_connections());
    if (!save_network(net, out.network) || !out.network.commit() || !out.scale.commit()) return kFailure;
    std::printf("Saved the %s network to '%s' (%u connections)\n", layers_text(in.layers).c_str(), s.output_path,
                net.total_connections());
    if (out.log && !write_curve(*out.log, curve, false)) return kFailure;
    if (out.plot && !write_curve(*out.plot, curve, true)) return kFailure;
    if (out.log) std::printf("Wrote the learning curve to '%s'\n", s.log_path);
    if (out.plot) std::printf("Drew the learning curve in '%s'\n", s.plot_path);
    return kSuccess;
}

}  // namespace

int run_train(int argc, char **argv) {
    TrainSettings s;
    if (const std::optional<int> status = parse_train_options(argc, argv, s)) return *status;
    if (const std::optional<int> status = refuse_overlapping_paths(
            {{"-o", s.output_path}, {"--log", s.log_path}, {"--plot", s.plot_path}},
            {{"the training data", s.data_path}, {"the test data", s.test_path}, {"the validation data", s.validate_path}}))
        return *status;
    TrainInputs in;
    if (const std::optional<int> status = load_train_inputs(s, in)) return *status;
    TrainOutputs out(s.output_path);
    if (!open_train_outputs(s, in.scale, out)) return kFailure;

    pelk::network net = create_network(s, in);
    if (!net) return failure("cannot create a %s network: not enough memory", layers_text(in.layers).c_str());

    const uint32_t report = s.report.value_or(s.epochs >= 10 ? s.epochs / 10 : 1);
    Curve curve = new_curve(s, in);
    Progress progress(progress_mode(s, report), s.epochs, report, s.desired_error);
    Validation validation = new_validation(s, in, report);
    TrainingRun run{&progress, &net, &in.data, in.test ? &in.test : nullptr,
                    (out.log || out.plot) ? &curve : nullptr, s.shuffle, in.validation ? &validation : nullptr};
    train(s, in, net, run);
    if (net.error_code() == PELK_E_NO_MEMORY) return failure("not enough memory to train the network");

    print_training_summary(s, run, validation);
    if (in.validation && validation.best_epoch != 0) keep_best_network(s, validation, net, curve);
    if (in.test) print_test_result(s, net, in.test);
    return save_train_outputs(s, in, net, curve, out);
}

}  // namespace tool
