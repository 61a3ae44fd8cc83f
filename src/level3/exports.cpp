// Exported matrix-matrix functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "level3/matrix_product_dense.hpp"
#include "level3/matrix_product_sparse.hpp"
#include "level3/matrix_triangular_solve_dense.hpp"

extern "C" {

// Each export body hands checked<T> two things: a lambda holding the real call, and the handles
// that call uses, so checked<T> has the element type and the handles apart from the work itself.
// The sparse product passes both A and B, the other two only A. The lambda captures the parameters
// by reference, so it must not outlive the exported call. Layout and transpose go through
// enum_code before the templates compare them with the CBLAS constants.
#define DEFINE_MATRIX_PRODUCT_DENSE(sfx, T)                                                                        \
    sparse_status sparse_matrix_product_dense_##sfx(enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA,          \
                                                    uint64_t n, T alpha, sparse_matrix_handle A, const T* B,       \
                                                    uint64_t ldb, T* C, uint64_t ldc)                              \
    { return tessary::checked<T>([&] { return tessary::level3::matrix_product_dense<T>(tessary::enum_code(layout), tessary::enum_code(transA), n, alpha, A, B, ldb, C, ldc); }, A); }
// Expands the macro once per element type, pasting sfx onto the exported name and using T for
// alpha, B and C. matrix_product_dense.cpp instantiates its template over the same list, so a type
// added there gets both the export and the definition it links to.
TESSARY_FOR_EACH_ELEMENT(DEFINE_MATRIX_PRODUCT_DENSE)

#define DEFINE_MATRIX_PRODUCT_SPARSE(sfx, T)                                                                       \
    sparse_status sparse_matrix_product_sparse_##sfx(enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, T alpha, \
                                                     sparse_matrix_handle A, sparse_matrix_handle B, T* C,          \
                                                     uint64_t ldc)                                                  \
    { return tessary::checked<T>([&] { return tessary::level3::matrix_product_sparse<T>(tessary::enum_code(layout), tessary::enum_code(transA), alpha, A, B, C, ldc); }, A, B); }
TESSARY_FOR_EACH_ELEMENT(DEFINE_MATRIX_PRODUCT_SPARSE)

#define DEFINE_MATRIX_TRIANGULAR_SOLVE_DENSE(sfx, T)                                                               \
    sparse_status sparse_matrix_triangular_solve_dense_##sfx(enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans,  \
                                                             uint64_t nrhs, T alpha, sparse_matrix_handle A, T* B, \
                                                             uint64_t ldb)                                         \
    { return tessary::checked<T>([&] { return tessary::level3::matrix_triangular_solve_dense<T>(tessary::enum_code(layout), tessary::enum_code(trans), nrhs, alpha, A, B, ldb); }, A); }
TESSARY_FOR_EACH_ELEMENT(DEFINE_MATRIX_TRIANGULAR_SOLVE_DENSE)

} // extern "C"
