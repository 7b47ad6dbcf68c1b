/*
 * Turns strings, doubles and lists of ready-made values into JSON text.
 */
#include "json.hpp"

#include <cmath>
#include <cstdio>

namespace tool {

std::string json_string(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up are copied unchanged instead of comparing as negative
    // and being escaped.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_number(double x) {
    if (!std::isfinite(x)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

std::string json_array(const std::vector<std::string> &values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i > 0 ? ", " : "") + values[i];
    return out + "]";
}

}  // namespace tool
