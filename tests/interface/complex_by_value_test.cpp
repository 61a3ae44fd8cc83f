// Complex values passed and returned by value between a C++ caller and the shared library:
// std::complex<R> crosses the C interface as the C complex type of the same layout.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>

#include "tessary/sparse.h"

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// x = (1, 2) at 0 and (3, -1) at 2; y = (3, 4), (9, 9), (0, 2).
// x . y = (1 + 2i)(3 + 4i) + (3 - i)(2i) = (-5 + 10i) + (2 + 6i) = -3 + 16i.
template <class C> struct fixture {
    C x_values[2] = {C(1, 2), C(3, -1)};
    int64_t x_indices[2] = {0, 2};
    C y[3] = {C(3, 4), C(9, 9), C(0, 2)};
    int64_t y_indices[3] = {0, 1, 2};
};

TEST(ComplexByValue, InnerProductsReturnTheComplexValue)
{
    fixture<cf> f;
    EXPECT_EQ(sparse_inner_product_dense_float_complex(2, f.x_values, f.x_indices, f.y, 1), cf(-3, 16));
    EXPECT_EQ(sparse_inner_product_sparse_float_complex(2, 3, f.x_values, f.x_indices, f.y, f.y_indices),
              cf(-3, 16));
    fixture<cd> g;
    EXPECT_EQ(sparse_inner_product_dense_double_complex(2, g.x_values, g.x_indices, g.y, 1), cd(-3, 16));
    EXPECT_EQ(sparse_inner_product_sparse_double_complex(2, 3, g.x_values, g.x_indices, g.y, g.y_indices),
              cd(-3, 16));
}

TEST(ComplexByValue, AddWithScaleTakesAlphaByValue)
{
    // (2 + 3i)(1 - i) = 5 + i, added to y[1] = (10, 20); y[0] and y[2] stay.
    const int64_t at1[1] = {1};
    const cf vf[1] = {cf(1, -1)};
    cf yf[3] = {cf(7, 7), cf(10, 20), cf(8, 8)};
    sparse_vector_add_with_scale_dense_float_complex(1, cf(2, 3), vf, at1, yf, 1);
    EXPECT_EQ(yf[0], cf(7, 7));
    EXPECT_EQ(yf[1], cf(15, 21));
    EXPECT_EQ(yf[2], cf(8, 8));

    const cd vd[1] = {cd(1, -1)};
    cd yd[3] = {cd(7, 7), cd(10, 20), cd(8, 8)};
    sparse_vector_add_with_scale_dense_double_complex(1, cd(2, 3), vd, at1, yd, 1);
    EXPECT_EQ(yd[0], cd(7, 7));
    EXPECT_EQ(yd[1], cd(15, 21));
    EXPECT_EQ(yd[2], cd(8, 8));
}

} // namespace
