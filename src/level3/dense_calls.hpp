// Dense matrix-matrix calls on 64-bit sizes.
//
// CBLAS takes int sizes and leading dimensions and rejects (the reference build by ending
// the process) a leading dimension below the length of the vectors it separates. These
// wrappers never hand it such a value:
// - an operand with a zero dimension is finished without a call;
// - a leading dimension that separates nothing (the array holds a single column in
//   column-major layout, a single row in row-major layout) is replaced by the smallest
//   value CBLAS accepts, which addresses exactly the same elements;
// - sizes above the int range are cut into pieces of at most `limit`;
// - a leading dimension that matters and is too small for its operand, or too large for an
//   int, is refused with SPARSE_STATUS_BAD_ARGUMENT before anything is written.
#pragma once

#include <climits>
#include <cstdint>

#include "frame/element.hpp"

namespace tessary::level3 {

constexpr uint64_t int_limit = uint64_t(INT_MAX);

// C <- alpha * op(A) * op(B) + C with op(A) M x K, op(B) K x N, C M x N in `layout`.
// trans_a may be 113 (conjugate transpose; the plain transpose for real types).
// Pieces of at most `limit` rows, columns and inner terms; tests pass a small limit.
template <class T>
sparse_status gemm_accumulate(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans_a, CBLAS_TRANSPOSE trans_b, uint64_t M,
                              uint64_t N, uint64_t K, const T& alpha, const T* A, uint64_t lda, const T* B,
                              uint64_t ldb, T* C, uint64_t ldc, uint64_t limit = int_limit);

// Whether trsm_left would accept the arguments (same rules as above; nothing is touched).
bool trsm_left_accepts(CBLAS_ORDER layout, uint64_t M, uint64_t N, uint64_t lda, uint64_t ldb,
                       uint64_t limit = int_limit);

// B <- op(A)^-1 * B with the non-unit triangle `uplo` of the M x M array A in `layout`,
// B M x N. The N right-hand sides go in pieces of at most `limit`. The caller has checked
// the arguments with trsm_left_accepts.
template <class T>
void trsm_left(CBLAS_ORDER layout, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans_a, uint64_t M, uint64_t N, const T* A,
               uint64_t lda, T* B, uint64_t ldb, uint64_t limit = int_limit);

} // namespace tessary::level3
