// pelk train: creates a network for a data file, trains it and saves it.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <random>
#include <thread>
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
#include "json.hpp"
#include "names.hpp"
#include "progress.hpp"
#include "scaling.hpp"
#include "seeding.hpp"

namespace tool {

namespace {

// Turns a command line into a trained network and its side files. run_train drives it: the options
// go into TrainSettings, the files read into TrainInputs, and the output files are opened as
// TrainOutputs before any training. Then train_candidate fills one Candidate for each restart, on
// several threads if wanted, while the library calls after_epoch with a TrainingRun to clip
// weights, measure errors and decide whether to stop. All candidates share the inputs and the
// g_interrupted flag that a signal sets. The candidate with the lowest score wins, and its best
// validated weights must be put back before it is tested and saved.
enum {
    // Options without a short letter are numbered from 1000, well above any character code,
    // because both kinds arrive in the same int: 'o' is 111 and can't be mistaken for one of
    // these.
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
    kBatchSize,
    kAdamStepSize,
    kAdamBeta1,
    kAdamBeta2,
    kAdamEpsilon,
    kValidateEvery,
    kMaxWeight,
    kRestarts,
    kJobs,
    kJson,
};

constexpr uint32_t kDefaultEpochs = 1000;
// Holds without --error, except that a validated run takes 0 in its place (see train_candidate).
constexpr float kDefaultDesiredError = 0.001f;
constexpr float kDefaultLearningRate = 0.7f;
// Counts measurements, not epochs: with --validate-every 5, fifty measurements without a gain span
// 250 epochs.
constexpr uint32_t kDefaultPatience = 50;

// The arguments after the long text fill its conversions strictly in order, so a default added to
// or moved within the text needs the same change in the argument list. The steepnesses are passed
// as they are, while the float parameters are cast to double explicitly.
void print_train_help() {
    // The library's own defaults, read from a new network so that the help
    // cannot drift from them.
    pelk::network fresh = pelk::network::create({1, 1});
    // Null when the network could not be created. Each argument that reads it tests for that and
    // falls back to "?" or 0, so the help is still printed.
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
        "                              sigmoid-symmetric (also called tanh),\n"
        "                              sigmoid-symmetric-stepwise, relu, leaky-relu\n"
        "                              (leak 0.01), softmax (output layer only,\n"
        "                              trained with the cross-entropy, which it\n"
        "                              selects unless --error-function is given)\n"
        "                              (default %s)\n"
        "      --hidden-steepness S    steepness of the hidden activation (default %g)\n"
        "      --output-steepness S    steepness of the output activation (default %g)\n"
        "      --init-from-data        initial weights from the spread of the inputs\n\n"
        "Training:\n"
        "  -a, --algorithm NAME        incremental, batch, rprop, quickprop or adam\n"
        "                              (default %s)\n"
        "      --learning-rate R       step size of incremental, batch and quickprop\n"
        "                              (default %g)\n"
        "      --error-function NAME   linear, tanh or cross-entropy (default %s);\n"
        "                              cross-entropy trains sigmoid or softmax\n"
        "                              outputs and needs desired values from 0 to 1\n"
        "      --rprop-increase-factor X, --rprop-decrease-factor X,\n"
        "      --rprop-delta-min X, --rprop-delta-max X\n"
        "                              RPROP step rules (defaults %g, %g, %g, %g)\n"
        "      --quickprop-decay X, --quickprop-mu X\n"
        "                              Quickprop weight decay and growth limit\n"
        "                              (defaults %g, %g)\n"
        "      --batch-size N          Adam's mini-batch: N consecutive pairs per\n"
        "                              update (default %u)\n"
        "      --adam-step-size X, --adam-beta1 X, --adam-beta2 X, --adam-epsilon X\n"
        "                              Adam's step size, decay rates and epsilon\n"
        "                              (defaults %g, %g, %g, %g)\n"
        "  -e, --epochs N              most epochs to train (default %u)\n"
        "      --error E               stop once the mean square error is below E\n"
        "                              (default %g)\n"
        "      --shuffle               shuffle the pairs before every epoch\n"
        "      --seed N                seed the random draws (initial weights,\n"
        "                              connections, shuffles): the same seed gives\n"
        "                              the same network file; without it a seed is\n"
        "                              drawn and printed on standard error\n\n"
        "Output:\n"
        "  -o, --output NET.net        where the trained network goes (required)\n"
        "  -t, --test TESTDATA         error and accuracy on held-out data at the end\n"
        "  -v, --validate VALDATA      early stopping: measure the error on VALDATA\n"
        "                              after every epoch, keep the network with the\n"
        "                              lowest one and save it; --error then stops\n"
        "                              the training only when given\n"
        "      --validate-every N      measure every N epochs only (default 1)\n"
        "      --patience N            with --validate, stop after N measurements\n"
        "                              without a lower validation error (default %u)\n"
        "      --max-weight W          keep every weight within -W..W, clipped after\n"
        "                              each epoch: a network of small weights keeps\n"
        "                              its accuracy in fixed point ('pelk convert';\n"
        "                              8 suits most sets)\n"
        "      --restarts N            train N networks from seeds that follow from\n"
        "                              --seed and keep the one of the lowest\n"
        "                              validation error (training error without\n"
        "                              --validate); the same file on any machine\n"
        "  -j, --jobs J                threads for --restarts (default: the cores)\n"
        "      --log CURVE.csv         epoch, training error and test error per epoch\n"
        "                              (and the validation error at the reports)\n"
        "      --plot CURVE.svg        draw the same curve as an SVG line chart\n"
        "      --progress MODE         on standard error: auto (default), line (one\n"
        "                              line redrawn in place, as wide as the\n"
        "                              terminal), lines (the library's report lines)\n"
        "                              or none; auto is line on a terminal and\n"
        "                              lines otherwise\n"
        "      --report N              epochs between report lines (default: a tenth of\n"
        "                              --epochs); 0 turns progress off\n"
        "  -q, --quiet                 no progress (as --progress none)\n"
        "      --json                  the summary as one JSON object, no progress\n"
        "  -h, --help                  show this help\n\n"
        "When DATA was scaled by 'pelk data scale', its scale file DATA.scale goes\n"
        "with the network as NET.net.scale; test and validation data are brought into\n"
        "the same units first.\n\n"
        "Files are written under a temporary name and renamed when complete, so a failed\n"
        "run leaves an existing NET.net as it was. Ctrl-C ends the training after the\n"
        "current epoch, saves the best network so far and exits with status 130.\n",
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
        n != nullptr ? static_cast<double>(pelk_get_quickprop_mu(n)) : 0.0,
        n != nullptr ? pelk_get_batch_size(n) : 0u,
        n != nullptr ? static_cast<double>(pelk_get_adam_step_size(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_adam_beta1(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_adam_beta2(n)) : 0.0,
        n != nullptr ? static_cast<double>(pelk_get_adam_epsilon(n)) : 0.0, kDefaultEpochs,
        static_cast<double>(kDefaultDesiredError), kDefaultPatience);
}

// What the command line asked for. An empty optional means the option was not given, and
// create_network then leaves the library's own value alone; plain fields carry a default of this
// command instead. The paths are bare pointers to text owned elsewhere, and a null one means the
// option was absent.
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
    std::optional<uint32_t> batch_size;
    std::optional<float> adam_step_size, adam_beta1, adam_beta2, adam_epsilon;
    uint32_t epochs = kDefaultEpochs;
    float desired_error = kDefaultDesiredError;
    // Tells an explicit --error from the default in desired_error. The value alone can't show it,
    // since a user may type 0.001 too, and a validated run ignores the limit unless it was asked
    // for.
    bool error_given = false;
    std::optional<uint32_t> validate_every;
    std::optional<double> max_weight;
    uint32_t restarts = 1;
    uint32_t jobs = 0;  // 0: as many as the machine has cores
    bool json = false;
    // Empty means a tenth of the epochs, worked out in run_train; a given 0 turns the progress
    // off.
    std::optional<uint32_t> report;
    bool init_from_data = false;
    bool shuffle = false;
    std::optional<uint32_t> seed;
    std::string progress = "auto";
};

// The last field of each entry is the code that the set_..._option functions switch on: the short
// letter where one exists, else a value of the enum above. An entry added here also needs a case
// in one of those three functions, or parse_train_options ends with kUsage when the option is
// used.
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
            {"batch-size", required_argument, nullptr, kBatchSize},
            {"adam-step-size", required_argument, nullptr, kAdamStepSize},
            {"adam-beta1", required_argument, nullptr, kAdamBeta1},
            {"adam-beta2", required_argument, nullptr, kAdamBeta2},
            {"adam-epsilon", required_argument, nullptr, kAdamEpsilon},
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
            {"validate-every", required_argument, nullptr, kValidateEvery},
            {"max-weight", required_argument, nullptr, kMaxWeight},
            {"restarts", required_argument, nullptr, kRestarts},
            {"jobs", required_argument, nullptr, 'j'},
            {"json", no_argument, nullptr, kJson},
            {"quiet", no_argument, nullptr, 'q'}};
}

// The value parsers of the options below give false when the value does not
// parse; the parser has printed why.

bool parse_real_option(const OptionParser &options, std::optional<float> &into, double low, bool low_open,
                       double high, bool high_open) {
    const std::optional<double> x = parse_real_in(options, low, low_open, high, high_open);
    // The range is checked on the double, and a range open towards infinity lets 1e300 through
    // although no finite float can hold it; hence a second test before the narrowing.
    if (x && !fits_float(options, *x)) return false;
    if (x) into = static_cast<float>(*x);
    return x.has_value();
}

// For the settings that have a plain default. The value goes through a temporary optional, so a
// refused one leaves the default in place.
bool parse_real_option(const OptionParser &options, float &into, double low, bool low_open, double high,
                       bool high_open) {
    std::optional<float> x;
    if (!parse_real_option(options, x, low, low_open, high, high_open)) return false;
    into = *x;
    return true;
}

// Refuses in two steps, so that a misspelt name and a known function without a derivative get
// different messages. The setting is written only after both tests have passed.
bool parse_trainable_activation(const OptionParser &options, std::optional<pelk_activation_function> &into) {
    const std::optional<pelk_activation_function> f = activation_by_name(options.value());
    if (!f) {
        usage_error("%s: unknown activation function '%s' (choose from %s)", options.name().c_str(), options.value(),
                    trainable_activation_names().c_str());
        return false;
    }
    // Back-propagation multiplies the error by the slope of the activation function, so a function
    // without one can't be used even though the library knows its name.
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
        // The flags after the bounds say whether a bound itself is excluded: here 0 is refused and
        // 1 is accepted.
        case kConnectionRate: return parse_real_option(options, s.connection_rate, 0.0, true, 1.0, false);
        case kShortcut: s.shortcut = true; return true;
        case kHiddenActivation:
            if (!parse_trainable_activation(options, s.hidden_activation)) return false;
            // Softmax passes the test for trainable functions, so the hidden layers need this
            // refusal of their own. It depends on this option alone and can therefore be made at
            // once, whatever options follow.
            if (*s.hidden_activation == PELK_SOFTMAX) {
                usage_error("%s: softmax belongs to the output layer (use it with --output-activation)",
                            options.name().c_str());
                return false;
            }
            return true;
        case kOutputActivation: return parse_trainable_activation(options, s.output_activation);
        case kHiddenSteepness:
            // An excluded bound of INFINITY admits every finite value above 0 but not infinity
            // itself.
            s.hidden_steepness = parse_real_in(options, 0.0, true, INFINITY, true);
            return s.hidden_steepness.has_value();
        case kOutputSteepness:
            s.output_steepness = parse_real_in(options, 0.0, true, INFINITY, true);
            return s.output_steepness.has_value();
        case kInitFromData: s.init_from_data = true; return true;
        // An empty result means "not mine" and lets the next group try the option; false would
        // mean that its value was bad and would end the parsing.
        default: return std::nullopt;
    }
}

std::optional<bool> set_training_option(int c, const OptionParser &options, TrainSettings &s) {
    switch (c) {
        case 'a':
            s.algorithm = algorithm_by_name(options.value());
            if (!s.algorithm)
                usage_error("%s: unknown training algorithm '%s' (choose from incremental, batch, rprop, quickprop, adam)",
                            options.name().c_str(), options.value());
            return s.algorithm.has_value();
        case kLearningRate: return parse_real_option(options, s.learning_rate, 0.0, true, INFINITY, true);
        case kErrorFunction:
            s.error_function = error_function_by_name(options.value());
            if (!s.error_function)
                usage_error("%s: unknown error function '%s' (choose from linear, tanh, cross-entropy)", options.name().c_str(),
                            options.value());
            return s.error_function.has_value();
        // The one real-valued option here that may be negative: any finite number is accepted.
        case kQuickpropDecay: return parse_real_option(options, s.quickprop_decay, -INFINITY, true, INFINITY, true);
        case kQuickpropMu: return parse_real_option(options, s.quickprop_mu, 0.0, true, INFINITY, true);
        // The increase factor must lie above 1 and the decrease factor strictly between 0 and 1,
        // so that one always lengthens a step and the other always shortens it.
        case kRpropIncrease: return parse_real_option(options, s.rprop_increase, 1.0, true, INFINITY, true);
        case kRpropDecrease: return parse_real_option(options, s.rprop_decrease, 0.0, true, 1.0, true);
        // The smallest step may be 0, but the largest may not, since a limit of 0 would leave
        // RPROP no room to move a weight.
        case kRpropDeltaMin: return parse_real_option(options, s.rprop_delta_min, 0.0, false, INFINITY, true);
        case kRpropDeltaMax: return parse_real_option(options, s.rprop_delta_max, 0.0, true, INFINITY, true);
        case kBatchSize:
            s.batch_size = parse_positive_count(options, INT32_MAX);
            return s.batch_size.has_value();
        case kAdamStepSize: return parse_real_option(options, s.adam_step_size, 0.0, true, INFINITY, true);
        // Both decay rates may be 0 but not 1: Adam's bias correction divides by 1 - beta^t, which
        // would be 0 for a beta of 1.
        case kAdamBeta1: return parse_real_option(options, s.adam_beta1, 0.0, false, 1.0, true);
        case kAdamBeta2: return parse_real_option(options, s.adam_beta2, 0.0, false, 1.0, true);
        case kAdamEpsilon: return parse_real_option(options, s.adam_epsilon, 0.0, true, INFINITY, true);
        case 'e': {
            // The library prints epoch counts as signed numbers.
            const std::optional<uint32_t> n = parse_count(options, INT32_MAX);
            // A count of 0 is allowed and saves the network with its initial weights;
            // print_training_summary has a message of its own for it.
            if (n) s.epochs = *n;
            return n.has_value();
        }
        case kDesiredError:
            // Set before the value is parsed, which does no harm: a value that fails ends the
            // whole command.
            s.error_given = true;
            return parse_real_option(options, s.desired_error, 0.0, false, INFINITY, true);
        case kMaxWeight:
            s.max_weight = parse_real_in(options, 0.0, true, INFINITY, true);
            return s.max_weight.has_value();
        case kRestarts:
        case 'j': {
            // Both options share one range and one parser, and the conditional below picks the
            // field to write. A jobs field still at 0 afterwards means that -j was not given.
            const std::optional<uint32_t> n = parse_positive_count(options, 4096);
            if (n) (c == kRestarts ? s.restarts : s.jobs) = *n;
            return n.has_value();
        }
        case kShuffle: s.shuffle = true; return true;
        case kSeed:
            s.seed = parse_count(options);
            return s.seed.has_value();
        default: return std::nullopt;
    }
}

// Paths are stored here without being looked at; whether they clash or can be opened is found out
// later, in run_train.
std::optional<bool> set_output_option(int c, const OptionParser &options, TrainSettings &s) {
    switch (c) {
        case 'o': s.output_path = options.value(); return true;
        case 't': s.test_path = options.value(); return true;
        case 'v': s.validate_path = options.value(); return true;
        case kPatience:
            s.patience = parse_positive_count(options, INT32_MAX);
            return s.patience.has_value();
        case kValidateEvery:
            s.validate_every = parse_positive_count(options, INT32_MAX);
            return s.validate_every.has_value();
        case kJson: s.json = true; return true;
        case kLog: s.log_path = options.value(); return true;
        case kPlot: s.plot_path = options.value(); return true;
        case kReport:
            s.report = parse_count(options, INT32_MAX);
            return s.report.has_value();
        case kProgress:
            s.progress = options.value();
            // The text is kept and compared again in progress_mode, so a mode added here needs a
            // branch there; otherwise it would be treated as lines.
            if (s.progress != "auto" && s.progress != "line" && s.progress != "lines" && s.progress != "none") {
                usage_error("%s: '%s' is not one of auto, line, lines, none", options.name().c_str(), options.value());
                return false;
            }
            return true;
        // Writes the same field as --progress, so of the two the later one on the command line
        // wins: "-q --progress line" shows the line.
        case 'q': s.progress = "none"; return true;
        default: return std::nullopt;
    }
}

// The operands and the options that only make sense together.
std::optional<int> check_train_command_line(const OptionParser &options, TrainSettings &s) {
    // These checks wait until every option has been read, because they compare options with each
    // other and the options may come in any order. Nothing has been opened yet, so a refusal costs
    // no work.
    const auto &operands = options.operands();
    if (operands.size() != 1)
        return usage_error("expects one training data file (see '%s --help')", command_name().c_str());
    s.data_path = operands[0];
    if (s.output_path == nullptr)
        return usage_error("needs the network file to write: -o NET.net (see '%s --help')", command_name().c_str());
    // The default rate of 1 passes, and so does an explicit --connection-rate 1; only a smaller
    // share contradicts --shortcut.
    if (s.shortcut && s.connection_rate < 1.0f)
        return usage_error("--shortcut networks are fully connected; --connection-rate must stay 1");
    if (s.patience && s.validate_path == nullptr) return usage_error("--patience needs --validate VALDATA");
    if (s.validate_every && s.validate_path == nullptr) return usage_error("--validate-every needs --validate VALDATA");
    // hardware_concurrency may give 0 when the number of cores is unknown, so the result is raised
    // to at least one thread.
    if (s.jobs == 0) s.jobs = std::max(1u, std::thread::hardware_concurrency());
    // Comparing an empty optional with a value gives false, so neither flag is set for an option
    // that was not given.
    const bool softmax = s.output_activation == PELK_SOFTMAX;
    const bool cross_entropy = s.error_function == PELK_ERRORFUNC_CROSS_ENTROPY;
    if (softmax && s.error_function && !cross_entropy)
        return usage_error("--output-activation softmax trains with --error-function cross-entropy only");
    // Looks only at an output activation given on the command line. Without one, the library
    // judges its own default when training starts, and run_train reports a refusal.
    if (cross_entropy && s.output_activation && !softmax && *s.output_activation != PELK_SIGMOID &&
        *s.output_activation != PELK_SIGMOID_STEPWISE)
        return usage_error(
            "--error-function cross-entropy needs a sigmoid, sigmoid-stepwise or softmax output layer");
    return std::nullopt;
}

// The cross-entropy takes desired values from 0 to 1, and softmax needs at
// least two outputs; checked before anything is written.
std::optional<int> check_modern_data(const TrainSettings &s, const pelk::train_data &data) {
    // Runs after the data is loaded, because both rules depend on its contents and not on the
    // options alone.
    const bool softmax = s.output_activation == PELK_SOFTMAX;
    if (softmax && data.num_output() < 2)
        return failure("a softmax output layer needs at least two outputs, but '%s' has one per pair", s.data_path);
    // The cross-entropy is in force when asked for, or when softmax is chosen and no error
    // function is named. create_network makes the same choice, so the two conditions must change
    // together.
    if (!(s.error_function == PELK_ERRORFUNC_CROSS_ENTROPY || (softmax && !s.error_function))) return std::nullopt;
    // The test is written as "not within 0 to 1" instead of "below 0 or above 1" so that NaN, for
    // which every comparison is false, is refused as well. The message counts pairs from 1.
    for (uint32_t i = 0; i < data.size(); ++i)
        for (pelk_value d : data.output(i))
            if (!(d >= 0 && d <= 1))
                return failure("the cross-entropy error function needs desired outputs from 0 to 1, but pair %u of "
                               "'%s' has %g",
                               i + 1, s.data_path, static_cast<double>(d));
    return std::nullopt;
}

// Parses the command line; gives the exit status when it is not usable.
std::optional<int> parse_train_options(int argc, char **argv, TrainSettings &s) {
    // Options are handled one at a time in the order given, so the first bad one ends the command,
    // and --help takes effect only if nothing before it was refused.
    OptionParser options(argc, argv, train_long_options());
    for (int c; (c = options.next()) != -1;) {
        if (c == 'h') {
            print_train_help();
            return kSuccess;
        }
        // The groups are tried in turn while the result is empty. A result of false is not empty,
        // so a bad value stops the search, and value_or below treats "refused" and "known to no
        // group" alike as a usage error.
        std::optional<bool> parsed = set_network_option(c, options, s);
        if (!parsed) parsed = set_training_option(c, options, s);
        if (!parsed) parsed = set_output_option(c, options, s);
        if (!parsed.value_or(false)) return kUsage;
    }
    return check_train_command_line(options, s);
}

// Compares every input of every pair with one single value, so columns that are constant but
// differ from each other count as varying: the pairs (0, 1) and (0, 1) give true. It reads the
// first input of the first pair, so the data must hold at least one of each; load_train_inputs has
// checked that by then.
bool inputs_vary(const pelk::train_data &data) {
    const pelk_value first = data.input(0)[0];
    for (uint32_t i = 0; i < data.size(); ++i)
        for (pelk_value x : data.input(i))
            if (x != first) return true;
    return false;
}

// Set by Ctrl-C (or a termination request): every training run ends after
// its current epoch, and what is best so far is saved.
volatile std::sig_atomic_t g_interrupted = 0;
// Does nothing but set the flag, as a signal can arrive in the middle of an allocation or a print
// and must not start another. after_epoch reads the flag once an epoch is complete, and run_train
// reads it after the training.
extern "C" void on_interrupt(int) { g_interrupted = 1; }

// Early stopping: the lowest validation error so far, the weights that gave
// it (training changes nothing else that a network file holds) and the
// measurements since.
struct Validation {
    // Borrowed from TrainInputs. This and the next four fields are settings filled in by
    // train_candidate; the rest are results written by validate.
    const pelk::train_data *data = nullptr;
    uint32_t every = 1;
    uint32_t patience = 0;
    uint32_t max_epochs = 0;
    float desired_error = 0.0f;
    double best = INFINITY;
    // 0 until the first measurement, and used elsewhere as the test for whether there is a best
    // network at all: best and best_weights mean nothing before that.
    uint32_t best_epoch = 0;
    float training_error_then = 0.0f;
    // A full copy of the weights, since the network itself trains on past its best epoch;
    // keep_best_network puts them back.
    std::vector<pelk_value> best_weights;
    uint32_t measurements_without_gain = 0;
    bool stopped = false;
};

// The state of one candidate's training, handed to after_epoch through the library's untyped user
// pointer. The pointers are borrowed and must outlive the training call. train_candidate fills the
// fields by position, so their order here matters.
struct TrainingRun {
    Progress *progress;
    pelk::network *net;
    pelk::train_data *data;
    const pelk::train_data *test;
    Curve *curve;  // null when no curve is written
    bool shuffle;
    Validation *validation;  // null without --validate
    std::optional<double> max_weight;
    // Kept between epochs so that the buffer is allocated once and not again for each clipping.
    std::vector<pelk_value> weights;  // room for the clipping
    float last_error = 0.0f;
    uint32_t epochs = 0;
    bool interrupted = false;
};

// Keeps every weight within -W..W (the fixed-point form's decimal point
// follows the largest weight). Done after each epoch, through the interface.
void clip_weights(TrainingRun &run) {
    // Needs max_weight to be set; after_epoch tests that before the call.
    const double w = *run.max_weight;
    std::vector<pelk_value> &weights = run.weights;
    weights.resize(run.net->total_connections());
    pelk_get_weights(run.net->get(), weights.data(), static_cast<uint32_t>(weights.size()));
    bool changed = false;
    // With W = 8 a weight of 9.5 becomes 8 and one of -8.2 becomes -8, while -3 stays. A NaN fails
    // both comparisons and is left as it is, to be found by non_finite_weights before the network
    // is saved.
    for (pelk_value &x : weights) {
        if (x > w) x = static_cast<pelk_value>(w), changed = true;
        if (x < -w) x = static_cast<pelk_value>(-w), changed = true;
    }
    // When nothing was out of range, the weights are not written back to the network.
    if (changed) pelk_set_weights(run.net->get(), weights.data(), static_cast<uint32_t>(weights.size()));
}

// Measures the validation error on the epochs it is due and keeps the
// weights when it is the lowest so far; gives NaN on other epochs.
double validate(TrainingRun &run, uint32_t epoch, float error) {
    Validation &v = *run.validation;
    // NaN stands for "not measured" and travels on to the progress display and the curve, where 0
    // would look like a perfect result.
    if (!is_report_epoch(epoch, v.every, v.max_epochs, error, v.desired_error)) return std::nan("");
    const double measured = static_cast<double>(run.net->test_data(*v.data));
    // An equal error is not a gain. The second condition accepts the first measurement whatever it
    // is, even NaN, which is not below INFINITY; so once best_epoch is set there are weights to go
    // back to.
    if (measured < v.best || v.best_epoch == 0) {
        v.best = measured;
        v.best_epoch = epoch;
        v.training_error_then = error;
        v.best_weights.resize(run.net->total_connections());
        pelk_get_weights(run.net->get(), v.best_weights.data(), static_cast<uint32_t>(v.best_weights.size()));
        v.measurements_without_gain = 0;
    } else if (++v.measurements_without_gain >= v.patience) {
        // With a patience of 3, the errors 0.5, 0.4, 0.41, 0.42, 0.4 stop the run at the fifth:
        // the second was the last gain, and the three after it are not lower. The flag is only
        // noted here; after_epoch ends the training.
        v.stopped = true;
    }
    return measured;
}

// The progress function: the driver gives the run back as its user data.
int32_t after_epoch(pelk_network *, const pelk_train_data *, uint32_t epoch, float error, void *user_data) {
    // Called by the library after every epoch, since train_candidate asks for a report interval of
    // 1. Returning -1 ends the training and 0 lets it go on.
    TrainingRun &run = *static_cast<TrainingRun *>(user_data);
    // Stored before anything else, so that the figures of the last epoch are there for
    // train_candidate however the training ends.
    run.last_error = error;
    run.epochs = epoch;
    // Comes before the measurements, so that the validation and test errors belong to the clipped
    // weights, which are also the ones kept and saved.
    if (run.max_weight) clip_weights(run);
    // The forward passes of a test leave the training state alone: the next
    // epoch starts by clearing the error sums again.
    const double validation_error = run.validation != nullptr ? validate(run, epoch, error) : std::nan("");
    run.progress->epoch(epoch, error, validation_error);
    // The test set is measured here only to draw the curve, which costs a pass over it in every
    // epoch; a run without --log or --plot skips that.
    if (run.curve != nullptr) {
        const double test_error =
            run.test != nullptr ? static_cast<double>(run.net->test_data(*run.test)) : std::nan("");
        run.curve->points.push_back({epoch, static_cast<double>(error), test_error, validation_error});
    }
    // Checked after the curve has its point, so the epoch that ends the training still appears in
    // it. Patience goes first: a run it ends is not marked as interrupted, even if a signal
    // arrived in the same epoch.
    if (run.validation != nullptr && run.validation->stopped) return -1;
    if (g_interrupted != 0) {
        run.interrupted = true;
        return -1;
    }
    // Prepares the order for the next epoch; the order of the first one was drawn in
    // train_candidate. After a stop this line isn't reached.
    if (run.shuffle) run.data->shuffle();
    return 0;
}

// Held-out data of the training data's shape, brought into its units.
bool load_held_out(const char *path, const char *data_path, const pelk::train_data &data,
                   const std::optional<ScaleRecord> &scale, pelk::train_data &held_out) {
    // Checked in the order of dependence: the file must load, then its shape must match the
    // training data, and only then are its values converted. The caller must already have read the
    // scale of the training data.
    held_out = load_data(path);
    if (!held_out) return false;
    if (held_out.num_input() != data.num_input() || held_out.num_output() != data.num_output()) {
        print_error("'%s' has %u inputs and %u outputs per pair, but '%s' has %u and %u", path,
                    held_out.num_input(), held_out.num_output(), data_path, data.num_input(), data.num_output());
        return false;
    }
    std::optional<ScaleRecord> own;
    if (!load_scale_for(path, held_out, own)) return false;
    // Goes from the file's own scale to that of the training data; either record may be absent.
    // The network learns in the training data's units, so an error measured in others could not be
    // compared with the training error.
    convert_units(held_out, own, scale);
    return true;
}

bool write_curve(OutputFile &file, const Curve &curve, bool svg) {
    // Writes to the path the OutputFile provides for unfinished work, while the messages name the
    // final path that the user gave.
    FILE *out = std::fopen(file.write_path(), "w");
    if (out == nullptr) {
        print_error("cannot write '%s'", file.path().c_str());
        return false;
    }
    if (svg)
        write_curve_svg(out, curve);
    else
        write_curve_csv(out, curve);
    // Must be read before fclose, after which the stream no longer exists. fclose is checked as
    // well, because it flushes the buffer, and a full disk may show up only then.
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        print_error("cannot write '%s'", file.path().c_str());
        return false;
    }
    // Reached only when everything has been written and closed; the failing paths above return
    // without committing.
    return file.commit();
}

// What the training reads: the data, its scale record, the held-out sets in
// its units, and the layer sizes that fit it.
struct TrainInputs {
    // The test and validation sets stay empty unless their options were given, and later code
    // tests for that instead of looking at the paths again. Once loaded, these inputs are shared
    // by all candidates, so training must not reorder them in place.
    pelk::train_data data, test, validation;
    std::optional<ScaleRecord> scale;
    std::vector<uint32_t> layers;
};

// The layers of --layers, or one hidden layer between the data's inputs and
// outputs.
std::optional<int> choose_layers(const TrainSettings &s, TrainInputs &in) {
    const pelk::train_data &data = in.data;
    // Needs data with at least one input and one output, which load_train_inputs has made sure of.
    if (s.layers) {
        in.layers = *s.layers;
        // Only the outer sizes are tied to the data; the hidden ones are the user's choice.
        if (in.layers.front() != data.num_input() || in.layers.back() != data.num_output())
            return failure("--layers %s does not fit '%s', which has %u inputs and %u outputs per pair",
                           layers_text(in.layers, ',').c_str(), s.data_path, data.num_input(), data.num_output());
    } else {
        // The + 1 rounds the half up: 30 inputs and 1 output give 32 / 2 = 16 hidden neurons,
        // while 4 and 3 give 4, which is raised to 8.
        const uint32_t hidden = std::max(8u, (data.num_input() + data.num_output() + 1) / 2);
        in.layers = {data.num_input(), hidden, data.num_output()};
    }
    return std::nullopt;
}

// Reads and checks everything the run needs; gives the exit status when it
// cannot start.
std::optional<int> load_train_inputs(const TrainSettings &s, TrainInputs &in) {
    // The order matters: the scale has to be known before held-out data can be converted, and the
    // data must be shown to hold pairs, inputs and outputs before the later steps index into it.
    in.data = load_data(s.data_path);
    const pelk::train_data &data = in.data;
    if (!data) return kFailure;
    if (!load_scale_for(s.data_path, data, in.scale)) return kFailure;
    if (data.size() == 0) return failure("'%s' holds no pairs to train on", s.data_path);
    if (data.num_input() == 0 || data.num_output() == 0)
        return failure("'%s' has %u inputs and %u outputs per pair; a network needs at least one of each",
                       s.data_path, data.num_input(), data.num_output());
    if (const std::optional<int> status = choose_layers(s, in)) return status;
    if (const std::optional<int> status = check_modern_data(s, data)) return status;

    if (s.test_path != nullptr && !load_held_out(s.test_path, s.data_path, data, in.scale, in.test)) return kFailure;
    if (s.validate_path != nullptr) {
        if (!load_held_out(s.validate_path, s.data_path, data, in.scale, in.validation)) return kFailure;
        // Early stopping compares errors measured on this set, and without pairs there would be
        // nothing to measure. The test set has no such check, since no decision of the training
        // depends on it.
        if (in.validation.size() == 0) return failure("'%s' holds no pairs to validate on", s.validate_path);
    }
    // Initial weights taken from the spread of the inputs need a spread above zero, so this is
    // refused before any output is opened.
    if (s.init_from_data && !inputs_vary(data))
        return failure("--init-from-data needs inputs that vary, but every input value of '%s' is the same",
                       s.data_path);
    return std::nullopt;
}

// Every output file of the run.
struct TrainOutputs {
    // Both take the network's path: the scale file lies beside the network under a name made from
    // it.
    explicit TrainOutputs(const char *network_path) : network(network_path), scale(network_path) {}
    OutputFile network;
    ScaleOutput scale;
    // Filled only when --log or --plot was given, so that holding a value later means the file was
    // asked for.
    std::optional<OutputFile> log, plot;
};

// Every output is placed before the work starts, so that a path that cannot
// be written fails now rather than after a long training.
bool open_train_outputs(const TrainSettings &s, const std::optional<ScaleRecord> &scale, TrainOutputs &out) {
    // Stops at the first output that can't be opened. Nothing is committed here; that is left to
    // save_train_outputs.
    if (!out.network.open() || !out.scale.open(scale)) return false;
    if (s.log_path != nullptr && !out.log.emplace(s.log_path).open()) return false;
    if (s.plot_path != nullptr && !out.plot.emplace(s.plot_path).open()) return false;
    return true;
}

// The network of the settings, its random draws following from seed.
pelk::network create_network(const TrainSettings &s, const TrainInputs &in, uint32_t seed) {
    // Has to come directly before the creation, which draws the initial weights and, with a rate
    // below 1, the choice of connections from this seed.
    seed_next_network(seed);
    pelk::network net = s.shortcut ? pelk::network::create_shortcut(in.layers, s.learning_rate)
                                   : pelk::network::create(in.layers, s.connection_rate, s.learning_rate);
    // Returned empty on failure, before any setter touches it; train_candidate takes it as a lack
    // of memory.
    if (!net) return net;
    // Errors are read from error_code() after the training and worded by run_train.
    net.set_error_log(nullptr);

    pelk_network *n = net.get();
    // From here on only what was given is set, so an option left out keeps the library's value,
    // the same one the help prints.
    if (s.algorithm) net.set_training_algorithm(*s.algorithm);
    if (s.hidden_activation) net.set_activation_function_hidden(*s.hidden_activation);
    if (s.output_activation) net.set_activation_function_output(*s.output_activation);
    if (s.hidden_steepness) net.set_activation_steepness_hidden(*s.hidden_steepness);
    if (s.output_steepness) net.set_activation_steepness_output(*s.output_steepness);
    // An error function named on the command line comes first; softmax selects the cross-entropy
    // only when none was named, as check_modern_data assumes.
    if (s.error_function)
        pelk_set_train_error_function(n, *s.error_function);
    else if (s.output_activation == PELK_SOFTMAX)
        pelk_set_train_error_function(n, PELK_ERRORFUNC_CROSS_ENTROPY);
    if (s.batch_size) pelk_set_batch_size(n, *s.batch_size);
    if (s.adam_step_size) pelk_set_adam_step_size(n, *s.adam_step_size);
    if (s.adam_beta1) pelk_set_adam_beta1(n, *s.adam_beta1);
    if (s.adam_beta2) pelk_set_adam_beta2(n, *s.adam_beta2);
    if (s.adam_epsilon) pelk_set_adam_epsilon(n, *s.adam_epsilon);
    if (s.quickprop_decay) pelk_set_quickprop_decay(n, *s.quickprop_decay);
    if (s.quickprop_mu) pelk_set_quickprop_mu(n, *s.quickprop_mu);
    if (s.rprop_increase) pelk_set_rprop_increase_factor(n, *s.rprop_increase);
    if (s.rprop_decrease) pelk_set_rprop_decrease_factor(n, *s.rprop_decrease);
    if (s.rprop_delta_min) pelk_set_rprop_delta_min(n, *s.rprop_delta_min);
    if (s.rprop_delta_max) pelk_set_rprop_delta_max(n, *s.rprop_delta_max);
    // Comes last because it replaces the weights drawn at creation, and by now the network has its
    // final activation functions.
    if (s.init_from_data) net.init_weights(in.data);
    return net;
}

ProgressMode progress_mode(const TrainSettings &s, uint32_t report) {
    // These three override any display mode, so --json stays free of progress even with --progress
    // line. What is left is the single line if asked for, or if auto finds a terminal, and report
    // lines otherwise.
    if (report == 0 || s.progress == "none" || s.json) return ProgressMode::none;
    if (s.progress == "line" || (s.progress == "auto" && stderr_is_terminal())) return ProgressMode::line;
    return ProgressMode::lines;
}

Curve new_curve(const TrainSettings &s, const TrainInputs &in) {
    Curve curve;
    curve.has_test = in.test.get() != nullptr;
    curve.has_validation = in.validation.get() != nullptr;
    // Only the file name goes into the title: "sets/iris.data" becomes "iris.data", and a path
    // without a slash is used whole.
    const char *slash = std::strrchr(s.data_path, '/');
    curve.title = std::string("Learning curve: ") + (slash != nullptr ? slash + 1 : s.data_path) + ", " +
                  layers_text(in.layers) + " network";
    return curve;
}

// The seed of candidate i of --restarts: the first is the run's own seed, the
// others follow from it by a fixed mixing, the same on every machine.
uint32_t candidate_seed(uint32_t seed, uint32_t i) {
    // Returning the seed unchanged is what lets a single candidate be repeated: its printed seed,
    // given as --seed without --restarts, becomes candidate 0 of the new run.
    if (i == 0) return seed;
    // Puts the seed in the upper 32 bits and the index in the lower ones, so different pairs start
    // from different numbers: seed 7 and index 2 give 7 * 2^32 + 2 = 30064771074 before the
    // addition. Unsigned overflow wraps by definition, so the result doesn't depend on the
    // platform.
    uint64_t z = (static_cast<uint64_t>(seed) << 32 | i) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The steps above can be undone, xor-shifts and odd multipliers alike, so different inputs
    // stay different up to here. Only this cut to 32 bits can make two of them meet.
    return static_cast<uint32_t>(z ^ (z >> 31));
}

// One trained network and what its training showed.
struct Candidate {
    // Set by run_train before the training starts; train_candidate fills in the rest. In a run
    // with several threads each candidate is written by a single one, and the results are read
    // after all have been joined.
    uint32_t seed = 0;
    pelk::network net;
    Curve curve;
    Validation validation;
    float last_error = 0.0f;
    uint32_t epochs = 0;
    double seconds = 0.0;
    bool interrupted = false;
    // Failures are noted here rather than reported, because the training may run in a worker
    // thread; run_train turns them into messages and an exit status.
    bool out_of_memory = false;
    pelk_error_code refused = PELK_E_NONE;  // what the library refused to train, if anything
    // What picks the best of the candidates: the lowest validation error,
    // else the lowest training error.
    double score() const {
        // best_epoch tells whether anything was measured. All candidates share the same settings,
        // so their scores are of the same kind and can be compared.
        return validation.best_epoch != 0 ? validation.best : static_cast<double>(last_error);
    }
};

// Trains one candidate on its own network (and its own copy of the data
// when it shuffles). Runs in any thread: the seed is the thread's own.
void train_candidate(const TrainSettings &s, const TrainInputs &in, uint32_t report, ProgressMode mode,
                     bool keep_curve, Candidate &c) {
    c.net = create_network(s, in, c.seed);
    // Leaves the candidate with zero epochs and the flag set; the caller has to look at the flag
    // before using the network.
    if (!c.net) {
        c.out_of_memory = true;
        return;
    }
    // Shuffling reorders the pairs themselves. A copy for each candidate keeps the threads from
    // disturbing one another and makes the order of pairs depend on the candidate's seed alone.
    pelk::train_data own;
    if (s.shuffle) own = in.data.duplicate();
    // The cast is needed because TrainingRun and the training call take data that isn't const.
    // Without --shuffle nothing here reorders it, as both calls of shuffle() depend on that
    // setting.
    pelk::train_data &data = s.shuffle ? own : const_cast<pelk::train_data &>(in.data);
    // Tests the copy: the shared data was checked when it was loaded, so an empty one here means
    // that duplicate() failed.
    if (!data) {
        c.out_of_memory = true;
        return;
    }
    c.curve = new_curve(s, in);
    const bool validating = in.validation.get() != nullptr;
    // With validation, the patience ends the run: --error does so only when
    // given.
    const float desired_error = validating && !s.error_given ? 0.0f : s.desired_error;
    // Filled in even without --validate, in which case run.validation below is null and best_epoch
    // stays 0.
    c.validation.data = &in.validation;
    c.validation.every = s.validate_every.value_or(1);
    c.validation.patience = s.patience.value_or(kDefaultPatience);
    c.validation.max_epochs = s.epochs;
    c.validation.desired_error = desired_error;
    Progress progress(mode, s.epochs, report, desired_error);
    // Initialised by position in the order of the fields of TrainingRun; the empty braces are the
    // clipping buffer, and the fields after it keep their defaults.
    TrainingRun run{&progress, &c.net, &data, in.test ? &in.test : nullptr, keep_curve ? &c.curve : nullptr,
                    s.shuffle, validating ? &c.validation : nullptr, s.max_weight, {}};
    // Gives the first epoch a drawn order too, as after_epoch shuffles only for the epochs that
    // follow.
    if (s.shuffle) data.shuffle();
    progress.start();
    // Reports every epoch: the progress function decides what to show.
    pelk_train_on_data_progress(c.net.get(), data.get(), s.epochs, 1, desired_error, after_epoch, &run);
    progress.finish();
    // Copied out because run ends with this function. If the library refused to train, after_epoch
    // was never called and the epochs stay 0.
    c.last_error = run.last_error;
    c.epochs = run.epochs;
    c.seconds = progress.seconds();
    c.interrupted = run.interrupted;
    // The library reports trouble through the network's error code, which is read once the
    // training has returned.
    if (c.net.error_code() == PELK_E_NO_MEMORY) c.out_of_memory = true;
    // Only the two codes that run_train has a message for are passed on; any other leaves the
    // candidate counted as trained.
    c.refused = c.net.error_code() == PELK_E_INVALID_ARGUMENT || c.net.error_code() == PELK_E_TRAIN_ACTIVATION
                    ? c.net.error_code()
                    : PELK_E_NONE;
}

// --restarts N: the candidates over --jobs threads, each taking the next
// one not yet started. Which thread trains which candidate changes nothing
// in any of them.
void train_candidates(const TrainSettings &s, const TrainInputs &in, uint32_t report, std::vector<Candidate> &all,
                      bool keep_curve) {
    // More threads than candidates would find nothing to do.
    const uint32_t jobs = std::min<uint32_t>(s.jobs, static_cast<uint32_t>(all.size()));
    // fetch_add hands out each index once, so no two threads take the same candidate, and a thread
    // that finishes early simply takes the next. Each thread ends on its first index past the end.
    std::atomic<size_t> next{0};
    auto work = [&] {
        // No progress is shown here, because several candidates report at the same time and their
        // lines would mix.
        for (size_t i; (i = next.fetch_add(1)) < all.size();)
            train_candidate(s, in, report, ProgressMode::none, keep_curve, all[i]);
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works as well: four jobs mean three new threads
    // plus this one.
    for (uint32_t j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    // The threads use this function's local variables by reference and write into all, so they
    // must have ended before it returns and before the results are read.
    for (std::thread &t : threads) t.join();
}

// What the command prints about the run, as text or as JSON.
void print_training_summary(const TrainSettings &s, const Candidate &c) {
    const uint32_t epochs = c.epochs;
    if (epochs == 0) {
        std::printf("Not trained (--epochs 0): the network keeps its initial weights\n");
        return;
    }
    std::printf("Trained %u epoch%s in %.2f s", epochs, epochs == 1 ? "" : "s", c.seconds);
    // Left out when the clock measured no time at all, which would make this a division by zero.
    if (c.seconds > 0) std::printf(" (%.0f epochs/s)", epochs / c.seconds);
    std::printf("; training error %.10f", static_cast<double>(c.last_error));
    // The reasons are tested from the most specific down. With no interruption and no patience
    // used up, fewer epochs than asked for leaves the error limit as the reason; a run of full
    // length names none.
    if (c.interrupted)
        std::printf(", interrupted");
    else if (c.validation.stopped)
        std::printf(", stopped: no lower validation error in %u measurement%s", c.validation.patience,
                    c.validation.patience == 1 ? "" : "s");
    else if (epochs < s.epochs)
        std::printf(", below --error %g", static_cast<double>(s.desired_error));
    std::printf("\n");
}

// The network saved is the one of the lowest validation error.
void keep_best_network(const TrainSettings &s, Candidate &c) {
    // Needs at least one measurement, or there would be no weights to put back; run_train checks
    // best_epoch first. It must run before the test evaluation and the saving, which both use the
    // network as it then stands.
    const Validation &v = c.validation;
    pelk_set_weights(c.net.get(), v.best_weights.data(), static_cast<uint32_t>(v.best_weights.size()));
    // Tells the curve which epoch the saved network comes from.
    c.curve.kept_epoch = v.best_epoch;
    if (!s.json)
        std::printf("Validation on '%s': lowest error %.10f (squares summed per pair) at epoch %u (training error %.10f); "
                    "that network is kept\n",
                    s.validate_path, v.best, v.best_epoch, static_cast<double>(v.training_error_then));
}

int save_train_outputs(const TrainSettings &s, const TrainInputs &in, pelk::network &net, const Curve &curve,
                       TrainOutputs &out) {
    // Comes before anything is written or committed, so a training that diverged leaves an
    // existing network file as it was.
    if (const uint32_t bad = non_finite_weights(net))
        return failure("training left %u of %u weights NaN or infinite: nothing saved (try other training parameters)",
                       bad, net.total_connections());
    // The network is written in full before it is committed, and the scale file follows only once
    // the network is in place. The chain stops at the first step that fails.
    if (!save_network(net, out.network) || !out.network.commit() || !out.scale.commit()) return kFailure;
    if (!s.json)
        std::printf("Saved the %s network to '%s' (%u connections)\n", layers_text(in.layers).c_str(),
                    s.output_path, net.total_connections());
    // The curves come after the network, so if one can't be written, the command fails but the
    // trained network has already been saved.
    if (out.log && !write_curve(*out.log, curve, false)) return kFailure;
    if (out.plot && !write_curve(*out.plot, curve, true)) return kFailure;
    if (out.log && !s.json) std::printf("Wrote the learning curve to '%s'\n", s.log_path);
    if (out.plot && !s.json) std::printf("Drew the learning curve in '%s'\n", s.plot_path);
    return kSuccess;
}

// A seed for a run without --seed, told on standard error so that the run
// can be repeated.
uint32_t choose_seed(const TrainSettings &s) {
    if (s.seed) return *s.seed;
    std::random_device entropy;
    const uint32_t seed = entropy();
    // With --json the seed isn't lost: print_json_summary puts it into the object.
    if (!s.json) std::fprintf(stderr, "%s: seed %u (give --seed %u to repeat this run)\n", command_name().c_str(),
                              seed, seed);
    return seed;
}

void print_json_summary(const TrainSettings &s, const TrainInputs &in, const Candidate &c, uint32_t restarts,
                        const std::optional<Evaluation> &test) {
    JsonObject o;
    o.string("output", s.output_path);
    o.string("layers", layers_text(in.layers, ','));
    o.count("connections", c.net.total_connections());
    // The seed of the winning candidate, not of the whole run: given as --seed without --restarts
    // it trains this network alone.
    o.count("seed", c.seed);
    o.count("restarts", restarts);
    o.count("epochs", c.epochs);
    o.number("seconds", c.seconds);
    o.number("training_error", static_cast<double>(c.last_error));
    // The same order of reasons as in print_training_summary, with "epochs" for a run that went
    // its full length.
    o.string("stopped", c.interrupted ? "interrupted"
                        : c.validation.stopped ? "patience"
                        : c.epochs < s.epochs  ? "error"
                                               : "epochs");
    // The validation part is left out altogether when nothing was measured, for instance with
    // --epochs 0, and the test part below when there was no test data.
    if (c.validation.best_epoch != 0) {
        JsonObject v;
        v.string("data", s.validate_path);
        v.number("lowest_error", c.validation.best);
        v.count("epoch", c.validation.best_epoch);
        o.raw("validation", v.text());
    }
    if (test) {
        JsonObject t;
        t.string("data", s.test_path);
        add_evaluation_json(t, *test);
        o.raw("test", t.text());
    }
    std::printf("%s\n", o.text().c_str());
}

}  // namespace

// Everything that can be refused cheaply is checked before the training, and each early return
// after the outputs are opened leaves them uncommitted. A status from the parser isn't always an
// error: --help ends here with kSuccess.
int run_train(int argc, char **argv) {
    TrainSettings s;
    if (const std::optional<int> status = parse_train_options(argc, argv, s)) return *status;
    // Done before any output is opened, since an output that names an input or another output
    // would overwrite it.
    if (const std::optional<int> status = refuse_overlapping_paths(
            {{"-o", s.output_path}, {"--log", s.log_path}, {"--plot", s.plot_path}},
            {{"the training data", s.data_path}, {"the test data", s.test_path}, {"the validation data", s.validate_path}}))
        return *status;
    TrainInputs in;
    if (const std::optional<int> status = load_train_inputs(s, in)) return *status;
    TrainOutputs out(s.output_path);
    if (!open_train_outputs(s, in.scale, out)) return kFailure;

    const uint32_t seed = choose_seed(s);
    // A tenth of the epochs, so 1000 report every 100; below 10 the division would give 0, which
    // means no progress, and so 1 is used.
    const uint32_t report = s.report.value_or(s.epochs >= 10 ? s.epochs / 10 : 1);
    const bool keep_curve = out.log || out.plot;
    // Sized once and not changed while training runs: each TrainingRun holds pointers into its
    // element.
    std::vector<Candidate> candidates(s.restarts);
    for (uint32_t i = 0; i < s.restarts; ++i) candidates[i].seed = candidate_seed(seed, i);

    // Ctrl-C ends the training after the current epoch; the outputs are
    // then written or removed as after any other end.
    g_interrupted = 0;
    // The earlier handlers are saved, to be put back as soon as the training is over.
    struct sigaction action {}, previous_int{}, previous_term{};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
    if (s.restarts == 1)
        train_candidate(s, in, report, progress_mode(s, report), keep_curve, candidates[0]);
    else
        train_candidates(s, in, report, candidates, keep_curve);
    // From here on a signal has its former effect again and no longer sets the flag, so
    // g_interrupted tells about the training only.
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);

    // One failed candidate fails the whole run, even if others were trained: the winner would
    // otherwise depend on how much memory happened to be free.
    for (const Candidate &c : candidates) {
        if (c.out_of_memory) return failure("not enough memory to train a %s network", layers_text(in.layers).c_str());
        // Desired outputs outside 0..1 for the cross-entropy are refused
        // before training (check_modern_data); any other argument the
        // library refuses is said as such.
        if (c.refused == PELK_E_INVALID_ARGUMENT)
            return failure("the library refused these training settings for '%s' as an invalid argument; nothing "
                           "was trained",
                           s.data_path);
        if (c.refused == PELK_E_TRAIN_ACTIVATION)
            return failure("cannot train a %s output layer of %u neuron%s with this error function: softmax needs the "
                           "cross-entropy and at least two outputs, the cross-entropy a sigmoid or softmax output; "
                           "nothing was trained",
                           activation_name(pelk_get_activation_function_output(c.net.get())), c.net.num_output(),
                           c.net.num_output() == 1 ? "" : "s");
    }
    // The lowest score wins; of equal ones the earliest candidate.
    size_t winner = 0;
    // The strict comparison keeps the earlier of equal scores: 0.3, 0.1, 0.1 choose the second. As
    // the order is that of the candidates and not of their finishing, the number of threads can't
    // change the choice.
    for (size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].score() < candidates[winner].score()) winner = i;
    Candidate &c = candidates[winner];
    // The list goes to standard error and the result to standard output, so the output stays short
    // when it is redirected.
    if (s.restarts > 1 && !s.json) {
        for (size_t i = 0; i < candidates.size(); ++i)
            std::fprintf(stderr, "%s: candidate %zu of %u, seed %u: %s error %.10f after %u epochs%s\n",
                         command_name().c_str(), i + 1, s.restarts, candidates[i].seed,
                         candidates[i].validation.best_epoch != 0 ? "validation" : "training", candidates[i].score(),
                         candidates[i].epochs, i == winner ? " (kept)" : "");
        std::printf("Kept candidate %zu of %u (seed %u, --seed %u repeats it alone)\n", winner + 1, s.restarts,
                    c.seed, c.seed);
    }
    if (!s.json) print_training_summary(s, c);
    // Has to come before the evaluation below, so that the test figures describe the network that
    // is saved and not the one of the last epoch.
    if (in.validation && c.validation.best_epoch != 0) keep_best_network(s, c);
    std::optional<Evaluation> test;
    if (in.test) {
        test = evaluate(c.net, in.test);
        if (!s.json) {
            std::printf("Test on '%s': mean square error %.10f", s.test_path, test->mse);
            if (test->scheme.is_class_data)
                std::printf(", accuracy %.2f%% (%u of %u)", test->accuracy(), test->correct, test->total);
            std::printf("\n");
        }
    }
    // Takes the flag and not the winner's own mark, because the winner may have finished before
    // the signal cut other candidates short; the command was interrupted all the same.
    const bool interrupted = g_interrupted != 0;
    // With no epoch finished there is only the initial network, which isn't worth putting in place
    // of an existing file.
    if (interrupted && c.epochs == 0) {
        std::fprintf(stderr, "%s: interrupted before the first epoch ended: nothing saved\n", command_name().c_str());
        return kInterrupted;
    }
    const int status = save_train_outputs(s, in, c.net, c.curve, out);
    // The object is printed only after everything has been saved, so a script that reads it can
    // count on the files being there.
    if (status == kSuccess && s.json) print_json_summary(s, in, c, s.restarts, test);
    if (!interrupted) return status;
    if (status == kSuccess)
        std::fprintf(stderr, "%s: interrupted after epoch %u: saved the %s to '%s'\n", command_name().c_str(),
                     c.epochs,
                     c.validation.best_epoch != 0 ? "network of the lowest validation error so far"
                                                  : "network as the last epoch left it",
                     s.output_path);
    return kInterrupted;
}

}  // namespace tool
