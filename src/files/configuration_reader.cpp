// Network configuration file reader.
//
// The version line is compared byte for byte (so a carriage return before its
// line feed is refused). The rest is read as formatted input reads it: every
// number first skips white space (blank, tab, line feed, vertical tab, form
// feed, carriage return), so line breaks may fall anywhere between numbers;
// white space is also skipped before the opening parenthesis of a connection
// item, while the closing one must follow the weight directly. Whatever
// follows the last item is not read. The numbers are converted here rather
// than by the C library's formatted input, whose conversions are undefined
// for values that do not fit their type:
// - an unsigned number ("%u") is an optional sign and decimal digits whose
//   magnitude fits 32 bits; a minus sign negates modulo 2^32, as the unsigned
//   conversion does;
// - a signed number ("%d") is an optional sign and decimal digits whose value
//   fits 32 bits;
// - a real ("%le", and "%f" for the two 32-bit rates) is the longest prefix
//   that strtod (strtof) accepts, of at most 512 characters.
// Anything else is a failed conversion.
//
// A file can describe a network that the rest of the library cannot execute
// safely; such files are refused, each with one error line:
// - a layer of fewer than 2 neurons (every layer needs its bias neuron and at
//   least one more), or layer or connection counts whose sums overflow 32 bits:
//   PELK_E_READ_NEURON;
// - connection counts that the fully connected or shortcut walk of the forward
//   pass (which does not read the sources) would take past the layers it
//   walks: PELK_E_READ_NEURON;
// - a source index outside the network, or a source that is not in an earlier
//   layer than its neuron: PELK_E_READ_CONNECTIONS;
// - a decimal point above 30 (the multiplier would not be a positive 32-bit
//   int): PELK_E_READ_CONFIG;
// - a file too short to hold the counts or items it announces:
//   PELK_E_READ_NEURON or PELK_E_READ_CONNECTIONS, before the storage for them
//   is allocated, so that a few bytes cannot claim gigabytes.
// Connection counts of input neurons and of bias neurons are tolerated: the
// mismatch is recorded as PELK_E_CONNECTION_COUNT and their items are read
// into the arrays, but those neurons keep the count 0 that every other part of
// the library expects of a neuron without a share of the arrays.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/error_reporting.hpp"
#include "execution/activation.hpp"
#include "common/value.hpp"
#include "files/configuration_file.hpp"
#include "common/allocation.hpp"
#include "network/network_record.hpp"

namespace {

constexpr std::size_t kVersionLength = 13;

// Longest real number accepted; "%.20e" needs 27 characters.
constexpr std::size_t kMaxRealLength = 512;

// The stream with a pushback stack of its own: strtod may accept less of a
// real than was gathered for it, and the rest must be read again.
struct Scanner {
    FILE *stream;
    char pushed[kMaxRealLength + 8];
    std::size_t pushed_count;
};

int next_char(Scanner &sc) {
    if (sc.pushed_count > 0) return static_cast<unsigned char>(sc.pushed[--sc.pushed_count]);
    return std::getc(sc.stream);
}

void push_back(Scanner &sc, int c) {
    if (c != EOF && sc.pushed_count < sizeof sc.pushed) sc.pushed[sc.pushed_count++] = static_cast<char>(c);
}

// White space of the "C" locale, which is what a blank in a format matches.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void skip_space(Scanner &sc) {
    int c;
    do {
        c = next_char(sc);
    } while (is_space(c));
    push_back(sc, c);
}

// A literal character of the format, with nothing skipped before it.
bool match_char(Scanner &sc, char expected) {
    const int c = next_char(sc);
    if (c == static_cast<unsigned char>(expected)) return true;
    push_back(sc, c);
    return false;
}

// Optional sign and decimal digits; false when there is no digit or the
// magnitude exceeds limit.
bool read_magnitude(Scanner &sc, uint64_t limit, bool *negative, uint64_t *magnitude) {
    skip_space(sc);
    int c = next_char(sc);
    *negative = false;
    if (c == '+' || c == '-') {
        *negative = c == '-';
        c = next_char(sc);
    }
    if (!is_digit(c)) {
        push_back(sc, c);
        return false;
    }
    uint64_t value = 0;
    bool fits = true;
    std::size_t digits = 0;
    for (; is_digit(c); c = next_char(sc)) {
        // Leading zeros are allowed, but no more digits than a real may
        // have: an endless source of digits ends here.
        if (++digits > kMaxRealLength) return false;
        if (fits) {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            if (value > limit) fits = false;
        }
    }
    push_back(sc, c);
    *magnitude = value;
    return fits;
}

bool read_unsigned(Scanner &sc, uint32_t *out) {
    bool negative;
    uint64_t magnitude;
    if (!read_magnitude(sc, UINT32_MAX, &negative, &magnitude)) return false;
    const auto value = static_cast<uint32_t>(magnitude);
    *out = negative ? 0u - value : value;
    return true;
}

// Used by one configuration only, as is read_double.
[[maybe_unused]] bool read_int(Scanner &sc, int32_t *out) {
    bool negative;
    uint64_t magnitude;
    if (!read_magnitude(sc, uint64_t{1} << 31, &negative, &magnitude)) return false;
    if (!negative && magnitude > INT32_MAX) return false;
    *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// Every character that can be part of a real that strtod accepts (the
// "nan(...)" form aside): digits, letters (exponents, hexadecimal digits,
// "inf", "nan"), signs and the decimal point of the current locale.
bool is_real_char(int c, char decimal_point) {
    return is_digit(c) || is_letter(c) || c == '+' || c == '-' || c == '.' || (c != EOF && c == decimal_point);
}

bool ends_with_nan(const char *text, std::size_t length) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return length >= 3 && lower(text[length - 3]) == 'n' && lower(text[length - 2]) == 'a' &&
           lower(text[length - 1]) == 'n';
}

// Gathers the longest run of such characters, and "(...)" after a "nan", then
// converts the longest prefix that convert accepts and pushes back the rest.
template <typename T, typename Convert>
bool read_real(Scanner &sc, T *out, Convert convert) {
    skip_space(sc);
    const char *point = std::localeconv()->decimal_point;
    const char decimal_point = point != nullptr ? point[0] : '.';

    char text[kMaxRealLength + 1];
    std::size_t length = 0;
    int c = next_char(sc);
    while (is_real_char(c, decimal_point) || (c == '(' && ends_with_nan(text, length))) {
        if (length == kMaxRealLength) {
            push_back(sc, c);
            return false;
        }
        text[length++] = static_cast<char>(c);
        if (c == '(') {
            // The characters strtod takes inside the parentheses, and the
            // closing one.
            for (c = next_char(sc); (is_digit(c) || is_letter(c) || c == '_') && length < kMaxRealLength;
                 c = next_char(sc))
                text[length++] = static_cast<char>(c);
            if (c == ')' && length < kMaxRealLength) {
                text[length++] = ')';
                c = next_char(sc);
            }
            break;
        }
        c = next_char(sc);
    }
    push_back(sc, c);
    text[length] = '\0';

    char *end = nullptr;
    const T value = convert(text, &end);
    const auto used = static_cast<std::size_t>(end - text);
    if (used == 0) {
        for (std::size_t i = length; i > 0; --i) push_back(sc, static_cast<unsigned char>(text[i - 1]));
        return false;
    }
    for (std::size_t i = length; i > used; --i) push_back(sc, static_cast<unsigned char>(text[i - 1]));
    *out = value;
    return true;
}

[[maybe_unused]] bool read_double(Scanner &sc, double *out) {
    return read_real(sc, out, [](const char *text, char **end) { return std::strtod(text, end); });
}

bool read_float(Scanner &sc, float *out) {
    return read_real(sc, out, [](const char *text, char **end) { return std::strtof(text, end); });
}

// A value of the file: "%d" in the fixed-point form, "%le" in the floating.
template <typename V>
bool read_value(Scanner &sc, V *out) {
    if constexpr (std::is_integral_v<V>)
        return read_int(sc, out);
    else
        return read_double(sc, out);
}

// True when the stream is known to end before `needed` more bytes (counting
// the ones pushed back). Streams that cannot seek are not checked.
bool certainly_shorter(Scanner &sc, uint64_t needed) {
    const long position = std::ftell(sc.stream);
    if (position < 0) return false;
    if (std::fseek(sc.stream, 0, SEEK_END) != 0) {
        std::clearerr(sc.stream);
        return false;
    }
    const long end = std::ftell(sc.stream);
    if (std::fseek(sc.stream, position, SEEK_SET) != 0 || end < position) return false;
    return static_cast<uint64_t>(end - position) + sc.pushed_count < needed;
}

// Fewest bytes that n counts take ("1 2 3": a digit each and a separator
// between them) and that n connection items take ("(0 1)").
uint64_t bytes_for_counts(uint64_t n) { return n == 0 ? 0 : 2 * n - 1; }
uint64_t bytes_for_items(uint64_t n) { return 5 * n; }

// Refuses a network; the reader returns none.
pelk_network *fail(pelk_network *net, pelk_error_code code, const char *configuration_file) {
    pelk_report_error(pelk_errors_of(net), code, configuration_file);
    pelk_destroy(net);
    return nullptr;
}

// Neurons of the layers before layer k (index) that the shortcut walk of the
// forward pass pairs with weights before it reaches layer k - 1: every neuron
// of layers 0 to k - 2 except their bias neurons.
uint64_t shortcut_neurons_before(const pelk_network *net, const pelk_layer *layer) {
    uint64_t n = 0;
    for (const pelk_layer *e = net->layer_begin; e + 1 < layer; ++e) n += pelk_layer_size(e) - 1;
    return n;
}

// Whether the forward pass can walk this neuron's connections by layout. With
// a connection rate of 1 or more it does not read the sources: it pairs the
// weights with the neurons of layer k - 1 in order, and in a shortcut network
// first with the non-bias neurons of every layer before that. More weights
// than those neurons would run past layer k - 1; fewer than the shortcut part
// would make it pair weights that the neuron does not own.
bool fits_layout(const pelk_network *net, const pelk_layer *layer, uint32_t count) {
    if (!(net->connection_rate >= 1.0f)) return true;
    const uint64_t previous = pelk_layer_size(layer - 1);
    if (net->shortcut_connections == 0) return count <= previous;
    const uint64_t before = shortcut_neurons_before(net, layer);
    return count >= before && count <= before + previous;
}

}  // namespace

pelk_network *pelk_read_configuration(FILE *stream, const char *configuration_file) {
    // 1. Version line: 13 raw bytes, compared exactly.
    auto *version = static_cast<char *>(pelk::allocate_zeroed(kVersionLength, 1));
    if (version == nullptr) {
        pelk_report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    const std::size_t got = std::fread(version, 1, kVersionLength, stream);
    (void)got;  // a short read leaves zeros, which never match
    const char *expected = pelk::kFixed ? "PELK_FIX_1.1\n" : "PELK_FLO_1.1\n";
    const bool same_version = std::memcmp(version, expected, kVersionLength) == 0;
    pelk::release(version);
    if (!same_version) {
        pelk_report_error(nullptr, PELK_E_CONFIG_VERSION, configuration_file);
        return nullptr;
    }

    Scanner sc{};
    sc.stream = stream;
    sc.pushed_count = 0;

    // 2. Decimal point (fixed point).
    uint32_t decimal_point = 0;
    if constexpr (pelk::kFixed) {
        if (!read_unsigned(sc, &decimal_point) || decimal_point > pelk::kMaxDecimalPoint) {
            pelk_report_error(nullptr, PELK_E_READ_CONFIG, configuration_file);
            return nullptr;
        }
    }

    // 3. Header line, all eight fields.
    uint32_t num_layers = 0, shortcut = 0, function_hidden = 0, function_output = 0;
    float learning_rate = 0.0f, connection_rate = 0.0f;
    pelk_value steepness_hidden = 0, steepness_output = 0;
    if (!read_unsigned(sc, &num_layers) || !read_float(sc, &learning_rate) || !read_float(sc, &connection_rate) ||
        !read_unsigned(sc, &shortcut) || !read_unsigned(sc, &function_hidden) || !read_unsigned(sc, &function_output) ||
        !read_value(sc, &steepness_hidden) || !read_value(sc, &steepness_output)) {
        pelk_report_error(nullptr, PELK_E_READ_CONFIG, configuration_file);
        return nullptr;
    }

    // The layer array is allocated before its counts are read; a file that
    // cannot hold them is refused first (there is no network to report on).
    if (num_layers >= 2 && certainly_shorter(sc, bytes_for_counts(num_layers))) {
        pelk_report_error(nullptr, PELK_E_READ_NEURON, configuration_file);
        return nullptr;
    }

    // 4. The record; fewer than 2 layers give none without a report.
    pelk_network *net = pelk_new_network_record(learning_rate, num_layers);
    if (net == nullptr) return nullptr;

    // 5, 6. Header values, then the tables that depend on them.
    net->connection_rate = connection_rate;
    net->shortcut_connections = shortcut;
    net->activation_steepness_hidden = steepness_hidden;
    net->activation_steepness_output = steepness_output;
    net->activation_function_hidden = static_cast<pelk_activation_function>(function_hidden);
    net->activation_function_output = static_cast<pelk_activation_function>(function_output);
#ifdef PELK_FIXED
    net->decimal_point = decimal_point;
    net->multiplier = 1u << decimal_point;
#endif
    pelk::execution::rebuild_stepwise_hidden(net);
    pelk::execution::rebuild_stepwise_output(net);

    // 7, 8. Layer counts, bias neurons included.
    uint64_t total_neurons = 0;
    for (pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        uint32_t count;
        if (!read_unsigned(sc, &count) || count < 2) return fail(net, PELK_E_READ_NEURON, configuration_file);
        total_neurons += count;
        if (total_neurons > UINT32_MAX) return fail(net, PELK_E_READ_NEURON, configuration_file);
        pelk_set_layer_count(layer, count);
    }
    net->total_neurons = static_cast<uint32_t>(total_neurons);
    net->num_input = pelk_layer_count(net->layer_begin) - 1;
    net->num_output = pelk_layer_count(net->layer_end - 1) - 1;

    // 9. Neuron block.
    if (certainly_shorter(sc, bytes_for_counts(total_neurons)))
        return fail(net, PELK_E_READ_NEURON, configuration_file);
    pelk_build_neuron_storage(net);
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        pelk_destroy(net);
        return nullptr;
    }

    // 10. Connection counts. Only neurons that get a share of the arrays keep
    // theirs; the others count towards total_connections alone.
    uint64_t total_connections = 0;
    uint64_t owned_connections = 0;
    for (pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        for (pelk_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
            uint32_t count;
            if (!read_unsigned(sc, &count)) return fail(net, PELK_E_READ_NEURON, configuration_file);
            total_connections += count;
            if (total_connections > UINT32_MAX) return fail(net, PELK_E_READ_NEURON, configuration_file);
            const bool has_share = layer != net->layer_begin && neuron + 1 != layer->neuron_end;
            if (!has_share) continue;
            if (!fits_layout(net, layer, count)) return fail(net, PELK_E_READ_NEURON, configuration_file);
            neuron->connection_count = count;
            owned_connections += count;
        }
    }
    net->total_connections = static_cast<uint32_t>(total_connections);

    // 11. Weight and source arrays. A mismatch of the counts is recorded by the
    // storage step; its error line is held back until the items have been read,
    // so that a file refused later still writes one line only.
    if (certainly_shorter(sc, bytes_for_items(total_connections)))
        return fail(net, PELK_E_READ_CONNECTIONS, configuration_file);
    const bool mismatch = owned_connections != total_connections;
    FILE *log = net->error.error_log;
    if (mismatch) net->error.error_log = nullptr;
    pelk_build_connection_storage(net);
    net->error.error_log = log;
    if (net->error.error_code == PELK_E_NO_MEMORY) {
        if (mismatch) pelk_report_error(pelk_errors_of(net), PELK_E_NO_MEMORY);
        pelk_destroy(net);
        return nullptr;
    }

    // 12. Connection items, in array order: first the shares of the connected
    // neurons, whose sources must lie in an earlier layer, then whatever
    // belongs to no neuron, whose sources must still be neurons of the network.
    pelk_value *weights = pelk_first_weight(net);
    pelk_neuron **sources = pelk_first_source(net);
    pelk_neuron *first_neuron = net->layer_begin->neuron_begin;
    uint32_t i = 0;
    auto read_item = [&](uint32_t limit) {
        uint32_t source;
        pelk_value weight;
        skip_space(sc);
        if (!match_char(sc, '(') || !read_unsigned(sc, &source) || !read_value(sc, &weight) || !match_char(sc, ')'))
            return false;
        if (source >= limit) return false;
        weights[i] = weight;
        sources[i] = first_neuron + source;
        ++i;
        return true;
    };
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const auto earlier = static_cast<uint32_t>(layer->neuron_begin - first_neuron);
        for (pelk_neuron *neuron = layer->neuron_begin; neuron + 1 < layer->neuron_end; ++neuron)
            for (uint32_t j = 0; j < neuron->connection_count; ++j)
                if (!read_item(earlier)) return fail(net, PELK_E_READ_CONNECTIONS, configuration_file);
    }
    while (i < net->total_connections)
        if (!read_item(net->total_neurons)) return fail(net, PELK_E_READ_CONNECTIONS, configuration_file);

    if (mismatch)
        pelk_report_error(pelk_errors_of(net), PELK_E_CONNECTION_COUNT, static_cast<int>(owned_connections),
                          static_cast<int>(net->total_connections));
    return net;
}

pelk_network *pelk_create_from_file(const char *configuration_file) {
    FILE *stream = std::fopen(configuration_file, "r");
    if (stream == nullptr) {
        pelk_report_error(nullptr, PELK_E_OPEN_CONFIG_READ, configuration_file);
        return nullptr;
    }
    pelk_network *net = pelk_read_configuration(stream, configuration_file);
    std::fclose(stream);
    return net;
}
