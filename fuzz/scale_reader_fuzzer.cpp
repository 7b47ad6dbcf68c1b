// The tool's reader of .scale files: any bytes beside a data file either
// read into a record that the tool's writer gives back unchanged and whose
// ranges are finite, smallest first, or are refused with a message. Built
// from the tool's own sources (tools/scaling.cpp and what it needs).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli_support.hpp"
#include "fuzz_support.hpp"
#include "scaling.hpp"

namespace {

// A folder of the target's own, removed with its files at exit.
std::string made_folder;

void remove_folder() {
    for (const char *name : {"/data.scale", "/data2.scale"}) unlink((made_folder + name).c_str());
    rmdir(made_folder.c_str());
}

std::string folder() {
    if (made_folder.empty()) {
        char pattern[] = "/tmp/pelk-fuzz-scale.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        made_folder = pattern;
        std::atexit(remove_folder);
    }
    return made_folder;
}

void write_all(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

void check_side(const tool::ScaleSide &side) {
    if (!side.scaled) return;
    if (!(side.target_low < side.target_high) || side.columns.size() != side.count) {
        fuzz::finding("a side read with a bad target or column count");
    }
    for (const tool::ColumnRange &c : side.columns) {
        if (!std::isfinite(c.low) || !std::isfinite(c.high) || c.low > c.high) {
            fuzz::finding("a column range read that is not finite, smallest first");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tool::set_command_name("fuzz");
    const std::string beside = folder() + "/data";
    write_all(tool::scale_path_of(beside), data, size);
    std::optional<tool::ScaleRecord> record;
    // The reader's messages go to standard error, which libFuzzer may close.
    if (!tool::load_scale_beside(beside.c_str(), record) || !record) return 0;
    check_side(record->inputs);
    check_side(record->outputs);
    // What is written back reads as the same record.
    tool::ScaleOutput output(beside + "2");
    if (!output.open(record) || !output.commit()) return 0;
    std::optional<tool::ScaleRecord> again;
    const std::string second = beside + "2";
    if (!tool::load_scale_beside(second.c_str(), again) || !again || !(*again == *record)) {
        fuzz::finding("a scale record does not read back as written");
    }
    return 0;
}
