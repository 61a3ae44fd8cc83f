#include "assembly/queue.hpp"

namespace tessary::assembly {

void push_pending(sparse_matrix_record* A, sparse_pending_insert* record)
{
    sparse_pending_insert* head = A->pending.load(std::memory_order_relaxed);
    do {
        record->next = head;
    } while (!A->pending.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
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
        while (tail->next != nullptr) tail = tail->next;
        tail->next = list;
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
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) {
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

} // namespace tessary::assembly
