#include "frame/record.hpp"

#include "frame/memory.hpp"

namespace tessary {

void sparse_storage_free(sparse_storage* storage)
{
    if (storage == nullptr) return;
    switch (storage->kind) {
    case SPARSE_STORAGE_CSC:
    case SPARSE_STORAGE_CSR:
    case SPARSE_STORAGE_COO:
        memory::release(storage->values);
        memory::release(storage->indices);
        memory::release(storage->starts);
        break;
    case SPARSE_STORAGE_DENSE_COL_MAJOR:
    case SPARSE_STORAGE_DENSE_ROW_MAJOR:
        memory::release(storage->values); // the indices slot holds the dense counter
        break;
    default:
        break;
    }
    memory::release(storage);
}

void pending_insert_free(sparse_pending_insert* record) { memory::release(record); }

void pending_list_free(sparse_pending_insert* head)
{
    while (head != nullptr) {
        sparse_pending_insert* next = head->next;
        pending_insert_free(head);
        head = next;
    }
}

uint64_t stored_entries(const sparse_matrix_record* A, const sparse_storage* s)
{
    if (s == nullptr) return 0;
    if (s->kind == SPARSE_STORAGE_CSC) return uint64_t(s->starts[A->cols]);
    if (s->kind == SPARSE_STORAGE_CSR) return uint64_t(s->starts[A->rows]);
    return 0;
}

} // namespace tessary
