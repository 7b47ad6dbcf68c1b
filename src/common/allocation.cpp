#include "common/allocation.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace pelk {

#ifdef PELK_CHECKS

// The checked builds, against which the tests link, count every block and
// can make a chosen allocation fail; the optimised libraries carry neither.
namespace {

// Networks and data sets may be built in several threads at once, so the
// counters are atomic (relaxed: they order nothing). Injection itself is for
// single-threaded tests; in normal use fail_at stays 0.
std::atomic<long> fail_at{0};
std::atomic<long> counted{0};
std::atomic<long> live{0};

bool injected_failure() {
    counted.fetch_add(1, std::memory_order_relaxed);
    if (fail_at.load(std::memory_order_relaxed) > 0 && fail_at.fetch_sub(1, std::memory_order_relaxed) == 1)
        return true;
    return false;
}

void *counted_block(void *block) {
    if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

}  // namespace

void *allocate(std::size_t bytes) {
    if (injected_failure()) return nullptr;
    return counted_block(std::malloc(bytes == 0 ? 1 : bytes));
}

void *allocate_zeroed(std::size_t count, std::size_t size) {
    if (injected_failure()) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return counted_block(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

void release(void *block) {
    if (block == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void fail_allocation_after(long n) {
    fail_at.store(n, std::memory_order_relaxed);
    counted.store(0, std::memory_order_relaxed);
}

long allocations_counted() { return counted.load(std::memory_order_relaxed); }

long allocations_live() { return live.load(std::memory_order_relaxed); }

#else

void *allocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void *allocate_zeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void release(void *block) { std::free(block); }

#endif

}  // namespace pelk
