/*
 * Tears down what a matrix owns, its storage and its queued insertions, and reads the entry count
 * of compressed storage. Queue teardown passes each pending record on to be freed by origin: a run
 * loses only its arrays, a carved record gives back its share of a block, and a lone one is
 * released itself.
 */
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

void pending_insert_free(sparse_pending_insert* record)
{
    if (record->kind == SPARSE_PENDING_COLUMN_RUN || record->kind == SPARSE_PENDING_ROW_RUN) {
        auto* run = static_cast<pending_run*>(record);
        memory::release(run->values);
        memory::release(run->indices);
        memory::release(run->index);
        memory::release(run->bounds);
        run->values = nullptr;
        run->indices = nullptr;
        run->index = nullptr;
        run->bounds = nullptr;
        run->capacity = run->line_capacity = run->listed = run->entries = 0;
        // Stored last, with release order, so that a thread that acquires state 0 also sees the
        // nulled arrays and zero capacities.
        run->state.store(0, std::memory_order_release); // free to be set up again
        return;                                          // part of the matrix record
    }
    if (record->block == nullptr) memory::release(record);
    else pending_block_release(record->block, 1);
}

void pending_block_release(pending_block* b, int64_t n)
{
    // fetch_sub returns the count before subtraction, so equality with n means zero is left: 3 - 3
    // releases, while bias + 3 leaves the bias and the block stays.
    if (b->refs.fetch_sub(n, std::memory_order_acq_rel) == n) memory::release(b);
}

void pending_list_free(sparse_pending_insert* head)
{
    while (head != nullptr) {
        // Read first, since freeing head may release the block it lies in.
        sparse_pending_insert* next = head->next;
        pending_insert_free(head);
        head = next;
    }
}

void pending_queue_free(sparse_matrix_record* A)
{
    // The list goes before the blocks, because carved records lie inside them.
    pending_list_free(A->pending.load(std::memory_order_acquire));
    // The blocks still carved from keep their bias: the records above did not release them.
    for (pending_block* b = A->blocks; b != nullptr;) {
        pending_block* next = b->next;
        memory::release(b);
        b = next;
    }
    A->blocks = nullptr;
}

uint64_t stored_entries(const sparse_matrix_record* A, const sparse_storage* s)
{
    if (s == nullptr) return 0;
    // The last offset is the total: starts {0, 2, 2, 5} over 3 columns gives 5, whereas count is
    // the allocated length.
    if (s->kind == SPARSE_STORAGE_CSC) return uint64_t(s->starts[A->cols]);
    if (s->kind == SPARSE_STORAGE_CSR) return uint64_t(s->starts[A->rows]);
    return 0;
}

} // namespace tessary
