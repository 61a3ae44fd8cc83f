#include "block/insert_block.hpp"

#include <complex>

#include "assembly/insert.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::block {

template <class T>
sparse_status insert_block(sparse_matrix_record* A, const T* val, uint64_t row_stride, uint64_t col_stride,
                           uint64_t bi, uint64_t bj)
{
    if ((A->flags & flag_block) == 0 || bi >= A->block_rows || bj >= A->block_cols)
        return SPARSE_STATUS_BAD_ARGUMENT;
    const uint64_t r0 = A->row_block_starts[bi], m = A->row_block_starts[bi + 1] - r0;
    const uint64_t c0 = A->col_block_starts[bj], n = A->col_block_starts[bj + 1] - c0;

    // The direction follows the storage A has now (the queue is not committed): rows for
    // compressed rows, columns otherwise. Dense storage takes columns too, since commit
    // merges either orientation into it. Coordinate storage cannot take a merge at all.
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    bool by_row = false;
    if (s != nullptr) {
        if (s->kind == SPARSE_STORAGE_CSR) by_row = true;
        else if (s->kind != SPARSE_STORAGE_CSC && !is_dense(s->kind)) return SPARSE_STATUS_BAD_ARGUMENT;
    }

    const uint64_t length = by_row ? n : m;
    memory::owner<T> values(memory::allocate_scratch_array<T>(length));
    if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> indices(memory::allocate_scratch_array<int64_t>(length));
    if (!indices) return SPARSE_STATUS_OUT_OF_MEMORY;

    // The block's rows or columns are queued like plain row or column insertions, without
    // the plain forms' block-mode refusal, so block mode stays on throughout.
    sparse_status status = SPARSE_STATUS_OK;
    if (by_row) {
        for (uint64_t i = 0; i < m && status == SPARSE_STATUS_OK; ++i) {
            uint64_t nz = vector::pack_vector(n, n, val + i * row_stride, col_stride, values.get(), indices.get());
            for (uint64_t k = 0; k < nz; ++k) indices.get()[k] += int64_t(c0);
            status = assembly::queue_vector(A, SPARSE_PENDING_ROW, int64_t(r0 + i), nz, values.get(), indices.get());
        }
    } else {
        for (uint64_t j = 0; j < n && status == SPARSE_STATUS_OK; ++j) {
            uint64_t nz = vector::pack_vector(m, m, val + j * col_stride, row_stride, values.get(), indices.get());
            for (uint64_t k = 0; k < nz; ++k) indices.get()[k] += int64_t(r0);
            status = assembly::queue_vector(A, SPARSE_PENDING_COLUMN, int64_t(c0 + j), nz, values.get(),
                                            indices.get());
        }
    }
    return status;
}

#define TESSARY_INSTANTIATE(sfx, T) \
    template sparse_status insert_block<T>(sparse_matrix_record*, const T*, uint64_t, uint64_t, uint64_t, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::block
