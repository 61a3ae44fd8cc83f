// C <- alpha * op(A) * B + C for two matrices into a dense C in one layout.
//
// Each operand may be stored in compressed columns, compressed rows or dense in either
// layout. Two compressed operands go to the eight kernels below; one dense operand goes to
// a sparse-times-dense kernel of the product with a dense matrix, after its storage has been
// converted in place, and for good, to the layout that kernel reads; two dense operands go to
// one gemm. The product splits no loop of its own; long scaled additions may.
#pragma once

#include <cstdint>

#include "frame/element.hpp"
#include "level3/matrix_product_dense.hpp"

namespace tessary::level3 {

// Kernels for compressed-columns views S_A and S_B, C column-major (ColMajor) or row-major.
// A scaled add puts b * alpha times a column of one view into a row or column of C through
// the sparse-vector scaled addition (nothing is added for a zero scale); the Trans-CSC
// kernel adds dot(column i of S_A, column j of S_B) * alpha to every element of C, the
// product and the sum rounded separately. The dot products are gathered through a transposed
// copy of one view in scratch memory, with the terms and order of the sparse dot product;
// without scratch they are merged pair by pair, with the same result.
//   NoTrans-CSC: C += alpha * S_A * S_B        NoTrans-CSR: C += alpha * S_A * S_B^T
//   Trans-CSC:   C += alpha * S_A^T * S_B
// count is the number of columns of S_A (and of S_B in the CSR kernel), b_count that of
// S_B. The NoTrans-CSR kernel writes column-major C; row-major C is the same kernel on
// (S_B, S_A). Trans-CSR (C += alpha * S_A^T * S_B^T) is the NoTrans-CSC kernel on (S_B, S_A)
// in the other layout.
template <class T>
void csc_notrans_csc_matrix_product_dense(const compressed_view<T>& SA, uint64_t b_count, const compressed_view<T>& SB,
                                          T* C, uint64_t ldc, const T& alpha, bool column_major);
template <class T>
void csc_notrans_csr_matrix_product_dense(uint64_t count, const compressed_view<T>& SA, const compressed_view<T>& SB,
                                          T* C, uint64_t ldc, const T& alpha);
template <class T>
void csc_trans_csc_matrix_product_dense(uint64_t count, const compressed_view<T>& SA, uint64_t b_count,
                                        const compressed_view<T>& SB, T* C, uint64_t ldc, const T& alpha,
                                        bool column_major);

// The exported operation. Commits A, then B. Then, in this order: either operand without
// storage leaves C as it is (SPARSE_STATUS_OK), so does A of a kind without products; a
// transpose code other than NoTrans or Trans is SPARSE_STATUS_BAD_ARGUMENT; B of a kind
// without products is OK; a layout other than row- or column-major is BAD_ARGUMENT. With two
// dense operands a leading dimension of C too small for it is refused (BAD_ARGUMENT). A
// failed conversion returns its status. C is untouched whenever the status is not OK.
template <class T>
sparse_status matrix_product_sparse(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, const T& alpha,
                                    sparse_matrix_record* A, sparse_matrix_record* B, T* C, uint64_t ldc);

} // namespace tessary::level3
