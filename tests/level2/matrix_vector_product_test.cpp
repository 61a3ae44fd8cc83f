#include <array>

#include "level2/level2_support.hpp"
#include "level2/matrix_vector_product.hpp"

namespace tessary::test {
namespace {

template <class T> class MatrixVectorProduct : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixVectorProduct, element_types);

template <class T> std::vector<CBLAS_TRANSPOSE> accepted_codes()
{
    if constexpr (is_complex_v<T>) return {CblasNoTrans, CblasTrans, CblasConjTrans};
    else return {CblasNoTrans, CblasTrans};
}

// A = | 1 0 2 |
//     | 0 3 0 |
struct mv_case {
    const char* name;
    CBLAS_TRANSPOSE trans;
    double alpha;
    std::vector<double> x, y0, want;
};
const mv_case fixture_cases[] = {
    {"adds A*x", CblasNoTrans, 1, {1, 1, 1}, {0, 0}, {3, 3}},
    {"adds A^T*x", CblasTrans, 1, {1, 2}, {0, 0, 0}, {1, 6, 2}},
    {"accumulates into y", CblasNoTrans, 1, {1, 0, 0}, {5, 5}, {6, 5}},
    {"scales by alpha", CblasNoTrans, -2, {1, 1, 1}, {1, 1}, {-5, -5}},
    {"scales the transpose", CblasTrans, 0.5, {2, 2}, {0, 1, 0}, {1, 4, 2}},
};

TYPED_TEST(MatrixVectorProduct, ComputesTheFixtureOnEveryStorageKind)
{
    using T = TypeParam;
    dense_matrix<T> M(2, 3);
    M(0, 0) = make<T>(1);
    M(0, 2) = make<T>(2);
    M(1, 1) = make<T>(3);
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, M));
        for (const auto& c : fixture_cases) {
            std::vector<T> x, y;
            for (double v : c.x) x.push_back(make<T>(v));
            for (double v : c.y0) y.push_back(make<T>(v));
            ASSERT_EQ(api<T>::mv(c.trans, make<T>(c.alpha), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
            for (size_t i = 0; i < y.size(); ++i)
                EXPECT_EQ(y[i], make<T>(c.want[i])) << c.name << ", " << kind_name(kind) << ", at " << i;
        }
    }
}

// A = | i  2 |   A^T x and A^H x for x = (1, 1): (i, 2 + 3i) and (-i, 2 - 3i).
//     | 0 3i |
TYPED_TEST(MatrixVectorProduct, ConjugatesOnlyForTheConjugateTranspose)
{
    using T = TypeParam;
    if constexpr (is_complex_v<T>) {
        dense_matrix<T> M(2, 2);
        M(0, 0) = make<T>(0, 1);
        M(0, 1) = make<T>(2);
        M(1, 1) = make<T>(0, 3);
        const std::vector<T> x = {make<T>(1), make<T>(1)};
        for (int32_t kind : stored_kinds) {
            matrix A(with_storage(kind, M));
            std::vector<T> t(2), h(2);
            ASSERT_EQ(api<T>::mv(CblasTrans, make<T>(1), A, x.data(), 1, t.data(), 1), SPARSE_STATUS_OK);
            ASSERT_EQ(api<T>::mv(CblasConjTrans, make<T>(1), A, x.data(), 1, h.data(), 1), SPARSE_STATUS_OK);
            EXPECT_EQ(t, (std::vector<T>{make<T>(0, 1), make<T>(2, 3)})) << kind_name(kind);
            EXPECT_EQ(h, (std::vector<T>{make<T>(0, -1), make<T>(2, -3)})) << kind_name(kind);
        }
    }
}

template <class T> std::vector<T> alphas()
{
    if constexpr (is_complex_v<T>) return {make<T>(1), make<T>(0.75, -1.25), make<T>(0, 1), make<T>(-1)};
    else return {make<T>(1), make<T>(-0.7), make<T>(3)};
}

TYPED_TEST(MatrixVectorProduct, MatchesADenseReferenceForStridesAndShapes)
{
    using T = TypeParam;
    struct shape { uint64_t rows, cols; double per_row; };
    const shape shapes[] = {{37, 23, 4}, {23, 37, 6}, {1, 40, 10}, {40, 1, 0.5}, {16, 16, 16}};
    unsigned seed = 1;
    for (const auto& sh : shapes) {
        const dense_matrix<T> M = random_by_row<T>(sh.rows, sh.cols, sh.per_row, seed++);
        for (int32_t kind : stored_kinds) {
            matrix A(with_storage(kind, M));
            for (CBLAS_TRANSPOSE trans : accepted_codes<T>()) {
                const dense_matrix<T> B = op(M, trans);
                for (T alpha : alphas<T>())
                    for (auto [incx, incy] : {std::array<uint64_t, 2>{1, 1}, {3, 2}}) {
                        const std::vector<T> x = random_values<T>(B.cols * incx, seed++);
                        std::vector<T> y = random_values<T>(B.rows * incy, seed++);
                        const std::vector<T> want = reference_mv(B, alpha, x, incx, y, incy);
                        ASSERT_EQ(api<T>::mv(trans, alpha, A, x.data(), incx, y.data(), incy), SPARSE_STATUS_OK);
                        SCOPED_TRACE(::testing::Message() << kind_name(kind) << " trans " << trans << " "
                                                          << sh.rows << "x" << sh.cols << " incx " << incx);
                        expect_near_vectors(y, want);
                        for (size_t i = 0; i < y.size(); ++i)
                            if (i % incy != 0) EXPECT_EQ(y[i], want[i]) << "between strides at " << i;
                    }
            }
        }
    }
}

TYPED_TEST(MatrixVectorProduct, AlphaZeroLeavesYUnchanged)
{
    using T = TypeParam;
    const dense_matrix<T> M = random_by_row<T>(9, 7, 3, 11);
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, M));
        for (CBLAS_TRANSPOSE trans : accepted_codes<T>()) {
            const std::vector<T> x = random_values<T>(9, 12);
            const std::vector<T> y0 = random_values<T>(9, 13);
            std::vector<T> y = y0;
            ASSERT_EQ(api<T>::mv(trans, make<T>(0), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
            EXPECT_EQ(y, y0) << kind_name(kind) << " trans " << trans;
        }
    }
}

TYPED_TEST(MatrixVectorProduct, MatrixWithoutStorageAddsNothing)
{
    using T = TypeParam;
    matrix A(api<T>::create(3, 4));
    const std::vector<T> x = random_values<T>(4, 1);
    const std::vector<T> y0 = random_values<T>(4, 2);
    for (CBLAS_TRANSPOSE trans : accepted_codes<T>()) {
        std::vector<T> y = y0;
        EXPECT_EQ(api<T>::mv(trans, make<T>(2), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
        EXPECT_EQ(y, y0);
    }
}

// Codes outside 111..113 and zero strides are refused on every storage kind before
// anything reaches CBLAS (the reference CBLAS would end the process); 113 is refused on
// compressed storage of a real type and means A^T on its dense storage.
TYPED_TEST(MatrixVectorProduct, RefusesBadCodesAndZeroStridesWithYUntouched)
{
    using T = TypeParam;
    const dense_matrix<T> M = random_by_row<T>(4, 4, 2, 5);
    struct bad_case { const char* name; int code; uint64_t incx, incy; };
    const bad_case cases[] = {
        {"code 0", 0, 1, 1},     {"code 110", 110, 1, 1}, {"code 114", 114, 1, 1},
        {"code 127", 127, 1, 1}, {"incx 0", 111, 0, 1},   {"incy 0", 112, 1, 0},
    };
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, M));
        for (const auto& c : cases) {
            const std::vector<T> x = random_values<T>(4, 1);
            const std::vector<T> y0 = random_values<T>(4, 2);
            std::vector<T> y = y0;
            EXPECT_EQ(api<T>::mv(CBLAS_TRANSPOSE(c.code), make<T>(1), A, x.data(), c.incx, y.data(), c.incy),
                      SPARSE_STATUS_BAD_ARGUMENT)
                << c.name << ", " << kind_name(kind);
            EXPECT_EQ(y, y0) << c.name << ", " << kind_name(kind);
        }
        if constexpr (!is_complex_v<T>) {
            const std::vector<T> x = random_values<T>(4, 3);
            std::vector<T> y(4, T(0));
            const sparse_status st = api<T>::mv(CblasConjTrans, T(1), A, x.data(), 1, y.data(), 1);
            if (is_dense(kind)) {
                EXPECT_EQ(st, SPARSE_STATUS_OK);
                expect_near_vectors(y, reference_mv(op(M, CblasTrans), T(1), x, 1, std::vector<T>(4), 1));
            } else {
                EXPECT_EQ(st, SPARSE_STATUS_BAD_ARGUMENT) << kind_name(kind);
                EXPECT_EQ(y, std::vector<T>(4, T(0)));
            }
        }
    }
    matrix empty(api<T>::create(4, 4));
    std::vector<T> y(4, T(1));
    const std::vector<T> x(4, T(1));
    EXPECT_EQ(api<T>::mv(CblasNoTrans, make<T>(1), empty, x.data(), 0, y.data(), 1), SPARSE_STATUS_BAD_ARGUMENT);
}

// Dense storage of a matrix with a zero dimension never reaches CBLAS, whose check of the
// leading dimension would fire.
TYPED_TEST(MatrixVectorProduct, EmptyDenseOperandsNeedNoCall)
{
    using T = TypeParam;
    for (auto [rows, cols] : {std::array<uint64_t, 2>{0, 5}, {5, 0}, {0, 0}})
        for (int32_t kind : {SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR}) {
            matrix A(with_storage(kind, dense_matrix<T>(rows, cols)));
            const std::vector<T> x(5, make<T>(1));
            const std::vector<T> y0 = random_values<T>(5, 3);
            for (CBLAS_TRANSPOSE trans : accepted_codes<T>()) {
                std::vector<T> y = y0;
                EXPECT_EQ(api<T>::mv(trans, make<T>(2), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
                EXPECT_EQ(y, y0);
            }
        }
}

// Strides above INT32_MAX never reach CBLAS truncated: on dense storage the product is cut
// into calls whose vectors hold one element; compressed storage uses its own loops.
//
// A = | 1 2 3 |
//     | 4 5 6 |
TYPED_TEST(MatrixVectorProduct, StridesBeyondIntAreNotTruncated)
{
    using T = TypeParam;
    dense_matrix<T> M(2, 3);
    for (uint64_t i = 0; i < 2; ++i)
        for (uint64_t j = 0; j < 3; ++j) M(i, j) = make<T>(double(3 * i + j + 1), double(j));
    const uint64_t wide = uint64_t(INT32_MAX) + 3;
    for (int32_t kind : stored_kinds)
        for (CBLAS_TRANSPOSE trans : accepted_codes<T>()) {
            const dense_matrix<T> B = op(M, trans);
            wide_stride_vector<T> x(B.cols, wide), y(B.rows, wide + 2);
            if (x.base == nullptr || y.base == nullptr) GTEST_SKIP() << "no address space for wide strides";
            const std::vector<T> xv = random_values<T>(B.cols, 71), yv = random_values<T>(B.rows, 72);
            for (uint64_t j = 0; j < B.cols; ++j) x[j] = xv[j];
            for (uint64_t i = 0; i < B.rows; ++i) y[i] = yv[i];
            matrix A(with_storage(kind, M));
            ASSERT_EQ(api<T>::mv(trans, make<T>(0.5), A, x.base, x.inc, y.base, y.inc), SPARSE_STATUS_OK);
            expect_near_vectors(y.gather(), reference_mv(B, make<T>(0.5), xv, 1, yv, 1));
        }
}

// The serial result with the thread limit at 1 against the limit at 2, 3 and 8, bitwise.
template <class T>
void expect_thread_independent(const triplets<T>& t, int32_t kind, T alpha, uint64_t incx, uint64_t incy,
                               unsigned seed)
{
    matrix A(with_storage(kind, t));
    for (CBLAS_TRANSPOSE trans : accepted_codes<T>()) {
        const uint64_t m = trans == CblasNoTrans ? t.rows : t.cols, k = trans == CblasNoTrans ? t.cols : t.rows;
        const std::vector<T> x = random_values<T>(k * incx, seed);
        const std::vector<T> y0 = random_values<T>(m * incy, seed + 1);
        std::vector<T> serial = y0;
        {
            thread_limit_scope one(1);
            ASSERT_EQ(api<T>::mv(trans, alpha, A, x.data(), incx, serial.data(), incy), SPARSE_STATUS_OK);
        }
        for (uint32_t threads : {2u, 3u, 8u}) {
            thread_limit_scope limit(threads);
            std::vector<T> y = y0;
            ASSERT_EQ(api<T>::mv(trans, alpha, A, x.data(), incx, y.data(), incy), SPARSE_STATUS_OK);
            EXPECT_TRUE(bitwise_equal(y, serial))
                << kind_name(kind) << " trans " << trans << " with " << threads << " threads";
        }
    }
}

// Enough stored entries for 2 to 8 chunks of every type's minimum share.
template <class T> uint64_t parallel_entries() { return uint64_t(9) << element<T>::split_shift; }

TYPED_TEST(MatrixVectorProduct, SplitResultsAreBitwiseTheSerialOnes)
{
    using T = TypeParam;
    const uint64_t n = parallel_entries<T>() / 8;
    const triplets<T> t = random_triplets<T>(n, n + 5, 8, 21);
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
        for (T alpha : alphas<T>()) expect_thread_independent(t, kind, alpha, 1, 1, 22);
    expect_thread_independent(t, SPARSE_STORAGE_CSC, make<T>(0.3, 0.1), 2, 3, 23);
}

// Balanced split with every entry in one column: that chunk does all the work. Even split
// with one output and several chunks: the first chunk computes it, the others are empty.
TYPED_TEST(MatrixVectorProduct, SplitEdgeShapesMatchTheSerialOnes)
{
    using T = TypeParam;
    const uint64_t nnz = parallel_entries<T>();
    const std::vector<T> v = random_values<T>(nnz, 31);
    triplets<T> column, row;
    column.rows = nnz;
    column.cols = 6;
    row.rows = 1;
    row.cols = nnz;
    for (uint64_t i = 0; i < nnz; ++i) {
        column.e.push_back({i, 3, v[i]});
        row.e.push_back({0, i, v[i]});
    }
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
        expect_thread_independent(column, kind, make<T>(0.6), 1, 1, 32);
        expect_thread_independent(row, kind, make<T>(-1.5), 1, 1, 33);
    }
}

// A banded matrix, where most blocks of columns miss most chunks' rows and are skipped, with
// a run of empty columns (blocks without rows):
//   | d u           |
//   | l d u         |
//   |   .  .  .     |   columns n/3 .. n/2 empty
//   |        l d u  |
TYPED_TEST(MatrixVectorProduct, SplitBandedResultsMatchTheSerialOnes)
{
    using T = TypeParam;
    const uint64_t n = parallel_entries<T>() / 2;
    const std::vector<T> v = random_values<T>(3 * n, 61);
    triplets<T> band;
    band.rows = band.cols = n;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = i == 0 ? 0 : i - 1; j <= i + 1 && j < n; ++j)
            if (j < n / 3 || j >= n / 2) band.e.push_back({i, j, v[3 * i + (j + 1 - i)]});
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
        for (T alpha : alphas<T>()) expect_thread_independent(band, kind, alpha, 1, 1, 62);
}

TEST(BalancedBound, EqualsTheForwardSearch)
{
    const std::vector<std::vector<int64_t>> cases = {
        {0, 4, 4, 4, 8, 16}, {0, 0, 100, 100}, {0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 10},
    };
    for (const auto& starts : cases) {
        const uint64_t columns = starts.size() - 1;
        for (uint64_t k = 1; k <= 9; ++k) {
            std::vector<uint64_t> bounds(k + 1);
            parallel::balanced_split(starts.data(), columns, k, bounds.data());
            for (uint64_t i = 0; i <= k; ++i)
                EXPECT_EQ(level2::balanced_bound(starts.data(), columns, k, i), bounds[i]) << "k " << k << " i " << i;
        }
    }
}

// The NoTrans and Conj kernels compute alpha * (alpha^-1 * y + S*x). Outputs without stored
// entries go through both scalings, so for an alpha that is not a power of two they may
// change in the last bit.
//
// A = | a 0 |  (2 x 2, CSC, trans 111)
//     | 0 0 |
TYPED_TEST(MatrixVectorProduct, NoTransScalesByTheReciprocalAroundTheSum)
{
    using T = TypeParam;
    // Run-time values, so that the expected value is not folded by the compiler with
    // other rounding.
    const std::vector<T> v = random_values<T>(6, 51);
    dense_matrix<T> M(2, 2);
    M(0, 0) = v[0];
    matrix A(with_storage(SPARSE_STORAGE_CSC, M));
    const T alpha = v[1] + make<T>(3);
    const std::vector<T> x = {v[2], v[3]};
    std::vector<T> y = {v[4], v[5]};
    const T r = reciprocal(alpha);
    const std::vector<T> want = {multiply(alpha, multiply(r, y[0]) + multiply(M(0, 0), x[0])),
                                 multiply(alpha, multiply(r, y[1]))};
    ASSERT_EQ(api<T>::mv(CblasNoTrans, alpha, A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
    EXPECT_TRUE(bitwise_equal(y, want));
}

// Where y/alpha would overflow or leave the normal range, or 1/alpha is not finite, the
// kernels accumulate alpha*(v*x) into y instead; y stays finite and accurate.
TYPED_TEST(MatrixVectorProduct, ExtremeAlphaKeepsFiniteYFinite)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R big = std::numeric_limits<R>::max() / R(8), tiny = std::numeric_limits<R>::min();
    const R sub = std::numeric_limits<R>::denorm_min();
    struct extreme_case { const char* name; R alpha, y, v; };
    const extreme_case cases[] = {
        {"y/alpha overflows", R(1) / big, R(16), R(1)},
        {"y/alpha underflows", big, tiny * R(64), R(0)},
        {"1/alpha is infinite", sub, R(1), R(1)},
    };
    // A = | v 0 |   the second row holds no entry.
    //     | 0 0 |
    for (const auto& c : cases) {
        dense_matrix<T> M(2, 2);
        M(0, 0) = make<T>(c.v == R(0) ? 1 : c.v);
        if (c.v == R(0)) M(0, 0) = T(0);
        for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
            matrix A(with_storage(kind, M));
            const CBLAS_TRANSPOSE trans = kind == SPARSE_STORAGE_CSC ? CblasNoTrans : CblasTrans;
            const std::vector<T> x = {make<T>(1), make<T>(1)};
            std::vector<T> y = {make<T>(c.y), make<T>(c.y)};
            ASSERT_EQ(api<T>::mv(trans, make<T>(c.alpha), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
            // Row 1 has no entry: y stays as it was.
            EXPECT_EQ(y[1], make<T>(c.y)) << c.name << ", " << kind_name(kind);
            if (c.v != R(0)) {
                const R want = c.y + c.alpha * c.v;
                EXPECT_NEAR(std::abs(y[0] - make<T>(want)) / want, 0, tolerance<T>()) << c.name;
            }
        }
    }
}

// An infinite or NaN alpha: each output is what the row-wise kernels give, alpha*sum + y,
// so a matrix gives the same y in both orientations, and an output without entries
// becomes alpha*0 + y, NaN.
TYPED_TEST(MatrixVectorProduct, NonFiniteAlphaGivesTheSameInBothOrientations)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R inf = std::numeric_limits<R>::infinity();
    auto same = [](R a, R b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    // A = | 3 0 |   the second row and the second column hold no entry.
    //     | 0 0 |
    dense_matrix<T> M(2, 2);
    M(0, 0) = make<T>(3);
    matrix csc(with_storage(SPARSE_STORAGE_CSC, M)), csr(with_storage(SPARSE_STORAGE_CSR, M));
    for (R a : {inf, -inf, std::numeric_limits<R>::quiet_NaN()}) {
        for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
            const std::vector<T> x = {make<T>(1), make<T>(1)};
            std::vector<T> by_col = {make<T>(5), make<T>(5)}, by_row = by_col;
            ASSERT_EQ(api<T>::mv(trans, make<T>(a), csc, x.data(), 1, by_col.data(), 1), SPARSE_STATUS_OK);
            ASSERT_EQ(api<T>::mv(trans, make<T>(a), csr, x.data(), 1, by_row.data(), 1), SPARSE_STATUS_OK);
            for (size_t i = 0; i < 2; ++i)
                EXPECT_TRUE(same(std::real(by_col[i]), std::real(by_row[i])) &&
                            same(std::imag(by_col[i]), std::imag(by_row[i])))
                    << "alpha " << a << ", trans " << trans << ", y[" << i << "]";
            EXPECT_TRUE(std::isnan(std::real(by_col[1]))) << "alpha " << a << ", trans " << trans;
            if (!std::isnan(a)) EXPECT_EQ(std::real(by_col[0]), a) << "trans " << trans;
        }
    }
}

// Single complex: the conjugating kernels form conj(v)*x and its sums in double precision
// and round to single after every addition; alpha*sum is formed in single precision.
TEST(MatrixVectorProductSingleComplex, ConjugatingKernelsAccumulateInDouble)
{
    using T = std::complex<float>;
    using W = std::complex<double>;
    const uint64_t n = 40;
    dense_matrix<T> M = random_by_row<T>(n, n, 20, 41);
    const std::vector<T> x = random_values<T>(n, 42);
    const std::vector<T> y0 = random_values<T>(n, 43);
    const T alpha = make<T>(1);

    // ConjTrans on compressed columns: sum <- round(sum + conj(M(i,j)) x[i]) in double,
    // then y[j] += alpha * sum in single.
    std::vector<T> want = y0;
    for (uint64_t j = 0; j < n; ++j) {
        T sum = 0;
        for (uint64_t i = 0; i < n; ++i)
            if (!is_zero(M(i, j))) sum = T(W(sum) + std::conj(W(M(i, j))) * W(x[i]));
        want[j] = alpha * sum + want[j];
    }
    matrix C(with_storage(SPARSE_STORAGE_CSC, M));
    std::vector<T> y = y0;
    ASSERT_EQ(api<T>::mv(CblasConjTrans, alpha, C, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
    EXPECT_TRUE(bitwise_equal(y, want));

    // Conj on compressed rows: column by column, y[j] <- round(y[j] + conj(M(i,j)) x[i]).
    want = y0;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j)
            if (!is_zero(M(i, j))) want[j] = T(W(want[j]) + std::conj(W(M(i, j))) * W(x[i]));
    matrix R(with_storage(SPARSE_STORAGE_CSR, M));
    y = y0;
    ASSERT_EQ(api<T>::mv(CblasConjTrans, alpha, R, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
    EXPECT_TRUE(bitwise_equal(y, want));
}

} // namespace
} // namespace tessary::test
