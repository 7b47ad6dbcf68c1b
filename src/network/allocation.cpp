#include "network/allocation.hpp"

#include <cstdint>
#include <cstdlib>

namespace pelk {
namespace {

// Plain globals: the hook is for single-threaded tests; in normal use
// fail_at stays 0 and the counter only counts.
long fail_at = 0;
long counted = 0;

bool injected_failure() {
    ++counted;
    if (fail_at > 0 && --fail_at == 0) return true;
    return false;
}

}  // namespace

void *allocate(std::size_t bytes) {
    if (injected_failure()) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void *allocate_zeroed(std::size_t count, std::size_t size) {
    if (injected_failure()) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void release(void *block) { std::free(block); }

void fail_allocation_after(long n) {
    fail_at = n;
    counted = 0;
}

long allocations_counted() { return counted; }

}  // namespace pelk
