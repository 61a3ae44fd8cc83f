// B <- (alpha * op(A))^-1 * B for a triangular matrix A and nrhs right-hand sides.
//
// Each right-hand side is solved as a single vector would be: B is first multiplied by
// 1/alpha, then the substitution runs over the segments of op(A) (its columns or its rows,
// from the storage kind and the transpose code) with the rows of B as the variables: a
// diagonal entry d scales its row by 1/d, an entry a subtracts a times one row from
// another. Dense storage is one CBLAS trsm. Above the split threshold the right-hand sides
// are shared out among chunks; each column of B receives the same operations in the same
// order whatever the split, so the result does not depend on the thread count.
#pragma once

#include <cstdint>

#include "frame/element.hpp"

namespace tessary::level3 {

// The solve of all nrhs right-hand sides of B on the calling thread. folded_kind is the
// storage kind, negated for the transpose; bit value 2 of triangle means op(A) is lower
// triangular. Scales B by 1/alpha, then solves (compressed or dense storage; any other kind
// stops after the scaling). The caller has refused what cannot be solved.
template <class T>
void matrix_triangular_solve_dense_serial(CBLAS_ORDER layout, int32_t folded_kind, uint32_t triangle,
                                          uint64_t nrhs, const sparse_matrix_record* A, T* B, const T& alpha,
                                          uint64_t ldb);

// The exported operation. Returns SPARSE_STATUS_BAD_ARGUMENT, B untouched, for a transpose
// code other than NoTrans or Trans, a layout other than row- or column-major, a matrix with
// neither triangle property, a matrix that is not square or has no storage, compressed
// storage lacking an entry where its diagonal must be, and dense storage with a leading
// dimension of B too small for it; the commit's status if that fails.
template <class T>
sparse_status matrix_triangular_solve_dense(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans, uint64_t nrhs,
                                            const T& alpha, sparse_matrix_record* A, T* B, uint64_t ldb);

} // namespace tessary::level3
