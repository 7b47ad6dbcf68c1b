/*
 * Reads, writes and applies the records that tell how each column of a data set was scaled.
 * Loading goes from load_scale_for through load_scale_beside to RecordReader, and scale_fits then
 * compares the counts, which the conversions rely on when they index columns by position.
 * convert_units takes each value back to the user's units with one record and forward into the
 * other's. ScaleOutput is used in the order open, then the output itself, then commit, so that a
 * record is not put in place before the data it describes.
 */
#include "scaling.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_support.hpp"

namespace tool {

namespace {

// The file, line by line:
//   PELK_SCALE_1.0
//   inputs COUNT LOW HIGH      (or "inputs COUNT none")
//   COLUMN_LOW COLUMN_HIGH     (COUNT lines, when scaled)
//   outputs COUNT LOW HIGH     (or "outputs COUNT none")
//   COLUMN_LOW COLUMN_HIGH     (COUNT lines, when scaled)
// Reals are written with 21 significant digits, so that a record read back
// has bit for bit the values it was written with.
constexpr const char *kVersion = "PELK_SCALE_1.0";

void write_side(FILE *out, const char *name, const ScaleSide &side) {
    if (!side.scaled) {
        std::fprintf(out, "%s %u none\n", name, side.count);
        return;
    }
    // The form %.20e prints one digit before the point and 20 after it; 17 significant digits
    // already identify a double.
    std::fprintf(out, "%s %u %.20e %.20e\n", name, side.count, side.target_low, side.target_high);
    for (const ColumnRange &c : side.columns) std::fprintf(out, "%.20e %.20e\n", c.low, c.high);
}

bool write_record(const ScaleRecord &record, const char *path) {
    FILE *out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out, "%s\n", kVersion);
    write_side(out, "inputs", record.inputs);
    write_side(out, "outputs", record.outputs);
    const bool written = !std::ferror(out);
    // fclose stands first so that the file is closed even after a write error, and its own result
    // counts because buffered text may fail only when it is flushed.
    return std::fclose(out) == 0 && written;
}

// Reads the file's lines and reports the first that does not fit, with its
// number.
class RecordReader {
  public:
    RecordReader(std::string path, const std::string &text) : path_(std::move(path)), text_(text) {}

    // May leave record half filled on failure, so callers should pass one they can throw away.
    bool read(ScaleRecord &record) {
        std::string line;
        if (!next(line) || line != kVersion)
            return fail("the first line is not " + std::string(kVersion) + ": not a pelk scale file");
        return read_side("inputs", record.inputs) && read_side("outputs", record.outputs);
    }

  private:
    bool next(std::string &line) {
        if (!std::getline(text_, line)) return false;
        // A file saved with CRLF line ends reads as the same file.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Counted only for a line really read, so a message about a missing line carries the
        // number of the last one present.
        ++number_;
        return true;
    }

    bool fail(const std::string &why) {
        print_error("%s:%d: %s", path_.c_str(), number_ == 0 ? 1 : number_, why.c_str());
        return false;
    }

    // Succeeds only when text holds exactly count finite numbers with nothing but blanks after
    // them; values may be partly overwritten on failure.
    static bool reals(const std::string &text, double *values, int count) {
        const char *p = text.c_str();
        for (int i = 0; i < count; ++i) {
            char *end = nullptr;
            // strtod sets errno but never clears it, so an old ERANGE would condemn a good number.
            errno = 0;
            // ERANGE comes with overflow and underflow alike. The size test tells them apart:
            // 1e999 is refused, while a tiny 1e-320 is kept as the value strtod gives.
            values[i] = std::strtod(p, &end);
            if (end == p || (errno == ERANGE && std::abs(values[i]) > 1.0) || !std::isfinite(values[i])) return false;
            p = end;
        }
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        return *p == '\0';
    }

    bool read_side(const char *name, ScaleSide &side) {
        std::string line;
        const std::string expected = std::string(name) + " COUNT LOW HIGH' or '" + name + " COUNT none'";
        if (!next(line)) return fail(std::string("the file ends before the line '") + expected);
        std::istringstream words(line);
        std::string word, count_text, rest;
        // From "inputs 3 0 1" this takes "inputs" and "3" and leaves " 0 1" in rest, which is
        // either the word none or the two target bounds.
        words >> word >> count_text;
        std::getline(words, rest);
        const std::optional<uint32_t> count = to_count(count_text.c_str());
        if (word != name || !count) return fail(std::string("expected '") + expected);
        side.count = *count;
        const size_t start = rest.find_first_not_of(" \t");
        rest = start == std::string::npos ? "" : rest.substr(start);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
        if (rest == "none") {
            side.scaled = false;
            return true;
        }
        double target[2];
        // LOW must be strictly below HIGH because backward divides by their difference. Written
        // with !, so that only a true comparison passes.
        if (!reals(rest, target, 2) || !(target[0] < target[1]))
            return fail(std::string("expected '") + expected + ", with LOW below HIGH");
        side.scaled = true;
        side.target_low = target[0];
        side.target_high = target[1];
        side.columns.clear();
        // Columns are added as their lines arrive, so a huge COUNT in a short file ends in a
        // message, not in a huge allocation.
        for (uint32_t k = 0; k < side.count; ++k) {
            double range[2];
            if (!next(line)) return fail("the file ends before the range of " + std::string(name) + " column " +
                                         std::to_string(k + 1) + " of " + std::to_string(side.count));
            // Equal bounds are allowed here, unlike for the target: they mark a column whose
            // values were all the same.
            if (!reals(line, range, 2) || range[0] > range[1])
                return fail("expected the smallest and the largest value of " + std::string(name) + " column " +
                            std::to_string(k + 1) + " (finite numbers, the smallest first)");
            side.columns.push_back({range[0], range[1]});
        }
        return true;
    }

    std::string path_;
    std::istringstream text_;
    int number_ = 0;
};

bool is_regular_or_absent(const std::string &path) {
    struct stat info;
    // A failed stat counts as absent, so an output about to be created gets its scale file.
    if (stat(path.c_str(), &info) != 0) return true;
    return S_ISREG(info.st_mode);
}

// Converts one side in place; a null side or an unscaled one stands for the user's own units. A
// scaled side needs a range for every column of data, since k is not checked against columns.
void convert_side(pelk::train_data &data, bool inputs, const ScaleSide *from, const ScaleSide *to) {
    if ((from == nullptr || !from->scaled) && (to == nullptr || !to->scaled)) return;
    // Going back and forth between equal scales would only add rounding errors, so the values are
    // left alone.
    if (from != nullptr && to != nullptr && *from == *to) return;
    for (uint32_t i = 0; i < data.size(); ++i) {
        const std::span<pelk_value> values = inputs ? data.input(i) : data.output(i);
        for (uint32_t k = 0; k < values.size(); ++k) {
            double x = values[k];
            // With 0..10 held as 0..1 and wanted as 0..20 on -1..1, a stored 0.5 becomes 5 here
            // and -0.5 in the next step. The value between the two steps stays a double and is
            // narrowed once, when it is stored.
            if (from != nullptr && from->scaled) x = from->backward(k, x);
            if (to != nullptr && to->scaled) x = to->forward(k, x);
            values[k] = x;
        }
    }
}

}  // namespace

double ScaleSide::forward(uint32_t k, double x) const {
    const ColumnRange &c = columns[k];
    // A column range of 0..10 and a target of -1..1 take 2.5 to -1 + 2.5 * 2 / 10 = -0.5. Values
    // outside the range are not clipped: 20 gives 3. The order of the operations decides the last
    // bits, so keep it in step with the other places that use the formula.
    if (c.high > c.low) return target_low + (x - c.low) * (target_high - target_low) / (c.high - c.low);
    return (target_low + target_high) / 2;
}

double ScaleSide::backward(uint32_t k, double y) const {
    const ColumnRange &c = columns[k];
    if (c.high > c.low) return c.low + (y - target_low) * (c.high - c.low) / (target_high - target_low);
    // A constant column has one value to return to, whatever y is, so an output of the network in
    // such a column loses its variation.
    return c.low;
}

std::string scale_path_of(const std::string &path) { return path + ".scale"; }

bool load_scale_beside(const char *path, std::optional<ScaleRecord> &record) {
    record.reset();
    if (std::string(path) == "-") return true;  // standard input has nothing beside it
    const std::string scale_path = scale_path_of(path);
    struct stat info;
    if (stat(scale_path.c_str(), &info) != 0) {
        // No scale file is the normal case and leaves record empty, meaning the user's own units.
        // Other errors, such as a folder that may not be searched, must not pass for that.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        print_error("cannot open '%s': %s", scale_path.c_str(), std::strerror(errno));
        return false;
    }
    std::ifstream in(scale_path, std::ios::binary);
    // Some systems let a directory be opened for reading, so the type found by stat is tested as
    // well.
    if (!in || S_ISDIR(info.st_mode)) {
        print_error("cannot open '%s'%s", scale_path.c_str(), S_ISDIR(info.st_mode) ? ": it is a directory" : "");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Parsed into a local record, so the caller's stays empty when a later line is bad.
    ScaleRecord read;
    if (!RecordReader(scale_path, text.str()).read(read)) return false;
    record = std::move(read);
    return true;
}

bool scale_fits(const ScaleRecord &record, const std::string &scale_path, uint32_t inputs, uint32_t outputs,
                const std::string &owner) {
    if (record.inputs.count == inputs && record.outputs.count == outputs) return true;
    print_error("'%s' describes %u inputs and %u outputs, but %s has %u and %u; it belongs to other data "
                "(remove it or scale the data again)",
                scale_path.c_str(), record.inputs.count, record.outputs.count, owner.c_str(), inputs, outputs);
    return false;
}

bool load_scale_for(const char *path, const pelk::train_data &data, std::optional<ScaleRecord> &record) {
    return load_scale_beside(path, record) &&
           (!record || scale_fits(*record, scale_path_of(path), data.num_input(), data.num_output(),
                                  "'" + std::string(path) + "'"));
}

bool load_scale_for(const char *path, const pelk::network &net, std::optional<ScaleRecord> &record) {
    return load_scale_beside(path, record) &&
           (!record || scale_fits(*record, scale_path_of(path), net.num_input(), net.num_output(),
                                  "the network '" + std::string(path) + "'"));
}

void convert_units(pelk::train_data &data, const std::optional<ScaleRecord> &from,
                   const std::optional<ScaleRecord> &to) {
    convert_side(data, true, from ? &from->inputs : nullptr, to ? &to->inputs : nullptr);
    convert_side(data, false, from ? &from->outputs : nullptr, to ? &to->outputs : nullptr);
}

void convert_input_units(pelk::train_data &data, const std::optional<ScaleRecord> &from,
                         const std::optional<ScaleRecord> &to) {
    convert_side(data, true, from ? &from->inputs : nullptr, to ? &to->inputs : nullptr);
}

ScaleOutput::ScaleOutput(const std::string &beside)
    : applies_(beside != "-" && is_regular_or_absent(beside)), file_(scale_path_of(beside)) {}

bool ScaleOutput::open(const std::optional<ScaleRecord> &record) {
    has_record_ = record.has_value();
    // Without a record nothing happens yet: the old scale file stays until commit, so that a
    // failed output leaves the old data with its scale.
    if (!applies_ || !has_record_) return true;
    if (!file_.open()) return false;
    if (!write_record(*record, file_.write_path())) {
        print_error("cannot write '%s'", file_.path().c_str());
        return false;
    }
    return true;
}

bool ScaleOutput::commit() {
    if (!applies_) return true;
    if (has_record_) return file_.commit();
    // Having no old file to remove is the usual case, not an error.
    if (unlink(file_.path().c_str()) != 0 && errno != ENOENT) {
        print_error("cannot remove the outdated '%s': %s", file_.path().c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace tool
