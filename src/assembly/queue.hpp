// The pending list of a matrix: the one owner of its push, detach and requeue.
//
// Insertions push filled records with a compare-and-swap; commit detaches the whole list at
// once and, when it fails, puts it back as older than anything queued meanwhile. The list
// is newest first. Walking a detached list is the only other access.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/record.hpp"

namespace tessary::assembly {

// Pushes a filled record onto A's pending list (release ordering, so the thread that
// detaches the list sees its fields and arrays).
void push_pending(sparse_matrix_record* A, sparse_pending_insert* record);

// Puts a detached list (head .. tail, newest first) back on A's pending list as older than
// everything queued meanwhile. Lock-free; head may be null.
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

// Calls f(row, col, value) for the elements of the one record r: in array order, or last
// array element first when reversed.
template <bool reversed, class T, class F> void for_each_in_record(const sparse_pending_insert* r, F&& f)
{
    auto at = [](uint64_t count, uint64_t k) { return reversed ? count - 1 - k : k; };
    switch (r->kind) {
    case SPARSE_PENDING_ENTRY: {
        auto* e = static_cast<const pending_entry*>(r);
        T v;
        std::memcpy(static_cast<void*>(&v), e->value, sizeof(T));
        f(uint64_t(e->row), uint64_t(e->col), v);
        break;
    }
    case SPARSE_PENDING_COLUMN: {
        auto* c = static_cast<const pending_vector*>(r);
        auto* values = static_cast<const T*>(c->values);
        for (uint64_t q = 0; q < c->count; ++q) {
            const uint64_t k = at(c->count, q);
            f(uint64_t(c->indices[k]), c->index, values[k]);
        }
        break;
    }
    case SPARSE_PENDING_ROW: {
        auto* w = static_cast<const pending_vector*>(r);
        auto* values = static_cast<const T*>(w->values);
        for (uint64_t q = 0; q < w->count; ++q) {
            const uint64_t k = at(w->count, q);
            f(w->index, uint64_t(w->indices[k]), values[k]);
        }
        break;
    }
    case SPARSE_PENDING_ENTRY_LIST: {
        auto* l = static_cast<const pending_entry_list*>(r);
        auto* values = static_cast<const T*>(l->values);
        for (uint64_t q = 0; q < l->count; ++q) {
            const uint64_t k = at(l->count, q);
            f(uint64_t(l->row_indices[k]), uint64_t(l->col_indices[k]), values[k]);
        }
        break;
    }
    default:
        break;
    }
}

// Calls f(row, col, value) for every queued element in walk order: newest record first,
// array order within a record.
template <class T, class F> void for_each_queued(const sparse_pending_insert* head, F&& f)
{
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) for_each_in_record<false, T>(r, f);
}

} // namespace tessary::assembly
