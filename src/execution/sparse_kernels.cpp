// Sparse layers with lanes across neurons. A plain neuron sum of a sparse
// layer waits on two loads per term (the source, then its value) and on
// its own chain of additions; four neurons of one connection count in the
// lanes of a vector run four chains at once. Each lane sees its neuron's
// terms in the plain loop's order (sum_order.hpp): the leading terms one at
// a time from the highest index down, then groups of four added among
// themselves, so the sums are the same to the bit.

#include "execution/sparse_kernels.hpp"

#include <cstdint>

#include "common/simd.hpp"
#include "common/value.hpp"
#include "execution/sum_order.hpp"

namespace {

using pelk::f64x4;

constexpr uint32_t kLanes = 4;

// The products of one group of four terms of four neurons, row l's in p_l,
// transposed so that lane l gets ((t0 + t1) + t2) + t3 of row l.
PELK_ALWAYS_INLINE f64x4 group_sums(const f64x4 &p0, const f64x4 &p1, const f64x4 &p2, const f64x4 &p3) {
    const f64x4 a = __builtin_shufflevector(p0, p1, 0, 4, 2, 6);
    const f64x4 b = __builtin_shufflevector(p0, p1, 1, 5, 3, 7);
    const f64x4 c = __builtin_shufflevector(p2, p3, 0, 4, 2, 6);
    const f64x4 d = __builtin_shufflevector(p2, p3, 1, 5, 3, 7);
    const f64x4 t0 = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    const f64x4 t1 = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    const f64x4 t2 = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    const f64x4 t3 = __builtin_shufflevector(b, d, 2, 3, 6, 7);
    return ((t0 + t1) + t2) + t3;
}

// Four source values of one neuron, from term i on.
template <typename Value>
PELK_ALWAYS_INLINE f64x4 source_values(const pelk_neuron *const *s, uint32_t i) {
    const Value *v[4] = {&s[i]->value, &s[i + 1]->value, &s[i + 2]->value, &s[i + 3]->value};
    const f64x4 x = {*v[0], *v[1], *v[2], *v[3]};
    return x;
}

// The sums of four neurons with `count` connections each (Value is double;
// a template so that the fixed-point build never compiles it).
template <typename Value>
PELK_ALWAYS_INLINE void sparse_block(const pelk_neuron *const *neuron, uint32_t count, Value *out) {
    const Value *w0 = neuron[0]->weights, *w1 = neuron[1]->weights, *w2 = neuron[2]->weights,
                *w3 = neuron[3]->weights;
    const pelk_neuron *const *s0 = neuron[0]->sources, *const *s1 = neuron[1]->sources,
                             *const *s2 = neuron[2]->sources, *const *s3 = neuron[3]->sources;
    f64x4 sum = {0.0, 0.0, 0.0, 0.0};
    const uint32_t q = pelk::execution::leading_terms(count);
    for (uint32_t j = q; j > 0; --j) {
        const f64x4 w = {w0[j - 1], w1[j - 1], w2[j - 1], w3[j - 1]};
        const f64x4 x = {s0[j - 1]->value, s1[j - 1]->value, s2[j - 1]->value, s3[j - 1]->value};
        sum = sum + w * x;
    }
    for (uint32_t i = q; i < count; i += 4) {
        const f64x4 p0 = PELK_LOAD_F64X4(w0 + i) * source_values<Value>(s0, i);
        const f64x4 p1 = PELK_LOAD_F64X4(w1 + i) * source_values<Value>(s1, i);
        const f64x4 p2 = PELK_LOAD_F64X4(w2 + i) * source_values<Value>(s2, i);
        const f64x4 p3 = PELK_LOAD_F64X4(w3 + i) * source_values<Value>(s3, i);
        sum = sum + group_sums(p0, p1, p2, p3);
    }
    for (uint32_t l = 0; l < kLanes; ++l) out[l] = sum[l];
}

// One neuron's sum as the plain loop forms it.
pelk_value plain_sum(const pelk_neuron *neuron) {
    const pelk_neuron *const *sources = neuron->sources;
    return pelk::execution::add_terms(
        pelk_value{0}, neuron->weights, [sources](uint32_t j) { return sources[j]->value; }, neuron->connection_count, 0);
}

// Neurons wait in a few buckets, one per connection count, until four of a
// count are there (the constructors give the neurons of a layer at most two
// counts); a neuron whose count finds no bucket, and whatever is left at the
// end, takes the plain sum.
struct Bucket {
    uint32_t count;
    uint32_t filled;
    uint32_t row[kLanes];
};
constexpr uint32_t kBuckets = 4;

template <typename Value>
bool sums_of(const pelk_neuron *neurons, uint32_t rows, Value *sums) {
    if constexpr (pelk::kFixed) {
        (void)neurons;
        (void)rows;
        (void)sums;
        return false;
    } else {
        const auto block = pelk::Dispatch<sparse_block<Value>>::pick();
        Bucket bucket[kBuckets] = {};
        for (uint32_t m = 0; m < rows; ++m) {
            const uint32_t c = neurons[m].connection_count;
            Bucket *b = nullptr;
            for (uint32_t i = 0; i < kBuckets && b == nullptr; ++i)
                if (bucket[i].filled != 0 && bucket[i].count == c) b = &bucket[i];
            for (uint32_t i = 0; i < kBuckets && b == nullptr; ++i)
                if (bucket[i].filled == 0) b = &bucket[i];
            if (b == nullptr || neurons[m].weights == nullptr || neurons[m].sources == nullptr) {
                sums[m] = plain_sum(&neurons[m]);
                continue;
            }
            b->count = c;
            b->row[b->filled++] = m;
            if (b->filled < kLanes) continue;
            const pelk_neuron *four[kLanes];
            for (uint32_t l = 0; l < kLanes; ++l) four[l] = &neurons[b->row[l]];
            Value out[kLanes];
            block(four, c, out);
            for (uint32_t l = 0; l < kLanes; ++l) sums[b->row[l]] = out[l];
            b->filled = 0;
        }
        for (const Bucket &b : bucket)
            for (uint32_t l = 0; l < b.filled; ++l) sums[b.row[l]] = plain_sum(&neurons[b.row[l]]);
        return true;
    }
}

}  // namespace

namespace pelk::execution {

bool sparse_sums(const pelk_neuron *neurons, uint32_t rows, pelk_value *sums) { return sums_of(neurons, rows, sums); }

}  // namespace pelk::execution
