// The generated code follows the forward pass of the library to the last
// bit. In floating point that means the same products added in the same
// order: each run of consecutive source values adds its leading c mod 4 terms
// one at a time from the highest index down, then groups of four, each group
// summed among itself first; a shortcut network has one run per earlier
// layer (without its bias) and then one for the previous layer. The sigmoids
// take the library's order of operations and the same exp(), the stepwise
// sigmoids the network's own tables. In fixed point every product wraps to 32
// bits and is shifted right before it joins the sum, which wraps too; the
// stepwise interpolation forms its product in 64 bits and divides truncating
// toward zero.
//
// Everything that depends on the network (layer sizes, connection counts,
// offsets into the value buffer, constants) is written into the code as
// literals, so the run function is a handful of loops over const arrays.

#include "export_c.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli_support.hpp"
#include "export_c_arithmetic.hpp"
#include "names.hpp"
#include "pelk.h"

namespace tool {

namespace {

// Appends printf-style text of any length to out. The gnu::format attribute lets the compiler
// check the arguments against the format, with out as parameter 1 and the format as parameter 2.
[[gnu::format(printf, 2, 3)]] void add(std::string &out, const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative count means that formatting failed; out is then left as it was.
    if (n < 0) return;
    // The count leaves out the closing zero byte, so a text of exactly 512 characters has already
    // been cut and takes the longer way below.
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    std::vector<char> large(static_cast<size_t>(n) + 1);
    // The first pass has used up the argument list, so it must be started again before the
    // arguments are read a second time.
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    out.append(large.data(), static_cast<size_t>(n));
}

// Changes only the letters a to z, whatever the locale, so that my_net2 gives the macro prefix
// MY_NET2 and stays a valid C name.
std::string upper(const std::string &text) {
    std::string result = text;
    for (char &c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// The fixed-point library evaluates the exact sigmoids through their tables
// too.
bool is_stepwise(uint32_t function, bool fixed) {
    const pelk_static_activation_facts facts = activation_facts(function);
    return (fixed ? facts.table_fixed : facts.table_floating) != 0;
}

// Builds the source and header texts as strings from the model. The constructor chooses the C
// types and plans how each layer's sums run; run then produces the body, during which the flags
// and the byte count at the end of the class are filled in, and finally the texts that depend on
// them. It keeps references to its arguments, so these must outlive it, and one object is meant
// for one call of run, since the byte count only grows.
class Generator {
  public:
    Generator(const ExportModel &model, const std::optional<ScaleRecord> &scale, const ExportNames &names)
        : m_(model), scale_(scale), names_(names), p_(names.name), macro_(upper(names.name)) {
        value_type_ = m_.fixed ? "int32_t" : "double";
        value_size_ = m_.fixed ? 4 : 8;
        // layer_sizes includes the input and the output layer, so a hidden layer exists only from
        // three entries on.
        has_hidden_ = m_.layer_sizes.size() > 2;
        // Indexes into the value buffer are stored in 16 bits when they fit, which halves the
        // table of sources. The size beside each type is what the memory figure is computed from
        // and must match it.
        index_type_ = m_.total_neurons() <= 65535 ? "uint16_t" : "uint32_t";
        index_size_ = m_.total_neurons() <= 65535 ? 2 : 4;
        uint32_t largest = 0;
        // One type serves all entries of the counts table, so the largest count decides its width.
        for (uint32_t c : m_.counts) largest = c > largest ? c : largest;
        count_type_ = largest <= 65535 ? "uint16_t" : "uint32_t";
        count_size_ = largest <= 65535 ? 2 : 4;
        // Runs last and may set needs_counts_, on which data and run_function later rely.
        plan_layers();
    }

    ExportedCode run() {
        ExportedCode code;
        // The body must be complete before source_head and header are called. Producing it sets
        // needs_math_ and needs_exp_ and adds up constant_bytes_, and those decide whether math.h
        // is included and what the header says about memory and library functions.
        std::string body = data() + functions() + run_function();
        code.source = source_head() + body;
        code.header = header();
        code.constant_bytes = constant_bytes_;
        code.value_count = value_count();
        // Only the neuron values, which live in a buffer while the network runs; the constant
        // tables are counted separately.
        code.value_bytes = value_count() * value_size_;
        return code;
    }

  private:
    // --- Literals -----------------------------------------------------------

    std::string real(double x) {
        if (std::isinf(x)) {
            // INFINITY is a macro of math.h, so its use must bring in that include.
            needs_math_ = true;
            return x > 0 ? "INFINITY" : "-INFINITY";
        }
        char text[40];
        // Seventeen significant digits are enough for an IEEE double to be read back as the same
        // number, on which the bit-for-bit promise depends.
        std::snprintf(text, sizeof text, "%.17g", x);
        std::string s = text;
        // A number printed like an integer would be an int literal in C. 3 therefore becomes 3.0,
        // while 0.5 and 1e+20 already read as doubles.
        if (s.find_first_of(".en") == std::string::npos) s += ".0";
        return s;
    }

    static std::string integer(double x) {
        const auto n = static_cast<int64_t>(x);
        // C has no negative literals: 2147483648 does not fit a 32-bit int, so negating it would
        // give an expression of a wider type. The subtraction stays within int.
        if (n == INT32_MIN) return "(-2147483647 - 1)";
        return std::to_string(n);
    }

    std::string value(double x) { return m_.fixed ? integer(x) : real(x); }
    // The raw form of 1 is the multiplier: with a decimal_point of 10 it is 1024.
    std::string one() { return m_.fixed ? std::to_string(1u << m_.decimal_point) : "1.0"; }
    std::string zero() { return m_.fixed ? "0" : "0.0"; }

    // A const array, several values to a line.
    template <typename Each>
    void array(std::string &out, const char *type, const std::string &name, size_t count, size_t element_size,
               size_t per_line, Each each) {
        add(out, "static const %s %s[%zu] = {", type, name.c_str(), count);
        for (size_t i = 0; i < count; ++i) {
            // A new line starts at every multiple of per_line, the first element included.
            out += i % per_line == 0 ? "\n    " : " ";
            out += each(i);
            if (i + 1 < count) out += ",";
        }
        out += "\n};\n";
        // Every table goes through this function, so the total covers all constant data. Calling
        // it twice for the same table would count it twice.
        constant_bytes_ += count * element_size;
    }

    // --- The plan: per layer, where its values are and how its sums run ------

    struct Run {
        uint32_t weight_offset;  // from the neuron's first weight
        uint32_t first_value;    // in the value buffer
        uint32_t length;         // 0 in the last run of a layer of varying counts: c minus the offset
        bool rest = false;       // the run takes the neuron's remaining connections
    };
    // Describes one layer after the input layer. When uniform is false, count is merely the first
    // neuron's number, and the generated code reads the real ones from the counts table.
    struct Layer {
        uint32_t first, size;    // values of its neurons; bias not counted
        bool uniform = true;     // every neuron has `count` connections
        uint32_t count = 0;
        std::vector<Run> runs;   // full networks
    };

    void plan_layers() {
        // m_.counts holds one entry for each neuron that is not a bias, layer after layer, and
        // next_count marks where the current layer starts in it.
        size_t next_count = 0;
        for (size_t l = 1; l < m_.layer_sizes.size(); ++l) {
            Layer layer;
            layer.first = m_.first_of(l);
            layer.size = m_.layer_sizes[l] - 1;
            // The first neuron's count serves as the yardstick for the rest. An empty layer has no
            // entry to read.
            layer.count = layer.size > 0 ? m_.counts[next_count] : 0;
            for (uint32_t n = 0; n < layer.size; ++n)
                if (m_.counts[next_count + n] != layer.count) layer.uniform = false;
            next_count += layer.size;
            if (!layer.uniform) needs_counts_ = true;
            // Sparse networks list the source of every weight instead, so their layers have no
            // runs.
            if (m_.full) plan_runs(l, layer);
            layers_.push_back(layer);
        }
    }

    // The runs of the fully connected walk: one per earlier layer (without
    // its bias) in a shortcut network, then the previous layer, each cut to
    // the connections that remain. With varying counts the file reader has
    // made sure that every earlier layer is taken whole and that the rest
    // fits the previous layer.
    void plan_runs(size_t l, Layer &layer) {
        // Take a shortcut network with layer sizes 3, 5, 2, biases included, and 7 connections per
        // neuron in the last layer. The input layer gives a run of 2 values at weight offset 0;
        // the previous layer then gives 5 values at weight offset 2, its bias among them.
        uint32_t remaining = layer.count;
        uint32_t offset = 0;
        if (m_.shortcut) {
            // Stops before the previous layer, which is handled below because its bias takes part.
            for (size_t e = 0; e + 1 < l; ++e) {
                uint32_t take = m_.layer_sizes[e] - 1;
                // In a uniform layer the connections may run out early; later layers then get no
                // run.
                if (layer.uniform && take > remaining) take = remaining;
                if (take > 0) layer.runs.push_back({offset, m_.first_of(e), take});
                // The offset moves on by what was taken, so each run starts at the weight after
                // the previous run's last one.
                offset += take;
                if (layer.uniform) remaining -= take;
            }
        }
        const uint32_t previous = m_.layer_sizes[l - 1];
        if (!layer.uniform) {
            // The length is not known here, as it differs between neurons. The generated code
            // works it out from each neuron's count.
            layer.runs.push_back({offset, m_.first_of(l - 1), 0, true});
            return;
        }
        // Not reduced by one, unlike the earlier layers: the bias is the last value of the
        // previous layer and belongs to the run.
        const uint32_t take = remaining > previous ? previous : remaining;
        if (take > 0) layer.runs.push_back({offset, m_.first_of(l - 1), take});
    }

    size_t value_count() const { return m_.total_neurons() - 1; }  // the output layer's bias is never used

    // --- Pieces of the source --------------------------------------------------

    std::string source_head() {
        std::string out;
        add(out,
            "/* %s: the pelk network '%s' as C99 code; see %s for its use.\n"
            " * Generated by pelk export-c: regenerate it rather than edit it. */\n"
            "#include \"%s\"\n",
            names_.source_file.c_str(), names_.network_file.c_str(), names_.header_file.c_str(),
            names_.header_file.c_str());
        if (needs_math_) out += "\n#include <math.h>\n";
        // A fused multiply-add rounds once where a separate product and sum round twice, so it
        // could change the last bit of a result.
        if (!m_.fixed)
            out += "\n"
                   "/* Products and sums must stay separate roundings, as in pelk. (gcc does not\n"
                   " * contract them in -std=c99 mode and ignores this pragma; give it\n"
                   " * -ffp-contract=off in any other mode.) */\n"
                   "#if defined(__clang__) || !defined(__GNUC__)\n"
                   "#pragma STDC FP_CONTRACT OFF\n"
                   "#endif\n";
        return out;
    }

    std::string data() {
        std::string out;
        const auto &w = m_.weights;
        // Each table is written only if it has entries, since standard C does not allow an array
        // of length zero. run_function tests the same conditions before it declares a pointer to a
        // table; the two must be changed together.
        if (!w.empty()) {
            out += "\n/* The weights of every neuron that has inputs, layer after layer, neuron\n"
                   " * after neuron, in the order of its connections. */\n";
            array(out, value_type_, p_ + "_weights", w.size(), value_size_, m_.fixed ? 8 : 4,
                  [&](size_t i) { return value(w[i]); });
        }
        if (!m_.full && !m_.sources.empty()) {
            out += "\n/* The source of every weight: its neuron's place in the value buffer. */\n";
            array(out, index_type_, p_ + "_sources", m_.sources.size(), index_size_, 12,
                  [&](size_t i) { return std::to_string(m_.sources[i]); });
        }
        if (needs_counts_) {
            std::vector<uint32_t> counts;
            size_t k = 0;
            for (const Layer &layer : layers_) {
                // k moves on through uniform layers too, so it keeps pointing at the right neuron.
                // If a layer of equal counts is followed by one whose neurons have 2 and 4
                // connections, the table holds just 2 and 4.
                for (uint32_t n = 0; n < layer.size; ++n, ++k)
                    if (!layer.uniform) counts.push_back(m_.counts[k]);
            }
            out += "\n/* The number of connections of every neuron of the layers whose neurons\n"
                   " * differ in it. */\n";
            array(out, count_type_, p_ + "_counts", counts.size(), count_size_, 12,
                  [&](size_t i) { return std::to_string(counts[i]); });
        }
        // Hidden and output layers may use different functions, so each gets tables under its own
        // name.
        for (bool hidden : {true, false}) {
            if (hidden && !has_hidden_) continue;
            const ExportActivation &a = hidden ? m_.hidden : m_.output;
            if (!is_stepwise(a.function, m_.fixed)) continue;
            const std::string which = hidden ? "hidden" : "output";
            add(out, "\n/* The stepwise table of the %s layer%s: breakpoints and results. */\n", which.c_str(),
                hidden ? "s" : "");
            array(out, value_type_, p_ + "_" + which + "_x", 6, value_size_, 6, [&](size_t i) { return value(a.values[i]); });
            array(out, value_type_, p_ + "_" + which + "_y", 6, value_size_, 6, [&](size_t i) { return value(a.results[i]); });
        }
        if (scale_) {
            for (bool inputs : {true, false}) {
                const ScaleSide &side = inputs ? scale_->inputs : scale_->outputs;
                // Either side can be unscaled; it then needs no tables, and scale_functions writes
                // no formula for it.
                if (!side.scaled) continue;
                const std::string which = inputs ? "input" : "output";
                add(out,
                    "\n/* The range of every %s column in the data's own units (low and high -\n"
                    " * low; 0 for a column of a single value), from '%s'. */\n",
                    which.c_str(), (names_.network_file + ".scale").c_str());
                array(out, "double", p_ + "_" + which + "_low", side.count, 8, 4,
                      [&](size_t k) { return real(side.columns[k].low); });
                array(out, "double", p_ + "_" + which + "_span", side.count, 8, 4, [&](size_t k) {
                    const ColumnRange &c = side.columns[k];
                    // A span of 0 tells the generated formulas not to divide by it.
                    return c.high > c.low ? real(c.high - c.low) : std::string("0.0");
                });
            }
        }
        return out;
    }

    // The sums of the fixed-point forward pass: wrapped products and sums.
    std::string fixed_term_functions() {
        std::string out;
        const std::string &p = p_;
        if (m_.weights.empty()) return out;
        // The product function comes first because the sum functions below call it.
        out += fixed_product_c(p, m_.decimal_point);
        // Only one of the two sum functions is written, the one that sum_expression will call for
        // this kind of network.
        if (m_.full)
            add(out,
                "\n/* Adds c terms of consecutive source values; the sum wraps. */\n"
                "static uint32_t %s_terms(uint32_t sum, const int32_t *w, const int32_t *v, uint32_t c)\n"
                "{\n"
                "    uint32_t i;\n"
                "    for (i = 0; i < c; ++i) sum += %s_product(w[i], v[i]);\n"
                "    return sum;\n"
                "}\n",
                p.c_str(), p.c_str());
        else
            add(out,
                "\n/* Adds c terms whose sources are listed in s; the sum wraps. */\n"
                "static uint32_t %s_sparse_terms(uint32_t sum, const int32_t *w, const %s *s,\n"
                "                                const int32_t *values, uint32_t c)\n"
                "{\n"
                "    uint32_t i;\n"
                "    for (i = 0; i < c; ++i) sum += %s_product(w[i], values[s[i]]);\n"
                "    return sum;\n"
                "}\n",
                p.c_str(), index_type_, p.c_str());
        // For 0xFFFFFFFF the complement is 0 and the result -1; for 0x80000000 it is 2147483647
        // and the result -2147483648. No step leaves the range of int32_t.
        add(out,
            "\n/* The wrapped sum as a signed number (converting a value above INT32_MAX\n"
            " * to int32_t would be implementation-defined). */\n"
            "static int32_t %s_signed(uint32_t u)\n"
            "{\n"
            "    return (u & 0x80000000u) != 0 ? -(int32_t)~u - 1 : (int32_t)u;\n"
            "}\n",
            p.c_str());
        return out;
    }

    // The sums of the floating forward pass, in pelk's order.
    std::string floating_term_functions() {
        std::string out;
        const std::string &p = p_;
        if (m_.weights.empty()) return out;
        // With c = 6, q is 2: the terms 1 and 0 are added singly, then the terms 2 to 5 as one
        // group. The remaining length is a multiple of four, so a group never reads past the end.
        // The order matters because floating-point addition is not associative. The doubled
        // percent signs are for add, which treats this text as a format.
        if (m_.full)
            add(out,
                "\n/* Adds c terms w[i] * v[i] to sum in pelk's order: the leading c %% 4 terms\n"
                " * one at a time from the highest index down, then groups of four, each\n"
                " * added up among itself before it joins the sum. */\n"
                "static double %s_terms(double sum, const double *w, const double *v, uint32_t c)\n"
                "{\n"
                "    const uint32_t q = c %% 4;\n"
                "    uint32_t i;\n"
                "    for (i = q; i > 0; --i) sum += w[i - 1] * v[i - 1];\n"
                "    for (i = q; i < c; i += 4)\n"
                "        sum += ((w[i] * v[i] + w[i + 1] * v[i + 1]) + w[i + 2] * v[i + 2]) + w[i + 3] * v[i + 3];\n"
                "    return sum;\n"
                "}\n",
                p.c_str());
        else
            add(out,
                "\n/* As for a fully connected network (see pelk's order in the header), with\n"
                " * the source values listed in s. */\n"
                "static double %s_sparse_terms(double sum, const double *w, const %s *s, const double *values,\n"
                "                              uint32_t c)\n"
                "{\n"
                "    const uint32_t q = c %% 4;\n"
                "    uint32_t i;\n"
                "    for (i = q; i > 0; --i) sum += w[i - 1] * values[s[i - 1]];\n"
                "    for (i = q; i < c; i += 4)\n"
                "        sum += ((w[i] * values[s[i]] + w[i + 1] * values[s[i + 1]]) + w[i + 2] * values[s[i + 2]]) +\n"
                "               w[i + 3] * values[s[i + 3]];\n"
                "    return sum;\n"
                "}\n",
                p.c_str(), index_type_);
        return out;
    }

    // The stepwise sigmoid, where a layer evaluates one.
    std::string stepwise_function() {
        std::string out;
        const bool stepwise = (has_hidden_ && is_stepwise(m_.hidden.function, m_.fixed)) ||
                              is_stepwise(m_.output.function, m_.fixed);
        // Written once even if both kinds of layer need it, because the tables and limits are
        // passed in as arguments.
        if (stepwise) out += stepwise_c(p_, m_.fixed);
        return out;
    }

    std::string functions() {
        // C wants a function declared before its use, so the helpers come first: the fixed-point
        // rectifiers call the product and sign functions, and table-driven activations call the
        // stepwise one.
        std::string out = m_.fixed ? fixed_term_functions() : floating_term_functions();
        out += stepwise_function();
        if (has_hidden_) out += activation(true);
        out += activation(false);
        if (m_.output.function == PELK_SOFTMAX) out += softmax_function();
        if (scale_) out += scale_functions();
        return out;
    }

    // Writes one small function that turns a neuron's sum into its value. Hidden and output layers
    // get one each, even when both use the same activation, so run_function can choose by name
    // alone.
    std::string activation(bool hidden) {
        const ExportActivation &a = hidden ? m_.hidden : m_.output;
        const std::string which = hidden ? "hidden" : "output";
        const char *v = value_type_;
        std::string out;
        add(out, "\n/* The %s activation of the %s layer%s. */\nstatic %s %s_%s(%s sum)\n{\n",
            activation_name(static_cast<pelk_activation_function>(a.function)), which.c_str(), hidden ? "s" : "", v,
            p_.c_str(), which.c_str(), v);
        const std::string one_value = one();
        // Rests on the order of the library's constants, and is used only by the stepwise and the
        // exact sigmoid branches.
        const bool symmetric = a.function >= PELK_SIGMOID_SYMMETRIC;
        // Tested first, because in fixed point the exact sigmoids go through tables as well and
        // must not reach the branch that calls exp.
        if (is_stepwise(a.function, m_.fixed)) {
            // The last values before the sum are the function's lower and upper limits: 0 and 1,
            // or -1 and 1 for a symmetric one, in raw units if the network is fixed-point.
            add(out, "    return %s_stepwise(%s_%s_x, %s_%s_y, %s, %s, sum);\n", p_.c_str(), p_.c_str(), which.c_str(),
                p_.c_str(), which.c_str(), symmetric ? ("-" + one_value).c_str() : zero().c_str(),
                one_value.c_str());
        } else if (a.function == PELK_LINEAR) {
            add(out, "    return %s * sum;\n", real(a.steepness).c_str());
        } else if (a.function == PELK_THRESHOLD) {
            // A sum of exactly zero counts as reached and gives the upper value.
            add(out, "    return sum < %s ? %s : %s;\n", zero().c_str(), zero().c_str(), one_value.c_str());
        } else if (a.function == PELK_THRESHOLD_SYMMETRIC) {
            add(out, "    return sum < %s ? -%s : %s;\n", zero().c_str(), one_value.c_str(), one_value.c_str());
        } else if ((a.function == PELK_RELU || a.function == PELK_LEAKY_RELU) && m_.fixed) {
            // The product rule of the sums, then the cut or the leak: the
            // raw leak is 0.01 of the multiplier, rounded half up.
            add(out, "    const int32_t t = %s_signed(%s_product(%s, sum));\n", p_.c_str(), p_.c_str(),
                integer(a.steepness).c_str());
            // With a decimal_point of 10 the leak constant is (1024 + 50) / 100 = 10 in integer
            // division. The leaked product is shifted and wrapped like any other.
            if (a.function == PELK_RELU)
                out += "    return t < 0 ? 0 : t;\n";
            else
                add(out, "    return t > 0 ? t : %s_signed(%s_product(%u, t));\n", p_.c_str(), p_.c_str(),
                    ((1u << m_.decimal_point) + 50u) / 100u);
        } else if (a.function == PELK_RELU || a.function == PELK_LEAKY_RELU) {
            add(out, "    const double t = %s * sum;\n", real(a.steepness).c_str());
            // NaN fails both comparisons: the first form returns it as it is and the second
            // multiplies it, so it stays NaN in either case.
            out += a.function == PELK_RELU ? "    return t < 0.0 ? 0.0 : t;\n" : "    return t > 0.0 ? t : 0.01 * t;\n";
        } else if (a.function == PELK_SOFTMAX) {
            // The sum stays; the layer's softmax follows once every sum is in.
            out += "    return sum;\n";
        } else {
            // The exact sigmoids: -2 * steepness, times the sum, exp, plus 1,
            // the division.
            needs_math_ = true;
            // Also changes the header, which must then name exp as a library function in use and
            // ask for the same one as pelk's.
            needs_exp_ = true;
            // The factor is worked out here once and written as a literal; a steepness of 0.5
            // gives -1.0.
            const std::string k = real(-2.0 * a.steepness);
            // For a sum of 0 the exponential is 1, so the symmetric form gives 0 and the plain one
            // 0.5.
            if (symmetric)
                add(out, "    return 2.0 / (exp(%s * sum) + 1.0) - 1.0;\n", k.c_str());
            else
                add(out, "    return 1.0 / (exp(%s * sum) + 1.0);\n", k.c_str());
        }
        out += "}\n";
        return out;
    }

    // The softmax of the output layer, in pelk's order: the largest sum (NaN
    // skipped), exp of each distance to it (0 for a sum equal to it), the
    // total from the first neuron up, the quotients.
    std::string softmax_function() {
        needs_math_ = true;
        needs_exp_ = true;
        std::string out;
        // Taking the largest sum away first keeps every exponent at or below zero, so exp cannot
        // overflow. Sums of 1000 and 999 become 1 and about 0.368, which gives about 0.731 and
        // 0.269. The test for equality also matters when the largest sum is infinite, since
        // infinity minus infinity is NaN.
        add(out,
            "\n/* The softmax of the output layer's sums, in place. */\n"
            "static void %s_softmax(double *v, uint32_t n)\n"
            "{\n"
            "    double largest = -INFINITY;\n"
            "    double total = 0.0;\n"
            "    uint32_t i;\n"
            "    for (i = 0; i < n; ++i)\n"
            "        if (v[i] > largest) largest = v[i];\n"
            "    for (i = 0; i < n; ++i) {\n"
            "        v[i] = exp(v[i] == largest ? 0.0 : v[i] - largest);\n"
            "        total += v[i];\n"
            "    }\n"
            "    for (i = 0; i < n; ++i) v[i] = v[i] / total;\n"
            "}\n",
            p_.c_str());
        return out;
    }

    // The formulas of 'pelk data scale' and of its inverse, with the target
    // range's width and middle worked out as the tool works them out.
    std::string scale_functions() {
        std::string out;
        const std::string &p = p_;
        // A column from 10 to 30 with a target range of -1 to 1 has low 10 and span 20, so 25
        // becomes -1 + 15 * 2 / 20 = 0.5. A column of a single value has span 0 and gives the
        // middle of the target range.
        if (scale_->inputs.scaled) {
            const ScaleSide &s = scale_->inputs;
            add(out,
                "\n/* Input column k from the data's units into the network's. */\n"
                "static double %s_scale_in(uint32_t k, double x)\n"
                "{\n"
                "    if (!(%s_input_span[k] > 0.0)) return %s;\n"
                "    return %s + (x - %s_input_low[k]) * %s / %s_input_span[k];\n"
                "}\n",
                p.c_str(), p.c_str(), real((s.target_low + s.target_high) / 2).c_str(), real(s.target_low).c_str(),
                p.c_str(), real(s.target_high - s.target_low).c_str(), p.c_str());
        }
        // The inverse of the input formula: 0.5 becomes 10 + 1.5 * 20 / 2 = 25. For a span of 0
        // the column's single value is returned, whatever the network answers.
        if (scale_->outputs.scaled) {
            const ScaleSide &s = scale_->outputs;
            add(out,
                "\n/* Output column k from the network's units into the data's. */\n"
                "static double %s_unscale_out(uint32_t k, double y)\n"
                "{\n"
                "    if (!(%s_output_span[k] > 0.0)) return %s_output_low[k];\n"
                "    return %s_output_low[k] + (y - %s) * %s_output_span[k] / %s;\n"
                "}\n",
                p.c_str(), p.c_str(), p.c_str(), p.c_str(), real(s.target_low).c_str(), p.c_str(),
                real(s.target_high - s.target_low).c_str());
        }
        // A fixed-point network takes and returns raw integers, so the conversion to and from the
        // data's units is offered as two public functions. Both are written even if just one side
        // is scaled; the other side then only passes through the multiplier.
        if (m_.fixed) {
            const std::string multiplier = real(static_cast<double>(1u << m_.decimal_point));
            // NaN and values outside the range are dealt with before the cast, because casting
            // them to int32_t is undefined in C. With a multiplier of 1024, 0.7 becomes 716.8 and
            // then 716.
            add(out,
                "\n/* A real number as a raw value: times the multiplier, truncated toward zero\n"
                " * and held within 32 bits, as 'pelk convert --data' converts data. */\n"
                "static int32_t %s_to_raw(double x)\n"
                "{\n"
                "    const double scaled = x * %s;\n"
                "    if (scaled != scaled) return 0;\n"
                "    if (scaled >= 2147483647.0) return INT32_MAX;\n"
                "    if (scaled <= -2147483648.0) return INT32_MIN;\n"
                "    return (int32_t)scaled;\n"
                "}\n"
                "\n"
                "void %s_scale_inputs(const double *x, int32_t *input)\n"
                "{\n"
                "    uint32_t k;\n"
                "    for (k = 0; k < %u; ++k) input[k] = %s_to_raw(%s);\n"
                "}\n"
                "\n"
                "void %s_unscale_outputs(const int32_t *output, double *y)\n"
                "{\n"
                "    uint32_t k;\n"
                "    for (k = 0; k < %u; ++k) y[k] = %s;\n"
                "}\n",
                p.c_str(), multiplier.c_str(), p.c_str(), m_.num_input(), p.c_str(),
                scale_->inputs.scaled ? (p + "_scale_in(k, x[k])").c_str() : "x[k]", p.c_str(), m_.num_output(),
                scale_->outputs.scaled ? (p + "_unscale_out(k, (double)output[k] / " + multiplier + ")").c_str()
                                       : ("(double)output[k] / " + multiplier).c_str());
        }
        return out;
    }

    // The sum of one neuron of a layer, as an expression.
    std::string sum_expression(const Layer &layer, const std::string &count) {
        const std::string &p = p_;
        // A sparse network needs no runs: one call covers all connections of the neuron, whose
        // sources are read from s.
        if (!m_.full)
            return p + "_sparse_terms(" + (m_.fixed ? "0u" : "0.0") + ", w, s, values, " + count + ")";
        std::string sum = m_.fixed ? "0u" : "0.0";
        // Each run wraps the expression made so far, so the innermost call is carried out first.
        // For runs of 2 and 5 values and the prefix net, the text is net_terms(net_terms(0.0, w,
        // values + 0, 2), w + 2, values + 3, 5). Separate sums added together at the end would
        // round differently.
        for (const Run &run : layer.runs) {
            const std::string length =
                run.rest ? (run.weight_offset == 0 ? count : count + " - " + std::to_string(run.weight_offset))
                         : std::to_string(run.length);
            sum = p + "_terms(" + sum + ", w" + (run.weight_offset ? " + " + std::to_string(run.weight_offset) : "") +
                  ", values + " + std::to_string(run.first_value) + ", " + length + ")";
        }
        return sum;
    }

    // The generated function fills the value buffer from the input layer to the output layer. Its
    // pointers w, s and count are never reset and move forward across the layers, so the layers
    // must be written in the same order as the tables in data, and each must advance the pointers
    // by exactly what it used.
    std::string run_function() {
        const std::string &p = p_;
        const char *v = value_type_;
        std::string out;
        // Floating networks have their scaling built into the run; fixed-point ones leave it to
        // the two conversion functions.
        const bool floating_scale = scale_ && !m_.fixed;
        add(out, "\nvoid %s_run_in(const %s *input, %s *output, %s *values)\n{\n", p.c_str(), v, v, v);
        if (!m_.weights.empty()) add(out, "    const %s *w = %s_weights;\n", v, p.c_str());
        if (!m_.full && !m_.sources.empty()) add(out, "    const %s *s = %s_sources;\n", index_type_, p.c_str());
        if (needs_counts_) add(out, "    const %s *count = %s_counts;\n", count_type_, p.c_str());
        out += "    uint32_t n;\n\n";
        if (floating_scale && scale_->inputs.scaled)
            add(out, "    for (n = 0; n < %u; ++n) values[n] = %s_scale_in(n, input[n]);\n", m_.num_input(), p.c_str());
        else
            add(out, "    for (n = 0; n < %u; ++n) values[n] = input[n];\n", m_.num_input());

        for (size_t l = 0; l < layers_.size(); ++l) {
            const Layer &layer = layers_[l];
            // The last layer uses the output activation and all earlier ones the hidden one.
            const bool last = l + 1 == layers_.size();
            const std::string activation = p + (last ? "_output" : "_hidden");
            // Fixed-point sums are unsigned so that they can wrap, and must become signed before
            // the activation sees them.
            const std::string wrap = m_.fixed ? p + "_signed" : "";
            // The bias of the previous layer, before this layer reads it.
            add(out, "    values[%u] = %s;\n\n", layer.first - 1, one().c_str());
            add(out, "    /* Layer %zu: %u neuron%s", l + 1, layer.size, layer.size == 1 ? "" : "s");
            if (layer.uniform)
                add(out, " of %u connection%s each. */\n", layer.count, layer.count == 1 ? "" : "s");
            else
                out += ", their connections counted in count. */\n";
            // An empty layer gets only its comment line, yet the bias of the layer before it has
            // been written above.
            if (layer.size == 0) continue;
            // Neurons without connections have no weights, so no pointer moves, and each value is
            // the activation of an empty sum.
            if (layer.uniform && layer.count == 0) {
                add(out, "    for (n = 0; n < %u; ++n) values[%u + n] = %s(%s);\n", layer.size, layer.first,
                    activation.c_str(), zero().c_str());
                continue;
            }
            if (layer.uniform) {
                const std::string count = std::to_string(layer.count);
                // The pointers advance in the loop header, after the neuron's value is stored.
                // Inside the expression w is therefore always the neuron's first weight, and the
                // offsets of the runs can be constants.
                std::string advance = ", w += " + count;
                if (!m_.full) advance += ", s += " + count;
                add(out, "    for (n = 0; n < %u; ++n%s)\n        values[%u + n] = %s(%s%s%s%s);\n", layer.size,
                    advance.c_str(), layer.first, activation.c_str(), wrap.c_str(), wrap.empty() ? "" : "(",
                    sum_expression(layer, count).c_str(), wrap.empty() ? "" : ")");
            } else {
                // The count is read into c first because the sum needs it, and afterwards it moves
                // the pointers to the next neuron.
                add(out,
                    "    for (n = 0; n < %u; ++n) {\n"
                    "        const uint32_t c = *count++;\n"
                    "        values[%u + n] = %s(%s%s%s%s);\n"
                    "        w += c;\n%s"
                    "    }\n",
                    layer.size, layer.first, activation.c_str(), wrap.c_str(), wrap.empty() ? "" : "(",
                    sum_expression(layer, "c").c_str(), wrap.empty() ? "" : ")", m_.full ? "" : "        s += c;\n");
            }
        }
        const uint32_t first_output = m_.first_of(m_.layer_sizes.size() - 1);
        // Softmax needs the sums of all output neurons, so it can run only after the last layer's
        // loop, and before any unscaling of the results.
        if (m_.output.function == PELK_SOFTMAX)
            add(out, "    %s_softmax(values + %u, %u);\n", p.c_str(), first_output, m_.num_output());
        if (floating_scale && scale_->outputs.scaled)
            add(out, "\n    for (n = 0; n < %u; ++n) output[n] = %s_unscale_out(n, values[%u + n]);\n}\n",
                m_.num_output(), p.c_str(), first_output);
        else
            add(out, "\n    for (n = 0; n < %u; ++n) output[n] = values[%u + n];\n}\n", m_.num_output(), first_output);
        // Puts the buffer on the stack and hands over to the function above, so both ways of
        // calling share one implementation.
        add(out,
            "\nvoid %s_run(const %s *input, %s *output)\n"
            "{\n"
            "    %s values[%s_NUM_VALUES];\n"
            "    %s_run_in(input, output, values);\n"
            "}\n",
            p.c_str(), v, v, v, macro_.c_str(), p.c_str());
        return out;
    }

    std::string description() {
        std::vector<uint32_t> sizes;
        // The stored sizes count the bias, which a reader does not expect: 3, 5, 2 is described
        // with 2, 4 and 1 neurons.
        for (uint32_t size : m_.layer_sizes) sizes.push_back(size - 1);
        std::string text = layers_text(sizes);
        text += m_.full ? (m_.shortcut ? ", shortcut connections" : ", fully connected") : ", sparse";
        if (has_hidden_)
            text += std::string(", ") + activation_name(static_cast<pelk_activation_function>(m_.hidden.function)) +
                    " hidden";
        text += std::string(", ") + activation_name(static_cast<pelk_activation_function>(m_.output.function)) +
                " output";
        return text;
    }

    // A paragraph of the header's comment, wrapped to 80 columns.
    static void paragraph(std::string &out, const std::string &text) {
        std::string line = " *";
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(at, end - at);
            // A line ends at 79 characters at most. A single word that is too long is put on a
            // line of its own, and the second test prevents an empty line before it.
            if (line.size() + 1 + word.size() > 79 && line != " *") {
                out += line + "\n";
                line = " *";
            }
            line += " " + word;
            at = end + 1;
        }
        out += line + "\n";
    }

    // The header comment: what the network is, how to call it, what units
    // its values are in.
    std::string header_usage() {
        const std::string &p = p_;
        const std::string &mc = macro_;
        const char *v = value_type_;
        std::string out;
        // Opens a C comment that is still open on return. header_guarantees continues it and
        // header closes it, so the three pieces must stay together in this order.
        add(out, "/* %s: the pelk network '%s' as C99 code.\n", names_.header_file.c_str(),
            names_.network_file.c_str());
        paragraph(out, description() + ". Generated by pelk export-c: regenerate it rather than edit it.");
        add(out,
            " *\n"
            " *     %s input[%s_NUM_INPUT], output[%s_NUM_OUTPUT];\n"
            " *     ... fill input ...\n"
            " *     %s_run(input, output);\n"
            " *\n",
            v, mc.c_str(), mc.c_str(), p.c_str());
        // The two cases differ in what the caller passes: raw integers with separate conversion
        // functions, or doubles that the run function scales itself.
        if (m_.fixed) {
            paragraph(out, "Values are fixed-point integers: the real number times " + mc + "_MULTIPLIER (2^" +
                               std::to_string(m_.decimal_point) +
                               "), as 'pelk convert' and pelk-fixed use them. Keep the inputs within -" + mc +
                               "_MULTIPLIER to " + mc +
                               "_MULTIPLIER (-1 to 1): beyond that the sums may wrap, as they do in pelk (which also "
                               "warns).");
            if (scale_) {
                out += " *\n";
                paragraph(out, p + "_scale_inputs turns inputs in the units of the training data before 'pelk "
                                   "data scale' into raw inputs, " +
                                   p + "_unscale_outputs raw outputs into the data's units; these two compute in "
                                       "double.");
            }
            out += " *\n";
        } else if (scale_) {
            paragraph(out, "Inputs and outputs are in the units of the training data before 'pelk data scale': "
                           "the scaling recorded beside the network is built in.");
            out += " *\n";
        }
        return out;
    }

    // The header comment's account of memory and exactness.
    std::string header_guarantees() {
        const std::string &p = p_;
        const std::string &mc = macro_;
        std::string out;
        // Reads constant_bytes_ and needs_exp_, so the text is right only after all tables and
        // functions have been generated.
        paragraph(out, "Memory: the weights and tables are const data (" + std::to_string(constant_bytes_) +
                           " bytes). " + p + "_run keeps the neuron values, " + mc + "_NUM_VALUES of them (" +
                           std::to_string(value_count() * value_size_) + " bytes), in a buffer on its stack; " + p +
                           "_run_in takes that buffer from the caller instead (a static array, say, where the "
                           "stack is small). Nothing else is written: there is no static data, no heap, no I/O" +
                           (needs_exp_ ? ", no library function but exp() of <math.h>" : ", no library function") +
                           "; calls with different buffers may run at the same time.");
        out += " *\n";
        if (m_.fixed)
            paragraph(out, "Exactness: the outputs are bit for bit those of pelk_run of the fixed-point library on "
                           "the same network. The arithmetic is integer only and fully defined in C99: products "
                           "and sums wrap through unsigned arithmetic, the shift of a negative product is written "
                           "out, the stepwise interpolation needs int64_t." +
                           std::string(scale_ ? " (The scaling functions need IEEE 754 doubles and "
                                                "-ffp-contract=off, as floating code does.)"
                                              : ""));
        else {
            paragraph(out, "Exactness: the outputs are bit for bit those of pelk_run on the same network (and of "
                           "'pelk run'), provided that this code is compiled");
            out += " * - without fusing multiplications and additions: -ffp-contract=off with gcc\n"
                   " *   and clang (the source also asks for it with #pragma STDC FP_CONTRACT OFF\n"
                   " *   where the compiler honours it), and never with -ffast-math;\n"
                   " * - for IEEE 754 doubles evaluated in their own precision (FLT_EVAL_METHOD\n"
                   " *   0, as on x86-64 and ARM; not with the x87 unit)";
            // The sentence goes on to the matching exp only if the code calls it; otherwise it
            // ends here.
            out += needs_exp_ ? ";\n * - and linked with the same exp() as pelk (the C library's).\n" : ".\n";
        }
        return out;
    }

    std::string header() {
        const std::string &p = p_;
        const std::string &mc = macro_;
        const char *v = value_type_;
        std::string out = header_usage() + header_guarantees();
        // Closes the comment begun in header_usage. What follows is the interface: the macros give
        // callers the array sizes, and the run function in the source uses NUM_VALUES for its own
        // buffer.
        add(out,
            " */\n"
            "#ifndef %s_H\n"
            "#define %s_H\n"
            "\n"
            "#include <stdint.h>\n"
            "\n"
            "#define %s_NUM_INPUT %u\n"
            "#define %s_NUM_OUTPUT %u\n"
            "#define %s_NUM_VALUES %zu\n",
            mc.c_str(), mc.c_str(), mc.c_str(), m_.num_input(), mc.c_str(), m_.num_output(), mc.c_str(),
            value_count());
        if (m_.fixed)
            add(out, "#define %s_DECIMAL_POINT %u\n#define %s_MULTIPLIER %u\n", mc.c_str(), m_.decimal_point,
                mc.c_str(), 1u << m_.decimal_point);
        // The extern "C" block lets C++ programs link with these functions when the source is
        // compiled as C.
        add(out,
            "\n"
            "#ifdef __cplusplus\n"
            "extern \"C\" {\n"
            "#endif\n"
            "\n"
            "/* The outputs of the network for one input vector. */\n"
            "void %s_run(const %s *input, %s *output);\n"
            "/* The same, keeping the neuron values in values[%s_NUM_VALUES]. */\n"
            "void %s_run_in(const %s *input, %s *output, %s *values);\n",
            p.c_str(), v, v, mc.c_str(), p.c_str(), v, v, v);
        // The same condition under which scale_functions writes the two definitions; a declaration
        // without them would fail only at link time.
        if (m_.fixed && scale_)
            add(out,
                "/* Inputs in the data's units to raw inputs, raw outputs to the data's units. */\n"
                "void %s_scale_inputs(const double *x, int32_t *input);\n"
                "void %s_unscale_outputs(const int32_t *output, double *y);\n",
                p.c_str(), p.c_str());
        add(out,
            "\n"
            "#ifdef __cplusplus\n"
            "}\n"
            "#endif\n"
            "\n"
            "#endif /* %s_H */\n",
            mc.c_str());
        return out;
    }

    // References, not copies: the caller's objects are read throughout the generation.
    const ExportModel &m_;
    const std::optional<ScaleRecord> &scale_;
    const ExportNames &names_;
    std::string p_, macro_;
    const char *value_type_;
    size_t value_size_;
    bool has_hidden_;
    const char *index_type_;
    size_t index_size_;
    const char *count_type_;
    size_t count_size_;
    // The initial values here are in place before the constructor's body runs, so what plan_layers
    // sets is not overwritten.
    bool needs_counts_ = false;
    bool needs_math_ = false;  // exp() or INFINITY
    bool needs_exp_ = false;
    size_t constant_bytes_ = 0;
    std::vector<Layer> layers_;
};

}  // namespace

// Accepts ASCII letters, digits and underscores with a letter first. A keyword such as int passes,
// which does no harm in the generated code because the name is used there only with a suffix, as
// in int_run.
bool is_c_name(const std::string &name) {
    if (name.empty()) return false;
    const char first = name[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

ExportedCode generate_c(const ExportModel &model, const std::optional<ScaleRecord> &scale, const ExportNames &names) {
    // The temporary object lives until the end of this expression and returns its texts by value,
    // so nothing refers to the arguments afterwards.
    return Generator(model, scale, names).run();
}

}  // namespace tool
