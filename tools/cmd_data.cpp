// pelk data: shuffle, merge, split and scale training data files.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "path_checks.hpp"
#include "commands.hpp"
#include "csv_data.hpp"
#include "files.hpp"
#include "scaling.hpp"
#include "seeding.hpp"

namespace tool {

namespace {

// The subcommands are listed by hand here, in the table of run_data and in its two error messages;
// a new one has to be added to each.
void print_data_help() {
    std::printf("Usage: pelk data COMMAND [OPTIONS] ...\n\n"
                "Prepares training data files.\n\n"
                "Commands:\n"
                "  shuffle DATA -o OUT [--seed N]          the pairs in random order\n"
                "  merge DATA1 DATA2 ... -o OUT            the pairs of all files, in order\n"
                "  split DATA -o FIRST -O SECOND [--fraction F] [--seed N]\n"
                "                                          a shuffled share F of the pairs into\n"
                "                                          FIRST, the others into SECOND\n"
                "  scale DATA -o OUT [--inputs LOW,HIGH] [--outputs LOW,HIGH]\n"
                "                                          every column min-max scaled\n"
                "  import FILE.csv --outputs N -o OUT [--header] [--classes]\n"
                "                                          comma-separated values as data\n"
                "  export DATA -o OUT.csv [--header] [--classes]\n"
                "                                          data as comma-separated values\n\n"
                "Run 'pelk data COMMAND --help' for the options of a command.\n");
}

// Ids for options without a short letter. They start above the character codes, so they cannot
// collide with ids such as 'o' or 'f', nor with the '?' that next() gives for an error.
enum { kSeed = 1000, kKeepOrder, kInputs, kOutputs, kReference };

// Compares the widths of the pairs, not their number: sets of 10 and 10000 pairs fit each other
// when both have, say, 4 inputs and 1 output. The message names the file under test first and the
// one it is measured against second.
bool data_fits(const pelk::train_data &data, const char *path, const pelk::train_data &like, const char *like_path) {
    if (data.num_input() == like.num_input() && data.num_output() == like.num_output()) return true;
    print_error("'%s' has %u inputs and %u outputs per pair, but '%s' has %u and %u", path, data.num_input(),
                data.num_output(), like_path, like.num_input(), like.num_output());
    return false;
}

// Writes the data and, beside it, the scale file of its units.
int write_data(pelk::train_data &data, const char *path, const std::optional<ScaleRecord> &scale) {
    // Both outputs share one path argument; ScaleOutput derives the name of the scale file from
    // it.
    OutputFile file(path);
    ScaleOutput scale_file(path);
    // The order of this chain matters. Both files are opened before any data is saved, and neither
    // is committed until the save has succeeded. The first step to fail ends the chain, and the
    // later ones do not run.
    if (!file.open() || !scale_file.open(scale) || !save_data(data, file) || !file.commit() || !scale_file.commit())
        return kFailure;
    return kSuccess;
}

// A data file and the scale file beside it, if any.
bool load_scaled_data(const char *path, pelk::train_data &data, std::optional<ScaleRecord> &scale) {
    data = load_data(path);
    // A failed load stops here, so load_scale_for is not asked to match a record with an empty
    // set. A true result with an empty scale means that the data has no scale file.
    return data && load_scale_for(path, data, scale);
}

void seed(const std::optional<uint32_t> &given) {
    // Tests whether a seed was given, not its value, so --seed 0 is a seed like the others.
    // Callers run this right before shuffling, which is what makes an order repeatable.
    if (given)
        seed_now(*given);
    else
        seed_from_system();
}

// Shuffling changes the order of the pairs but not their units, so the scale record read with DATA
// is written beside OUT unchanged.
int data_shuffle(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"seed", required_argument, nullptr, kSeed}});
    const char *output = nullptr;
    std::optional<uint32_t> seed_value;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h':
                std::printf("Usage: pelk data shuffle [OPTIONS] DATA -o OUT\n\n"
                            "Writes the pairs of DATA in random order.\n\n"
                            "Options:\n"
                            "  -o, --output OUT  the shuffled file (required)\n"
                            "      --seed N      the same seed gives the same order\n"
                            "  -h, --help        show this help\n");
                return kSuccess;
            case 'o': output = options.value(); break;
            case kSeed:
                // Takes the full 32-bit range including 0, unlike parse_positive_count.
                seed_value = parse_count(options);
                if (!seed_value) return kUsage;
                break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1) return usage_error("expects one data file");
    if (output == nullptr) return usage_error("needs the file to write: -o OUT");
    if (const std::optional<int> status = refuse_overlapping_paths({{"-o", output}}, {{"the data", options.operands()[0]}}))
        return *status;
    pelk::train_data data;
    std::optional<ScaleRecord> scale;
    if (!load_scaled_data(options.operands()[0], data, scale)) return kFailure;
    // Seeding must come before the shuffle, or --seed would have no influence on the order.
    seed(seed_value);
    data.shuffle();
    return write_data(data, output, scale);
}

// Builds the result step by step: the first file sets the widths and units, and each further file
// must match both before its pairs are appended. Nothing is opened for writing until all files are
// merged.
int data_merge(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'}, {"output", required_argument, nullptr, 'o'}});
    const char *output = nullptr;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h':
                std::printf("Usage: pelk data merge [OPTIONS] DATA1 DATA2 ... -o OUT\n\n"
                            "Writes the pairs of all files, file after file, to OUT. The files must\n"
                            "have the same numbers of inputs and outputs.\n\n"
                            "Options:\n"
                            "  -o, --output OUT  the merged file (required)\n"
                            "  -h, --help        show this help\n");
                return kSuccess;
            case 'o': output = options.value(); break;
            default: return kUsage;
        }
    }
    const auto &operands = options.operands();
    if (operands.size() < 2) return usage_error("expects two or more data files");
    if (output == nullptr) return usage_error("needs the file to write: -o OUT");
    // All operands are checked against the output, since each of them is still to be read.
    if (const std::optional<int> status = refuse_overlapping_paths({{"-o", output}}, inputs_named(operands)))
        return *status;
    pelk::train_data merged;
    std::optional<ScaleRecord> scale;
    if (!load_scaled_data(operands[0], merged, scale)) return kFailure;
    for (size_t i = 1; i < operands.size(); ++i) {
        // Declared inside the loop, so each file's data and record are released before the next
        // file is loaded; just the merged set is kept throughout.
        pelk::train_data next;
        std::optional<ScaleRecord> next_scale;
        if (!load_scaled_data(operands[i], next, next_scale) || !data_fits(next, operands[i], merged, operands[0]))
            return kFailure;
        // Compares optionals: two files without a scale record match, two with equal records
        // match, and a scaled file beside an unscaled one does not. Without this test one set
        // would mix units, and the single record written with it would be wrong for part of the
        // pairs.
        if (next_scale != scale)
            return failure("'%s' and '%s' are not scaled alike (see their .scale files); merge data of the same "
                           "units",
                           operands[0], operands[i]);
        // The accumulated set goes first, which keeps the pairs in the order of the operands. The
        // result replaces it and is false when memory ran out.
        merged = pelk::train_data::merge(merged, next);
        if (!merged) return failure("not enough memory to merge the data");
    }
    return write_data(merged, output, scale);
}

// Pairs first .. first + count - 1 of the set, written by the library itself
// into an open output file.
bool write_part(OutputFile &file, const pelk::train_data &data, uint32_t first, uint32_t count) {
    // The part is a set of its own, so that save_data can write it like a whole file. This does
    // not commit: data_split does so once both parts are written.
    pelk::train_data part = data.subset(first, count);
    if (!part) {
        print_error("not enough memory to write '%s'", file.path().c_str());
        return false;
    }
    return save_data(part, file);
}

// Loads the set, shuffles it unless --keep-order is given, and cuts it at one index into two
// neighbouring parts. Both parts carry the same scale record, as their values stay in the units of
// DATA.
int data_split(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"second-output", required_argument, nullptr, 'O'},
                          {"fraction", required_argument, nullptr, 'f'},
                          {"seed", required_argument, nullptr, kSeed},
                          {"keep-order", no_argument, nullptr, kKeepOrder}});
    const char *first_path = nullptr, *second_path = nullptr;
    // The help text below states this default as well; change both together.
    double fraction = 0.75;
    std::optional<uint32_t> seed_value;
    bool keep_order = false;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h':
                std::printf("Usage: pelk data split [OPTIONS] DATA -o FIRST -O SECOND\n\n"
                            "Shuffles the pairs of DATA and writes the share F of them (rounded to\n"
                            "the nearest whole pair) to FIRST and the others to SECOND.\n\n"
                            "Options:\n"
                            "  -o, --output FIRST         the first part (required)\n"
                            "  -O, --second-output SECOND the second part (required)\n"
                            "  -f, --fraction F           share of the first part, above 0 and below 1\n"
                            "                             (default 0.75)\n"
                            "      --seed N               the same seed gives the same parts\n"
                            "      --keep-order           do not shuffle: the first pairs go to FIRST\n"
                            "  -h, --help                 show this help\n");
                return kSuccess;
            case 'o': first_path = options.value(); break;
            case 'O': second_path = options.value(); break;
            case 'f': {
                // Both ends are open, so 0 and 1 are refused: each would ask for one part with no
                // pairs.
                const std::optional<double> f = parse_real_in(options, 0.0, true, 1.0, true);
                if (!f) return kUsage;
                fraction = *f;
                break;
            }
            case kSeed:
                seed_value = parse_count(options);
                if (!seed_value) return kUsage;
                break;
            case kKeepOrder: keep_order = true; break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1) return usage_error("expects one data file");
    if (first_path == nullptr || second_path == nullptr)
        return usage_error("needs the two files to write: -o FIRST -O SECOND");
    if (std::strcmp(first_path, second_path) == 0) return usage_error("-o and -O name the same file");
    // Refused rather than ignored, so that nobody takes the parts for a seeded random choice.
    if (keep_order && seed_value) return usage_error("--seed has no effect with --keep-order");
    const char *path = options.operands()[0];
    if (const std::optional<int> status =
            refuse_overlapping_paths({{"-o", first_path}, {"-O", second_path}}, {{"the data", path}}))
        return *status;
    pelk::train_data data;
    std::optional<ScaleRecord> scale;
    if (!load_scaled_data(path, data, scale)) return kFailure;

    // All four outputs are opened before the shuffle and the writing, so a path that cannot be
    // opened ends the command early, with nothing committed.
    OutputFile first(first_path), second(second_path);
    ScaleOutput first_scale(first_path), second_scale(second_path);
    if (!first.open() || !second.open() || !first_scale.open(scale) || !second_scale.open(scale)) return kFailure;
    // Shuffling before the cut is what makes the first part a random share; with --keep-order it
    // is the head of the file.
    if (!keep_order) {
        seed(seed_value);
        data.shuffle();
    }
    const uint32_t count = data.size();
    // Adding 0.5 before floor rounds halves up: 10 pairs at 0.75 give 7.5, so 8 go to FIRST and 2
    // to SECOND. A single pair gives 1 and 0, so a part can end up empty in a small set. As the
    // fraction is below 1, the result does not exceed count, and count - in_first cannot wrap
    // around.
    const auto in_first = static_cast<uint32_t>(std::floor(fraction * static_cast<double>(count) + 0.5));
    // The parts cover 0 .. in_first - 1 and in_first .. count - 1, so each pair lands in exactly
    // one file.
    if (!write_part(first, data, 0, in_first) || !write_part(second, data, in_first, count - in_first))
        return kFailure;
    // Commits wait until both parts are written; a failure while writing SECOND therefore does not
    // leave a new FIRST by itself.
    if (!first.commit() || !second.commit() || !first_scale.commit() || !second_scale.commit()) return kFailure;
    std::printf("Wrote %u pairs to '%s' and %u pairs to '%s'\n", in_first, first_path, count - in_first,
                second_path);
    return kSuccess;
}

// Column j's smallest and largest value over the input (or output) vectors.
std::vector<ColumnRange> column_ranges(const pelk::train_data &data, bool inputs) {
    const uint32_t columns = inputs ? data.num_input() : data.num_output();
    // Starts each range inside out, so that the first value read replaces both ends. For the
    // values 2, 5, 3 the range goes from 2..2 to 2..5 and stays there. With no pairs the
    // infinities remain, which is why data_scale refuses an empty source before it gets here.
    std::vector<ColumnRange> ranges(columns, ColumnRange{INFINITY, -INFINITY});
    for (uint32_t i = 0; i < data.size(); ++i) {
        const std::span<const pelk_value> vector = inputs ? data.input(i) : data.output(i);
        for (uint32_t j = 0; j < columns; ++j) {
            // The running bound is the first argument on purpose: a NaN compares false, so
            // std::min and std::max then return the bound and the range is unaffected. Both
            // arguments must have the same type, so low and high have to stay pelk_value.
            ranges[j].low = std::min(ranges[j].low, vector[j]);
            ranges[j].high = std::max(ranges[j].high, vector[j]);
        }
    }
    return ranges;
}

// Maps each column from its range onto the side's target range (a column
// whose values are all the same goes to the middle of it); gives the number
// of such columns.
uint32_t scale_columns(pelk::train_data &data, bool inputs, const ScaleSide &side) {
    uint32_t constant = 0;
    // Counts from the recorded ranges, not from the data, so with --reference this is the number
    // of constant columns in the reference file. The negated test also catches a range left inside
    // out.
    for (const ColumnRange &r : side.columns)
        if (!(r.high > r.low)) ++constant;
    for (uint32_t i = 0; i < data.size(); ++i) {
        // The span refers to the set's own storage, so the assignments change the data in place.
        // The ranges must have been taken before this runs, since the original values are gone
        // afterwards.
        const std::span<pelk_value> vector = inputs ? data.input(i) : data.output(i);
        // Column j uses range j of the side. With a range of 2..6 and a target of -1..1, the value
        // 4 becomes 0 and 5 becomes 0.5.
        for (uint32_t j = 0; j < vector.size(); ++j) vector[j] = side.forward(j, vector[j]);
    }
    return constant;
}

// Works in two passes: the first takes the ranges of each side asked for and enters them in the
// record, the second changes the values by that record. The record is then written beside OUT, so
// the ranges on file are the very ones applied.
int data_scale(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"inputs", required_argument, nullptr, kInputs},
                          {"outputs", required_argument, nullptr, kOutputs},
                          {"reference", required_argument, nullptr, kReference}});
    const char *output = nullptr, *reference_path = nullptr;
    // An empty optional means that this side was not asked for; both passes below skip it and its
    // values stay as they are.
    std::optional<std::pair<double, double>> input_range, output_range;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h':
                std::printf("Usage: pelk data scale [OPTIONS] DATA -o OUT\n\n"
                            "Scales every input column (with --inputs) and every output column (with\n"
                            "--outputs) of DATA linearly so that its smallest value becomes LOW and its\n"
                            "largest HIGH. A column whose values are all the same becomes the middle\n"
                            "of the range. Columns not asked for keep their values.\n\n"
                            "The ranges used are kept in OUT.scale. 'pelk train' carries them to the\n"
                            "network (NET.net.scale), so that 'pelk run', 'pelk test' and 'pelk\n"
                            "export-c' take and give values in the units of DATA. The other data\n"
                            "commands carry a .scale file along to what they write.\n\n"
                            "Options:\n"
                            "  -o, --output OUT         the scaled file (required)\n"
                            "      --inputs LOW,HIGH    range of the input columns, such as -1,1\n"
                            "      --outputs LOW,HIGH   range of the output columns, such as 0,1\n"
                            "      --reference REF      take the columns' smallest and largest values from\n"
                            "                           the file REF (say, the training part) so that other\n"
                            "                           parts are scaled the same way\n"
                            "  -h, --help               show this help\n");
                return kSuccess;
            case 'o': output = options.value(); break;
            case kInputs:
                // Accepts LOW < HIGH only, so a target range is neither empty nor reversed.
                input_range = parse_range(options);
                if (!input_range) return kUsage;
                break;
            case kOutputs:
                output_range = parse_range(options);
                if (!output_range) return kUsage;
                break;
            case kReference: reference_path = options.value(); break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1) return usage_error("expects one data file");
    if (output == nullptr) return usage_error("needs the file to write: -o OUT");
    if (!input_range && !output_range)
        return usage_error("needs --inputs LOW,HIGH or --outputs LOW,HIGH (or both)");
    const char *path = options.operands()[0];
    if (const std::optional<int> status =
            refuse_overlapping_paths({{"-o", output}}, {{"the data", path}, {"the reference data", reference_path}}))
        return *status;
    pelk::train_data data;
    std::optional<ScaleRecord> scale;
    if (!load_scaled_data(path, data, scale)) return kFailure;
    // Stays empty without --reference; the choice of the source further down tests exactly that.
    pelk::train_data reference;
    if (reference_path != nullptr) {
        std::optional<ScaleRecord> reference_scale;
        // The widths must agree because the ranges are applied by column number.
        if (!load_scaled_data(reference_path, reference, reference_scale) ||
            !data_fits(reference, reference_path, data, path))
            return kFailure;
        // A reference without pairs would leave infinities as ranges.
        if (reference.size() == 0) return failure("'%s' holds no pairs to take ranges from", reference_path);
        // Ranges taken in other units would map the values of DATA to the wrong places, so the two
        // records must be equal, or both absent.
        if (reference_scale != scale)
            return failure("'%s' and '%s' are not scaled alike (see their .scale files); the ranges must come "
                           "from data of the same units",
                           reference_path, path);
    }
    // A set without pairs has no ranges: its scale file would hold
    // infinities, one line for each of the columns its header announces.
    if (reference_path == nullptr && data.size() == 0) return failure("'%s' holds no pairs to take ranges from", path);
    // The record of what was done: the sides scaled now join what the file
    // says of the data already.
    ScaleRecord record = scale.value_or(ScaleRecord{});
    // Both counts are set even when one side is not scaled, so the record gives the full width of
    // the data.
    record.inputs.count = data.num_input();
    record.outputs.count = data.num_output();
    // Ranges come from the reference when there is one, but the values changed are those of DATA
    // in either case.
    const pelk::train_data &source = reference ? reference : data;
    for (bool inputs : {true, false}) {
        const auto &target = inputs ? input_range : output_range;
        if (!target) continue;
        ScaleSide &side = inputs ? record.inputs : record.outputs;
        // A side holds one target and one range per column, so a second scaling on top of the
        // first could not be recorded. The sides are independent, though: a file scaled with
        // --inputs can be run through again with --outputs, and its record then holds both.
        if (side.scaled)
            return failure("the %s of '%s' are scaled already (see '%s'); scale the original data instead",
                           inputs ? "inputs" : "outputs", path, scale_path_of(path).c_str());
        side.scaled = true;
        side.target_low = target->first;
        side.target_high = target->second;
        side.columns = column_ranges(source, inputs);
    }
    // A separate pass, so that a refusal for either side comes before a single value is changed.
    for (bool inputs : {true, false}) {
        const auto &target = inputs ? input_range : output_range;
        if (!target) continue;
        const uint32_t constant = scale_columns(data, inputs, inputs ? record.inputs : record.outputs);
        // DATA can be without pairs here when a reference supplied the ranges; then nothing was
        // set and the warning is left out. Otherwise it names the file the ranges came from and
        // the middle of the target, such as 0 for -1,1 or 0.5 for 0,1.
        if (constant > 0 && data.size() > 0)
            print_warning("%u %s column%s of '%s' hold%s a single value; set to %g", constant,
                          inputs ? "input" : "output", constant == 1 ? "" : "s",
                          reference_path != nullptr ? reference_path : path, constant == 1 ? "s" : "",
                          (target->first + target->second) / 2);
    }
    // The record is passed even if DATA had no scale file, so OUT gets one in every successful
    // run.
    return write_data(data, output, record);
}

}  // namespace

// Picks the subcommand by its first word and hands over the rest of the command line; its return
// value becomes the result of the whole command.
int run_data(int argc, char **argv) {
    if (argc < 2) return usage_error("missing command: shuffle, merge, split, scale, import or export (see 'pelk data --help')");
    const char *word = argv[1];
    // Looked at by hand, since no OptionParser runs at this level: options are left to the
    // subcommand, and its word must come first.
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
        print_data_help();
        return kSuccess;
    }
    struct Subcommand {
        const char *name;
        int (*run)(int, char **);
    };
    // All handlers share one signature, so a new subcommand needs a row here and no change to the
    // loop.
    constexpr Subcommand kSubcommands[] = {
        {"shuffle", data_shuffle}, {"merge", data_merge}, {"split", data_split}, {"scale", data_scale},
        {"import", data_import}, {"export", data_export}};
    for (const Subcommand &sub : kSubcommands) {
        if (std::strcmp(word, sub.name) == 0) {
            // Set before the handler runs, so that its messages start with the full name, such as
            // "pelk data split".
            set_command_name(command_name() + " " + sub.name);
            // Shifting by one makes the subcommand's word argv[0], the place getopt skips as the
            // program name. Without the shift, "split" would be collected as an operand and the
            // count of data files would be off by one.
            return sub.run(argc - 1, argv + 1);
        }
    }
    return usage_error("unknown command '%s': shuffle, merge, split, scale, import or export (see 'pelk data --help')",
                       word);
}

}  // namespace tool
