// Triangular solve with one right-hand side: x <- (alpha * op(A))^-1 * x, op(A) = A or A^T.
//
// A is marked upper or lower triangular by its properties (both bits: lower). Compressed
// storage describes op(A) by segments, its columns or its rows; the diagonal of each segment
// is its first or its last entry, as the triangle and the direction place it, and is never
// searched for. Dense storage goes to CBLAS trsv. Compressed storage is solved by levels,
// in parallel, once inspection has prepared them (inspection.hpp), with bitwise the result
// of the serial substitution on the calling thread.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::level2 {

// Solves alpha*op(A)*z = x in place. Commits A first. Returns SPARSE_STATUS_BAD_ARGUMENT,
// x untouched, for a code other than CblasNoTrans and CblasTrans, properties without a
// triangle bit, a zero stride, a matrix that is not square or has no storage, compressed
// storage in which a segment lacks its diagonal, or dense storage too large for CBLAS;
// the commit's status if it fails; SPARSE_STATUS_OK otherwise. A zero diagonal or alpha
// gives inf/NaN in x. O(n + nnz); allocates only what inspection prepares.
template <class T> sparse_status vector_triangular_solve_dense(int32_t trans, T alpha, sparse_matrix_record* A, T* x, uint64_t incx);

// op(A) is lower triangular: the lower bit is set and trans is CblasNoTrans, or it is clear
// and trans is CblasTrans.
inline bool op_is_lower(uint32_t properties, int32_t trans)
{
    const bool lower = (properties & SPARSE_PROP_LOWER_TRIANGLE) != 0;
    return trans == CblasTrans ? !lower : lower;
}

// The storage kind with the transpose folded in: negated for CblasTrans. A folded kind of
// SPARSE_STORAGE_CSC means the segments are the columns of op(A), SPARSE_STORAGE_CSR its rows.
inline int32_t folded_kind(int32_t kind, int32_t trans) { return trans == CblasTrans ? -kind : kind; }

// Every one of the n segments is non-empty and holds index s (its own number) at its first
// entry (diagonal_first) or at its last. Then, the indices being strictly increasing, no
// entry lies on the wrong side of the diagonal either. O(n).
bool segments_hold_diagonal(const int64_t* starts, const int64_t* indices, uint64_t n, bool diagonal_first);

// The checks the triangular solves make after commit and before touching their right-hand
// sides: SPARSE_STATUS_BAD_ARGUMENT when A is not square, has no storage, or has compressed
// storage in which a segment of op(A) lacks its diagonal where the triangle of op(A) places
// it (first entry for columns of a lower or rows of an upper triangle, else last);
// SPARSE_STATUS_OK otherwise. trans is CblasNoTrans or CblasTrans. O(n) the first time on
// a storage, O(1) after a success when inspection keeps it (inspection.hpp).
sparse_status check_triangular_storage(sparse_matrix_record* A, int32_t trans);

} // namespace tessary::level2
