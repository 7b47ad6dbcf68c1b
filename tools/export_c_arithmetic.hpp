// The C text of the exporter's arithmetic: the fixed-point product and the
// stepwise sigmoid, in C99. They must give the library's bits for every
// operand; tests/tools/generated_arithmetic compiles them and checks them
// against the library's own definitions (pelk::fixed_multiply and
// pelk::execution::stepwise_value) over a table of edge operands.
#pragma once

#include <cstdint>
#include <string>

namespace tool {

// static uint32_t <prefix>_product(int32_t w, int32_t v): the bits of the
// fixed-point product of w and v at this decimal point.
std::string fixed_product_c(const std::string &prefix, uint32_t decimal_point);

// static V <prefix>_stepwise(const V *x, const V *y, V lower, V upper, V sum)
// for V int32_t (fixed) or double: the stepwise evaluation of a table of six
// breakpoints x and results y.
std::string stepwise_c(const std::string &prefix, bool fixed);

}  // namespace tool
