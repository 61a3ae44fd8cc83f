/* Multiplies a 2 x 2 matrix by a vector through the installed library. */
#include <stdio.h>
#include <tessary/sparse.h>

/* The build may pass the version its package or pkg-config file states: the header must agree. */
#if defined(PACKAGE_VERSION_MAJOR) && (PACKAGE_VERSION_MAJOR != TESSARY_SPARSE_VERSION_MAJOR || \
    PACKAGE_VERSION_MINOR != TESSARY_SPARSE_VERSION_MINOR || PACKAGE_VERSION_PATCH != TESSARY_SPARSE_VERSION_PATCH)
#error "the header's version differs from the package's"
#endif
#if TESSARY_SPARSE_VERSION < 100
#error "TESSARY_SPARSE_VERSION is not usable in #if or is below 0.1"
#endif

int main(void)
{
    /* A = | 2 0 |
     *     | 1 3 | */
    sparse_matrix_handle A = sparse_matrix_create_double(2, 2);
    double x[2] = {1, 1}, y[2] = {0, 0};
    if (A == NULL) return 1;
    sparse_insert_entry_double(A, 2.0, 0, 0);
    sparse_insert_entry_double(A, 1.0, 1, 0);
    sparse_insert_entry_double(A, 3.0, 1, 1);
    if (sparse_matrix_vector_product_dense_double(CblasNoTrans, 1.0, A, x, 1, y, 1) != SPARSE_STATUS_OK)
        return 1;
    sparse_matrix_destroy(A);
    printf("y = %g %g\n", y[0], y[1]);
    return (y[0] == 2.0 && y[1] == 4.0) ? 0 : 1;
}
