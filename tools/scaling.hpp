// The ranges that 'pelk data scale' used, kept with the data and the model.
//
// A scale file beside a data or network file ("train.data.scale",
// "net.net.scale") says that the values of that file are not the user's own:
// each column was mapped linearly from the range it had onto a target range.
// A data file without one holds the user's own units. 'pelk data scale'
// writes the file, the other data commands carry it to what they write,
// 'pelk train' carries it from the training data to the network, and 'pelk
// run', 'pelk test', 'pelk convert' and 'pelk export-c' bring every value into
// the network's units and its outputs back into the user's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"
#include "pelk.hpp"

namespace tool {

struct ColumnRange {
    double low, high;
    bool operator==(const ColumnRange &) const = default;
};

// The inputs or the outputs of a data set: when `scaled`, column k went from
// [columns[k].low, columns[k].high] onto [target_low, target_high], and a
// column whose values were all the same (low == high) went to the middle of
// the target.
struct ScaleSide {
    uint32_t count = 0;
    bool scaled = false;
    double target_low = 0.0, target_high = 0.0;
    std::vector<ColumnRange> columns;

    // The user's value x of column k in scaled units, and back. These are
    // the formulas that 'pelk data scale' and the exported C code use, to
    // the last bit.
    double forward(uint32_t k, double x) const;
    double backward(uint32_t k, double y) const;

    bool operator==(const ScaleSide &) const = default;
};

struct ScaleRecord {
    ScaleSide inputs, outputs;
    bool operator==(const ScaleRecord &) const = default;
};

// "train.data" -> "train.data.scale".
std::string scale_path_of(const std::string &path);

// Reads the scale file beside `path`, if there is one. Prints why and gives
// false when it exists but does not read.
bool load_scale_beside(const char *path, std::optional<ScaleRecord> &record);

// Prints why and gives false when the record does not describe `inputs`
// inputs and `outputs` outputs; `owner` names what it must fit, such as
// "the network 'net.net'".
bool scale_fits(const ScaleRecord &record, const std::string &scale_path, uint32_t inputs, uint32_t outputs,
                const std::string &owner);

// The scale file beside a data or network file that has just been loaded,
// checked against its shape: false (after the message) when it does not read
// or does not fit.
bool load_scale_for(const char *path, const pelk::train_data &data, std::optional<ScaleRecord> &record);
bool load_scale_for(const char *path, const pelk::network &net, std::optional<ScaleRecord> &record);

// Rewrites the values of data, held in the units that `from` describes (none:
// the user's own), in the units of `to`. Sides that are the same in both
// stay untouched.
void convert_units(pelk::train_data &data, const std::optional<ScaleRecord> &from,
                   const std::optional<ScaleRecord> &to);

// The same for the inputs alone (data whose outputs are not used).
void convert_input_units(pelk::train_data &data, const std::optional<ScaleRecord> &from,
                         const std::optional<ScaleRecord> &to);

// The scale file that belongs to an output file: with a record it is written
// beside the output; without one an older file of that name is removed, so
// that it cannot outlive the data it described. Outputs that are not regular
// files (/dev/stdout) have none.
class ScaleOutput {
  public:
    explicit ScaleOutput(const std::string &beside);
    // Writes the record under a temporary name now; prints why and gives
    // false when that fails.
    bool open(const std::optional<ScaleRecord> &record);
    // Puts the file in place (or removes the old one), after the output.
    bool commit();

  private:
    bool applies_ = true;
    bool has_record_ = false;
    OutputFile file_;
};

}  // namespace tool
