#include "level2/level2_support.hpp"
#include "support/typed_api.hpp"
#include "level2/triangular_solve.hpp"

namespace tessary::test {
namespace {

template <class T> class TriangularSolve : public ::testing::Test {};
TYPED_TEST_SUITE(TriangularSolve, element_types);

// A matrix with the given property bits and storage of the given kind holding M.
template <class T> sparse_matrix_handle triangular(uint32_t properties, int32_t kind, const dense_matrix<T>& M)
{
    sparse_matrix_handle A = api<T>::create(M.rows, M.cols);
    if (A == nullptr) return A;
    EXPECT_EQ(sparse_set_matrix_property(A, properties), SPARSE_STATUS_OK);
    install(A, kind, M);
    return A;
}

// A well-conditioned n x n lower (or upper) triangular matrix: diagonal of modulus 2 to 3,
// about `per_row` random entries below (above) it.
template <class T> dense_matrix<T> random_triangle(uint64_t n, bool lower, double per_row, unsigned seed)
{
    dense_matrix<T> R = random_by_row<T>(n, n, per_row, seed);
    const std::vector<T> d = random_values<T>(n, seed + 1);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            if (i == j) R(i, j) = d[i] + make<T>(std::real(d[i]) < 0 ? -2 : 2);
            else if ((j > i) == lower) R(i, j) = T(0);
        }
    return R;
}

// z with alpha * B * z = x for dense triangular B, by plain substitution.
template <class T>
std::vector<T> reference_trsv(const dense_matrix<T>& B, bool lower, T alpha, std::vector<T> x, uint64_t incx)
{
    const uint64_t n = B.rows;
    for (uint64_t s = 0; s < n; ++s) {
        const uint64_t i = lower ? s : n - 1 - s;
        T sum = x[i * incx] / alpha;
        for (uint64_t j = 0; j < n; ++j)
            if (j != i && !is_zero(B(i, j))) sum -= B(i, j) * x[j * incx];
        x[i * incx] = sum / B(i, i);
    }
    return x;
}

TYPED_TEST(TriangularSolve, MatchesADenseSolveForEveryKindAndCode)
{
    using T = TypeParam;
    struct tri_case { const char* name; uint32_t properties; bool data_lower; };
    const tri_case cases[] = {
        {"lower", SPARSE_PROP_LOWER_TRIANGLE, true},
        {"upper", SPARSE_PROP_UPPER_TRIANGLE, false},
        {"both bits: lower", SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE, true},
    };
    unsigned seed = 1;
    for (const auto& c : cases)
        for (uint64_t n : {1u, 2u, 17u, 60u}) {
            const dense_matrix<T> M = random_triangle<T>(n, c.data_lower, 4, seed++);
            for (int32_t kind : stored_kinds) {
                matrix A(triangular(c.properties, kind, M));
                for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
                    for (uint64_t incx : {1u, 3u}) {
                        const T alpha = make<T>(-1.5, 0.5);
                        std::vector<T> x = random_values<T>(n * incx, seed++);
                        const bool lower = (trans == CblasNoTrans) == c.data_lower;
                        const std::vector<T> want = reference_trsv(op(M, trans), lower, alpha, x, incx);
                        ASSERT_EQ(api<T>::trsv(trans, alpha, A, x.data(), incx), SPARSE_STATUS_OK);
                        SCOPED_TRACE(::testing::Message() << c.name << ", " << kind_name(kind) << ", trans " << trans
                                                          << ", n " << n << ", incx " << incx);
                        expect_near_vectors(x, want);
                        for (size_t i = 0; i < x.size(); ++i)
                            if (i % incx != 0) EXPECT_EQ(x[i], want[i]) << "between strides at " << i;
                    }
            }
        }
}

// x_0 <- x_0 * (1/alpha) / a_00: the reciprocal is applied first, the diagonal divides.
TYPED_TEST(TriangularSolve, OneByOneScalesThenDivides)
{
    using T = TypeParam;
    dense_matrix<T> M(1, 1);
    M(0, 0) = make<T>(3, -1);
    const T alpha = make<T>(0.7, 0.2);
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
        for (uint32_t p : {SPARSE_PROP_LOWER_TRIANGLE, SPARSE_PROP_UPPER_TRIANGLE}) {
            matrix A(triangular(p, kind, M));
            std::vector<T> x = {make<T>(2, 5)};
            // The quotient at run time, as the library forms it: one the compiler folds may
            // be rounded differently.
            T a00 = M(0, 0);
            asm volatile("" : "+m"(a00));
            const std::vector<T> want = {multiply(x[0], reciprocal(alpha)) / a00};
            ASSERT_EQ(api<T>::trsv(CblasNoTrans, alpha, A, x.data(), 1), SPARSE_STATUS_OK);
            EXPECT_TRUE(bitwise_equal(x, want)) << kind_name(kind);
        }
}

// A = | 1 0 |   with a zero diagonal entry: inf or NaN, and still SPARSE_STATUS_OK.
//     | 1 0 |
TYPED_TEST(TriangularSolve, ZeroDiagonalGivesNonFiniteValues)
{
    using T = TypeParam;
    dense_matrix<T> M(2, 2);
    M(0, 0) = make<T>(1);
    M(1, 0) = make<T>(1);
    for (int32_t kind : stored_kinds) {
        matrix A(triangular(SPARSE_PROP_LOWER_TRIANGLE, kind, M));
        // The compressed kinds must hold the zero diagonal as a stored entry.
        if (is_compressed(kind)) {
            sparse_storage_free(A.A->storage.exchange(nullptr));
            install(A.A, kind, M, [](uint64_t i, uint64_t j) { return j <= i; });
        }
        std::vector<T> x = {make<T>(1), make<T>(2)}; // x_1 = (2 - 1) / 0
        ASSERT_EQ(api<T>::trsv(CblasNoTrans, make<T>(1), A, x.data(), 1), SPARSE_STATUS_OK) << kind_name(kind);
        EXPECT_EQ(x[0], make<T>(1));
        EXPECT_FALSE(std::isfinite(std::abs(x[1]))) << kind_name(kind);
    }
}

// Every refusal leaves x untouched.
//
// L = | 2 0 0 |   U = L^T
//     | 1 2 0 |
//     | 0 1 2 |
TYPED_TEST(TriangularSolve, RefusesWithXUntouched)
{
    using T = TypeParam;
    dense_matrix<T> L(3, 3);
    for (uint64_t i = 0; i < 3; ++i) L(i, i) = make<T>(2);
    L(1, 0) = L(2, 1) = make<T>(1);
    const dense_matrix<T> U = op(L, CblasTrans);
    const uint32_t lower = SPARSE_PROP_LOWER_TRIANGLE, upper = SPARSE_PROP_UPPER_TRIANGLE;

    struct refusal { const char* name; int code; uint32_t properties; uint64_t incx; };
    const refusal codes[] = {
        {"conjugate transpose", 113, lower, 1}, {"code 0", 0, lower, 1},  {"code 114", 114, lower, 1},
        {"no triangle bit", 111, 0, 1},         {"other bit only", 111, 4, 1}, {"zero stride", 111, lower, 0},
    };
    for (int32_t kind : stored_kinds)
        for (const auto& c : codes) {
            matrix A(triangular(c.properties, kind, L));
            const std::vector<T> x0 = random_values<T>(3, 1);
            std::vector<T> x = x0;
            EXPECT_EQ(api<T>::trsv(CBLAS_TRANSPOSE(c.code), make<T>(1), A, x.data(), c.incx), SPARSE_STATUS_BAD_ARGUMENT)
                << c.name << ", " << kind_name(kind);
            EXPECT_EQ(x, x0);
        }

    // Compressed storage whose diagonal is missing where the triangle and direction put it
    // (first entry of columns of a lower and rows of an upper triangle, last entry
    // otherwise), in each direction; dropping (0,0) or (2,2) also empties a segment.
    struct storage_case { const char* name; uint32_t properties; const dense_matrix<T>* M; uint64_t drop_i, drop_j; };
    const storage_case broken[] = {
        {"lower without its last diagonal entry", lower, &L, 2, 2},
        {"lower without its first diagonal entry", lower, &L, 0, 0},
        {"lower without its middle diagonal entry", lower, &L, 1, 1},
        {"upper without its last diagonal entry", upper, &U, 2, 2},
        {"upper without its first diagonal entry", upper, &U, 0, 0},
        {"lower flag on upper data", lower, &U, 3, 3},
        {"upper flag on lower data", upper, &L, 3, 3},
    };
    for (const auto& c : broken)
        for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
            for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
                matrix A(api<T>::create(3, 3));
                sparse_set_matrix_property(A, c.properties);
                const dense_matrix<T>& M = *c.M;
                install(A.A, kind, M, [&](uint64_t i, uint64_t j) {
                    return !(i == c.drop_i && j == c.drop_j) && !is_zero(M(i, j));
                });
                const std::vector<T> x0 = random_values<T>(3, 2);
                std::vector<T> x = x0;
                EXPECT_EQ(api<T>::trsv(trans, make<T>(1), A, x.data(), 1), SPARSE_STATUS_BAD_ARGUMENT)
                    << c.name << ", " << kind_name(kind) << ", trans " << trans;
                EXPECT_EQ(x, x0);
            }

    matrix none(api<T>::create(3, 3));
    sparse_set_matrix_property(none, lower);
    matrix wide(api<T>::create(3, 4));
    sparse_set_matrix_property(wide, lower);
    dense_matrix<T> W(3, 4);
    for (uint64_t i = 0; i < 3; ++i) W(i, i) = make<T>(1);
    install(wide.A, SPARSE_STORAGE_CSC, W);
    for (sparse_matrix_handle A : {none.A, wide.A}) {
        const std::vector<T> x0 = random_values<T>(4, 3);
        std::vector<T> x = x0;
        EXPECT_EQ(api<T>::trsv(CblasNoTrans, make<T>(1), A, x.data(), 1), SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(x, x0);
    }
}

// Strides CBLAS's int cannot carry, above INT32_MAX or a wrapped negative one, solve on
// every storage kind alike: dense storage solves a contiguous copy of x.
TYPED_TEST(TriangularSolve, StridesBeyondTheIntRangeSolveOnEveryStorageKind)
{
    using T = TypeParam;
    const dense_matrix<T> M = random_triangle<T>(3, true, 2, 81);
    const std::vector<T> x0 = random_values<T>(3, 82);
    const std::vector<T> want = reference_trsv(M, true, make<T>(2), x0, 1);
    for (int32_t kind : stored_kinds) {
        matrix A(triangular(SPARSE_PROP_LOWER_TRIANGLE, kind, M));
        {
            wide_stride_vector<T> x(3, uint64_t(INT32_MAX) + 1);
            if (x.base == nullptr) GTEST_SKIP() << "no address space for wide strides";
            for (uint64_t i = 0; i < 3; ++i) x[i] = x0[i];
            EXPECT_EQ(api<T>::trsv(CblasNoTrans, make<T>(2), A, x.base, x.inc), SPARSE_STATUS_OK) << kind_name(kind);
            expect_near_vectors(x.gather(), want);
        }
        {
            // Stride -2 as the unsigned value it wraps to: element i at x[-2i].
            std::vector<T> buf(5, make<T>(9));
            for (uint64_t i = 0; i < 3; ++i) buf[4 - 2 * i] = x0[i];
            EXPECT_EQ(api<T>::trsv(CblasNoTrans, make<T>(2), A, buf.data() + 4, uint64_t(0) - 2), SPARSE_STATUS_OK)
                << kind_name(kind);
            expect_near_vectors({buf[4], buf[2], buf[0]}, want);
            EXPECT_EQ(buf[1], make<T>(9));
            EXPECT_EQ(buf[3], make<T>(9));
        }
    }
}

TEST(TriangularStorageCheck, FindsTheDiagonalWhereTheTrianglePutsIt)
{
    // Segments {0, 2}, {1}, {2}: diagonal first in each; segment 0 does not end with it.
    const int64_t starts[] = {0, 2, 3, 4};
    const int64_t indices[] = {0, 2, 1, 2};
    EXPECT_TRUE(level2::segments_hold_diagonal(starts, indices, 3, true));
    EXPECT_FALSE(level2::segments_hold_diagonal(starts, indices, 3, false));
    const int64_t empty_last[] = {0, 1, 2, 2};
    EXPECT_FALSE(level2::segments_hold_diagonal(empty_last, indices + 2, 3, true));
    EXPECT_TRUE(level2::segments_hold_diagonal(starts, indices, 0, true));
}

} // namespace
} // namespace tessary::test
