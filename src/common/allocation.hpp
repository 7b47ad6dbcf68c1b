// Every allocation of the library passes through these functions, so that a
// test build can make a chosen allocation fail.
#pragma once

#include <cstddef>

namespace pelk {

// malloc and calloc that refuse element counts whose byte size overflows.
void *allocate(std::size_t bytes);
void *allocate_zeroed(std::size_t count, std::size_t size);
void release(void *block);

template <typename T>
T *allocate_array(std::size_t count) {
    return static_cast<T *>(allocate_zeroed(count == 0 ? 1 : count, sizeof(T)));
}

// Test hooks, defined in the checked builds only (PELK_CHECKS), which the
// tests link: the optimised libraries neither count nor inject.
//
// The n-th allocation from now (1 = the next) fails; 0 turns it off.
// Counts every allocation made since the last call.
void fail_allocation_after(long n);
long allocations_counted();

// Blocks obtained through allocate and not yet given to release: a test can
// compare it before and after an operation to see that nothing was left
// behind. (An error text handed out by pelk_get_errstr stays counted, since
// its caller frees it directly.)
long allocations_live();

}  // namespace pelk
