// The product of two sparse matrices refuses operands whose shapes do not fit, on every
// storage pair, before it converts anything.
#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.hpp"
#include "support/typed_api.hpp"

namespace tessary::test {
namespace {

template <class T> class ProductShape : public ::testing::Test {};
TYPED_TEST_SUITE(ProductShape, element_types);

// A rows x cols matrix holding one entry per row, committed compressed; or every element,
// committed dense.
template <class T> sparse_matrix_handle filled(uint64_t rows, uint64_t cols, bool dense)
{
    sparse_matrix_handle A = api<T>::create(rows, cols);
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j)
            if (dense || j == i % cols) api<T>::insert_entry(A, T(double(i + 2 * j + 1)), int64_t(i), int64_t(j));
    EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    return A;
}

// A is 3 x 2 and B 3 x 4: op(A) * B fits for Trans (2 x 4 result) and not for NoTrans.
TYPED_TEST(ProductShape, MisfitOperandsAndShortLeadingDimensionsAreRefused)
{
    using T = TypeParam;
    struct shape_case {
        const char* name;
        int32_t trans;
        int32_t layout;
        uint64_t ldc;
        sparse_status want;
    };
    const shape_case cases[] = {
        {"inner dimensions differ", CblasNoTrans, CblasColMajor, 8, SPARSE_STATUS_BAD_ARGUMENT},
        {"fits, column-major", CblasTrans, CblasColMajor, 2, SPARSE_STATUS_OK},
        {"fits, row-major", CblasTrans, CblasRowMajor, 4, SPARSE_STATUS_OK},
        {"ldc below the rows of C", CblasTrans, CblasColMajor, 1, SPARSE_STATUS_BAD_ARGUMENT},
        {"ldc below the columns of C", CblasTrans, CblasRowMajor, 3, SPARSE_STATUS_BAD_ARGUMENT},
    };
    for (bool a_dense : {false, true})
        for (bool b_dense : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", A dense " << a_dense << ", B dense " << b_dense);
                sparse_matrix_handle A = filled<T>(3, 2, a_dense), B = filled<T>(3, 4, b_dense);
                std::vector<T> C(16, T(7)), before = C;
                EXPECT_EQ(api<T>::spmm(c.layout, c.trans, T(1), A, B, C.data(), c.ldc), c.want);
                if (c.want != SPARSE_STATUS_OK) EXPECT_TRUE(bitwise_equal(C, before));
                sparse_matrix_destroy(A);
                sparse_matrix_destroy(B);
            }
}

} // namespace
} // namespace tessary::test
