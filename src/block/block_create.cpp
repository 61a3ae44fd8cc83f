#include "block/block_create.hpp"

#include <complex>

#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/storage.hpp"

namespace tessary::block {
namespace {

// A zero-filled record in block mode with both start arrays allocated but not filled.
// Null, with nothing left allocated, when any allocation fails.
template <class T> sparse_matrix_record* allocate_block_record(uint64_t block_rows, uint64_t block_cols)
{
    // block_rows + 1 entries must not wrap to an empty array.
    if (block_rows == UINT64_MAX || block_cols == UINT64_MAX) return nullptr;
    sparse_matrix_record* A = make_record<T>(0, 0);
    if (A == nullptr) return nullptr;
    memory::owner<sparse_matrix_record> record(A);
    memory::owner<uint64_t> row_starts(memory::allocate_array<uint64_t>(block_rows + 1));
    if (!row_starts) return nullptr;
    memory::owner<uint64_t> col_starts(memory::allocate_array<uint64_t>(block_cols + 1));
    if (!col_starts) return nullptr;
    A->flags |= flag_block;
    A->block_rows = block_rows;
    A->block_cols = block_cols;
    A->row_block_starts = row_starts.release();
    A->col_block_starts = col_starts.release();
    return record.release();
}

// starts[b] = b * size for b = 0 .. blocks; false when blocks * size does not fit 64 bits.
bool fill_fixed(uint64_t* starts, uint64_t blocks, uint64_t size)
{
    if (size != 0 && blocks > UINT64_MAX / size) return false;
    for (uint64_t b = 0; b <= blocks; ++b) starts[b] = b * size;
    return true;
}

// starts[0] = 0, starts[b+1] = starts[b] + sizes[b]; false when the sum does not fit.
bool fill_variable(uint64_t* starts, uint64_t blocks, const uint64_t* sizes)
{
    starts[0] = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        if (sizes[b] > UINT64_MAX - starts[b]) return false;
        starts[b + 1] = starts[b] + sizes[b];
    }
    return true;
}

void release_block_record(sparse_matrix_record* A)
{
    memory::release(A->row_block_starts);
    memory::release(A->col_block_starts);
    memory::release(A);
}

// A block record whose starts `fill` writes (false: a size sum does not fit), with its
// dimensions taken from the last starts; null, nothing left allocated, on failure.
template <class T, class Fill>
sparse_matrix_record* create_with_starts(uint64_t block_rows, uint64_t block_cols, Fill&& fill)
{
    sparse_matrix_record* A = allocate_block_record<T>(block_rows, block_cols);
    if (A == nullptr) return nullptr;
    if (!fill(A)) {
        release_block_record(A);
        return nullptr;
    }
    A->rows = A->row_block_starts[block_rows];
    A->cols = A->col_block_starts[block_cols];
    return A;
}

} // namespace

template <class T>
sparse_matrix_record* block_create(uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size,
                                   uint64_t block_col_size)
{
    return create_with_starts<T>(block_rows, block_cols, [&](sparse_matrix_record* A) {
        return fill_fixed(A->row_block_starts, block_rows, block_row_size) &&
               fill_fixed(A->col_block_starts, block_cols, block_col_size);
    });
}

template <class T>
sparse_matrix_record* variable_block_create(uint64_t block_rows, uint64_t block_cols,
                                            const uint64_t* block_row_sizes, const uint64_t* block_col_sizes)
{
    return create_with_starts<T>(block_rows, block_cols, [&](sparse_matrix_record* A) {
        return fill_variable(A->row_block_starts, block_rows, block_row_sizes) &&
               fill_variable(A->col_block_starts, block_cols, block_col_sizes);
    });
}

uint64_t block_dimension(const sparse_matrix_record* A, uint64_t index, bool by_row)
{
    if ((A->flags & flag_block) == 0) return 0;
    const uint64_t extent = by_row ? A->rows : A->cols;
    const uint64_t* starts = by_row ? A->row_block_starts : A->col_block_starts;
    if (index >= extent) return 0;
    // The first block end beyond index, by a scan from the start; empty blocks end where
    // they start and are passed over. The last start equals the extent, above index.
    uint64_t b = 1;
    while (starts[b] <= index) ++b;
    return starts[b] - starts[b - 1];
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template sparse_matrix_record* block_create<T>(uint64_t, uint64_t, uint64_t, uint64_t);             \
    template sparse_matrix_record* variable_block_create<T>(uint64_t, uint64_t, const uint64_t*,        \
                                                            const uint64_t*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::block
