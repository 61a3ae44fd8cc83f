/*
 * Guards a matrix's property bits against change once it has storage or queued insertions, and
 * dismantles the whole record when it is destroyed.
 */
#include "frame/queries.hpp"

#include "frame/memory.hpp"
#include "frame/storage.hpp"

namespace tessary::frame {
sparse_status set_property(sparse_matrix_record* A, uint32_t property)
{
    if (A->storage.load(std::memory_order_acquire) != nullptr || A->pending.load(std::memory_order_acquire) != nullptr)
        return SPARSE_STATUS_PROPERTY_LOCKED;
    A->properties |= property;
    return SPARSE_STATUS_OK;
}

uint32_t get_property(const sparse_matrix_record* A, uint32_t property) { return A->properties & property; }

sparse_status destroy(sparse_matrix_record* A)
{
    if (A->flags & flag_block) {
        memory::release(A->row_block_starts);
        memory::release(A->col_block_starts);
    }
    pending_queue_free(A);
    drop_inspection(A);
    sparse_storage_free(A->storage.load(std::memory_order_acquire));
    // Must come last: the steps above still read the flags, queue and storage pointer out of A.
    memory::release(A);
    return SPARSE_STATUS_OK;
}

} // namespace tessary::frame
