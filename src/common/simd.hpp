// The scaffolding of the vector kernels: the generic vector types, unaligned
// loads and stores, and the choice of instruction set. A kernel's body is
// written once with the compiler's generic vectors and compiled for every
// set through Dispatch: for the target's baseline (SSE2 on every x86-64) and,
// on x86, for AVX2 and AVX-512 (F, BW, DQ, VL). Products and sums stay
// separate operations (no contraction: the build forbids it, and the vector
// functions do not even enable FMA instructions), so every set computes the
// same bits.
#pragma once

#include <cstdint>

namespace pelk {

typedef double f64x4 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
// Eight lanes of doubles: one register with AVX-512, two or four elsewhere.
typedef double f64x8 __attribute__((vector_size(64)));
typedef int32_t i32x16 __attribute__((vector_size(64)));
typedef uint32_t u32x16 __attribute__((vector_size(64)));

// Helpers of the kernels take and return vectors by value. They are always
// inlined into the function compiled for each instruction set, so the
// calling convention that -Wpsabi warns about (a 32-byte vector passed by a
// baseline function) never applies to them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Every helper of a kernel body must inline into the function compiled for
// each instruction set, or it would run with the baseline set (and pass
// 32-byte vectors by an ABI of its own).
#define PELK_ALWAYS_INLINE inline __attribute__((always_inline))

// Unaligned loads and stores. Vectors go through macros rather than returned
// values: the baseline build has no 32-byte registers, and a function
// returning such a vector would have an ABI of its own.
#define PELK_LOAD(type, p)                     \
    __extension__({                            \
        type v_;                               \
        __builtin_memcpy(&v_, (p), sizeof v_); \
        v_;                                    \
    })
#define PELK_STORE(p, v)                         \
    do {                                         \
        const auto s_ = (v);                     \
        __builtin_memcpy((p), &s_, sizeof s_);   \
    } while (0)
#define PELK_LOAD_F64X4(p) PELK_LOAD(::pelk::f64x4, p)
#define PELK_LOAD_U32X8(p) PELK_LOAD(::pelk::u32x8, p)
#define PELK_LOAD_F64X8(p) PELK_LOAD(::pelk::f64x8, p)

// The largest lane of a vector of doubles, by halving (no mask is kept). A
// NaN lane may be passed over, or taken.
PELK_ALWAYS_INLINE double largest_lane(f64x4 v) {
    const f64x4 t = __builtin_shufflevector(v, v, 2, 3, 0, 1);
    v = v > t ? v : t;
    return v[0] > v[1] ? v[0] : v[1];
}

PELK_ALWAYS_INLINE double largest_lane(f64x8 v) {
    const f64x4 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const f64x4 hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return largest_lane(lo > hi ? lo : hi);
}

// Instruction sets the kernels are built for, lowest first.
enum class InstructionSet : uint32_t { baseline = 0, avx2 = 1, avx512 = 2 };

// The best set this processor has, found once.
InstructionSet detected_instruction_set();

// The set the kernels use: the detected one (unless a test lowered it).
InstructionSet active_instruction_set();

// Test hook: use at most this set from now on (a set above the detected one
// means the detected one). Defined in the checked builds only (PELK_CHECKS),
// so a program that links an optimised library cannot call it.
void limit_instruction_set(InstructionSet limit);

#if defined(__x86_64__) || defined(__i386__)
#define PELK_HAVE_AVX2_KERNELS 1
#endif

#define PELK_AVX512_TARGET "avx512f,avx512bw,avx512dq,avx512vl"

// The kernel `Body` compiled once per instruction set: Dispatch<body>::run
// calls the variant for the active set, Dispatch<body>::pick hands it out for
// a loop of calls. Body must be a PELK_ALWAYS_INLINE function. A kernel with
// a body of its own for 512-bit registers names it second
// (Dispatch<body, wide_body>); it has the same signature and computes the
// same bits.
template <auto Body, auto WideBody = Body>
struct Dispatch;

template <typename Result, typename... Args, Result (*Body)(Args...), Result (*WideBody)(Args...)>
struct Dispatch<Body, WideBody> {
    using Kernel = Result (*)(Args...);

    static Result baseline(Args... args) { return Body(args...); }
#ifdef PELK_HAVE_AVX2_KERNELS
    __attribute__((target("avx2"))) static Result avx2(Args... args) { return Body(args...); }
    __attribute__((target(PELK_AVX512_TARGET))) static Result avx512(Args... args) { return WideBody(args...); }
#endif

    static Kernel pick() {
#ifdef PELK_HAVE_AVX2_KERNELS
        switch (active_instruction_set()) {
            case InstructionSet::avx512: return avx512;
            case InstructionSet::avx2: return avx2;
            default: break;
        }
#endif
        return baseline;
    }

    static Result run(Args... args) { return pick()(args...); }
};

}  // namespace pelk
