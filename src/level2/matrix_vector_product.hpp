// Sparse matrix times dense vector: y <- alpha * op(A) * x + y.
//
// Compressed storage goes to the kernels of matrix_vector_kernels.hpp, written for a
// compressed-columns view in each direction; a compressed-rows matrix is the compressed-columns view of its transpose.
// Dense storage goes to CBLAS gemv. Above a per-type size the work is split into chunks
// that each own a disjoint part of y, so the result is bitwise the same for every thread
// count.
#pragma once

#include <cstdint>

#include "frame/storage.hpp"

namespace tessary::level2 {

// y <- alpha * op(A) * x + y, op(A) = A (CblasNoTrans), A^T (CblasTrans) or A^H
// (CblasConjTrans; on compressed storage complex types only, on dense storage CBLAS's
// meaning, which is A^T for real types). Commits A first.
// Returns the commit's status; SPARSE_STATUS_BAD_ARGUMENT, y untouched, for a zero stride,
// an unsupported code, or a dense operand larger than CBLAS can take in a split call;
// SPARSE_STATUS_OK otherwise (a matrix without storage adds nothing). Allocates nothing.
// Cost: O(nnz) (compressed, plus one binary search per column and chunk on the
// NoTrans/Conj path when split) or one or more gemv calls (dense).
template <class T>
sparse_status matrix_vector_product_dense(int32_t trans, T alpha, sparse_matrix_record* A, const T* x,
                                          uint64_t incx, T* y, uint64_t incy);

// First column of chunk i (0 <= i <= k) of the balanced split of the view's columns: the
// smallest column j with starts[j] >= i * (nnz / k), or the column count; columns for i = k.
// The same boundaries as one forward pass over starts, found by binary search. O(log columns).
uint64_t balanced_bound(const int64_t* starts, uint64_t columns, uint64_t k, uint64_t i);

} // namespace tessary::level2
