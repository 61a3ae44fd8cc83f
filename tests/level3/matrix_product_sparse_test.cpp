#include <gtest/gtest.h>

#include "level3/level3_support.hpp"
#include "support/typed_api.hpp"

namespace tessary::test {
namespace {

template <class T> class MatrixProductSparse : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixProductSparse, element_types);

template <class T>
sparse_status product_sparse(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans, T alpha, sparse_matrix_handle A,
                             sparse_matrix_handle B, T* C, uint64_t ldc)
{ return api<T>::spmm(layout, trans, alpha, A, B, C, ldc); }

// want (row-major m x n) = C + alpha * op(A) * B, A rows x cols and B k x n row-major.
template <class T>
std::vector<T> reference_spmm(const std::vector<T>& a, uint64_t rows, uint64_t cols, CBLAS_TRANSPOSE trans,
                             T alpha, const std::vector<T>& b, uint64_t n, const dense_operand<T>& C)
{
    uint64_t m = trans == CblasNoTrans ? rows : cols, k = trans == CblasNoTrans ? cols : rows;
    std::vector<T> want(m * n);
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            wide_t<T> sum = 0;
            for (uint64_t t = 0; t < k; ++t) sum += widen(op_at(a, cols, trans, i, t)) * widen(b[t * n + j]);
            want[i * n + j] = narrow<T>(widen(C.at(i, j)) + widen(alpha) * sum);
        }
    return want;
}

// The kind a dense operand has after the product: B is read in the caller's layout when A
// is compressed; A is read in the caller's layout for NoTrans and in the other for Trans
// when B is compressed; otherwise nothing is converted.
int32_t kind_after_product(bool is_a, int32_t a_kind, int32_t b_kind, CBLAS_TRANSPOSE trans, CBLAS_ORDER layout)
{
    int32_t own = is_a ? a_kind : b_kind, other = is_a ? b_kind : a_kind;
    if (!is_dense(own) || !is_compressed(other)) return own;
    bool column_major = layout == CblasColMajor;
    if (is_a && trans == CblasTrans) column_major = !column_major;
    return column_major ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR;
}

// All sixteen storage pairs, both codes, both layouts, a padded C; a dense operand keeps
// the layout it was converted to, and a second identical product converts nothing and adds
// the same again.
TYPED_TEST(MatrixProductSparse, EveryStoragePairMatchesDenseReference)
{
    using T = TypeParam;
    const T alpha = make<T>(-0.5, 1.25);
    const uint64_t rows = 6, cols = 4, n = 5;
    unsigned seed = 20;
    for (int32_t a_kind : stored_kinds)
        for (int32_t b_kind : stored_kinds)
            for (CBLAS_TRANSPOSE trans : plain_codes)
                for (CBLAS_ORDER layout : layouts) {
                    SCOPED_TRACE(testing::Message() << "A kind " << a_kind << ", B kind " << b_kind << ", trans "
                                                    << trans << ", layout " << layout);
                    uint64_t m = trans == CblasNoTrans ? rows : cols, k = trans == CblasNoTrans ? cols : rows;
                    std::vector<T> a = random_sparse_array<T>(rows, cols, 0.5, ++seed);
                    std::vector<T> b = random_sparse_array<T>(k, n, 0.5, ++seed);
                    matrix A(with_storage(a_kind, dense_matrix<T>(rows, cols, a))), B(with_storage(b_kind, dense_matrix<T>(k, n, b)));
                    dense_operand<T> C(m, n, layout, 2, ++seed), C0 = C;
                    ASSERT_EQ(product_sparse<T>(layout, trans, alpha, A, B, C.data.data(), C.ld), SPARSE_STATUS_OK);
                    expect_operand(C, reference_spmm(a, rows, cols, trans, alpha, b, n, C0), C0);
                    EXPECT_EQ(storage_kind(A), kind_after_product(true, a_kind, b_kind, trans, layout));
                    EXPECT_EQ(storage_kind(B), kind_after_product(false, a_kind, b_kind, trans, layout));

                    const void* a_values = A.A->storage.load()->values;
                    const void* b_values = B.A->storage.load()->values;
                    std::vector<T> twice = reference_spmm(a, rows, cols, trans, alpha, b, n, C);
                    ASSERT_EQ(product_sparse<T>(layout, trans, alpha, A, B, C.data.data(), C.ld), SPARSE_STATUS_OK);
                    expect_operand(C, twice, C0);
                    EXPECT_EQ(A.A->storage.load()->values, a_values);
                    EXPECT_EQ(B.A->storage.load()->values, b_values);
                }
}

// | 1 0 |   times   | x 0 |   with alpha = 0. The scaled adds add nothing for a zero scale;
// | 0 1 |           | 0 1 |   the dot-product kernel adds dot * 0 to every element, which
// turns -0 into +0, and an infinite dot product into NaN.
TYPED_TEST(MatrixProductSparse, ZeroAlphaFollowsTheKernel)
{
    using T = TypeParam;
    const std::vector<T> identity = {T(1), T(0), T(0), T(1)};
    const T neg_zero = make<T>(-0.0, -0.0);
    struct zero_case {
        const char* name;
        int32_t a_kind, b_kind;
        double x;
        bool dots; // the Trans-CSC kernel
    };
    const double inf = std::numeric_limits<double>::infinity();
    const zero_case cases[] = {
        {"scaled adds, finite", SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSC, 2, false},
        {"scaled adds, rows of B", SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSR, 2, false},
        {"dot products, finite", SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC, 2, true},
        {"dot products, infinite", SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC, inf, true},
    };
    for (const auto& c : cases)
        for (CBLAS_ORDER layout : layouts) {
            SCOPED_TRACE(testing::Message() << c.name << ", layout " << layout);
            matrix A(with_storage(c.a_kind, dense_matrix<T>(2, 2, identity))), B(with_storage(c.b_kind, dense_matrix<T>(2, 2, {T(c.x), T(0), T(0), T(1)})));
            std::vector<T> C(4, neg_zero);
            ASSERT_EQ(product_sparse<T>(layout, CblasNoTrans, T(0), A, B, C.data(), 2), SPARSE_STATUS_OK);
            for (size_t p = 0; p < 4; ++p) {
                const T want = c.dots ? T(0) : neg_zero;
                if (c.dots && p == 0 && std::isinf(c.x)) EXPECT_TRUE(std::isnan(std::real(C[p])));
                else EXPECT_EQ(std::memcmp(&C[p], &want, sizeof(T)), 0) << "at " << p;
            }
        }
}

// The dot-product kernels (A in compressed rows with NoTrans, or compressed columns with
// Trans, times B in compressed columns) gather through a transposed copy when scratch memory
// is at hand, and merge column pairs when it is not: bitwise the same C either way, also
// with infinities in the operands, signed zeros in C and a zero alpha.
TYPED_TEST(MatrixProductSparse, DotProductKernelsAgreeWithAndWithoutScratch)
{
    using T = TypeParam;
    const uint64_t rows = 13, cols = 11, n = 9;
    unsigned seed = 600;
    for (CBLAS_TRANSPOSE trans : plain_codes)
        for (CBLAS_ORDER layout : layouts)
            for (T alpha : {make<T>(0.75, -0.5), T(0)}) {
                SCOPED_TRACE(testing::Message() << "trans " << trans << " layout " << layout << " alpha " << alpha);
                uint64_t m = trans == CblasNoTrans ? rows : cols, k = trans == CblasNoTrans ? cols : rows;
                std::vector<T> a = random_sparse_array<T>(rows, cols, 0.3, ++seed), b = random_sparse_array<T>(k, n, 0.3, ++seed);
                b[3] = make<T>(std::numeric_limits<double>::infinity(), 1);
                matrix A(with_storage(trans == CblasNoTrans ? SPARSE_STORAGE_CSR : SPARSE_STORAGE_CSC, dense_matrix<T>(rows, cols, a)));
                matrix B(with_storage(SPARSE_STORAGE_CSC, dense_matrix<T>(k, n, b)));
                dense_operand<T> C0(m, n, layout, 1, ++seed);
                for (uint64_t i = 0; i < m; i += 2) C0.at(i, i % n) = make<T>(-0.0, -0.0);
                dense_operand<T> gathered = C0, merged = C0;
                ASSERT_EQ(product_sparse<T>(layout, trans, alpha, A, B, gathered.data.data(), gathered.ld),
                          SPARSE_STATUS_OK);
                memory::fail_allocation(0);
                uint64_t before = memory::allocation_count();
                ASSERT_EQ(product_sparse<T>(layout, trans, alpha, A, B, merged.data.data(), merged.ld),
                          SPARSE_STATUS_OK);
                EXPECT_GT(memory::allocation_count(), before); // the scratch was asked for, and refused
                memory::fail_allocation(-1);
                EXPECT_TRUE(bitwise_equal(gathered.data, merged.data));
            }
}

// The order of the checks: empty operands and kinds without products answer OK before a
// code is looked at where the order says so; refusals convert nothing and leave C alone.
TYPED_TEST(MatrixProductSparse, RefusalsComeInOrderAndConvertNothing)
{
    using T = TypeParam;
    const auto bad_layout = CBLAS_ORDER(99);
    const auto bad_trans = CBLAS_TRANSPOSE(120);
    const int32_t none = 0, coo = SPARSE_STORAGE_COO, csc = SPARSE_STORAGE_CSC,
                  dense_col = SPARSE_STORAGE_DENSE_COL_MAJOR, dense_row = SPARSE_STORAGE_DENSE_ROW_MAJOR;
    struct order_case {
        const char* name;
        int32_t a_kind, b_kind;
        CBLAS_TRANSPOSE trans;
        CBLAS_ORDER layout;
        sparse_status want;
    };
    const order_case cases[] = {
        {"ConjTrans, compressed A", csc, dense_col, CblasConjTrans, CblasRowMajor, SPARSE_STATUS_BAD_ARGUMENT},
        {"ConjTrans, compressed rows A", SPARSE_STORAGE_CSR, dense_col, CblasConjTrans, CblasRowMajor,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"ConjTrans, dense A needing a conversion", dense_col, csc, CblasConjTrans, CblasRowMajor,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"ConjTrans, both dense", dense_row, dense_col, CblasConjTrans, CblasRowMajor, SPARSE_STATUS_BAD_ARGUMENT},
        {"unknown layout, dense B", csc, dense_col, CblasNoTrans, bad_layout, SPARSE_STATUS_BAD_ARGUMENT},
        {"A without storage before the code", none, csc, bad_trans, CblasColMajor, SPARSE_STATUS_OK},
        {"B without storage before the code", csc, none, bad_trans, CblasColMajor, SPARSE_STATUS_OK},
        {"A of another kind before the code", coo, csc, bad_trans, CblasColMajor, SPARSE_STATUS_OK},
        {"the code before B of another kind", csc, coo, bad_trans, CblasColMajor, SPARSE_STATUS_BAD_ARGUMENT},
        {"B of another kind before the layout", csc, coo, CblasNoTrans, bad_layout, SPARSE_STATUS_OK},
    };
    const std::vector<T> a = {T(1), T(2), T(0), T(3)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix A(with_storage(c.a_kind, dense_matrix<T>(2, 2, a))), B(with_storage(c.b_kind, dense_matrix<T>(2, 2, a)));
        std::vector<T> C = random_values<T>(4, 5), before = C;
        EXPECT_EQ(product_sparse<T>(c.layout, c.trans, T(1), A, B, C.data(), 2), c.want);
        EXPECT_TRUE(bitwise_equal(C, before));
        EXPECT_EQ(storage_kind(A), c.a_kind);
        EXPECT_EQ(storage_kind(B), c.b_kind);
    }
}

// Commit failures of either operand, and failures of the conversion of a dense operand,
// return their status with C untouched and the storage as it was.
TYPED_TEST(MatrixProductSparse, FailedCommitOrConversionLeavesEverything)
{
    using T = TypeParam;
    const T alpha = make<T>(1.5, -1);
    const uint64_t rows = 5, cols = 7, n = 4;
    std::vector<T> a = random_sparse_array<T>(rows, cols, 0.2, 81), b = random_sparse_array<T>(cols, n, 0.2, 82);
    dense_operand<T> C0(rows, n, CblasRowMajor, 1, 83), C = C0;
    std::vector<T> want = reference_spmm(a, rows, cols, CblasNoTrans, alpha, b, n, C0);
    auto run = [&](sparse_matrix_handle A, sparse_matrix_handle B) {
        C = C0;
        sparse_status status = product_sparse<T>(CblasRowMajor, CblasNoTrans, alpha, A, B, C.data.data(), C.ld);
        EXPECT_TRUE(status == SPARSE_STATUS_OK || status == SPARSE_STATUS_OUT_OF_MEMORY);
        if (status != SPARSE_STATUS_OK) EXPECT_TRUE(bitwise_equal(C.data, C0.data));
    };
    auto check = [&](int, bool failed) {
        if (!failed) expect_operand(C, want, C0);
    };

    // Both operands queued.
    matrix A(queued_matrix<T>(rows, cols, a)), B(queued_matrix<T>(cols, n, b));
    int commit_points = sweep_allocation_failures([&] { run(A, B); }, check, [&] {
        sparse_matrix_destroy(A.A);
        sparse_matrix_destroy(B.A);
        A.A = queued_matrix<T>(rows, cols, a);
        B.A = queued_matrix<T>(cols, n, b);
    });
    EXPECT_GT(commit_points, 1); // failures in both commits

    // B dense column-major, read row-major: converted, or left as it was.
    matrix SA(with_storage(SPARSE_STORAGE_CSC, dense_matrix<T>(rows, cols, a))), SB(with_storage(SPARSE_STORAGE_DENSE_COL_MAJOR, dense_matrix<T>(cols, n, b)));
    int conversion_points = sweep_allocation_failures(
        [&] { run(SA, SB); },
        [&](int at, bool failed) {
            check(at, failed);
            EXPECT_EQ(storage_kind(SB), failed ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR);
        },
        [] {});
    EXPECT_GT(conversion_points, 0);
}

// The scaled additions split long columns among threads; each element is still written
// once per addition, so C does not depend on the thread count.
TYPED_TEST(MatrixProductSparse, LongColumnsGiveTheSameResultOnAnyThreadCount)
{
    using T = TypeParam;
    const uint64_t rows = 20000, cols = 2, n = 3;
    std::vector<T> a = random_values<T>(rows * cols, 91), b = random_values<T>(cols * n, 92);
    for (CBLAS_ORDER layout : layouts) {
        matrix A(with_storage(SPARSE_STORAGE_CSC, dense_matrix<T>(rows, cols, a))), B(with_storage(SPARSE_STORAGE_CSC, dense_matrix<T>(cols, n, b)));
        dense_operand<T> C0(rows, n, layout, 0, 93), serial = C0;
        {
            thread_limit_scope one(1);
            ASSERT_EQ(product_sparse<T>(layout, CblasNoTrans, T(2), A, B, serial.data.data(), serial.ld),
                      SPARSE_STATUS_OK);
        }
        expect_operand(serial, reference_spmm(a, rows, cols, CblasNoTrans, T(2), b, n, C0), C0);
        thread_limit_scope eight(8);
        dense_operand<T> C = C0;
        ASSERT_EQ(product_sparse<T>(layout, CblasNoTrans, T(2), A, B, C.data.data(), C.ld), SPARSE_STATUS_OK);
        EXPECT_TRUE(bitwise_equal(C.data, serial.data)) << layout;
    }
}

} // namespace
} // namespace tessary::test
