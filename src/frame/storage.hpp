// The one owner of stored matrices: record creation, the builders of compressed and dense
// storage, the compressed-columns view every kernel reads, the segment search, and the
// exclusive take and install of a matrix's storage.
//
// Every storage record and every matrix record of the library is made here, so their
// invariants (zero-filled starts, the dense counter, the type tag) are set in one place.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/element.hpp"

namespace tessary {

// ---- creation ---------------------------------------------------------------------------

// Compressed storage of kind (SPARSE_STORAGE_CSC or _CSR) with `majors`+1 starts (zero-filled)
// and room for `capacity` indices and values (uninitialised); count = capacity. Null when out
// of memory (majors + 1 offsets that cannot be counted count as such), nothing leaked.
template <class T> sparse_storage* make_compressed_storage(int32_t kind, uint64_t majors, uint64_t capacity);

// Compressed storage of kind with no arrays at all (null, count 0), for a builder that hands
// over starts, indices and values of its own. Null when out of memory.
sparse_storage* make_compressed_shell(int32_t kind);

// Dense storage of kind (SPARSE_STORAGE_DENSE_COL_MAJOR or _ROW_MAJOR), rows*cols zero-filled
// elements, with the type's counter set. Null when out of memory (a product that does not fit
// 64 bits counts as such).
template <class T> sparse_storage* make_dense_storage(int32_t kind, uint64_t rows, uint64_t cols);

// New record for element type T, rows x cols, no storage, nothing queued, no block
// structure; null when out of memory.
template <class T> sparse_matrix_record* make_record(uint64_t rows, uint64_t cols);

// Owner of a storage record and its arrays: released with sparse_storage_free at scope exit
// unless taken with release().
struct storage_deleter {
    void operator()(sparse_storage* s) const { sparse_storage_free(s); }
};
using storage_owner = std::unique_ptr<sparse_storage, storage_deleter>;

// How many of values[offset + k*stride], k = 0 .. n-1, are non-zero: the counter dense
// storage of element type T carries (see record.hpp). O(n).
template <class T> uint64_t dense_nonzero_count(uint64_t n, uint64_t offset, const void* values, uint64_t stride)
{
    const T* x = static_cast<const T*>(values) + offset;
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; ++i) count += is_zero(x[i * stride]) ? 0 : 1;
    return count;
}

// ---- reading ----------------------------------------------------------------------------

// Compressed-columns view of committed compressed storage: view column c holds the entries
// starts[c] .. starts[c+1]-1 of values and indices, with strictly increasing row indices
// below rows. Compressed rows of an m x n matrix are the compressed columns of its n x m
// transpose: columns = m, rows = n. A chunk view advances starts to its first column and
// keeps the absolute offsets, so no array is copied. I is the type of the row indices: the
// storage's own, or the 32-bit copy of them that inspection may keep for the gathers.
template <class T, class I = int64_t> struct compressed_view {
    uint64_t columns;
    const T* values;
    const I* indices;
    const int64_t* starts;
    uint64_t rows;
};

// Fetching ahead in a walk over a view's entries in storage order. A core streaming entries
// from memory waits on every line its hardware prefetcher has not asked for yet; asking for
// the values and indices 4 KiB on, once per column of the walk, keeps more lines in flight:
// measured on a 15-core machine, large products took a quarter less on all threads and up
// to half less on one. Matrices of less than stream_from_bytes (values and indices) fit the
// core's own cache and skip it, since there the fetches only cost (about a tenth); a slice
// of a larger matrix fetches however short it is, since the matrix as a whole streams
// through the caches (a 120 MB product on 15 threads in slices of 1 MB took 1.1 ms without
// the fetches and 0.6 ms with them). Nothing past the walk's last entry is asked for, where
// the address may not be mapped. Walks that scatter into outputs spread over the matrix
// keep to the hardware's fetching: there the lines of the output in flight are what limits
// them, and the fetches measured slower.
constexpr uint64_t stream_ahead_bytes = 4096, stream_from_bytes = uint64_t(1) << 20;

// Asks for the cache line holding *p. GCC dropped __builtin_prefetch from the walks (the
// conditional fetch was gone from the code), so on x86-64 the instruction is written out.
inline void fetch_line(const void* p)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Whether a walk over `entries` entries of T values and I indices is long enough to fetch
// ahead.
template <class T, class I> constexpr bool streams_from_memory(uint64_t entries)
{
    return entries * (sizeof(T) + sizeof(I)) >= stream_from_bytes;
}

// Calls column(c) for c = c0 .. c1-1, the columns of a walk over the entries of values and
// indices from start(c0) to start(c1), start(c) being column c's first entry, in a matrix of
// `stored` entries (0: the walk is the whole matrix); in a matrix large enough, the lines
// 4 KiB on are asked for as each column begins, while they are still inside the walk. The
// columns after that run as without fetching, at no cost per column.
template <class T, class I, class Start, class Column>
[[gnu::always_inline]] inline void fetching_walk(const T* values, const I* indices, uint64_t c0, uint64_t c1,
                                                 Start start, Column column, uint64_t stored = 0)
{
    constexpr uint64_t ahead = stream_ahead_bytes / sizeof(T);
    const uint64_t first = uint64_t(start(c0)), last = uint64_t(start(c1));
    uint64_t c = c0;
    if (streams_from_memory<T, I>(std::max(last - first, stored)) && last - first > ahead)
        for (const uint64_t below = last - ahead; c < c1; ++c) {
            const uint64_t p = uint64_t(start(c));
            if (p >= below) break;
            fetch_line(values + p + ahead);
            fetch_line(indices + p + ahead);
            column(c);
        }
    for (; c < c1; ++c) column(c);
}

// Whether consecutive columns of view S (its first `count`) mostly start at nearby indices,
// within eight rows, as in banded matrices (with `ends`, end at nearby indices too): what
// they read or write through their indices then shares cache lines from one column to the
// next. Sampled at up to 256 evenly spaced columns. V: any view with starts and indices.
template <class V> bool columns_stay_near(const V& S, uint64_t count, bool ends = false)
{
    constexpr uint64_t samples = 256, near = 8;
    if (count < 2) return true;
    const uint64_t step = (count - 1) / samples > 1 ? (count - 1) / samples : 1;
    uint64_t seen = 0, close = 0;
    for (uint64_t j = 0; j + 1 < count && seen < samples; j += step) {
        const uint64_t b = uint64_t(S.starts[j]), e = uint64_t(S.starts[j + 1]), f = uint64_t(S.starts[j + 2 <= count ? j + 2 : j + 1]);
        if (b == e || e == f) continue;
        auto apart = [](uint64_t u, uint64_t v) { return u > v ? u - v : v - u; };
        ++seen;
        close += apart(uint64_t(S.indices[b]), uint64_t(S.indices[e])) <= near &&
                         (!ends || apart(uint64_t(S.indices[e - 1]), uint64_t(S.indices[f - 1])) <= near)
                     ? 1
                     : 0;
    }
    return seen != 0 && 2 * close >= seen;
}

// The view of A's compressed storage s (kind CSC or CSR).
template <class T> compressed_view<T> view_of(const sparse_matrix_record* A, const sparse_storage* s)
{
    const bool by_col = s->kind == SPARSE_STORAGE_CSC;
    return compressed_view<T>{by_col ? A->cols : A->rows, static_cast<const T*>(s->values), s->indices, s->starts,
                              by_col ? A->rows : A->cols};
}

// One column of a view, as a packed sparse vector: nz values with strictly increasing indices.
template <class T> struct segment {
    uint64_t nz;
    const T* values;
    const int64_t* indices;
};

template <class T> segment<T> segment_of(const compressed_view<T>& S, uint64_t c)
{
    const int64_t first = S.starts[c];
    return {uint64_t(S.starts[c + 1] - first), S.values + first, S.indices + first};
}

// Whether index is a position below bound: not negative, since indices are stored signed,
// also where bound is above INT64_MAX.
inline bool is_position(int64_t index, uint64_t bound) { return index >= 0 && uint64_t(index) < bound; }

// Whether count indices can form one segment of a line of `bound` elements: positions below
// bound, strictly increasing. O(count).
inline bool is_segment(const int64_t* indices, uint64_t count, uint64_t bound)
{
    for (uint64_t k = 0; k < count; ++k) {
        if (!is_position(indices[k], bound)) return false;
        if (k > 0 && indices[k] <= indices[k - 1]) return false;
    }
    return true;
}

// The first entry of [p, e) whose index is not below target, or e. Indices of a segment (a
// column of compressed columns, a row of compressed rows) are strictly increasing and
// non-negative; the scan is linear from the segment's start, so its cost is the number of
// entries passed over.
inline const int64_t* first_not_below(const int64_t* p, const int64_t* e, uint64_t target)
{
    while (p != e && uint64_t(*p) < target) ++p;
    return p;
}

// The same by binary search, for long segments or searches far into one. O(log(e - p)).
inline const int64_t* search_not_below(const int64_t* p, const int64_t* e, uint64_t target)
{
    while (p < e) {
        const int64_t* mid = p + (e - p) / 2;
        if (uint64_t(*mid) < target) p = mid + 1;
        else e = mid;
    }
    return p;
}

// ---- exclusive access -------------------------------------------------------------------
// Operations that rewrite storage (commit, the conversions of the norms and of the
// sparse-sparse product, the permutations) take it off the matrix first, so that no other
// taker sees it half rewritten, and install it again when done.

// Releases what reading operations prepared from A's storage. Every path that rewrites or
// replaces the storage goes through take_storage, which calls this, and destruction calls it
// too, so prepared data never outlives the storage it describes.
inline void drop_inspection(sparse_matrix_record* A)
{
    sparse_inspection* prepared = A->inspection.exchange(nullptr, std::memory_order_acq_rel);
    if (prepared != nullptr) prepared->release(prepared);
}

// Takes A's storage, leaving A without; null when A has none. What was prepared from it is
// dropped.
inline sparse_storage* take_storage(sparse_matrix_record* A)
{
    sparse_storage* s = A->storage.exchange(nullptr, std::memory_order_acq_rel);
    drop_inspection(A);
    return s;
}

// Installs s when A holds no storage; false, nothing changed, when another storage was
// installed meanwhile.
inline bool install_if_empty(sparse_matrix_record* A, sparse_storage* s)
{
    sparse_storage* expected = nullptr;
    return A->storage.compare_exchange_strong(expected, s, std::memory_order_acq_rel, std::memory_order_acquire);
}

} // namespace tessary
