// Exported matrix-vector functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "level2/matrix_vector_product.hpp"

extern "C" {

#define DEFINE_MATRIX_VECTOR_PRODUCT(sfx, T)                                                       \
    sparse_status sparse_matrix_vector_product_dense_##sfx(enum CBLAS_TRANSPOSE trans, T alpha,    \
                                                           sparse_matrix_handle A, const T* x,    \
                                                           uint64_t incx, T* y, uint64_t incy)    \
    { return tessary::level2::matrix_vector_product_dense<T>(trans, alpha, A, x, incx, y, incy); }
TESSARY_FOR_EACH_ELEMENT(DEFINE_MATRIX_VECTOR_PRODUCT)

} // extern "C"
