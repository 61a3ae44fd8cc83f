#include "level2/inspection.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

#include "frame/element.hpp"
#include "frame/hardware.hpp"
#include "frame/memory.hpp"
#include "frame/parallel.hpp"
#include "level2/matrix_vector_product.hpp"

namespace tessary::level2 {
namespace {

std::atomic<int> override_mode{0};

// Parts of what is prepared for one storage: the transposed copy, the level rows of a
// solve by rows of the storage's own segments or of the copy's, the narrow indices, and the
// smallest stored magnitude.
enum part_kind : unsigned {
    copy_part = 0,
    row_levels_part = 1,
    column_levels_part = 2,
    narrow_part = 3,
    smallest_part = 4,
    part_count = 5
};

// Part slots hold null (not made yet), one of these two marks, or the part.
void* const building = reinterpret_cast<void*>(uintptr_t(1)); // one reader is making it
void* const refused = reinterpret_cast<void*>(uintptr_t(2));  // not worth it or beyond the bound

inline bool is_part(void* p) { return uintptr_t(p) > uintptr_t(2); }

struct prepared : sparse_inspection {
    const sparse_storage* source; // the storage everything here describes
    uint64_t budget;              // bytes of that storage
    std::atomic<uint64_t> used;   // bytes held here, this record included
    std::atomic<uint32_t> uses[part_count];
    std::atomic<void*> part[part_count]; // each one allocation
    std::atomic<bool> diagonal_checked;  // every segment was found to hold its diagonal
};

void release_prepared(sparse_inspection* self)
{
    auto* P = static_cast<prepared*>(self);
    for (auto& slot : P->part) {
        void* p = slot.load(std::memory_order_acquire);
        if (is_part(p)) memory::release(p);
    }
    P->~prepared();
    memory::release(P);
}

// Bytes of compressed storage: the record, starts, and the allocated indices and values.
uint64_t storage_bytes(const sparse_matrix_record* A, const sparse_storage* st, uint64_t element_size)
{
    const uint64_t majors = st->kind == SPARSE_STORAGE_CSC ? A->cols : A->rows;
    return sizeof(sparse_storage) + (majors + 1) * sizeof(int64_t) + st->count * (sizeof(int64_t) + element_size);
}

// What is prepared for st, made on first need; null when inspection is off, allocation fails,
// or what A holds describes another storage.
prepared* prepared_for(sparse_matrix_record* A, const sparse_storage* st, uint64_t element_size)
{
    if (!inspection_active()) return nullptr;
    auto* P = static_cast<prepared*>(A->inspection.load(std::memory_order_acquire));
    if (P == nullptr) {
        void* memory_of_record = memory::allocate_zeroed(1, sizeof(prepared));
        if (memory_of_record == nullptr) return nullptr;
        auto* fresh = new (memory_of_record) prepared{};
        fresh->release = &release_prepared;
        fresh->source = st;
        fresh->budget = storage_bytes(A, st, element_size);
        fresh->used.store(sizeof(prepared), std::memory_order_relaxed);
        sparse_inspection* expected = nullptr;
        if (A->inspection.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
            P = fresh;
        } else {
            release_prepared(fresh);
            P = static_cast<prepared*>(expected);
        }
    }
    return P->source == st ? P : nullptr;
}

// Reserves bytes against the bound; false, nothing reserved, when they do not fit.
bool reserve(prepared* P, uint64_t bytes)
{
    const uint64_t before = P->used.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes <= P->budget && before + bytes >= before) return true;
    P->used.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

// One allocation of `bytes` counted against the bound: `refused` beyond it, null when the
// allocator fails (nothing reserved then).
void* allocate_part(prepared* P, uint64_t bytes)
{
    if (!reserve(P, bytes)) return refused;
    void* block = memory::allocate(size_t(bytes));
    if (block == nullptr) P->used.fetch_sub(bytes, std::memory_order_relaxed);
    return block;
}

// The part of kind `which`: counts the use and, from use `from` on (the second unless
// given), makes it with make(P) when nobody has (make returns the part, `refused`, or null
// when out of memory, in which case the next use tries again). Null unless the part is there.
template <class Make> void* part_of(prepared* P, unsigned which, Make make, uint32_t from = 2)
{
    std::atomic<void*>& slot = P->part[which];
    void* p = slot.load(std::memory_order_acquire);
    if (p != nullptr) return is_part(p) ? p : nullptr;
    std::atomic<uint32_t>& uses = P->uses[which];
    if (uses.load(std::memory_order_relaxed) < from && uses.fetch_add(1, std::memory_order_relaxed) + 1 < from)
        return nullptr; // the first uses: they may be a one-off
    void* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, building, std::memory_order_acq_rel, std::memory_order_acquire))
        return is_part(expected) ? expected : nullptr;
    p = make(P);
    slot.store(p, std::memory_order_release);
    return is_part(p) ? p : nullptr;
}

constexpr uint64_t below_32_bits = uint64_t(1) << 32;

// Chunks for a pass over `work` units on the pool: the products' share per chunk.
template <class T> uint64_t build_chunks(uint64_t work)
{
    return parallel::chunk_count(work, element<T>::split_shift, parallel::thread_limit());
}

// ---- the transposed copy ------------------------------------------------------------------

struct copy_header {
    uint64_t rows, entries;
    row_split split;
};

// One allocation: header, values, starts, indices.
template <class T> constexpr uint64_t after_header(uint64_t header)
{
    return (header + alignof(T) - 1) / alignof(T) * alignof(T);
}

template <class T> uint64_t copy_bytes(uint64_t rows, uint64_t nnz)
{
    return after_header<T>(sizeof(copy_header)) + nnz * sizeof(T) + (rows + 1 + nnz) * sizeof(uint32_t);
}

template <class T> transposed_copy<T> copy_in(void* block)
{
    auto* h = static_cast<copy_header*>(block);
    auto* base = static_cast<unsigned char*>(block);
    const T* values = reinterpret_cast<const T*>(base + after_header<T>(sizeof(copy_header)));
    const uint32_t* starts = reinterpret_cast<const uint32_t*>(values + h->entries);
    return {h->rows, values, starts + h->rows + 1, starts, &h->split};
}

// The entries [b, e) of one row of the copy, sorted by column (the columns are distinct).
template <class T> void sort_row(uint32_t* indices, T* values, uint64_t b, uint64_t e)
{
    if (e - b <= 32) {
        for (uint64_t p = b + 1; p < e; ++p) {
            const uint32_t j = indices[p];
            const T v = values[p];
            uint64_t q = p;
            for (; q > b && indices[q - 1] > j; --q) indices[q] = indices[q - 1], values[q] = values[q - 1];
            indices[q] = j;
            values[q] = v;
        }
        return;
    }
    bool sorted = true;
    for (uint64_t p = b + 1; p < e && sorted; ++p) sorted = indices[p - 1] < indices[p];
    if (sorted) return;
    // Long rows: a heap sort in place, index and value moved together.
    auto less = [&](uint64_t x, uint64_t y) { return indices[b + x] < indices[b + y]; };
    auto swap = [&](uint64_t x, uint64_t y) {
        std::swap(indices[b + x], indices[b + y]);
        std::swap(values[b + x], values[b + y]);
    };
    const uint64_t n = e - b;
    auto sift = [&](uint64_t root, uint64_t size) {
        for (uint64_t child; (child = 2 * root + 1) < size; root = child) {
            if (child + 1 < size && less(child, child + 1)) ++child;
            if (!less(root, child)) return;
            swap(root, child);
        }
    };
    for (uint64_t r = n / 2; r-- > 0;) sift(r, n);
    for (uint64_t size = n; size-- > 1;) {
        swap(0, size);
        sift(0, size);
    }
}

// Fills the copy of S in `block`: counts per row, places every entry in its row (in
// parallel over the view's columns, each entry taking the next free place of its row), and
// sorts every row by column, so that each row holds its entries in increasing column
// whatever the chunk count and the timing.
template <class T> void fill_copy(const compressed_view<T>& S, void* block)
{
    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    auto* h = new (block) copy_header{};
    h->rows = S.rows;
    h->entries = nnz;
    transposed_copy<T> C = copy_in<T>(block);
    T* values = const_cast<T*>(C.values);
    uint32_t* starts = const_cast<uint32_t*>(C.starts);
    uint32_t* indices = const_cast<uint32_t*>(C.indices);
    std::fill(starts, starts + S.rows + 1, 0u);
    const uint64_t k = build_chunks<T>(nnz);
    if (k < 2) {
        for (uint64_t p = 0; p < nnz; ++p) ++starts[uint64_t(S.indices[p]) + 1];
        for (uint64_t r = 1; r <= S.rows; ++r) starts[r] += starts[r - 1];
        // Columns in increasing order: every row is filled in order, nothing to sort.
        for (uint64_t j = 0; j < S.columns; ++j) {
            for (int64_t p = S.starts[j], e = S.starts[j + 1]; p < e; ++p) {
                const uint32_t at = starts[uint64_t(S.indices[p])]++;
                indices[at] = uint32_t(j);
                values[at] = S.values[p];
            }
        }
    } else {
        auto each_entry = [&](auto f) {
            parallel::parallel_for(k, [&](uint64_t i) {
                const uint64_t j0 = balanced_bound(S.starts, S.columns, k, i);
                const uint64_t j1 = balanced_bound(S.starts, S.columns, k, i + 1);
                for (uint64_t j = j0; j < j1; ++j)
                    for (int64_t p = S.starts[j], e = S.starts[j + 1]; p < e; ++p) f(j, p);
            });
        };
        each_entry([&](uint64_t, int64_t p) {
            std::atomic_ref<uint32_t>(starts[uint64_t(S.indices[p]) + 1]).fetch_add(1, std::memory_order_relaxed);
        });
        for (uint64_t r = 1; r <= S.rows; ++r) starts[r] += starts[r - 1];
        each_entry([&](uint64_t j, int64_t p) {
            const uint32_t at =
                std::atomic_ref<uint32_t>(starts[uint64_t(S.indices[p])]).fetch_add(1, std::memory_order_relaxed);
            indices[at] = uint32_t(j);
            values[at] = S.values[p];
        });
    }
    // Placing ran starts[r] to the end of row r; put the beginnings back.
    for (uint64_t r = S.rows; r > 0; --r) starts[r] = starts[r - 1];
    starts[0] = 0;
    if (k < 2) return;
    parallel::parallel_for(k, [&](uint64_t i) {
        const uint64_t r0 = entry_bound(starts, S.rows, k, i), r1 = entry_bound(starts, S.rows, k, i + 1);
        for (uint64_t r = r0; r < r1; ++r) sort_row(indices, values, starts[r], starts[r + 1]);
    });
}

template <class T> void* make_copy(prepared* P, const compressed_view<T>& S)
{
    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    if (nnz >= below_32_bits || S.columns >= below_32_bits || S.rows >= below_32_bits) return refused;
    void* block = allocate_part(P, copy_bytes<T>(S.rows, nnz));
    if (is_part(block)) fill_copy(S, block);
    return block;
}

} // namespace

template <class T> const uint32_t* split_of_copy(const transposed_copy<T>& C, uint64_t slices)
{
    if (C.split == nullptr) return nullptr; // a part of a copy, cut otherwise
    row_split& r = *C.split;
    const uint32_t now = r.slices.load(std::memory_order_acquire);
    if (now == slices) return r.first;
    uint32_t none = 0;
    if (now != 0 || slices > row_split::most ||
        !r.slices.compare_exchange_strong(none, row_split::most + 1, std::memory_order_relaxed))
        return nullptr;
    for (uint64_t i = 0; i <= slices; ++i) r.first[i] = uint32_t(entry_bound(C.starts, C.rows, slices, i));
    r.slices.store(uint32_t(slices), std::memory_order_release);
    return r.first;
}

namespace {

// ---- narrow indices -----------------------------------------------------------------------

// The indices of S in 32 bits, copied in parallel. Not made beyond 2^32 view rows, nor when a
// transposed copy not yet made would no longer fit beside them.
template <class T> void* make_narrow(prepared* P, const compressed_view<T>& S)
{
    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    if (S.rows > below_32_bits || nnz == 0) return refused;
    const bool copy_possible = nnz < below_32_bits && S.columns < below_32_bits && S.rows < below_32_bits;
    const uint64_t room = copy_possible && P->part[copy_part].load(std::memory_order_acquire) == nullptr
                              ? copy_bytes<T>(S.rows, nnz)
                              : 0;
    const uint64_t bytes = nnz * sizeof(uint32_t);
    if (P->used.load(std::memory_order_relaxed) + bytes + room > P->budget) return refused;
    void* block = allocate_part(P, bytes);
    if (!is_part(block)) return block;
    auto* narrow = static_cast<uint32_t*>(block);
    const uint64_t k = build_chunks<T>(nnz);
    parallel::parallel_for(k, [&](uint64_t i) {
        const parallel::range r = parallel::even_split(nnz, k, i);
        for (uint64_t p = r.first; p < r.first + r.count; ++p) narrow[p] = uint32_t(S.indices[p]);
    });
    return block;
}

// ---- level rows ---------------------------------------------------------------------------

struct levels_header {
    uint64_t lines, count, entries;
};

template <class T> uint64_t level_rows_bytes(uint64_t n, uint64_t count, uint64_t entries)
{
    return after_header<T>(sizeof(levels_header)) + (n + entries) * sizeof(T) +
           (count + 1 + n + n + 1 + entries) * sizeof(uint32_t);
}

// One allocation: header, diagonal, values, levels, lines, starts, indices.
template <class T> level_rows<T> level_rows_in(void* block)
{
    auto* h = static_cast<levels_header*>(block);
    auto* base = static_cast<unsigned char*>(block);
    const T* diagonal = reinterpret_cast<const T*>(base + after_header<T>(sizeof(levels_header)));
    const T* values = diagonal + h->lines;
    const uint32_t* levels = reinterpret_cast<const uint32_t*>(values + h->entries);
    const uint32_t* lines = levels + h->count + 1;
    const uint32_t* starts = lines + h->lines;
    const uint32_t* indices = starts + h->lines + 1;
    return {h->count, levels, lines, starts, indices, values, diagonal};
}

// The n rows of a triangle given by rows (starts, indices, values), the diagonal last in a
// row (lower) or first (upper), copied into level rows. `refused` when the bound is reached,
// or when fewer than half the rows sit in levels wide enough to split, unless the rows are
// those of a solve by columns (`gathers`) and the levels hold level_rows_to_gather rows on
// average: solved in level order even on one thread, the gather then beats the serial
// scatter (no store and reload of x per entry, and neighbouring rows independent). Null
// when out of memory.
template <class T, class I>
void* make_level_rows(prepared* P, uint64_t n, const I* starts, const I* indices, const T* values, bool lower,
                      bool gathers)
{
    const uint64_t nnz = uint64_t(starts[n]);
    if (n >= below_32_bits || nnz >= below_32_bits || nnz < n) return refused;
    memory::owner<uint32_t> level_of(memory::allocate_array<uint32_t>(n));
    if (!level_of) return nullptr;
    // Each row's level, in the order of the dependencies: one more than the deepest row it
    // takes a solved value from.
    uint32_t* level = level_of.get();
    uint32_t deepest = 0;
    auto deepen = [&](uint64_t i, uint64_t b, uint64_t e) {
        uint32_t l = 0;
        for (uint64_t p = b; p < e; ++p) l = std::max(l, level[uint64_t(indices[p])] + 1);
        level[i] = l;
        deepest = std::max(deepest, l);
    };
    if (lower) {
        for (uint64_t i = 0; i < n; ++i) deepen(i, uint64_t(starts[i]), uint64_t(starts[i + 1]) - 1);
    } else {
        for (uint64_t i = n; i-- > 0;) deepen(i, uint64_t(starts[i]) + 1, uint64_t(starts[i + 1]));
    }
    const uint64_t count = n == 0 ? 0 : uint64_t(deepest) + 1;
    memory::owner<uint32_t> first_of(memory::allocate_zeroed_array<uint32_t>(count + 1));
    if (!first_of) return nullptr;
    uint32_t* first = first_of.get();
    for (uint64_t i = 0; i < n; ++i) ++first[level[i] + 1];
    uint64_t wide = 0; // rows in levels that split
    for (uint64_t l = 0; l < count; ++l)
        if (first[l + 1] >= level_split_rows) wide += first[l + 1];
    if (2 * wide < n && !(gathers && count * level_rows_to_gather <= n)) return refused;

    const uint64_t entries = nnz - n;
    const uint64_t bytes = level_rows_bytes<T>(n, count, entries);
    void* block = allocate_part(P, bytes);
    if (!is_part(block)) return block;
    auto* h = static_cast<levels_header*>(block);
    h->lines = n;
    h->count = count;
    h->entries = entries;
    level_rows<T> R = level_rows_in<T>(block);
    auto* levels = const_cast<uint32_t*>(R.levels);
    auto* lines = const_cast<uint32_t*>(R.lines);
    auto* row_starts = const_cast<uint32_t*>(R.starts);
    auto* row_indices = const_cast<uint32_t*>(R.indices);
    auto* row_values = const_cast<T*>(R.values);
    auto* diagonal = const_cast<T*>(R.diagonal);

    for (uint64_t l = 1; l <= count; ++l) first[l] += first[l - 1];
    std::copy(first, first + count + 1, levels);
    // Positions level by level, rows increasing within a level.
    for (uint64_t i = 0; i < n; ++i) lines[first[level[i]]++] = uint32_t(i);
    row_starts[0] = 0;
    for (uint64_t q = 0; q < n; ++q) {
        const uint64_t i = lines[q];
        row_starts[q + 1] = row_starts[q] + uint32_t(starts[i + 1] - starts[i] - 1);
    }
    // The entries of each row in the order the serial solve by rows subtracts them:
    // increasing column below the diagonal (lower), decreasing above it (upper).
    auto copy_rows = [&](uint64_t q0, uint64_t q1) {
        for (uint64_t q = q0; q < q1; ++q) {
            const uint64_t i = lines[q];
            const uint64_t b = uint64_t(starts[i]), e = uint64_t(starts[i + 1]);
            uint64_t at = row_starts[q];
            if (lower) {
                for (uint64_t p = b; p + 1 < e; ++p, ++at) row_indices[at] = uint32_t(indices[p]), row_values[at] = values[p];
                diagonal[q] = values[e - 1];
            } else {
                for (uint64_t p = e - 1; p > b; --p, ++at) row_indices[at] = uint32_t(indices[p]), row_values[at] = values[p];
                diagonal[q] = values[b];
            }
        }
    };
    const uint64_t k = build_chunks<T>(nnz);
    if (k < 2) copy_rows(0, n);
    else parallel::parallel_for(k, [&](uint64_t c) {
        copy_rows(entry_bound(row_starts, n, k, c), entry_bound(row_starts, n, k, c + 1));
    });
    return block;
}

} // namespace

bool diagonal_known(sparse_matrix_record* A, const sparse_storage* st)
{
    if (A->rows < diagonal_memo_rows) return false;
    const auto* P = static_cast<const prepared*>(A->inspection.load(std::memory_order_acquire));
    return P != nullptr && P->source == st && P->diagonal_checked.load(std::memory_order_acquire) &&
           inspection_active();
}

void note_diagonal(sparse_matrix_record* A, const sparse_storage* st)
{
    if (A->rows < diagonal_memo_rows) return;
    prepared* P = dispatch_element(element_tag_of(A), [&](auto zero) { return prepared_for(A, st, sizeof(zero)); });
    if (P != nullptr) P->diagonal_checked.store(true, std::memory_order_release);
}

bool inspection_active()
{
    const int mode = override_mode.load(std::memory_order_relaxed);
    if (mode != 0) return mode > 0;
    return inspection_enabled();
}

void set_inspection_override(int mode) { override_mode.store(mode, std::memory_order_relaxed); }

uint64_t prepared_bytes(const sparse_matrix_record* A)
{
    const auto* P = static_cast<const prepared*>(A->inspection.load(std::memory_order_acquire));
    return P == nullptr ? 0 : P->used.load(std::memory_order_relaxed);
}

template <class T> bool scatter_copy(sparse_matrix_record* A, const sparse_storage* st, transposed_copy<T>* copy)
{
    prepared* P = prepared_for(A, st, sizeof(T));
    if (P == nullptr) return false;
    const compressed_view<T> S = view_of<T>(A, st);
    void* block = part_of(P, copy_part, [&](prepared* Q) { return make_copy<T>(Q, S); });
    if (block == nullptr) return false;
    *copy = copy_in<T>(block);
    return true;
}

template <class T> bool narrow_copy(sparse_matrix_record* A, const sparse_storage* st, compressed_view<T, uint32_t>* view)
{
    prepared* P = prepared_for(A, st, sizeof(T));
    if (P == nullptr) return false;
    const compressed_view<T> S = view_of<T>(A, st);
    void* block = part_of(P, narrow_part, [&](prepared* Q) { return make_narrow<T>(Q, S); }, narrow_from_use);
    if (block == nullptr) return false;
    *view = {S.columns, S.values, static_cast<const uint32_t*>(block), S.starts, S.rows};
    return true;
}

// ---- the smallest magnitude among the values ---------------------------------------------

// The smallest |value| stored (0 when a value is zero, infinity when none is stored), on the
// pool. A NaN is no zero and counts as none.
template <class T> void* make_smallest(prepared* P, const compressed_view<T>& S)
{
    void* block = allocate_part(P, sizeof(T));
    if (!is_part(block)) return block;
    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    constexpr uint64_t most_chunks = 64;
    const uint64_t k = std::min(build_chunks<T>(nnz), most_chunks);
    T least[most_chunks];
    parallel::parallel_for(k, [&](uint64_t c) {
        const parallel::range r = parallel::even_split(nnz, k, c);
        T m = std::numeric_limits<T>::infinity();
        for (uint64_t p = r.first; p < r.first + r.count; ++p) m = std::min(m, std::abs(S.values[p]));
        least[c] = m;
    });
    T m = std::numeric_limits<T>::infinity();
    for (uint64_t c = 0; c < k; ++c) m = std::min(m, least[c]);
    *static_cast<T*>(block) = m;
    return block;
}

template <class T> bool scales_never_zero(sparse_matrix_record* A, const sparse_storage* st, const T& alpha)
{
    if constexpr (element<T>::is_complex) {
        return false;
    } else {
        if (alpha == T(0)) return false;
        prepared* P = prepared_for(A, st, sizeof(T));
        if (P == nullptr) return false;
        const compressed_view<T> S = view_of<T>(A, st);
        void* block = part_of(P, smallest_part, [&](prepared* Q) { return make_smallest<T>(Q, S); });
        if (block == nullptr) return false;
        // A product at least the smallest normal number in magnitude rounds to no zero; a
        // NaN alpha fails the test, and the walks test each scale.
        return *static_cast<const T*>(block) * std::abs(alpha) >= std::numeric_limits<T>::min();
    }
}

template <class T>
bool triangular_plan(sparse_matrix_record* A, const sparse_storage* st, bool by_columns, bool lower,
                     level_rows<T>* plan)
{
    prepared* P = prepared_for(A, st, sizeof(T));
    if (P == nullptr) return false;
    const compressed_view<T> S = view_of<T>(A, st);
    const uint64_t n = S.columns;
    void* block;
    if (by_columns) {
        // The rows of op(A) are those of the transposed copy: the product's when it is there,
        // else a temporary one (scratch of the build, released before it returns).
        block = part_of(P, column_levels_part, [&](prepared* Q) -> void* {
            void* kept = Q->part[copy_part].load(std::memory_order_acquire);
            if (is_part(kept)) {
                const transposed_copy<T> C = copy_in<T>(kept);
                return make_level_rows(Q, C.rows, C.starts, C.indices, C.values, lower, true);
            }
            const uint64_t nnz = uint64_t(S.starts[S.columns]);
            if (nnz >= below_32_bits || n >= below_32_bits) return refused;
            memory::owner<void> temporary(memory::allocate(size_t(copy_bytes<T>(S.rows, nnz))));
            if (!temporary) return nullptr;
            fill_copy(S, temporary.get());
            const transposed_copy<T> C = copy_in<T>(temporary.get());
            return make_level_rows(Q, C.rows, C.starts, C.indices, C.values, lower, true);
        });
    } else {
        block = part_of(P, row_levels_part, [&](prepared* Q) {
            return make_level_rows(Q, n, S.starts, S.indices, S.values, lower, false);
        });
    }
    if (block == nullptr) return false;
    *plan = level_rows_in<T>(block);
    return true;
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template bool scatter_copy<T>(sparse_matrix_record*, const sparse_storage*, transposed_copy<T>*);   \
    template const uint32_t* split_of_copy<T>(const transposed_copy<T>&, uint64_t);                       \
    template bool narrow_copy<T>(sparse_matrix_record*, const sparse_storage*, compressed_view<T, uint32_t>*); \
    template bool scales_never_zero<T>(sparse_matrix_record*, const sparse_storage*, const T&);                 \
    template bool triangular_plan<T>(sparse_matrix_record*, const sparse_storage*, bool, bool, level_rows<T>*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::level2
