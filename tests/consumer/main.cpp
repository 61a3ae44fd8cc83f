// The same through C++, with complex values passed by value.
#include <complex>
#include <cstdio>
#include <tessary/sparse.h>

int main()
{
    using c = std::complex<double>;
    sparse_matrix_handle A = sparse_matrix_create_double_complex(1, 1);
    if (A == nullptr) return 1;
    sparse_insert_entry_double_complex(A, c(0, 1), 0, 0);
    c x[1] = {c(0, 1)}, y[1] = {c(0, 0)};
    if (sparse_matrix_vector_product_dense_double_complex(CblasNoTrans, c(1, 0), A, x, 1, y, 1) != SPARSE_STATUS_OK)
        return 1;
    sparse_matrix_destroy(A);
    std::printf("y = (%g, %g)\n", y[0].real(), y[0].imag());
    // The one entry and x are both i, so the product is i * i = -1 + 0i, exact in double; dropping
    // an imaginary part on the way would give another value.
    return y[0] == c(-1, 0) ? 0 : 1;
}
