/*
 * Builds two static C functions as strings, computing nothing itself. Each builder splices the
 * caller's prefix into the function name, so code from different prefixes can sit in one program,
 * and shares no state with the other. Braces, semicolons and line feeds inside the literals are
 * part of the generated program, so an edit here changes what a later C compiler sees.
 */
#include "export_c_arithmetic.hpp"

namespace tool {

// The multiplication is done on uint32_t because it wraps, where a signed overflow would be
// undefined. With a decimal point of 8, w = -3 and v = 1, low is 0xFFFFFFFD, ~low is 2, 2 >> 8 is
// 0 and ~0 is the bits of -1, the floor of -3/256. The decimal point is pasted in as a literal
// shift count and must stay below 32.
std::string fixed_product_c(const std::string &prefix, uint32_t decimal_point) {
    const std::string d = std::to_string(decimal_point);
    return "\n/* One term: the low 32 bits of w * v, read as a signed number and shifted\n"
           " * right arithmetically by the decimal point (rounding toward minus\n"
           " * infinity), as bits. C99 leaves the right shift of a negative number to\n"
           " * the implementation, so its sign bits are filled in by hand: for negative\n"
           " * x, x >> d is ~(~x >> d). */\n"
           "static uint32_t " +
           prefix +
           "_product(int32_t w, int32_t v)\n"
           "{\n"
           "    const uint32_t low = (uint32_t)w * (uint32_t)v;\n"
           "    return (low & 0x80000000u) != 0 ? ~(~low >> " +
           d + ") : low >> " + d +
           ";\n"
           "}\n";
}

// Both forms share the search, which picks k in at most four comparisons; only the type differs.
// The last test must stay !(sum < x[5]): NaN fails every comparison, so sum >= x[5] would let it
// through to k = 4.
std::string stepwise_c(const std::string &prefix, bool fixed) {
    const std::string v = fixed ? "int32_t" : "double";
    std::string out = "\n/* The stepwise sigmoid: below x[0] the lower limit, from x[5] on (or for a\n"
                      " * sum that is not a number) the upper one, between them a line through the\n"
                      " * table's points. */\n"
                      "static " +
                      v + " " + prefix + "_stepwise(const " + v + " *x, const " + v + " *y, " + v + " lower, " + v +
                      " upper, " + v +
                      " sum)\n"
                      "{\n"
                      "    int k;\n"
                      "    if (sum < x[4]) {\n"
                      "        if (sum < x[2]) {\n"
                      "            if (sum < x[1]) {\n"
                      "                if (sum < x[0]) return lower;\n"
                      "                k = 0;\n"
                      "            } else {\n"
                      "                k = 1;\n"
                      "            }\n"
                      "        } else {\n"
                      "            k = sum < x[3] ? 2 : 3;\n"
                      "        }\n"
                      "    } else {\n"
                      "        if (!(sum < x[5])) return upper;\n"
                      "        k = 4;\n"
                      "    }\n";
    // Multiplying before dividing keeps the fraction. The division truncates toward zero before
    // y[k] is added: for x from 0 to 10, y from 100 to 95 and sum 3, -15 / 10 gives -1 and the
    // result is 99. In the floating form, regrouping the operations could change the rounding.
    if (fixed)
        out += "    {\n"
               "        /* x[k] <= sum < x[k + 1], and the table keeps its breakpoints within\n"
               "         * 2^29 and its results within 2^30: the product stays below 2^61. */\n"
               "        const int64_t spacing = (int64_t)x[k + 1] - x[k];\n"
               "        if (spacing <= 0) return y[k];\n"
               "        return (int32_t)(((int64_t)y[k + 1] - y[k]) * ((int64_t)sum - x[k]) / spacing + y[k]);\n"
               "    }\n"
               "}\n";
    else
        out += "    return ((y[k + 1] - y[k]) * (sum - x[k])) / (x[k + 1] - x[k]) + y[k];\n"
               "}\n";
    return out;
}

}  // namespace tool
