// Exported matrix-vector functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "level2/matrix_vector_product.hpp"
#include "level2/outer_product.hpp"
#include "level2/triangular_solve.hpp"

extern "C" {

// Each expansion defines three C functions for one element type. C linkage has no overloading, so
// the pasted suffix is what keeps the names distinct. The product and the solve run inside
// checked, which receives the call as a lambda together with the handle A, and their transpose
// argument goes through code_of before it reaches the implementation. The outer product has no
// input matrix, just the address of a handle, so it forwards its arguments directly and returns
// the resulting status.
#define DEFINE_MATRIX_VECTOR(sfx, T)                                                                 \
    sparse_status sparse_matrix_vector_product_dense_##sfx(enum CBLAS_TRANSPOSE trans, T alpha,      \
                                                           sparse_matrix_handle A, const T* x,      \
                                                           uint64_t incx, T* y, uint64_t incy)      \
    { return tessary::checked<T>([&] { return tessary::level2::matrix_vector_product_dense<T>(tessary::code_of(trans), alpha, A, x, incx, y, incy); }, A); }   \
    sparse_status sparse_vector_triangular_solve_dense_##sfx(enum CBLAS_TRANSPOSE trans, T alpha,    \
                                                             sparse_matrix_handle A, T* x,          \
                                                             uint64_t incx)                         \
    { return tessary::checked<T>([&] { return tessary::level2::vector_triangular_solve_dense<T>(tessary::code_of(trans), alpha, A, x, incx); }, A); }          \
    sparse_status sparse_outer_product_dense_##sfx(uint64_t M, uint64_t N, uint64_t nz, T alpha,     \
                                                   const T* x, uint64_t incx, const T* y_values,    \
                                                   const int64_t* y_indices,                        \
                                                   sparse_matrix_handle* C)                         \
    { return tessary::level2::outer_product_dense<T>(M, N, nz, alpha, x, incx, y_values, y_indices, C); }
// Expanded inside the extern "C" block so that the generated definitions get unmangled names.
TESSARY_FOR_EACH_ELEMENT(DEFINE_MATRIX_VECTOR)

} // extern "C"
