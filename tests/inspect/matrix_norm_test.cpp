// Element-wise and operator norms, and the storage kinds they leave behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "inspect/inspect_support.hpp"

namespace tessary::test {
namespace {

template <class T> class MatrixNorm : public ::testing::Test {
protected:
    // The two-norm estimate starts from random values, so reseeding before each test makes its
    // result independent of the tests that ran earlier.
    void SetUp() override { srand48(12345); }
};
TYPED_TEST_SUITE(MatrixNorm, element_types);

// Picks the norm family at run time, so that tables of cases can mix both. A failure arrives as a
// status code in the returned number.
template <class T> real_t<T> norm_of(sparse_matrix_handle A, bool elementwise, sparse_norm_kind kind)
{
    return elementwise ? api<T>::elementwise_norm(A, kind) : api<T>::operator_norm(A, kind);
}

template <class T> void expect_close(real_t<T> got, double want, const std::string& what)
{
    // The tolerance is relative above 1 and absolute below: a wanted 30 allows 30 times the type's
    // tolerance, a wanted 0 still allows one.
    const double tol = double(tolerance<T>()) * std::max(1.0, std::abs(want));
    EXPECT_NEAR(double(got), want, tol) << what;
}

// |re| + |im|, the magnitude the sums use.
template <class T> double abs1(const T& v)
{
    // For 3 + 4i this gives 7, where the modulus would be 5.
    if constexpr (is_complex_v<T>) return std::abs(double(v.real())) + std::abs(double(v.imag()));
    else return std::abs(double(v));
}

// 2 x 2:  | 1 -2 |
//         | 3  4 |
TYPED_TEST(MatrixNorm, KnownValuesForEveryStorageKind)
{
    using T = TypeParam;
    const dense_matrix<T> d(2, 2, {1, -2, 3, 4});
    struct norm_case { const char* name; bool elementwise; sparse_norm_kind kind; double want; };
    // The wanted values follow from the matrix: magnitudes 1 + 2 + 3 + 4 = 10, squares 1 + 4 + 9 +
    // 16 = 30, column sums 4 and 6, row sums 3 and 7, and squared column norms 1 + 9 = 10 and 4 +
    // 16 = 20.
    const norm_case cases[] = {
        {"sum of magnitudes", true, SPARSE_NORM_KIND_ONE, 10},
        {"Frobenius", true, SPARSE_NORM_KIND_TWO, std::sqrt(30.0)},
        {"largest magnitude", true, SPARSE_NORM_KIND_INF, 4},
        {"other kinds act as INF", true, 172, 4},
        {"sum of column norms", true, SPARSE_NORM_KIND_L21, std::sqrt(10.0) + std::sqrt(20.0)},
        {"largest column sum", false, SPARSE_NORM_KIND_ONE, 6},
        {"largest row sum", false, SPARSE_NORM_KIND_INF, 7},
        {"other kinds act as INF (operator)", false, 172, 7},
    };
    for (int32_t kind : stored_kinds)
        for (const auto& c : cases) {
            // A new matrix for each case, because some norms convert the storage and the next case
            // would then no longer test the kind it names.
            matrix A(with_storage(kind, d));
            expect_close<T>(norm_of<T>(A, c.elementwise, c.kind), c.want, std::string(kind_name(kind)) + ": " + c.name);
        }
    matrix A(with_storage(SPARSE_STORAGE_CSR, d));
    // There is no operator norm of kind L21. With storage present the answer is NaN, not the INF
    // fallback that unknown kinds get.
    EXPECT_TRUE(std::isnan(api<T>::operator_norm(A, SPARSE_NORM_KIND_L21)));
}

// Random non-square matrices against norms computed here from the dense reference.
TYPED_TEST(MatrixNorm, RandomMatricesMatchTheReference)
{
    using T = TypeParam;
    for (unsigned seed = 0; seed < 3; ++seed) {
        // Sizes 7 x 5 to 9 x 5 are never square, so mixing up rows and columns gives a wrong
        // result instead of passing by luck.
        const dense_matrix<T> d = random_filled<T>(7 + seed, 5, 0.5, 40 + seed);
        double sum = 0, squares = 0, largest_abs1 = -1, largest = 0, l21 = 0, col_max = 0, row_max = 0;
        for (uint64_t j = 0; j < d.cols; ++j) {
            double col_sum = 0, col_squares = 0;
            for (uint64_t i = 0; i < d.rows; ++i) {
                col_sum += abs1(d(i, j));
                // The squares use the true modulus, unlike the sums above: 3 + 4i adds 25 here and
                // 7 to col_sum. Going through std::abs lets one expression serve real and complex
                // types.
                col_squares += std::norm(std::complex<double>(std::abs(d(i, j))));
            }
            l21 += std::sqrt(col_squares);
            col_max = std::max(col_max, col_sum);
            sum += col_sum;
            squares += col_squares;
        }
        // Row sums need a pass of their own, since the loop above walks down the columns.
        for (uint64_t i = 0; i < d.rows; ++i) {
            double row_sum = 0;
            for (uint64_t j = 0; j < d.cols; ++j) row_sum += abs1(d(i, j));
            row_max = std::max(row_max, row_sum);
        }
        for (int32_t kind : stored_kinds) {
            // The largest magnitude is the modulus of the first element with the largest
            // |re| + |im| in storage order.
            matrix A(with_storage(kind, d));
            // The storage is read before any norm is called, because the conversions further down
            // may replace it.
            const sparse_storage* s = A.A->storage.load();
            const T* v = static_cast<const T*>(s->values);
            // Dense storage holds every element. Compressed storage holds as many as its last
            // start says, found at index cols for CSC and rows for CSR.
            const uint64_t n = is_dense(kind) ? d.rows * d.cols : uint64_t(s->starts[kind == SPARSE_STORAGE_CSC ? d.cols : d.rows]);
            // Reset for each kind, since storage order decides between elements of equal |re| +
            // |im|. Starting at -1 lets the first element win even if it is zero, and the strict
            // comparison keeps the earliest of equals.
            largest_abs1 = -1;
            for (uint64_t k = 0; k < n; ++k)
                if (abs1(v[k]) > largest_abs1) {
                    largest_abs1 = abs1(v[k]);
                    largest = std::abs(v[k]);
                }
            const std::string what = std::string(kind_name(kind)) + " seed " + std::to_string(seed);
            expect_close<T>(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_ONE), sum, what + " ONE");
            expect_close<T>(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_TWO), std::sqrt(squares), what + " TWO");
            // Has to come before the L21 and operator norms: they may turn CSR into CSC, and the
            // first largest element in that order may be a different one.
            expect_close<T>(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_INF), largest, what + " INF");
            expect_close<T>(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_L21), l21, what + " L21");
            expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE), col_max, what + " operator ONE");
            // The operator ONE norm just before leaves compressed storage as CSC, so this call
            // also goes through a conversion to CSR.
            expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_INF), row_max, what + " operator INF");
        }
    }
}

// Complex magnitudes: sums use |re| + |im|, the largest magnitude is the modulus of the
// element with the largest |re| + |im|, which need not have the largest modulus.
template <class T> void check_complex_magnitudes()
{
    // This helper also runs from a plain TEST, where the fixture's SetUp does not seed the
    // generator.
    srand48(1);
    dense_matrix<T> one(1, 1);
    // 3 + 4i tells the two magnitudes apart: the column sum is |3| + |4| = 7, while Frobenius
    // gives sqrt(9 + 16) = 5.
    one(0, 0) = make<T>(3, 4);
    matrix A(with_storage(SPARSE_STORAGE_CSC, one));
    expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE), 7, "column sum");
    expect_close<T>(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_TWO), 5, "Frobenius");
    dense_matrix<T> two(2, 1);
    // 5 has |re| + |im| = 5 and modulus 5; 3 + 3i has 6 and about 4.24. The second is selected, so
    // the result is sqrt(18), although 5 has the larger modulus.
    two(0, 0) = make<T>(5, 0);
    two(1, 0) = make<T>(3, 3);
    matrix B(with_storage(SPARSE_STORAGE_CSC, two));
    expect_close<T>(api<T>::elementwise_norm(B, SPARSE_NORM_KIND_INF), std::sqrt(18.0), "largest |re|+|im|");
}
// Not a typed test, because real types have no imaginary part to tell the two magnitudes apart.
TEST(MatrixNormComplex, MagnitudesFollowCblas)
{
    check_complex_magnitudes<std::complex<float>>();
    check_complex_magnitudes<std::complex<double>>();
}

// The column norms read compressed columns and the row sums compressed rows; the
// conversion stays. Nothing else changes the kind.
TYPED_TEST(MatrixNorm, StorageKindLeftBehind)
{
    using T = TypeParam;
    const dense_matrix<T> d(2, 2, {1, -2, 3, 4});
    struct kind_case { const char* name; bool elementwise; sparse_norm_kind norm; int32_t from, to; };
    // Each row gives the kind before and after the call. The dense rows show that conversion
    // applies to compressed storage only.
    const kind_case cases[] = {
        {"operator ONE on CSR", false, SPARSE_NORM_KIND_ONE, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC},
        {"operator INF on CSC", false, SPARSE_NORM_KIND_INF, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR},
        {"operator 172 on CSC", false, 172, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR},
        {"L21 on CSR", true, SPARSE_NORM_KIND_L21, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC},
        {"operator ONE on CSC", false, SPARSE_NORM_KIND_ONE, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSC},
        {"operator INF on CSR", false, SPARSE_NORM_KIND_INF, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSR},
        {"L21 on CSC", true, SPARSE_NORM_KIND_L21, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSC},
        {"element-wise ONE on CSR", true, SPARSE_NORM_KIND_ONE, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSR},
        {"element-wise INF on CSC", true, SPARSE_NORM_KIND_INF, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSC},
        {"operator TWO on CSR", false, SPARSE_NORM_KIND_TWO, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSR},
        {"operator L21 on CSR", false, SPARSE_NORM_KIND_L21, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSR},
        {"operator ONE on dense row-major", false, SPARSE_NORM_KIND_ONE, SPARSE_STORAGE_DENSE_ROW_MAJOR,
         SPARSE_STORAGE_DENSE_ROW_MAJOR},
        {"operator INF on dense column-major", false, SPARSE_NORM_KIND_INF, SPARSE_STORAGE_DENSE_COL_MAJOR,
         SPARSE_STORAGE_DENSE_COL_MAJOR},
    };
    for (const auto& c : cases) {
        matrix A(with_storage(c.from, d));
        // The value is ignored here; only the storage left behind matters.
        norm_of<T>(A, c.elementwise, c.norm);
        EXPECT_EQ(storage_kind(A), c.to) << c.name;
        // A conversion may reorder the storage but must keep every element, so the contents are
        // compared exactly.
        EXPECT_EQ(to_dense<T>(A).a, d.a) << c.name;
    }
    // Back and forth: ONE turns CSR into CSC, INF turns it back.
    matrix A(with_storage(SPARSE_STORAGE_CSR, d));
    expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE), 6, "ONE");
    EXPECT_EQ(storage_kind(A), SPARSE_STORAGE_CSC);
    expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_INF), 7, "INF");
    EXPECT_EQ(storage_kind(A), SPARSE_STORAGE_CSR);
}

TYPED_TEST(MatrixNorm, TwoNormEstimatesTheLargestSingularValue)
{
    using T = TypeParam;
    // Singular values 9, 2, 1, 1/2 placed at distinct rows and columns of a 7 x 5 matrix,
    // with complex phases where the type has them.
    dense_matrix<T> spread(7, 5);
    // No two entries share a row or column, so the singular values are their moduli; 0.6 + 0.8i
    // has modulus 1. A real type keeps only the real part, which turns 9i into 0 and leaves 2 as
    // the largest.
    spread(4, 1) = make<T>(0, 9);
    spread(0, 3) = make<T>(-2);
    spread(6, 0) = make<T>(0.6, 0.8);
    spread(2, 4) = make<T>(0.5);
    struct two_case { const char* name; dense_matrix<T> d; double want; };
    // [[1, 2], [2, 4]] is symmetric with eigenvalues 0 and 5, so its only non-zero singular value
    // is 5.
    const two_case cases[] = {
        {"1 x 1", dense_matrix<T>(1, 1, {-3}), 3},
        {"rank one", dense_matrix<T>(2, 2, {1, 2, 2, 4}), 5},
        {"spread singular values", spread, is_complex_v<T> ? 9 : 2},
    };
    for (const auto& c : cases)
        for (int32_t kind : stored_kinds) {
            matrix A(with_storage(kind, c.d));
            expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_TWO), c.want, std::string(kind_name(kind)) + ": " + c.name);
        }
}

// For [[1, -2], [3, 4]] the estimate depends on the random start but never exceeds the
// largest singular value by more than rounding, and lies above the smaller one.
TYPED_TEST(MatrixNorm, TwoNormEstimateIsBoundedByTheSingularValues)
{
    using T = TypeParam;
    const dense_matrix<T> d(2, 2, {1, -2, 3, 4});
    for (int run = 0; run < 20; ++run) {
        // The 20 runs visit each of the four kinds five times. The generator is not reseeded in
        // between, so the runs can start from different random values.
        matrix A(with_storage(stored_kinds[run % 4], d));
        const double got = double(api<T>::operator_norm(A, SPARSE_NORM_KIND_TWO));
        // The squared singular values solve x^2 - 30x + 100 = 0, with 30 the sum of squares and
        // 100 the squared determinant. They are about 26.18 and 3.82, so the singular values are
        // about 5.1167 and 1.9544.
        EXPECT_LE(got, 5.1167 * (1 + double(tolerance<T>())));
        EXPECT_GE(got, 1.954);
    }
}

// All stored values zero: every norm is 0, the two-norm too (not NaN).
TYPED_TEST(MatrixNorm, ZeroMatricesHaveNormZero)
{
    using T = TypeParam;
    const dense_matrix<T> zeros(3, 2);
    const sparse_norm_kind kinds[] = {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21};
    for (int32_t storage : stored_kinds) {
        // The zeros are stored as entries, so the norms really have values to go through, unlike E
        // below.
        matrix A(with_zeros_stored(storage, zeros));
        for (sparse_norm_kind k : kinds) {
            EXPECT_EQ(api<T>::elementwise_norm(A, k), real_t<T>(0)) << kind_name(storage) << " " << k;
            // Kind L21 is left out because the operator norm gives NaN for it once storage exists.
            // Without storage, as for E below, it gives 0 like the others.
            if (k != SPARSE_NORM_KIND_L21) EXPECT_EQ(api<T>::operator_norm(A, k), real_t<T>(0)) << kind_name(storage) << " " << k;
        }
    }
    matrix E(api<T>::create(4, 4));
    for (sparse_norm_kind k : kinds) {
        EXPECT_EQ(api<T>::elementwise_norm(E, k), real_t<T>(0)) << "no storage " << k;
        EXPECT_EQ(api<T>::operator_norm(E, k), real_t<T>(0)) << "no storage " << k;
    }
    // Asking for a norm must not create storage as a side effect.
    EXPECT_EQ(E.A->storage.load(), nullptr);
    // A matrix with no columns or no rows.
    for (auto [m, n] : {std::pair<uint64_t, uint64_t>{0, 3}, {3, 0}}) {
        matrix Z(with_storage(SPARSE_STORAGE_CSC, dense_matrix<T>(m, n)));
        for (sparse_norm_kind k : kinds) EXPECT_EQ(api<T>::elementwise_norm(Z, k), real_t<T>(0)) << m << "x" << n;
        EXPECT_EQ(api<T>::operator_norm(Z, SPARSE_NORM_KIND_TWO), real_t<T>(0)) << m << "x" << n;
    }
}

// Coordinate lists are not read: the norms that read storage report a bad argument.
TYPED_TEST(MatrixNorm, CoordinateStorageIsRefused)
{
    using T = TypeParam;
    using R = real_t<T>;
    matrix A(api<T>::create(2, 2));
    // Installed directly through the record: the list holds 1 at (0, 1) and 2 at (1, 0).
    install_coordinates<T>(A, {0, 1}, {1, 0}, {make<T>(1), make<T>(2)});
    for (sparse_norm_kind k : {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21})
        EXPECT_EQ(api<T>::elementwise_norm(A, k), R(SPARSE_STATUS_BAD_ARGUMENT)) << k;
    EXPECT_EQ(api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE), R(SPARSE_STATUS_BAD_ARGUMENT));
    EXPECT_EQ(api<T>::operator_norm(A, SPARSE_NORM_KIND_INF), R(SPARSE_STATUS_BAD_ARGUMENT));
    // L21 answers NaN here as it does for the other stored kinds, so the coordinate list is not
    // reported for it.
    EXPECT_TRUE(std::isnan(api<T>::operator_norm(A, SPARSE_NORM_KIND_L21)));
    // The refusals must not have converted the list on the way.
    EXPECT_EQ(storage_kind(A), SPARSE_STORAGE_COO);
}

// Every allocation failing in turn, with or without an insertion queued: a failed commit,
// a failed conversion or a failed workspace gives -1002. A commit that succeeded before a
// later failure consumed the queue, so the insertion is queued again for the next run.
TYPED_TEST(MatrixNorm, AllocationFailuresReportOutOfMemory)
{
    using T = TypeParam;
    using R = real_t<T>;
    const dense_matrix<T> d(2, 2, {1, -2, 3, 4});
    // A negative want marks a result with no exact value to compare, as the two-norm estimate
    // depends on its random start. It is then only checked against a lower bound.
    struct sweep_case { const char* name; bool elementwise; sparse_norm_kind norm; int32_t kind; double want; };
    const sweep_case cases[] = {
        {"operator ONE, CSR", false, SPARSE_NORM_KIND_ONE, SPARSE_STORAGE_CSR, 6},
        {"operator INF, CSC", false, SPARSE_NORM_KIND_INF, SPARSE_STORAGE_CSC, 7},
        {"L21, CSR", true, SPARSE_NORM_KIND_L21, SPARSE_STORAGE_CSR, std::sqrt(10.0) + std::sqrt(20.0)},
        {"operator TWO, CSC", false, SPARSE_NORM_KIND_TWO, SPARSE_STORAGE_CSC, -1},
        {"Frobenius, dense", true, SPARSE_NORM_KIND_TWO, SPARSE_STORAGE_DENSE_ROW_MAJOR, std::sqrt(30.0)},
    };
    for (const auto& c : cases) {
        for (bool queued : {false, true}) {
            matrix A(with_storage(c.kind, d));
            // Position (1, 0) already holds 3, so the commit has work to do but the wanted norms
            // stay the same.
            if (queued) ASSERT_EQ(api<T>::insert_entry(A, make<T>(3), 1, 0), 0); // same value again
            // Written by the first callback and read by the second, so it has to live outside
            // both.
            R got = 0;
            int points = sweep_allocation_failures(
                [&] {
                    // Reseeding gives each run the same random start, so runs differ only in which
                    // allocation fails.
                    srand48(7);
                    got = norm_of<T>(A, c.elementwise, c.norm);
                },
                [&](int n, bool failed) {
                    const std::string what = std::string(c.name) + (queued ? " queued" : "") + ", allocation " + std::to_string(n);
                    if (failed) {
                        EXPECT_EQ(got, R(SPARSE_STATUS_OUT_OF_MEMORY)) << what;
                    } else if (c.want >= 0) {
                        expect_close<T>(got, c.want, what);
                    } else {
                        // 1.9 lies just below the smaller singular value, about 1.954, which the
                        // estimate does not fall under.
                        EXPECT_GT(got, R(1.9)) << what;
                    }
                },
                [&] {
                    // Queues again only when the queue is gone. If the commit itself failed, the
                    // insertion is still pending and the next run uses it.
                    if (queued && A.A->pending.load() == nullptr)
                        ASSERT_EQ(api<T>::insert_entry(A, make<T>(3), 1, 0), 0);
                });
            // Without a queued insertion, the compressed cases must still allocate for a
            // conversion or a workspace. The dense Frobenius case may need no memory, so nothing
            // is demanded of it.
            if (!queued && c.kind != SPARSE_STORAGE_DENSE_ROW_MAJOR) EXPECT_GE(points, 1) << c.name;
        }
    }
}

// A failed conversion leaves the storage exactly as it was; nothing is computed from it.
TYPED_TEST(MatrixNorm, FailedConversionLeavesTheStorage)
{
    using T = TypeParam;
    using R = real_t<T>;
    const dense_matrix<T> d = random_filled<T>(5, 4, 0.6, 3);
    for (auto [kind, norm] : {std::pair<int32_t, sparse_norm_kind>{SPARSE_STORAGE_CSR, SPARSE_NORM_KIND_ONE},
                              {SPARSE_STORAGE_CSC, SPARSE_NORM_KIND_INF}}) {
        matrix A(with_storage(kind, d));
        // The snapshot includes the address of the values, so storage rebuilt with equal contents
        // would fail the test too.
        const storage_snapshot before = snapshot(A);
        memory::fail_allocation(0);
        const R got = api<T>::operator_norm(A, norm);
        // Turned off before the checks, so that the second snapshot and later matrices can
        // allocate normally.
        memory::fail_allocation(-1);
        EXPECT_EQ(got, R(SPARSE_STATUS_OUT_OF_MEMORY));
        EXPECT_EQ(snapshot(A), before);
    }
}

// Norms commit queued insertions first.
TYPED_TEST(MatrixNorm, SeeQueuedInsertions)
{
    using T = TypeParam;
    matrix A(api<T>::create(30, 30));
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(-6), 3, 4), 0);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(2), 9, 4), 0);
    expect_close<T>(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_INF), 6, "INF");
    // An empty queue shows that the norm itself committed the insertions, as the test never calls
    // sparse_commit.
    EXPECT_EQ(A.A->pending.load(), nullptr);
    // This insertion meets storage that already exists, so the next commit has to merge. Column 4
    // then sums to 6 + 2 = 8 and column 5 to 1, so losing the older entries would change the
    // result.
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(1), 3, 5), 0);
    expect_close<T>(api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE), 8, "operator ONE");
}

} // namespace
} // namespace tessary::test
