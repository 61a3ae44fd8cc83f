// C <- alpha * op(A) * B + C for a matrix A and dense B and C in one layout.
//
// Dense storage goes to one CBLAS gemm (in pieces only where a size leaves the int range).
// Compressed storage goes to four kernels written for a compressed-columns view, one per
// direction and layout; compressed rows are the compressed-columns view of the transpose.
// The kernels' walks are compiled for the baseline instruction set and for AVX2 and AVX-512,
// the widest the processor runs chosen at run time; the results are the same bits.
// Above the split threshold the NoTrans kernels share out the columns of B and C (even
// split), or the rows of C (banded matrices, or the Trans walk over inspection's transposed
// copy), and the Trans kernels the columns of the view (balanced by stored entries). The Trans
// walk reads eight column-major columns of a tall B through a row-major copy, allocated for
// the call (at most eight of B's columns; refused, the columns are read where they are).
#pragma once

#include <cstdint>

#include "frame/storage.hpp"

namespace tessary::level3 {

// The kernels, for the `count` columns of the view S and n columns of B and C, one per layout
// of B and C: column-major (element (i, j) at i + j*ld) or row-major (i*ld + j), each in
// both directions:
//   trans = false (NoTrans): C <- alpha * S * B + C      trans = true: C <- alpha * S^T * B + C
// Every stored entry p adds s * (row of B) to a row of C, s = values[p] * alpha rounded
// once, each product rounded and then added. An element of C receives its updates in the
// order of the entries (columns ascending, storage order within a column), however the
// loops are blocked and however the work is split. O(nnz * n); no allocation, no lock.
template <bool trans, class T>
void csc_colmajor_matrix_product_dense(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc);
template <bool trans, class T>
void csc_rowmajor_matrix_product_dense(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc);

// Tests only: the walks use at most the version `width` (0 baseline, 1 AVX2, 2 AVX-512) from
// now on, for the whole process; returns the version they then use on this processor.
// cap_walk_width(2) restores the default.
unsigned cap_walk_width(unsigned width);

// Most slices the balanced split of one product is cut into.
constexpr uint64_t max_product_chunks = 1024;

// The exported operation. Commits A first. Returns SPARSE_STATUS_BAD_ARGUMENT, C untouched,
// for a layout other than row- or column-major, for a transpose code other than NoTrans or
// Trans on compressed storage (ConjTrans is accepted on dense storage in the caller's layout),
// and on dense storage for a leading dimension of B or C too small for its operand.
// A matrix without storage, or of a kind without products, leaves C as it is.
template <class T>
sparse_status matrix_product_dense(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, uint64_t n, const T& alpha,
                                   sparse_matrix_record* A, const T* B, uint64_t ldb, T* C, uint64_t ldc);

} // namespace tessary::level3
