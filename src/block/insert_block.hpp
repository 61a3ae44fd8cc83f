// Filling a block-structured matrix one dense block at a time.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::block {

// Queues the non-zero elements of block (bi, bj), read at val[i*row_stride + j*col_stride],
// as one column insertion per block column (one row insertion per block row when A's
// storage is compressed rows). Exact zeros (+0, -0) are left out; NaN is kept.
// SPARSE_STATUS_BAD_ARGUMENT, nothing queued, when A is not block-structured, (bi, bj) is
// outside it or A holds coordinate storage; SPARSE_STATUS_OUT_OF_MEMORY, nothing queued,
// when the scratch vector cannot be allocated; an insertion's status when one fails, with
// the rows or columns before it left queued. Block mode is never turned off, so other
// threads may query A's block dimensions meanwhile.
template <class T>
sparse_status insert_block(sparse_matrix_record* A, const T* val, uint64_t row_stride, uint64_t col_stride,
                           uint64_t bi, uint64_t bj);

} // namespace tessary::block
