#include "assembly/queue.hpp"

#include <thread>

#include "frame/memory.hpp"

namespace tessary::assembly {
namespace {

// The link of a record whose insertion has exchanged it in but not yet linked it.
sparse_pending_insert* const unlinked = reinterpret_cast<sparse_pending_insert*>(uintptr_t(1));

std::atomic_ref<sparse_pending_insert*> link_of(const sparse_pending_insert* r)
{
    return std::atomic_ref<sparse_pending_insert*>(const_cast<sparse_pending_insert*>(r)->next);
}

} // namespace

void push_pending(sparse_matrix_record* A, sparse_pending_insert* record)
{
    link_of(record).store(unlinked, std::memory_order_relaxed);
    sparse_pending_insert* older = A->pending.exchange(record, std::memory_order_acq_rel);
    link_of(record).store(older, std::memory_order_release);
}

sparse_pending_insert* older_than(const sparse_pending_insert* r)
{
    sparse_pending_insert* older = link_of(r).load(std::memory_order_acquire);
    for (unsigned spin = 0; older == unlinked; ++spin) {
        if (spin >= 64) std::this_thread::yield();
        older = link_of(r).load(std::memory_order_acquire);
    }
    return older;
}

void requeue_oldest(sparse_matrix_record* A, sparse_pending_insert* head)
{
    // Whatever was queued meanwhile is newer: take it off the list, hang the old list
    // behind it, and try again to put the whole on an empty list.
    sparse_pending_insert* list = head;
    while (list != nullptr) {
        sparse_pending_insert* expected = nullptr;
        if (A->pending.compare_exchange_strong(expected, list, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
        sparse_pending_insert* newer = A->pending.exchange(nullptr, std::memory_order_acq_rel);
        if (newer == nullptr) continue;
        sparse_pending_insert* tail = newer;
        for (sparse_pending_insert* n = older_than(tail); n != nullptr; n = older_than(tail)) tail = n;
        link_of(tail).store(list, std::memory_order_relaxed);
        list = newer;
    }
}

sparse_pending_insert* detach_pending(sparse_matrix_record* A)
{
    return A->pending.exchange(nullptr, std::memory_order_acq_rel);
}

queue_counts count_queue(const sparse_pending_insert* head)
{
    queue_counts c{0, 0, 0};
    for (const sparse_pending_insert* r = head; r != nullptr; r = older_than(r)) {
        switch (r->kind) {
        case SPARSE_PENDING_ENTRY: ++c.entries; break;
        case SPARSE_PENDING_ENTRY_LIST: c.entries += static_cast<const pending_entry_list*>(r)->count; break;
        case SPARSE_PENDING_COLUMN: c.column_values += static_cast<const pending_vector*>(r)->count; break;
        case SPARSE_PENDING_ROW: c.row_values += static_cast<const pending_vector*>(r)->count; break;
        default: break;
        }
    }
    return c;
}

sparse_status view_queue(const sparse_pending_insert* head, queue_view* view)
{
    queue_view v;
    uint64_t capacity = 0;
    int32_t ordered = head != nullptr && (head->kind == SPARSE_PENDING_COLUMN || head->kind == SPARSE_PENDING_ROW)
                          ? head->kind
                          : 0;
    uint64_t previous_index = UINT64_MAX;
    for (const sparse_pending_insert* r = head; r != nullptr; r = older_than(r)) {
        if (v.records + 1 >= capacity) {
            capacity = capacity == 0 ? 256 : 2 * capacity;
            auto* record = memory::reallocate_array(v.record, capacity);
            if (record == nullptr) {
                release_view(&v);
                return SPARSE_STATUS_OUT_OF_MEMORY;
            }
            v.record = record;
            auto* first = memory::reallocate_array(v.first, capacity);
            if (first == nullptr) {
                release_view(&v);
                return SPARSE_STATUS_OUT_OF_MEMORY;
            }
            v.first = first;
        }
        const uint64_t n = elements_of(r);
        v.record[v.records] = r;
        v.first[v.records] = v.elements;
        ++v.records;
        v.elements += n;
        switch (r->kind) {
        case SPARSE_PENDING_ENTRY:
        case SPARSE_PENDING_ENTRY_LIST: v.counts.entries += n; break;
        case SPARSE_PENDING_COLUMN: v.counts.column_values += n; break;
        case SPARSE_PENDING_ROW: v.counts.row_values += n; break;
        default: break;
        }
        if (ordered != 0) {
            const uint64_t index = static_cast<const pending_vector*>(r)->index;
            if (r->kind != ordered || index >= previous_index) ordered = 0;
            previous_index = index;
        }
    }
    if (v.records == 0) {
        release_view(&v);
        *view = v;
        return SPARSE_STATUS_OK;
    }
    v.first[v.records] = v.elements;
    v.ordered_vectors = ordered;
    *view = v;
    return SPARSE_STATUS_OK;
}

void release_view(queue_view* view)
{
    memory::release(view->record);
    memory::release(view->first);
    view->record = nullptr;
    view->first = nullptr;
}

uint64_t record_of(const queue_view& view, uint64_t p)
{
    // The last record whose first element is at or before p.
    uint64_t lo = 0, hi = view.records;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (view.first[mid] <= p) lo = mid;
        else hi = mid;
    }
    return lo;
}

} // namespace tessary::assembly
