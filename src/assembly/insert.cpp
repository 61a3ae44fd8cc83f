#include "assembly/insert.hpp"

#include "assembly/queue.hpp"
#include "assembly/sort_line.hpp"

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstring>
#include <new>

#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/storage.hpp"

namespace tessary::assembly {
namespace {

// True when every index is below bound.
bool all_below(const int64_t* indices, uint64_t count, uint64_t bound)
{
    for (uint64_t k = 0; k < count; ++k)
        if (!is_position(indices[k], bound)) return false;
    return true;
}

constexpr size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

// One allocation for a record of type R followed by `arrays` index arrays of count entries
// and one array of count elements of T; null when it cannot be allocated (or its size not
// counted). *indices and *values point into it.
template <class R, class T>
R* allocate_record(sparse_matrix_record* A, uint64_t count, unsigned arrays, int64_t** indices, T** values)
{
    constexpr size_t align = alignof(T) > alignof(int64_t) ? alignof(T) : alignof(int64_t);
    const size_t head = round_up(sizeof(R), align);
    const uint64_t limit = (SIZE_MAX - head - 64) / (arrays * sizeof(int64_t) + sizeof(T));
    if (count > limit) return nullptr;
    const size_t index_bytes = size_t(count) * arrays * sizeof(int64_t);
    const size_t values_at = head + round_up(index_bytes, align);
    pending_block* block;
    auto* bytes = static_cast<unsigned char*>(allocate_pending(A, values_at + size_t(count) * sizeof(T), &block));
    if (bytes == nullptr) return nullptr;
    R* record = new (bytes) R{};
    record->block = block;
    *indices = reinterpret_cast<int64_t*>(bytes + head);
    *values = reinterpret_cast<T*>(bytes + values_at);
    return record;
}

template <class E> void copy_into(E* to, const E* from, uint64_t count)
{
    if (count != 0) std::memcpy(static_cast<void*>(to), from, size_t(count) * sizeof(E));
}

// Entry lists at least this long, and at least half as long as the matrix has rows, are
// sorted into rows as they are queued (A's run), so that commit can take them over. Shorter
// lists are copied as they are: their copy and the storage built from it at commit reuse
// memory the C allocator hands back warm, which beats touching fresh arrays once (measured
// crossover between one and four million entries).
constexpr uint64_t shortest_sorted_list = uint64_t(1) << 21;
std::atomic<uint64_t> sorted_list_override{0};
// Sorting a long list into rows: the most buckets of rows it is first dealt into (few
// enough that the pages written at once stay in the address-translation caches), and the
// index bits that hold a column while the row's place in its bucket rides above them.
constexpr uint64_t most_buckets = 256;
constexpr unsigned index_bits = 40;
constexpr uint64_t index_mask = (uint64_t(1) << index_bits) - 1;

// Queues an entry list (indices checked) as A's run, sorted into rows: a counting sort by
// row, then each row sorted by column, keeping the first of repeated positions, as commit
// keeps the first in walk order. False, nothing queued, when the list is too short for
// this, the run is in use or memory runs out. O(count + rows).
template <class T>
bool queue_list_in_run(sparse_matrix_record* A, uint64_t count, const T* values, const int64_t* row_indices,
                       const int64_t* col_indices)
{
    const uint64_t rows = A->rows;
    const uint64_t shortest = sorted_list_override.load(std::memory_order_relaxed);
    if (count < (shortest != 0 ? shortest : shortest_sorted_list) || count / 2 < rows || !claim_run(A)) return false;
    pending_run& run = A->run;
    // A run kind from the start, so that a failure below frees the run as a run: its arrays
    // released and the run itself free again.
    run.kind = SPARSE_PENDING_ROW_RUN;
    memory::owner<uint64_t> starts(memory::allocate_zeroed_array<uint64_t>(rows + 1));
    run.indices = memory::allocate_array<int64_t>(count);
    run.values = memory::allocate_array<T>(count);
    if (!starts || run.indices == nullptr || run.values == nullptr) {
        pending_insert_free(&run);
        return false;
    }
    run.capacity = count;
    uint64_t* st = starts.get();
    uint64_t descents = 0; // places where the list goes back to an earlier row
    for (uint64_t k = 0; k < count; ++k) {
        ++st[uint64_t(row_indices[k]) + 1];
        descents += k > 0 && row_indices[k] < row_indices[k - 1] ? 1 : 0;
    }
    uint64_t lines = 0, longest = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        lines += st[r + 1] != 0;
        longest = st[r + 1] > longest ? st[r + 1] : longest;
        st[r + 1] += st[r];
    }
    // Rows in random order would scatter every element to a page of its own. Such a list is
    // dealt first into at most most_buckets buckets of 2^shift rows, each a stretch of the
    // run's arrays written front to back, with the row's place in its bucket kept in the
    // index's top bits; then each bucket, copied aside, is dealt into its rows. Both deals
    // keep list order, so each row receives its elements in list order, as a direct deal
    // would give. A list mostly in row order, or without room for the row in the index
    // bits, is dealt directly.
    unsigned shift = 0;
    while (shift < 23 && (rows >> shift) > most_buckets) ++shift;
    const uint64_t rows_per_bucket = uint64_t(1) << shift;
    const uint64_t buckets = (rows + rows_per_bucket - 1) / rows_per_bucket;
    const bool bucketed = shift != 0 && A->cols <= index_mask && descents > count / 64;
    uint64_t largest = longest;
    if (bucketed)
        for (uint64_t b = 0; b < buckets; ++b) {
            const uint64_t n = st[std::min((b + 1) << shift, rows)] - st[b << shift];
            largest = n > largest ? n : largest;
        }
    run.index = memory::allocate_array<uint64_t>(lines);
    run.bounds = memory::allocate_array<uint64_t>(lines + 1);
    memory::owner<int64_t> scratch_indices(memory::allocate_scratch_array<int64_t>(largest));
    memory::owner<T> scratch_values(memory::allocate_scratch_array<T>(largest));
    memory::owner<uint64_t> bucket_cursor(bucketed ? memory::allocate_scratch_array<uint64_t>(buckets) : nullptr);
    if (run.index == nullptr || run.bounds == nullptr || !scratch_indices || !scratch_values || (bucketed && !bucket_cursor)) {
        pending_insert_free(&run);
        return false;
    }
    run.line_capacity = lines;
    T* v = static_cast<T*>(run.values);
    // The arrays are fresh memory: touched front to back first, so that the deal, whose
    // stores land in list order all over them, does not pay for their pages in that order.
    std::memset(run.indices, 0, size_t(count) * sizeof(int64_t));
    std::memset(static_cast<void*>(v), 0, size_t(count) * sizeof(T));
    // Deal into rows in list order (st[r] runs from row r's start to its end).
    if (bucketed) {
        uint64_t* bc = bucket_cursor.get();
        for (uint64_t b = 0; b < buckets; ++b) bc[b] = st[b << shift];
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t r = uint64_t(row_indices[k]);
            const uint64_t at = bc[r >> shift]++;
            run.indices[at] = int64_t((r & (rows_per_bucket - 1)) << index_bits | uint64_t(col_indices[k]));
            v[at] = values[k];
        }
        int64_t* si = scratch_indices.get();
        T* sv = scratch_values.get();
        for (uint64_t b = 0; b < buckets; ++b) {
            const uint64_t first_row = b << shift, from = st[first_row], to = bc[b];
            std::memcpy(si, run.indices + from, size_t(to - from) * sizeof(int64_t));
            std::memcpy(static_cast<void*>(sv), v + from, size_t(to - from) * sizeof(T));
            for (uint64_t p = 0; p < to - from; ++p) {
                const uint64_t packed = uint64_t(si[p]);
                const uint64_t at = st[first_row + (packed >> index_bits)]++;
                run.indices[at] = int64_t(packed & index_mask);
                v[at] = sv[p];
            }
        }
    } else {
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t at = st[uint64_t(row_indices[k])]++;
            run.indices[at] = col_indices[k];
            v[at] = values[k];
        }
    }
    // Then sort each row and close it up behind the rows before it.
    uint64_t held = 0, line = 0;
    run.bounds[0] = 0;
    for (uint64_t r = 0, first = 0; r < rows; first = st[r++]) {
        const uint64_t n = st[r] - first;
        if (n == 0) continue;
        const uint64_t kept = sort_line<T>(run.indices + first, v + first, n, scratch_indices.get(), scratch_values.get());
        if (held != first) {
            std::memmove(run.indices + held, run.indices + first, size_t(kept) * sizeof(int64_t));
            std::memmove(static_cast<void*>(v + held), v + first, size_t(kept) * sizeof(T));
        }
        held += kept;
        run.index[line] = r;
        run.bounds[++line] = held;
    }
    run.listed = count;
    queue_claimed_run(A, lines);
    return true;
}

} // namespace

void set_shortest_sorted_list_override(uint64_t n) { sorted_list_override.store(n, std::memory_order_relaxed); }

template <class T> sparse_status insert_entry(sparse_matrix_record* A, T value, int64_t row, int64_t col)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_position(row, A->rows) || !is_position(col, A->cols)) return SPARSE_STATUS_BAD_ARGUMENT;
    static_assert(sizeof(T) <= sizeof(pending_entry::value));
    alignas(16) unsigned char bytes[sizeof(pending_entry::value)] = {};
    std::memcpy(bytes, &value, sizeof(T));
    return queue_entry(A, uint64_t(row), uint64_t(col), bytes, sizeof(T));
}

template <class T>
sparse_status insert_entries(sparse_matrix_record* A, uint64_t count, const T* values, const int64_t* row_indices,
                             const int64_t* col_indices)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!all_below(row_indices, count, A->rows) || !all_below(col_indices, count, A->cols))
        return SPARSE_STATUS_BAD_ARGUMENT;
    if (queue_list_in_run<T>(A, count, values, row_indices, col_indices)) return SPARSE_STATUS_OK;
    int64_t* indices;
    T* v;
    auto* record = allocate_record<pending_entry_list>(A, count, 2, &indices, &v);
    if (record == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    record->kind = SPARSE_PENDING_ENTRY_LIST;
    record->values = v;
    record->row_indices = indices;
    record->col_indices = indices + count;
    record->count = count;
    copy_into(v, values, count);
    copy_into(record->row_indices, row_indices, count);
    copy_into(record->col_indices, col_indices, count);
    push_pending(A, record);
    return SPARSE_STATUS_OK;
}

template <class T>
sparse_status queue_vector(sparse_matrix_record* A, int32_t kind, int64_t index, uint64_t count, const T* values,
                           const int64_t* indices)
{
    bool column = kind == SPARSE_PENDING_COLUMN;
    uint64_t major = column ? A->cols : A->rows;
    uint64_t minor = column ? A->rows : A->cols;
    if (!is_position(index, major)) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_segment(indices, count, minor)) return SPARSE_STATUS_BAD_ARGUMENT;
    if (queue_line_in_run(A, kind, uint64_t(index), count, values, sizeof(T), indices)) return SPARSE_STATUS_OK;
    int64_t* i;
    T* v;
    auto* record = allocate_record<pending_vector>(A, count, 1, &i, &v);
    if (record == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    record->kind = column ? SPARSE_PENDING_COLUMN : SPARSE_PENDING_ROW;
    record->values = v;
    record->indices = i;
    record->index = uint64_t(index);
    record->count = count;
    copy_into(v, values, count);
    copy_into(i, indices, count);
    push_pending(A, record);
    return SPARSE_STATUS_OK;
}

template <class T>
sparse_status insert_col(sparse_matrix_record* A, int64_t col, uint64_t count, const T* values,
                         const int64_t* indices)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    return queue_vector<T>(A, SPARSE_PENDING_COLUMN, col, count, values, indices);
}

template <class T>
sparse_status insert_row(sparse_matrix_record* A, int64_t row, uint64_t count, const T* values,
                         const int64_t* indices)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    return queue_vector<T>(A, SPARSE_PENDING_ROW, row, count, values, indices);
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template sparse_status insert_entry<T>(sparse_matrix_record*, T, int64_t, int64_t);                 \
    template sparse_status insert_entries<T>(sparse_matrix_record*, uint64_t, const T*, const int64_t*, \
                                             const int64_t*);                                           \
    template sparse_status insert_col<T>(sparse_matrix_record*, int64_t, uint64_t, const T*, const int64_t*); \
    template sparse_status insert_row<T>(sparse_matrix_record*, int64_t, uint64_t, const T*, const int64_t*); \
    template sparse_status queue_vector<T>(sparse_matrix_record*, int32_t, int64_t, uint64_t, const T*,  \
                                           const int64_t*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
