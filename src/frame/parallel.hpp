// Parallel work splitting: the rule every parallel operation follows, and the pool that
// runs its chunks.
//
// An operation measures its work w, asks chunk_count for k (1 means: stay on the calling
// thread), divides its items among the k chunks by one of the splits below and hands the
// per-chunk work to parallel_for. Each chunk writes only its own slice or its own slot of a
// partial-result array; reductions are combined by the caller in chunk order, so results
// depend only on the inputs and on k. Work that splits its output may cut it into more
// slices than chunks (slice_count), run on at most k threads.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tessary::parallel {

// The thread limit T: logical_cores of the hardware information, unless a test override
// is in effect.
uint32_t thread_limit();

// Tests only: replaces the thread limit for the whole process (0 restores it).
void set_thread_limit_override(uint32_t T);

// Tests only: moves every free slot's call count on to `calls_before` calls short of its
// next lane upkeep (see parallel.cpp), as if the calls between had run, so that a test
// reaches it without making a million calls.
void skip_to_lane_upkeep(uint32_t calls_before);

// k for work w at shift s under limit T: 1 unless T >= 2 and w > 2 * 2^s, else
// min(T, w >> s), which is at least 2.
inline uint64_t chunk_count(uint64_t w, unsigned s, uint64_t T)
{
    if (T < 2 || w <= (uint64_t(2) << s)) return 1;
    uint64_t k = w >> s;
    return k < T ? k : T;
}

struct range {
    uint64_t first;
    uint64_t count;
};

// Tail split: chunk i of k takes items i*q .. (i+1)*q - 1 with q = n / k; the caller
// processes the remainder k*q .. n-1 itself.
inline range tail_split(uint64_t n, uint64_t k, uint64_t i)
{
    uint64_t q = n / k;
    return {i * q, q};
}

// Even split: q = n / k, r = n mod k; chunk i takes q + 1 items when i < r, else q.
inline range even_split(uint64_t n, uint64_t k, uint64_t i)
{
    uint64_t q = n / k, r = n % k;
    if (i < r) return {i * (q + 1), q + 1};
    return {r + i * q, q};
}

// Balanced split of compressed storage: bounds[i] (i < k) is the smallest column j, searched
// upward from bounds[i-1], with starts[j] >= i * (nnz / k); bounds[k] = columns. bounds has
// k + 1 entries; one forward pass over starts.
void balanced_split(const int64_t* starts, uint64_t columns, uint64_t k, uint64_t* bounds);

// Output-split work: the number of slices for k chunks' worth of threads over n items
// (rows, columns, right-hand sides) carrying work w at shift s. Slices are claimed
// dynamically, so a thread that is preempted holds up one slice, not the call; every
// output element is computed the same way whichever slice holds it, so the result does not
// depend on the slicing. Up to slices_per_chunk slices per chunk, each still carrying the
// rule's minimum chunk of 2^s units, so small calls keep k pieces and pay no slicing.
constexpr uint64_t slices_per_chunk = 8;
inline uint64_t slice_count(uint64_t k, uint64_t n, uint64_t w, unsigned s)
{
    if (k <= 1) return 1;
    uint64_t slices = w >> s;
    if (slices > k * slices_per_chunk) slices = k * slices_per_chunk;
    if (slices > n) slices = n;
    return slices > k ? slices : k;
}

// Output-split work of w units at shift s over n items whose rule gives k chunks: the
// threads to run it on (at most T) and the slices to cut it into. Neither count changes
// the result (see slice_count). Work of a few minimum chunks goes to up to one thread per
// half chunk, one slice each: such a call takes a few microseconds, and finer slices cost
// more in claims than they save in balance (measured on 15 cores: a product of 20,000
// entries took 5.8 µs in quarter-chunk slices, 4.3 µs in one slice per thread and 5.8 µs
// on one thread). From k = T on this is slice_count's split.
struct output_split {
    uint64_t threads, slices;
};
inline output_split split_output(uint64_t k, uint64_t n, uint64_t w, unsigned s, uint64_t T)
{
    if (k <= 1) return {1, 1};
    if (k >= T) return {k, slice_count(k, n, w, s)};
    uint64_t threads = w >> (s - 1);
    threads = threads < k ? k : threads > T ? T : threads;
    const uint64_t slices = threads < n ? threads : n;
    return {threads, slices > k ? slices : k};
}

// Runs work(context, i) for every i in 0 .. pieces-1 on at most `threads` threads, the
// calling thread among them, and returns when all have finished. Workers claim pieces
// dynamically and are woken only when that pays (see parallel.cpp). Called from inside a
// piece it runs the pieces in order on the calling thread. A child process after fork
// gets workers of its own.
// With context_bytes (at most copied_context_bytes), the context is plain bytes that the
// workers may read from a copy: the call carries it beside its own fields, so that a worker
// reads it with them instead of from the caller's stack, one more cache line away.
constexpr uint64_t copied_context_bytes = 128;
void run(uint64_t pieces, uint64_t threads, void (*work)(void* context, uint64_t i), void* context,
         uint64_t context_bytes = 0);

template <class F> void parallel_for(uint64_t pieces, uint64_t threads, F&& f)
{
    using body = typename std::remove_reference<F>::type;
    // A body that is plain bytes and is called as const runs the same from a copy.
    constexpr uint64_t bytes = std::is_trivially_copyable<body>::value &&
                                       std::is_invocable<const body&, uint64_t>::value &&
                                       sizeof(body) <= copied_context_bytes && alignof(body) <= 64
                                   ? sizeof(body)
                                   : 0;
    run(pieces, threads, [](void* context, uint64_t i) { (*static_cast<const body*>(context))(i); },
        const_cast<void*>(static_cast<const void*>(&f)), bytes);
}

// The rule's k chunks, each on its own thread when workers are free: reductions, whose
// arithmetic is defined by k, use this form.
template <class F> void parallel_for(uint64_t k, F&& f) { parallel_for(k, k, static_cast<F&&>(f)); }

} // namespace tessary::parallel
