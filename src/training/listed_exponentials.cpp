// The list form of the sigmoid's exponentials (listed_exponentials.hpp). A
// layer whose arguments all lie within exp's range takes one call per value
// in order. Otherwise a pass over the vectors sets the lanes that need no
// call (inf, 0) and lists the arguments of the others with their places, and
// the calls run through the list: a loop over each vector's in-range lanes
// would have a length that varies from vector to vector, and the processor
// mispredicts its end. The list is built with AVX-512's compress
// instructions, so the function has a body of its own compiled for that set
// (it takes and returns no vectors, so any caller may call it).

#include "training/listed_exponentials.hpp"

#include <cstdint>

#include "common/simd.hpp"
#include "execution/exact_sigmoid.hpp"

#if defined(PELK_HAVE_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace pelk::training {

namespace {

// The values taken per list: small enough that the list stays in the
// first-level cache beside the lanes.
constexpr uint32_t kListed = 256;

#if defined(PELK_HAVE_AVX2_KERNELS)
__attribute__((target(PELK_AVX512_TARGET))) void list_and_call(double factor, double *values, uint32_t count) {
    const pelk::execution::ExpFunction call_exp = pelk::execution::exp_by_address();
    const __m512d f = _mm512_set1_pd(factor);
    const __m512d over = _mm512_set1_pd(kExpOverflow);
    const __m512d one = _mm512_set1_pd(kSigmoidOne);
    // A lane needs its call unless its argument lies above the first limit or
    // below the second (a NaN argument takes its call: exp gives it back).
#define PELK_CALLED(argument)                                                 \
    static_cast<__mmask8>(_mm512_cmp_pd_mask((argument), over, _CMP_NGT_UQ) & \
                          _mm512_cmp_pd_mask((argument), one, _CMP_NLT_UQ))
    const __m512d zero = _mm512_setzero_pd();
    const __m512d inf = _mm512_set1_pd(__builtin_inf());
    alignas(64) double arguments[kListed + 8];
    alignas(64) int32_t places[kListed + 8];
    const __m256i eight = _mm256_set1_epi32(8);
    for (uint32_t begin = 0; begin < count; begin += kListed) {
        const uint32_t end = count - begin < kListed ? count : begin + kListed;
        uint32_t listed = 0;
        __m256i place = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                         _mm256_set1_epi32(static_cast<int32_t>(begin)));
        for (uint32_t i = begin; i < end; i += 8, place = _mm256_add_epi32(place, eight)) {
            const __m512d argument = _mm512_mul_pd(f, _mm512_loadu_pd(values + i));
            const __mmask8 call = PELK_CALLED(argument);
            // Every lane first gets the value it has without its call; the
            // listed ones are overwritten by their calls.
            _mm512_storeu_pd(values + i,
                             _mm512_mask_blend_pd(_mm512_cmp_pd_mask(argument, zero, _CMP_GT_OQ), zero, inf));
            _mm512_storeu_pd(arguments + listed, _mm512_maskz_compress_pd(call, argument));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(places + listed),
                                _mm256_maskz_compress_epi32(call, place));
            listed += static_cast<uint32_t>(__builtin_popcount(call));
        }
        for (uint32_t j = 0; j < listed; ++j) values[places[j]] = call_exp(arguments[j]);
    }
#undef PELK_CALLED
}
#endif

}  // namespace

bool sigmoid_exponentials_for_lanes(double steepness, double *values, uint32_t count) {
#if defined(PELK_HAVE_AVX2_KERNELS)
    if (active_instruction_set() != InstructionSet::avx512) return false;
    list_and_call(pelk::execution::sigmoid_argument_factor(steepness), values, count);
    return true;
#else
    (void)steepness;
    (void)values;
    (void)count;
    return false;
#endif
}

}  // namespace pelk::training
