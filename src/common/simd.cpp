// The instruction set of the vector kernels, decided once per process.
#include "common/simd.hpp"

#include <atomic>
#include <cstdint>

namespace {

pelk::InstructionSet detect() {
#ifdef PELK_HAVE_AVX2_KERNELS
    __builtin_cpu_init();
    // All four are required because the avx512 variant is compiled for all of them; a processor
    // with avx512f alone falls through to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return pelk::InstructionSet::avx512;
    if (__builtin_cpu_supports("avx2")) return pelk::InstructionSet::avx2;
#endif
    return pelk::InstructionSet::baseline;
}

#ifdef PELK_CHECKS
// Above every enumerator, so nothing is capped until a limit is stored.
std::atomic<uint32_t> instruction_set_limit{UINT32_MAX};
#endif

}  // namespace

namespace pelk {

InstructionSet detected_instruction_set() {
    // The static's initialisation is thread-safe: concurrent first callers wait for one detection.
    static const InstructionSet detected = detect();
    return detected;
}

#ifdef PELK_CHECKS
InstructionSet active_instruction_set() {
    const uint32_t detected = static_cast<uint32_t>(detected_instruction_set());
    const uint32_t limit = instruction_set_limit.load(std::memory_order_relaxed);
    // Relies on the enumerators rising with capability: limit 0 on an AVX-512 machine (2) gives 0,
    // baseline.
    return static_cast<InstructionSet>(limit < detected ? limit : detected);
}

void limit_instruction_set(InstructionSet limit) {
    // A kernel already taken from Dispatch::pick keeps its variant.
    instruction_set_limit.store(static_cast<uint32_t>(limit), std::memory_order_relaxed);
}
#else
InstructionSet active_instruction_set() { return detected_instruction_set(); }
#endif

}  // namespace pelk
