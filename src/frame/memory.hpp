// The one seam between the library and the C allocator.
//
// Every allocation of the library goes through these functions, so that tests can fail
// any chosen allocation and count what is still live. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessary::memory {

void* allocate(size_t bytes);                   // malloc; a request of 0 bytes gets 1
void* allocate_zeroed(size_t count, size_t size); // calloc
void* reallocate(void* p, size_t bytes);        // realloc; on failure p stays valid
void release(void* p);                          // free; null is accepted

// Like allocate, for an array that is filled once and never grown: from huge_block_bytes
// up its whole 2 MiB pages are advised as transparent huge pages, where the kernel offers
// them on request. Fresh memory then faults one large page where it would fault 512 small
// ones (which threads touching it at once take in turn under the kernel's locks).
constexpr size_t huge_block_bytes = size_t(32) << 20;
void* allocate_filled_once(size_t bytes);

// Scratch memory, for one call's working arrays: like allocate_filled_once, but pre-filled
// with all-one bits when the process was started with BRELLIN_LAPACK_FILL_NAN, so that a
// read before write shows up as NaN.
void* allocate_scratch(size_t bytes);

// Typed forms with an overflow check on n * sizeof(T): a product that does not fit size_t
// fails like an exhausted allocator.
template <class T> T* allocate_array(uint64_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(allocate(size_t(n) * sizeof(T)));
}
template <class T> T* allocate_zeroed_array(uint64_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(allocate_zeroed(n == 0 ? 1 : size_t(n), sizeof(T)));
}
template <class T> T* allocate_filled_once_array(uint64_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(allocate_filled_once(size_t(n) * sizeof(T)));
}
template <class T> T* allocate_scratch_array(uint64_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(allocate_scratch(size_t(n) * sizeof(T)));
}
template <class T> T* reallocate_array(T* p, uint64_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(reallocate(p, size_t(n) * sizeof(T)));
}

struct release_deleter {
    void operator()(void* p) const { release(p); }
};
// Owner of one allocation: released at scope exit unless taken with release().
template <class T> using owner = std::unique_ptr<T, release_deleter>;

// ---- test seam ---------------------------------------------------------------------
// The n-th allocation from now (0 = the next one) fails; the others succeed. A negative n
// disarms the plan. Reallocations count as allocations.
void fail_allocation(int64_t n);
// The same, and every allocation after the n-th fails too, until fail_allocation(-1).
void fail_allocations_from(int64_t n);
// Allocations and reallocations attempted since start (successful or not).
uint64_t allocation_count();
// Allocations not yet released.
int64_t live_allocations();

} // namespace tessary::memory
