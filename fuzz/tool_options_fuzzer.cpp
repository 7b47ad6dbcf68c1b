// The tool's option parsing: the input is split at line feeds into the words
// of a command line, walked with the tool's option parser over a table like
// the commands' own, and every value converted with the tool's checked
// conversions. Nothing may crash, and a value accepted must be in range.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "fuzz_support.hpp"

namespace {

using fuzz::finding;

// Long-only options are numbered from 1000, above any character code, so in the switch they cannot
// collide with 'h', 'o' or 'e'.
enum : int { kReal = 1000, kRange, kLayers, kCount, kLimited };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tool::set_command_name("fuzz");
    std::vector<std::string> words{"pelk-fuzz"};
    std::string word;
    // Splitting stops once 64 words are held, program name included, and the rest of the input is
    // ignored; the push after the loop can make it 65.
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    // The last word needs no line feed. It is pushed even when empty, so empty input still gives
    // one empty argument.
    words.push_back(word);
    // These pointers lead into the strings of words, which must not grow or change from here on. A
    // zero byte inside a word ends it early for code that reads it as a C string.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    tool::OptionParser options(static_cast<int>(words.size()), argv.data(),
                               {{"help", no_argument, nullptr, 'h'},
                                {"output", required_argument, nullptr, 'o'},
                                {"epochs", required_argument, nullptr, 'e'},
                                {"real", required_argument, nullptr, kReal},
                                {"range", required_argument, nullptr, kRange},
                                {"layers", required_argument, nullptr, kLayers},
                                {"count", required_argument, nullptr, kCount},
                                {"limited", required_argument, nullptr, kLimited}});
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'e':
            case kCount:
                // Only 'e' has a limit below the 32-bit maximum, so only its result is compared.
                // An empty result means the text was refused, which is a valid outcome here and in
                // the cases below.
                if (const auto n = tool::parse_count(options, c == 'e' ? 1000000u : UINT32_MAX);
                    n && c == 'e' && *n > 1000000u)
                    finding("a count above its limit accepted");
                break;
            case kReal:
                if (const auto x = tool::parse_real(options); x && !std::isfinite(*x))
                    finding("a real that is not finite accepted");
                break;
            case kLimited:
                // Zero is excluded and one included. The negated test also catches NaN, for which
                // both comparisons are false.
                if (const auto x = tool::parse_real_in(options, 0.0, true, 1.0, false); x && !(*x > 0.0 && *x <= 1.0))
                    finding("a real outside (0, 1] accepted");
                break;
            case kRange:
                if (const auto r = tool::parse_range(options); r && !(r->first < r->second))
                    finding("a range with LOW not below HIGH accepted");
                break;
            case kLayers:
                if (const auto l = tool::parse_layers(options)) {
                    if (l->size() < 2) finding("fewer than two layers accepted");
                    // Accepted sizes run from 1 to 16777215.
                    for (const uint32_t n : *l)
                        if (n == 0 || n >= (1u << 24)) finding("a layer size out of range accepted");
                }
                break;
            default:
                break;
        }
    }
    for (const char *operand : options.operands())
        if (operand == nullptr) finding("a null operand");
    return 0;
}
