// Copying one block of a block-structured matrix out as a dense array.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::block {

// Commits A, then writes every element of block (bi, bj), zeros included, to
// val[i*row_stride + j*col_stride]; nothing outside the block is written. Works on every
// storage kind except coordinate lists. SPARSE_STATUS_BAD_ARGUMENT, val untouched, when A
// is not block-structured, (bi, bj) is outside it, or the storage is a coordinate list;
// the commit's status, val untouched, when the commit fails. Allocates nothing;
// O(m*n + entries of the block's columns (rows)).
template <class T>
sparse_status extract_block(sparse_matrix_record* A, uint64_t bi, uint64_t bj, uint64_t row_stride,
                            uint64_t col_stride, T* val);

} // namespace tessary::block
