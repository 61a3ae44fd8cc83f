#include "frame/memory.hpp"

#include <atomic>
#include <cstring>

#include <sys/mman.h>

#include "frame/hardware.hpp"

namespace tessary::memory {
namespace {

std::atomic<int64_t> failure_countdown{-1};
std::atomic<bool> failures_last{false}; // the planned failure goes on until disarmed
std::atomic<bool> failing{false};       // it has come, and goes on
std::atomic<uint64_t> attempts{0};
std::atomic<int64_t> live{0};

// True when this allocation is the one the test plan fails.
bool planned_failure()
{
    attempts.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed)) return true;
    int64_t left = failure_countdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (failure_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 0) return false;
            if (failures_last.load(std::memory_order_relaxed)) failing.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

void* counted(void* p)
{
    if (p != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Advises the whole 2 MiB pages inside a large block as transparent huge pages. Advice
// only: where it is not taken, small pages serve. Not for arrays that grow by reallocation,
// whose large pages the kernel splits when it moves them (measured: whole rows queued from
// one thread 43 -> 51 ms), nor for the copies insertions keep, which a fresh process on a
// virtual machine may touch first where the host has not backed the large pages yet.
void* advised(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t huge_page = uintptr_t(2) << 20;
    if (p != nullptr && bytes >= huge_block_bytes) {
        const uintptr_t first = (uintptr_t(p) + huge_page - 1) & ~(huge_page - 1);
        const uintptr_t last = (uintptr_t(p) + bytes) & ~(huge_page - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return p;
}

} // namespace

void* allocate(size_t bytes)
{
    if (planned_failure()) return nullptr;
    return counted(std::malloc(bytes == 0 ? 1 : bytes));
}

void* allocate_zeroed(size_t count, size_t size)
{
    if (planned_failure()) return nullptr;
    if (count == 0 || size == 0) count = size = 1;
    return counted(std::calloc(count, size));
}

void* reallocate(void* p, size_t bytes)
{
    // Delegating before planned_failure counts the attempt once and the new block as live.
    if (p == nullptr) return allocate(bytes);
    if (planned_failure()) return nullptr;
    // One block replaces another, so the live count stays unchanged.
    return std::realloc(p, bytes == 0 ? 1 : bytes);
}

void release(void* p)
{
    if (p == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

void* allocate_filled_once(size_t bytes) { return advised(allocate(bytes), bytes); }

void* allocate_scratch(size_t bytes)
{
    void* p = allocate_filled_once(bytes);
    if (p != nullptr && getHardwareInfo()->fill_nan) std::memset(p, 0xff, bytes);
    return p;
}

void fail_allocation(int64_t n)
{
    failures_last.store(false, std::memory_order_relaxed);
    failing.store(false, std::memory_order_relaxed);
    failure_countdown.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

void fail_allocations_from(int64_t n)
{
    fail_allocation(n);
    failures_last.store(n >= 0, std::memory_order_relaxed);
}

uint64_t allocation_count() { return attempts.load(std::memory_order_relaxed); }

int64_t live_allocations() { return live.load(std::memory_order_relaxed); }

} // namespace tessary::memory
