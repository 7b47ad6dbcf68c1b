#include "execution/stepwise_cache.hpp"

#include <cstdint>
#include <cstring>

namespace {

using pelk::execution::StepwiseEntries;

struct TableKey {
    int32_t x[6];
    int32_t y[6];
    int32_t lower;
    int32_t upper;
};

struct KeptEntries {
    TableKey key;
    bool filled;
    StepwiseEntries entries;
};

// Two tables: the hidden layers' and the output layer's, where they differ.
// A third table takes the place of the one kept longest.
struct ThreadEntries {
    KeptEntries kept[2];
    uint32_t next;
};

// Zero-initialised and trivial, so a thread's first use needs no
// constructor (and no guard). The default TLS model of a shared library
// (general dynamic) also holds when it is loaded at run time.
thread_local ThreadEntries thread_entries;

}  // namespace

namespace pelk::execution {

const StepwiseEntries &cached_stepwise_entries(const int32_t *x, const int32_t *y, int32_t lower, int32_t upper) {
    TableKey key;
    std::memcpy(key.x, x, sizeof key.x);
    std::memcpy(key.y, y, sizeof key.y);
    key.lower = lower;
    key.upper = upper;
    ThreadEntries &cache = thread_entries;
    for (KeptEntries &kept : cache.kept)
        if (kept.filled && std::memcmp(&kept.key, &key, sizeof key) == 0) return kept.entries;
    KeptEntries &kept = cache.kept[cache.next];
    cache.next ^= 1;
    build_stepwise_entries(x, y, lower, upper, kept.entries);
    kept.key = key;
    kept.filled = true;
    return kept.entries;
}

}  // namespace pelk::execution
