// Block-structured matrices: creation with one block size or with a size per block row and
// block column, and the size of the block that holds a given row or column.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::block {

// A block_rows x block_cols grid of block_row_size x block_col_size blocks, in block mode.
// Null when an allocation fails or when rows or cols would not fit 64 bits.
template <class T>
sparse_matrix_record* block_create(uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size,
                                   uint64_t block_col_size);

// The same with one size per block row and per block column (sizes of 0 allowed); the
// arrays are only read. Null when an allocation fails or a total would not fit 64 bits.
template <class T>
sparse_matrix_record* variable_block_create(uint64_t block_rows, uint64_t block_cols,
                                            const uint64_t* block_row_sizes, const uint64_t* block_col_sizes);

// Size of the block row (by_row) or block column holding `index`; 0 for a matrix that is
// not block-structured or an index outside it. Empty blocks are never reported.
// O(blocks); no commit.
uint64_t block_dimension(const sparse_matrix_record* A, uint64_t index, bool by_row);

} // namespace tessary::block
