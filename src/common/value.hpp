// The one place where the two numeric configurations differ in arithmetic.
// Algorithm bodies call these helpers and branch on kFixed with if constexpr;
// they never test PELK_FIXED themselves. Fields that only the fixed-point
// record has (decimal_point, multiplier) are reached through the accessors at
// the end, which every configuration compiles.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "pelk.h"

namespace pelk {

#ifdef PELK_FIXED
inline constexpr bool kFixed = true;
#else
inline constexpr bool kFixed = false;
#endif

// Largest decimal point the fixed-point arithmetic is defined for: the
// multiplier must stay a positive signed 32-bit number.
inline constexpr uint32_t kMaxDecimalPoint = 30;

// Truncates toward zero to a signed 32-bit integer without undefined
// behaviour: NaN gives 0, values beyond the range give the nearest end.
inline int32_t truncate_to_int32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The fixed-point product, the definition every pass uses: the low 32 bits of
// the exact product, read as signed, then shifted right arithmetically. Each
// product is shifted before it is added: that is where the rounding toward
// minus infinity happens. Written once for a single number and for a vector
// of lanes: Unsigned is uint32_t or a vector of them, Signed the signed type
// of the same width, Count a shift count or a vector of counts. The result
// is the product's bits, ready for a wrapping sum.
template <typename Signed, typename Unsigned, typename Count>
[[gnu::always_inline]] inline Unsigned fixed_product_bits(Unsigned a, Unsigned b, Count decimal_point) {
    return __builtin_bit_cast(Unsigned, __builtin_bit_cast(Signed, a * b) >> decimal_point);
}

inline int32_t fixed_multiply(int32_t a, int32_t b, uint32_t decimal_point) {
    return std::bit_cast<int32_t>(
        fixed_product_bits<int32_t>(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b), decimal_point));
}

// Wrapping 32-bit sum and difference, as the fixed-point pass and its
// stepwise interpolation need them.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Integer division truncating toward zero, defined for every operand pair:
// a zero divisor gives 0 and INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t safe_divide(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return wrap_sub(0, a);
    return a / b;
}

// The real number 1.0 of a network, in its own units.
inline pelk_value one_of(const pelk_network *net) {
#ifdef PELK_FIXED
    return static_cast<pelk_value>(net->multiplier);
#else
    (void)net;
    return 1.0;
#endif
}

// The scaling of a fixed-point network; a floating one has none (decimal
// point 0, multiplier 1).
inline uint32_t decimal_point_of(const pelk_network *net) {
#ifdef PELK_FIXED
    return net->decimal_point;
#else
    (void)net;
    return 0;
#endif
}

// Gives a fixed-point network its decimal point and the multiplier
// 2^decimal_point (decimal_point at most kMaxDecimalPoint); the floating
// configuration has neither.
inline void set_decimal_point(pelk_network *net, uint32_t decimal_point) {
#ifdef PELK_FIXED
    net->decimal_point = decimal_point;
    net->multiplier = 1u << decimal_point;
#else
    (void)net;
    (void)decimal_point;
#endif
}

inline uint32_t multiplier_of(const pelk_network *net) {
#ifdef PELK_FIXED
    return net->multiplier;
#else
    (void)net;
    return 1;
#endif
}

}  // namespace pelk
