// The pending list of a matrix: the one owner of its push, detach and requeue.
//
// The list is newest first. An insertion sets its record's link to the current head and
// swaps the record in by compare-and-swap: the swaps of one matrix form one total order,
// so an insertion that happens before another is older than it and one thread's
// insertions keep their order, however many threads insert at once. A record is linked
// before it is published, so the list is whole at every moment and nobody waits for an
// inserter. Commit detaches the whole list at once and, when it fails, puts it back as
// older than anything queued meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/record.hpp"

namespace tessary::assembly {

// Memory for one insertion record of `bytes` bytes (aligned for every element type) for
// matrix A, with *block set to what the record's `block` field must hold. Records are carved
// from the calling thread's own block for A, so that threads inserting at once share no
// allocator; a thread's blocks for a matrix start at 1 KiB and double up to 64 KiB, and the
// one it carves from stays with the matrix until it is full or the matrix is destroyed.
// Large records get an allocation of their own. Null when out of memory. At most one
// allocation.
void* allocate_pending(sparse_matrix_record* A, size_t bytes, pending_block** block);

// Links a filled record in as the newest of A's pending list, by compare-and-swap on the
// head with the record's link already set. The swap publishes the record's fields and
// arrays to the thread that detaches the list. Lock-free.
void push_pending(sparse_matrix_record* A, sparse_pending_insert* record);

// Whole line `index` (a column for SPARSE_PENDING_COLUMN, a row for SPARSE_PENDING_ROW) of
// `count` elements of `element_size` bytes, indices strictly increasing, queued into A's
// run instead of a record of its own: appended in place when the run is A's newest record
// and the line comes after its last, or set up as a new run holding this line when nothing
// is queued and the run's arrays would be large. False, nothing queued, when neither applies
// (or memory runs out): the caller queues a record.
bool queue_line_in_run(sparse_matrix_record* A, int32_t kind, uint64_t index, uint64_t count, const void* values,
                       size_t element_size, const int64_t* indices);

// Queues a single entry, its element_size bytes at the start of the 16 at `value`: into A's run, appended in place
// when the run is A's newest record and the entry comes after the end of its last line (at
// the end of that line or as a new line), or set up as a new row run holding it when nothing
// is queued and the run's arrays would be large; otherwise as a record of its own. Commit
// counts it as a single entry either way. SPARSE_STATUS_OUT_OF_MEMORY, nothing queued, when
// the record cannot be allocated.
sparse_status queue_entry(sparse_matrix_record* A, uint64_t row, uint64_t col, const void* value, size_t element_size);

// Takes A's run, when it is free, for a record the caller fills in whole (kind, arrays,
// capacities, listed); false when the run is in use. The caller either queues it with
// queue_claimed_run or gives it back with pending_insert_free.
bool claim_run(sparse_matrix_record* A);
// Queues the claimed run, holding `lines` lines, as A's newest record, sealed: nothing is
// appended to it.
void queue_claimed_run(sparse_matrix_record* A, uint64_t lines);

// The record queued just before r (null at the end of the list).
sparse_pending_insert* older_than(const sparse_pending_insert* r);

// Puts a detached list (newest first) back on A's pending list as older than everything
// queued meanwhile. Lock-free; head may be null.
void requeue_oldest(sparse_matrix_record* A, sparse_pending_insert* head);

// Takes A's whole pending list (newest first), leaving it empty; null when nothing is queued.
sparse_pending_insert* detach_pending(sparse_matrix_record* A);

// Entries queued by single-entry and list insertions (E), by column insertions (C) and by
// row insertions (R).
struct queue_counts {
    uint64_t entries;
    uint64_t column_values;
    uint64_t row_values;
};
queue_counts count_queue(const sparse_pending_insert* head);

inline bool is_run(int32_t kind) { return kind == SPARSE_PENDING_COLUMN_RUN || kind == SPARSE_PENDING_ROW_RUN; }

// The lines a sealed run holds.
inline uint64_t lines_of(const pending_run* r) { return r->state.load(std::memory_order_acquire) >> 2; }

// The first line of a sealed run whose elements end past `element` (lines_of(r) if none).
inline uint64_t line_ending_past(const pending_run* r, uint64_t element)
{
    uint64_t lo = 0, hi = lines_of(r);
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (r->bounds[mid + 1] <= element) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The number of elements a record carries (a run must be sealed).
inline uint64_t elements_of(const sparse_pending_insert* r)
{
    switch (r->kind) {
    case SPARSE_PENDING_ENTRY: return 1;
    case SPARSE_PENDING_COLUMN:
    case SPARSE_PENDING_ROW: return static_cast<const pending_vector*>(r)->count;
    case SPARSE_PENDING_ENTRY_LIST: return static_cast<const pending_entry_list*>(r)->count;
    case SPARSE_PENDING_COLUMN_RUN:
    case SPARSE_PENDING_ROW_RUN: {
        auto* run = static_cast<const pending_run*>(r);
        const uint64_t lines = lines_of(run);
        return lines == 0 ? 0 : run->bounds[lines];
    }
    default: return 0;
    }
}

// A detached list laid out for commit: its records in walk order (newest first) and, for
// each, the position of its first element among all queued elements in walk order (newest
// record first, array order within a record). Where every record holds one element the
// positions are the record numbers, and first and odd are null. Where few records hold
// other than one element, only those are listed (odd: their record numbers, increasing;
// odd_first: their first positions), every record between them holding one element; where
// many do, first holds every record's position, first[records] = elements.
struct queue_view {
    const sparse_pending_insert** record = nullptr;
    uint64_t* first = nullptr;
    uint64_t* odd = nullptr;
    uint64_t* odd_first = nullptr;
    uint64_t odd_count = 0;
    uint64_t odd_capacity = 0;
    uint64_t records = 0;
    uint64_t elements = 0;
    queue_counts counts{0, 0, 0};
    // SPARSE_PENDING_COLUMN or SPARSE_PENDING_ROW when every record is a vector or a run of
    // that orientation; 0 otherwise.
    int32_t vector_kind = 0;
};

// The position just past the elements of listed record k of a view kept sparse.
inline uint64_t odd_end(const queue_view& view, uint64_t k)
{
    const uint64_t ones_after = k + 1 < view.odd_count ? view.odd[k + 1] - view.odd[k] - 1 : view.records - view.odd[k] - 1;
    return (k + 1 < view.odd_count ? view.odd_first[k + 1] : view.elements) - ones_after;
}

// In a sparse view, how many listed records come before record i.
inline uint64_t listed_before(const queue_view& view, uint64_t i)
{
    uint64_t lo = 0, hi = view.odd_count;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (view.odd[mid] < i) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The position of record i's first element in a sparse view, k = listed_before(view, i):
// a listed record's own, or past the last listed record before i and the ones after it.
inline uint64_t sparse_first(const queue_view& view, uint64_t i, uint64_t k)
{
    if (k < view.odd_count && view.odd[k] == i) return view.odd_first[k];
    return k == 0 ? i : odd_end(view, k - 1) + (i - view.odd[k - 1] - 1);
}

// The position of record i's first element (i <= records).
inline uint64_t first_of(const queue_view& view, uint64_t i)
{
    if (view.first != nullptr) return view.first[i];
    if (view.odd_count == 0) return i;
    return sparse_first(view, i, listed_before(view, i));
}

// The records of a view from record i on, in order, with the position of each one's first
// element and of the next one's, at O(1) a step.
struct record_cursor {
    const queue_view& view;
    uint64_t i;
    uint64_t at;   // first_of(view, i)
    uint64_t next; // first_of(view, i + 1), for i < records
    uint64_t k;    // in a sparse view, the first listed record at or after i

    record_cursor(const queue_view& v, uint64_t from) : view(v), i(from), at(0), next(0), k(0)
    {
        if (v.first != nullptr) {
            at = v.first[from];
        } else if (v.odd_count == 0) {
            at = from;
        } else {
            k = listed_before(v, from);
            at = sparse_first(v, from, k);
        }
        next = following();
    }
    void advance()
    {
        if (view.first == nullptr && k < view.odd_count && view.odd[k] == i) ++k;
        ++i;
        at = next;
        next = following();
    }

private:
    uint64_t following() const
    {
        if (i >= view.records) return at;
        if (view.first != nullptr) return view.first[i + 1];
        if (k < view.odd_count && view.odd[k] == i) return odd_end(view, k);
        return at + 1;
    }
};

// Lays out the list head (newest first) as a view, sealing the runs on it (waiting for an
// append in progress to finish); SPARSE_STATUS_OUT_OF_MEMORY, nothing kept, when the two
// arrays cannot be allocated. One walk of the list.
sparse_status view_queue(const sparse_pending_insert* head, queue_view* view);

// Releases the view's arrays (not the records).
void release_view(queue_view* view);

// The record of the view holding element position p (p < elements). O(log records).
uint64_t record_of(const queue_view& view, uint64_t p);

// Calls f(row, col, value) for elements k = from .. to-1 (array order) of record r.
template <class T, class F> void for_each_in_record(const sparse_pending_insert* r, uint64_t from, uint64_t to, F&& f)
{
    switch (r->kind) {
    case SPARSE_PENDING_ENTRY: {
        auto* e = static_cast<const pending_entry*>(r);
        T v;
        std::memcpy(static_cast<void*>(&v), e->value, sizeof(T));
        if (from < to) f(uint64_t(e->row), uint64_t(e->col), v);
        break;
    }
    case SPARSE_PENDING_COLUMN: {
        auto* c = static_cast<const pending_vector*>(r);
        auto* values = static_cast<const T*>(c->values);
        for (uint64_t k = from; k < to; ++k) f(uint64_t(c->indices[k]), c->index, values[k]);
        break;
    }
    case SPARSE_PENDING_ROW: {
        auto* w = static_cast<const pending_vector*>(r);
        auto* values = static_cast<const T*>(w->values);
        for (uint64_t k = from; k < to; ++k) f(w->index, uint64_t(w->indices[k]), values[k]);
        break;
    }
    case SPARSE_PENDING_ENTRY_LIST: {
        auto* l = static_cast<const pending_entry_list*>(r);
        auto* values = static_cast<const T*>(l->values);
        for (uint64_t k = from; k < to; ++k) f(uint64_t(l->row_indices[k]), uint64_t(l->col_indices[k]), values[k]);
        break;
    }
    case SPARSE_PENDING_COLUMN_RUN:
    case SPARSE_PENDING_ROW_RUN: {
        auto* run = static_cast<const pending_run*>(r);
        if (from >= to) break;
        auto* values = static_cast<const T*>(run->values);
        const bool column = r->kind == SPARSE_PENDING_COLUMN_RUN;
        for (uint64_t line = line_ending_past(run, from), k = from; k < to; ++line)
            for (const uint64_t end = run->bounds[line + 1] < to ? run->bounds[line + 1] : to; k < end; ++k) {
                const uint64_t minor = uint64_t(run->indices[k]);
                if (column) f(minor, run->index[line], values[k]);
                else f(run->index[line], minor, values[k]);
            }
        break;
    }
    default:
        break;
    }
}

// Calls f(row, col, value) for the queued elements at positions from .. to-1 of the view,
// in walk order.
template <class T, class F> void for_each_queued(const queue_view& view, uint64_t from, uint64_t to, F&& f)
{
    if (from >= to) return;
    for (record_cursor c(view, record_of(view, from)); c.i < view.records && c.at < to; c.advance()) {
        const uint64_t lo = from > c.at ? from - c.at : 0;
        const uint64_t hi = (to < c.next ? to : c.next) - c.at;
        for_each_in_record<T>(view.record[c.i], lo, hi, f);
    }
}

} // namespace tessary::assembly
