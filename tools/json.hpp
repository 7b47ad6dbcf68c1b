// One JSON object, built field by field, for the --json output of the
// commands. Numbers are written with 17 significant digits (every double
// read back as itself); NaN and infinities, which JSON lacks, as null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

std::string json_string(const std::string &text);
std::string json_number(double x);

class JsonObject {
  public:
    void number(const char *key, double x) { add(key, json_number(x)); }
    void count(const char *key, uint64_t n) { add(key, std::to_string(n)); }
    void string(const char *key, const std::string &text) { add(key, json_string(text)); }
    void boolean(const char *key, bool b) { add(key, b ? "true" : "false"); }
    // A value already in JSON: an object or an array.
    void raw(const char *key, const std::string &json) { add(key, json); }
    std::string text() const { return "{" + body_ + "}"; }

  private:
    void add(const char *key, const std::string &value) {
        if (!body_.empty()) body_ += ", ";
        body_ += json_string(key) + ": " + value;
    }
    std::string body_;
};

// [a, b, c] from values already in JSON.
std::string json_array(const std::vector<std::string> &values);

}  // namespace tool
