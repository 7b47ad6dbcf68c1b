/*
 * Converts between comma-separated text and the training data format in both directions, one
 * function for each direction. Import reads the whole text into memory, splits and checks it line
 * by line, and builds the training set only once every line has passed and the pair count is
 * known. Export loads a training set, optionally reduces each output vector to a class index, and
 * prints one line per pair. Both open their OutputFile only after the input has been accepted, and
 * commit it as the last step that can fail. The helpers above them hold no state between calls.
 */
#include "csv_data.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "files.hpp"
#include "pelk.hpp"

namespace tool {

namespace {

void print_import_help() {
    std::printf("Usage: pelk data import FILE.csv --outputs N -o OUT.data [--header] [--classes]\n\n"
                "Reads comma-separated values, one pair per line, the last N columns being\n"
                "the outputs, and writes them as a training data file. FILE.csv may be '-'\n"
                "(standard input). Fields may be quoted (\"...\"); blank lines are skipped.\n\n"
                "With --classes the single output column holds a class label (a number or a\n"
                "word) and becomes one output per class: 1 for the pair's class, 0 for the\n"
                "others, the classes in sorted order (numbers by value). The classes are\n"
                "listed on standard output.\n\n"
                "Options:\n"
                "  -n, --outputs N   output columns at the end of each line (required)\n"
                "  -o, --output OUT  the training data file to write (required)\n"
                "      --header      the first line names the columns: skip it\n"
                "      --classes     one class-label column, turned into one-hot outputs\n"
                "  -h, --help        show this help\n");
}

void print_export_help() {
    std::printf("Usage: pelk data export DATA -o OUT.csv [--header] [--classes]\n\n"
                "Writes a training data file as comma-separated values: the inputs, then the\n"
                "outputs of each pair on one line, every value as exactly as it is held.\n"
                "DATA and OUT.csv may be '-'.\n\n"
                "Options:\n"
                "  -o, --output OUT.csv  where the values go (required)\n"
                "      --header          a first line naming the columns: in1..inN, out1..outM\n"
                "                        (or class)\n"
                "      --classes         one-hot class outputs as one column of the class number\n"
                "  -h, --help            show this help\n");
}

// Codes for the options that have no short letter. They start at 1000, beyond any character code,
// so they cannot collide with 'h', 'o' or 'n' in the option switches.
enum { kHeader = 1000, kClasses };

// The fields of one line; quotes group a field and "" inside them is a quote.
std::vector<std::string> split_fields(const std::string &line) {
    // Starts with one empty field, so the result is never empty: an empty line gives one field,
    // and a trailing comma adds an empty last one. The quote state starts afresh on each call, so
    // a quoted field has to end on the line where it began. For example, a,"b,""c""" gives the two
    // fields a and b,"c".
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // This test has to come before the one for a closing quote, otherwise the first quote
            // of a doubled pair would end the quoted part. The extra increment steps over the
            // second quote.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    // Trimming happens after the quotes are gone, so blanks at the ends of a quoted field are
    // dropped too: " x " becomes x. A field of blanks only becomes empty.
    for (std::string &f : fields) {
        const size_t first = f.find_first_not_of(" \t\r");
        const size_t last = f.find_last_not_of(" \t\r");
        f = first == std::string::npos ? "" : f.substr(first, last - first + 1);
    }
    return fields;
}

// A number in the C locale's form, the whole field.
std::optional<double> number_of(const std::string &field) {
    // Without this test an empty field would pass as 0: strtod converts nothing, leaves end at the
    // start, and the terminator found there looks like a complete parse.
    if (field.empty()) return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from
    // an earlier call would reject a good number.
    errno = 0;
    char *end = nullptr;
    const double x = std::strtod(field.c_str(), &end);
    // A leftover character means only a prefix was numeric, as in 12abc, where end stops at the a.
    // strtod also accepts inf and nan, which the finite test turns away.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(x)) return std::nullopt;
    return x;
}

// Appends the lines of the file, or of standard input for "-", without their line ends, LF or CRLF
// alike. Blank lines are kept, so an index plus one is the line number that error messages give.
bool read_all_lines(const char *path, std::vector<std::string> &lines) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    FILE *in = from_stdin ? stdin : std::fopen(path, "r");
    if (in == nullptr) {
        print_error("cannot open '%s': %s", path, std::strerror(errno));
        return false;
    }
    // getline allocates and enlarges this one buffer across calls, so it is freed once, after the
    // loop.
    char *buffer = nullptr;
    size_t capacity = 0;
    for (ssize_t length; (length = getline(&buffer, &capacity, in)) >= 0;) {
        std::string line(buffer, static_cast<size_t>(length));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(std::move(line));
    }
    std::free(buffer);
    // getline returns -1 both at the end of the file and on a read error, and only the stream's
    // error flag tells them apart. It has to be read before fclose, after which the stream is no
    // longer valid.
    const bool ok = !std::ferror(in);
    if (!from_stdin) std::fclose(in);
    if (!ok) print_error("cannot read '%s'", path);
    return ok;
}

// Class labels in sorted order: by value when every label is a number.
std::vector<std::string> sorted_labels(const std::vector<std::string> &labels) {
    std::vector<std::string> classes = labels;
    // unique removes only neighbouring duplicates, so the sort by text has to come first. Only
    // labels that occur in the input become classes.
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    const bool numeric = std::all_of(classes.begin(), classes.end(), [](const std::string &l) {
        return number_of(l).has_value();
    });
    // Text order puts 10 before 9, so labels 10, 9, 2 first come out as 10, 2, 9 and are then put
    // in order as 2, 9, 10. Labels are told apart by text: 1 and 1.0 stay two classes, and the
    // stable sort keeps them in text order. A single label that is not a number leaves all of them
    // in text order. The comparison can dereference number_of only because every label has just
    // passed it.
    if (numeric)
        std::stable_sort(classes.begin(), classes.end(),
                         [](const std::string &a, const std::string &b) { return *number_of(a) < *number_of(b); });
    return classes;
}

}  // namespace

// Returns kUsage for a bad option, kFailure when reading or writing fails, and kSuccess otherwise
// or after help. Required options are checked after the loop, so they may come in any order, and
// -h works without them.
int data_import(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"outputs", required_argument, nullptr, 'n'},
                          {"header", no_argument, nullptr, kHeader},
                          {"classes", no_argument, nullptr, kClasses}});
    const char *output = nullptr;
    std::optional<uint32_t> outputs;
    bool header = false, classes = false;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_import_help(); return kSuccess;
            case 'o': output = options.value(); break;
            case 'n':
                outputs = parse_count(options, 1u << 20);
                if (!outputs) return kUsage;
                break;
            case kHeader: header = true; break;
            case kClasses: classes = true; break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1)
        return usage_error("expects one CSV file (see '%s --help')", command_name().c_str());
    if (output == nullptr) return usage_error("needs the data file to write: -o OUT.data");
    if (!outputs) return usage_error("needs the number of output columns: --outputs N");
    // Relies on the check just before it: outputs is known to hold a value by now.
    if (classes && *outputs != 1) return usage_error("--classes takes one label column: --outputs 1");
    const char *path = options.operands()[0];

    std::vector<std::string> lines;
    if (!read_all_lines(path, lines)) return kFailure;
    // inputs and values_out grow by one row per accepted line. With --classes labels does too, so
    // the same index means the same pair in all three.
    std::vector<std::vector<double>> inputs;
    std::vector<std::vector<double>> values_out;
    std::vector<std::string> labels;
    // Zero means no line of values has been seen yet, which is unambiguous because split_fields
    // returns at least one field.
    size_t columns = 0;
    // --header skips the first line of the file whatever it holds. With a file of only that line,
    // or an empty one, the loop does not run and the check for empty inputs reports it.
    for (size_t n = header ? 1 : 0; n < lines.size(); ++n) {
        if (lines[n].find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::vector<std::string> fields = split_fields(lines[n]);
        if (columns == 0) {
            columns = fields.size();
            if (columns <= *outputs)
                return failure("%s:%zu: %zu columns, but --outputs %u leaves no input column", path, n + 1, columns,
                               *outputs);
        }
        if (fields.size() != columns)
            return failure("%s:%zu: %zu columns, but the first line of values has %zu", path, n + 1, fields.size(),
                           columns);
        // Cannot wrap around: the first line of values had more columns than outputs, and each
        // later one has the same number. With 5 columns and --outputs 2, columns 1 to 3 are inputs
        // and 4 and 5 are outputs.
        const size_t n_in = columns - *outputs;
        std::vector<double> in(n_in), out;
        for (size_t k = 0; k < columns; ++k) {
            // The label is kept as text and out stays empty for now, since the width of the output
            // vector is the number of classes, known only after the last line.
            if (classes && k == n_in) {
                labels.push_back(fields[k]);
                continue;
            }
            const std::optional<double> x = number_of(fields[k]);
            if (!x)
                return failure("%s:%zu: column %zu: '%s' is not a number%s", path, n + 1, k + 1, fields[k].c_str(),
                               n == 0 && !header ? " (a line of column names? give --header)" : "");
            if (k < n_in)
                in[k] = *x;
            else
                out.push_back(*x);
        }
        inputs.push_back(std::move(in));
        values_out.push_back(std::move(out));
    }
    if (inputs.empty()) return failure("'%s' holds no lines of values", path);

    std::vector<std::string> class_names;
    if (classes) {
        class_names = sorted_labels(labels);
        // Maps each label to its output position. Labels b, a, b give the classes a, b and the
        // output rows (0, 1), (1, 0), (0, 1).
        std::map<std::string, size_t> index;
        for (size_t c = 0; c < class_names.size(); ++c) index[class_names[c]] = c;
        for (size_t i = 0; i < labels.size(); ++i) {
            values_out[i].assign(class_names.size(), 0.0);
            values_out[i][index[labels[i]]] = 1.0;
        }
    }
    // The first row can stand for all: the column check gave every line the same width, and class
    // rows all have one entry per class.
    const uint32_t n_in = static_cast<uint32_t>(inputs[0].size());
    const uint32_t n_out = static_cast<uint32_t>(values_out[0].size());
    pelk::train_data data(pelk_create_train(static_cast<uint32_t>(inputs.size()), n_in, n_out));
    if (!data) return failure("not enough memory for %zu pairs", inputs.size());
    for (uint32_t i = 0; i < data.size(); ++i) {
        for (uint32_t k = 0; k < n_in; ++k) data.input(i)[k] = static_cast<pelk_value>(inputs[i][k]);
        for (uint32_t k = 0; k < n_out; ++k) data.output(i)[k] = static_cast<pelk_value>(values_out[i][k]);
    }
    OutputFile file(output);
    // The order matters and each step runs only if the one before succeeded, so a failed save
    // returns without a commit.
    if (!file.open() || !save_data(data, file) || !file.commit()) return kFailure;
    std::printf("Imported %u pairs of %u inputs and %u outputs into '%s'\n", data.size(), n_in, n_out, output);
    for (size_t c = 0; c < class_names.size(); ++c)
        std::printf("  output %zu: class '%s'\n", c + 1, class_names[c].c_str());
    return kSuccess;
}

// The reverse of the import: a class is written as its output's index counted from 0, while the
// column names and the import's class list count from 1.
int data_export(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"header", no_argument, nullptr, kHeader},
                          {"classes", no_argument, nullptr, kClasses}});
    const char *output = nullptr;
    bool header = false, classes = false;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_export_help(); return kSuccess;
            case 'o': output = options.value(); break;
            case kHeader: header = true; break;
            case kClasses: classes = true; break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1)
        return usage_error("expects one data file (see '%s --help')", command_name().c_str());
    if (output == nullptr) return usage_error("needs the CSV file to write: -o OUT.csv");
    const char *path = options.operands()[0];
    pelk::train_data data = load_data(path);
    if (!data) return kFailure;
    // With --classes every desired vector must be one-hot.
    std::vector<int> labels;
    if (classes) {
        for (uint32_t i = 0; i < data.size(); ++i) {
            // Stays -1 if no output equals 1, so a vector of zeros is refused. Both 0 and -1 count
            // as off: (-1, 1, -1) gives label 1.
            int label = -1;
            for (uint32_t k = 0; k < data.num_output(); ++k) {
                const double x = data.output(i)[k];
                if (x == 1.0 && label < 0)
                    label = static_cast<int>(k);
                else if (x != 0.0 && x != -1.0)
                    label = -2;
            }
            if (label < 0) return failure("'%s': the outputs of pair %u are not one class (1 and 0s)", path, i + 1);
            labels.push_back(label);
        }
    }
    OutputFile file(output);
    if (!file.open()) return kFailure;
    FILE *out = std::fopen(file.write_path(), "w");
    if (out == nullptr) return failure("cannot write '%s'", output);
    if (header) {
        // The comma goes before every column but the first input. Two inputs and one output give
        // in1,in2,out1, or in1,in2,class with --classes.
        for (uint32_t k = 0; k < data.num_input(); ++k) std::fprintf(out, "%sin%u", k == 0 ? "" : ",", k + 1);
        if (classes)
            std::fprintf(out, ",class");
        else
            for (uint32_t k = 0; k < data.num_output(); ++k) std::fprintf(out, ",out%u", k + 1);
        std::fputc('\n', out);
    }
    for (uint32_t i = 0; i < data.size(); ++i) {
        // 17 significant digits are enough to read a double back unchanged, at the price of longer
        // text: a double 0.1 prints as 0.10000000000000001.
        for (uint32_t k = 0; k < data.num_input(); ++k)
            std::fprintf(out, "%s%.17g", k == 0 ? "" : ",", static_cast<double>(data.input(i)[k]));
        if (classes)
            std::fprintf(out, ",%d", labels[i]);
        else
            for (uint32_t k = 0; k < data.num_output(); ++k)
                std::fprintf(out, ",%.17g", static_cast<double>(data.output(i)[k]));
        std::fputc('\n', out);
    }
    // The error flag is read first because fclose ends the stream's life. fclose then flushes what
    // is still buffered, so its own result counts as well, and it has to come before the commit
    // for the file to be complete.
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) return failure("cannot write '%s'", output);
    if (!file.commit()) return kFailure;
    // When the values go to standard output, this message would end up among them, so it is left
    // out.
    if (std::strcmp(output, "-") != 0) std::printf("Exported %u pairs to '%s'\n", data.size(), output);
    return kSuccess;
}

}  // namespace tool
