/*
 * Checks the triangular solve with a block of right-hand sides, alpha * op(A) * X = B, where the
 * solution replaces B in place. Most tests build a row-major triangle, put it into a storage kind,
 * solve through the typed API and compare B with hand-worked numbers, a wide-precision dense
 * substitution, the single-vector solve or a one-thread run. Because B is overwritten, each
 * comparison needs a copy taken before the call, both as input for the reference and as proof that
 * a refused call wrote nothing. The last test goes below the API and drives the BLAS wrapper with
 * a small artificial size limit.
 */
#include <gtest/gtest.h>

#include "frame/blas.hpp"
#include "support/typed_api.hpp"
#include "level3/level3_support.hpp"
#include "level3/matrix_triangular_solve_dense.hpp"

namespace tessary::test {
namespace {

// The fixture holds nothing and only carries the element type, so the tests share no state and
// each one runs once per type in element_types.
template <class T> class MatrixTriangularSolveDense : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixTriangularSolveDense, element_types);

// A random n x n triangle (row-major) with a dominant diagonal, so that the solve is well
// conditioned; `lower` picks the triangle.
template <class T> std::vector<T> random_triangle_array(uint64_t n, bool lower, double density, unsigned seed)
{
    // Two seeds are consumed, `seed` for the off-diagonal entries and `seed + 1` for the diagonal.
    // The same arguments are expected to rebuild the same triangle, so a caller that wants fresh
    // data must change the seed.
    std::vector<T> a = random_sparse_array<T>(n, n, density, seed);
    std::vector<T> d = random_values<T>(n, seed + 1);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            // The diagonal is overwritten whatever the density gave it, so a sparse draw cannot
            // leave a row without a pivot entry.
            if (i == j) a[i * n + j] = make<T>(3) + d[i];
            else if ((j > i) == lower) a[i * n + j] = T(0);
            else a[i * n + j] = a[i * n + j] * make<T>(0.5);
        }
    return a;
}

// X with alpha * op(A) * X = B, by dense substitution in the wide type.
template <class T>
std::vector<T> reference_trsm(const std::vector<T>& a, uint64_t n, CBLAS_TRANSPOSE trans, T alpha,
                              const dense_operand<T>& B)
{
    // The result is row-major n x B.cols whatever layout B has, since B is read through at(i, k).
    // With no right-hand sides it is empty.
    std::vector<T> x(n * B.cols);
    for (uint64_t k = 0; k < B.cols; ++k) {
        std::vector<wide_t<T>> col(n);
        // Alpha is divided out before the substitution, so the loop below solves plain op(A) * x =
        // b.
        for (uint64_t i = 0; i < n; ++i) col[i] = widen(B.at(i, k)) / widen(alpha);
        // op(A) is triangular: substitute downward when nothing sits above its diagonal.
        bool lower = true;
        // The direction is read off op(A) itself and not passed in: a lower A under a transpose
        // has entries above the diagonal of op(A) and is solved upward. A matrix with only
        // diagonal entries counts as lower, which is harmless because either order then gives the
        // same result.
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t j = i + 1; j < n; ++j)
                if (!is_zero(op_at(a, n, trans, i, j))) lower = false;
        for (uint64_t s = 0; s < n; ++s) {
            // Row i may only use entries of col that are already solved. For n = 3 the rows run 0,
            // 1, 2 when lower and 2, 1, 0 otherwise.
            uint64_t i = lower ? s : n - 1 - s;
            wide_t<T> sum = col[i];
            // Here col[j] already holds solution values, while col[i] is still the scaled
            // right-hand side. The entry on the far side of the diagonal is never used, so no
            // unsolved value enters the sum.
            for (uint64_t j = 0; j < n; ++j)
                if (lower ? j < i : j > i) sum -= widen(op_at(a, n, trans, i, j)) * col[j];
            col[i] = sum / widen(op_at(a, n, trans, i, i));
        }
        // Narrowing waits until the whole column is solved, so rounding to T does not feed back
        // into later rows.
        for (uint64_t i = 0; i < n; ++i) x[i * B.cols + k] = narrow<T>(col[i]);
    }
    return x;
}

// A = | 2 0 0 |
//     | 1 4 0 |
//     | 0 2 8 |   lower triangular
TYPED_TEST(MatrixTriangularSolveDense, HandFixtureInEveryStorageKind)
{
    using T = TypeParam;
    // Row-major values of the matrix drawn above. Its diagonal holds powers of two and the
    // right-hand sides are small integers, so each step of the substitution is exact.
    const std::vector<T> a = {T(2), T(0), T(0), T(1), T(4), T(0), T(0), T(2), T(8)};
    struct solve_case {
        const char* name;
        CBLAS_TRANSPOSE trans;
        double alpha;
        std::vector<double> B, want; // row-major 3 x 2
    };
    // All three cases share the solution X = {1 2; 1 0; 1 2}. Forward, first column: 2/2 = 1, (5 -
    // 1*1)/4 = 1, (10 - 2*1)/8 = 1. With A^T it starts at the bottom: 8/8 = 1, (6 - 2*1)/4 = 1, (3
    // - 1*1)/2 = 1. Doubling both alpha and B leaves X unchanged.
    const solve_case cases[] = {
        {"forward substitution", CblasNoTrans, 1, {2, 4, 5, 2, 10, 16}, {1, 2, 1, 0, 1, 2}},
        {"backward substitution with A^T", CblasTrans, 1, {3, 4, 6, 4, 8, 16}, {1, 2, 1, 0, 1, 2}},
        {"alpha divides", CblasNoTrans, 2, {4, 8, 10, 4, 20, 32}, {1, 2, 1, 0, 1, 2}},
    };
    for (int32_t kind : stored_kinds)
        for (CBLAS_ORDER layout : layouts)
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind << ", layout " << layout);
                matrix A(with_storage(kind, dense_matrix<T>(3, 3, a), SPARSE_PROP_LOWER_TRIANGLE));
                dense_operand<T> B(3, 2, layout, 2, 1);
                for (uint64_t i = 0; i < 3; ++i)
                    for (uint64_t j = 0; j < 2; ++j) B.at(i, j) = T(c.B[i * 2 + j]);
                // The solve overwrites B, so the operand is copied after its elements are set and
                // before the call.
                dense_operand<T> before = B;
                ASSERT_EQ(api<T>::trsm(layout, c.trans, 2, T(c.alpha), A, B.data.data(), B.ld),
                          SPARSE_STATUS_OK);
                std::vector<T> want(c.want.begin(), c.want.end());
                expect_operand(B, want, before);
            }
}

// A stored zero below the diagonal is a row update that does nothing, as a CBLAS axpy
// with a zero factor: the infinity solved in row 0 stays out of row 1, whose -0 stays.
// A = | 1 0 |   (1, 0) stored as 0
//     | 0 1 |
TYPED_TEST(MatrixTriangularSolveDense, StoredZeroLeavesItsRowAlone)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R inf = std::numeric_limits<R>::infinity();
    struct stored_case {
        int32_t kind;
        std::vector<int64_t> starts, indices;
    };
    // Both cases describe the same matrix. By rows, row 0 holds one entry and row 1 holds columns
    // 0 and 1; by columns, column 0 holds rows 0 and 1 and column 1 holds row 1. The explicit zero
    // at (1, 0) has to be installed this way because it must remain a stored entry.
    const stored_case cases[] = {{SPARSE_STORAGE_CSR, {0, 1, 3}, {0, 0, 1}}, {SPARSE_STORAGE_CSC, {0, 2, 3}, {0, 1, 1}}};
    for (const auto& c : cases) {
        const std::vector<T> values = {T(1), T(0), T(1)}; // in either kind: (0,0), (1,0), (1,1)
        matrix A(api<T>::create(2, 2));
        ASSERT_EQ(sparse_set_matrix_property(A, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
        install_compressed(A, c.kind, c.starts, c.indices, values);
        // If the zero entry were multiplied through, row 1 would become -0 - 0 * inf, which is
        // NaN. Skipping the update leaves -0, and dividing by the diagonal 1 keeps its sign.
        for (CBLAS_ORDER layout : layouts)
            for (uint64_t nrhs : {1, 3, 9}) {
                SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", layout " << layout << ", nrhs " << nrhs);
                dense_operand<T> B(2, nrhs, layout, 0, 1);
                for (uint64_t j = 0; j < nrhs; ++j) B.at(0, j) = make<T>(inf), B.at(1, j) = make<T>(-0.0);
                ASSERT_EQ(api<T>::trsm(layout, CblasNoTrans, nrhs, T(1), A, B.data.data(), B.ld), SPARSE_STATUS_OK);
                for (uint64_t j = 0; j < nrhs; ++j) {
                    // Only the real part is compared in row 0, so a complex type may end up with
                    // any imaginary part there. Row 1 is compared by bits because -0 == 0 would
                    // hide a lost sign.
                    EXPECT_EQ(std::real(B.at(0, j)), inf);
                    EXPECT_TRUE(bitwise_equal(std::vector<T>{B.at(1, j)}, std::vector<T>{make<T>(-0.0)}));
                }
            }
    }
}

// Every storage kind, triangle, code and layout, with padded leading dimensions and nrhs
// around the column groups of the column-major solve.
TYPED_TEST(MatrixTriangularSolveDense, MatchesDenseReference)
{
    using T = TypeParam;
    const T alpha = make<T>(1.5, 0.5);
    unsigned seed = 40;
    for (uint64_t n : {1u, 6u, 11u})
        for (uint32_t property : {2u, 1u, 3u}) // lower, upper, both
            for (int32_t kind : stored_kinds)
                for (CBLAS_TRANSPOSE trans : plain_codes)
                    for (CBLAS_ORDER layout : layouts)
                        for (uint64_t nrhs : {0u, 1u, 3u, 4u, 9u})
                            for (uint64_t pad : {0u, 3u}) {
                                SCOPED_TRACE(testing::Message() << "n " << n << " property " << property << " kind "
                                                                << kind << " trans " << trans << " layout " << layout
                                                                << " nrhs " << nrhs << " pad " << pad);
                                // Both bits set: a diagonal matrix.
                                bool lower = property != SPARSE_PROP_UPPER_TRIANGLE;
                                // The seed advances for the matrix and again for B, so no two
                                // combinations of the loops reuse the same seeds.
                                std::vector<T> a = random_triangle_array<T>(n, lower, 0.6, ++seed);
                                if (property == 3u)
                                    for (uint64_t i = 0; i < n; ++i)
                                        for (uint64_t j = 0; j < n; ++j)
                                            if (i != j) a[i * n + j] = T(0);
                                matrix A(with_storage(kind, dense_matrix<T>(n, n, a), property));
                                dense_operand<T> B(n, nrhs, layout, pad, ++seed), before = B;
                                // The reference has to be taken before the solve, which replaces
                                // B. For nrhs = 0 it is empty and the call must still report OK.
                                std::vector<T> want = reference_trsm(a, n, trans, alpha, B);
                                ASSERT_EQ(api<T>::trsm(layout, trans, nrhs, alpha, A, B.data.data(),
                                                                    B.ld),
                                          SPARSE_STATUS_OK);
                                expect_operand(B, want, before);
                            }
}

template <class T>
sparse_status vector_solve(CBLAS_TRANSPOSE trans, T alpha, sparse_matrix_handle A, T* x, uint64_t incx)
{ return api<T>::trsv(trans, alpha, A, x, incx); }

// One right-hand side solves as the single-vector solve does, up to multiplying by the
// reciprocal of each diagonal entry instead of dividing by it.
TYPED_TEST(MatrixTriangularSolveDense, OneRightHandSideAgreesWithTheVectorSolve)
{
    using T = TypeParam;
    const T alpha = make<T>(-2, 0.5);
    const uint64_t n = 17;
    unsigned seed = 800;
    for (uint32_t property : {1u, 2u, 3u})
        for (int32_t kind : stored_kinds)
            for (CBLAS_TRANSPOSE trans : plain_codes)
                for (CBLAS_ORDER layout : layouts) {
                    SCOPED_TRACE(testing::Message() << "property " << property << " kind " << kind << " trans "
                                                    << trans << " layout " << layout);
                    std::vector<T> a = random_triangle_array<T>(n, property != 1u, 0.4, ++seed);
                    if (property == 3u)
                        for (uint64_t i = 0; i < n; ++i)
                            for (uint64_t j = 0; j < n; ++j)
                                if (i != j) a[i * n + j] = T(0);
                    matrix A(with_storage(kind, dense_matrix<T>(n, n, a), property));
                    // Both solves start from the same values: x goes through the vector solve, b
                    // through the block solve, and each is overwritten with its own result.
                    std::vector<T> x = random_values<T>(n, ++seed), b = x;
                    ASSERT_EQ(vector_solve<T>(trans, alpha, A, x.data(), 1), SPARSE_STATUS_OK);
                    // One column: ldb is the column length in column-major, 1 in row-major.
                    ASSERT_EQ(api<T>::trsm(layout, trans, 1, alpha, A, b.data(),
                                                        layout == CblasColMajor ? n : 1),
                              SPARSE_STATUS_OK);
                    // The comparison allows a tolerance because a reciprocal rounds once more than
                    // a division does.
                    expect_near_vectors(b, x);
                }
}

// Above the threshold the right-hand sides are split among chunks; B must be bitwise the
// serial result for every thread count.
TYPED_TEST(MatrixTriangularSolveDense, ParallelSplitsMatchSerialBitwise)
{
    using T = TypeParam;
    const T alpha = make<T>(0.5, -1);
    unsigned seed = 500;
    // nrhs = 1 is never split; 2 splits in two chunks, 37 in as many as allowed.
    const uint64_t n = 300;
    for (uint64_t nrhs : {1u, 2u, 37u})
        for (bool lower : {true, false})
            for (CBLAS_TRANSPOSE trans : plain_codes) {
                std::vector<T> a = random_triangle_array<T>(n, lower, 0.25, ++seed);
                dense_operand<T> logical(n, nrhs, CblasRowMajor, 0, ++seed);
                // The reference is worked out once from a row-major operand and used for both
                // layouts. This relies on a dense_operand built with the same seed holding the
                // same logical elements whatever its layout and padding.
                std::vector<T> want = reference_trsm(a, n, trans, alpha, logical);
                for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
                    for (CBLAS_ORDER layout : layouts) {
                        SCOPED_TRACE(testing::Message() << "nrhs " << nrhs << " lower " << lower << " kind " << kind
                                                        << " trans " << trans << " layout " << layout);
                        matrix A(with_storage(kind, dense_matrix<T>(n, n, a), lower ? SPARSE_PROP_LOWER_TRIANGLE : SPARSE_PROP_UPPER_TRIANGLE));
                        // The seed is deliberately the one used for `logical` and not a new one;
                        // advancing it here would solve a different B from the one `want` belongs
                        // to.
                        dense_operand<T> B0(n, nrhs, layout, 1, seed), serial = B0;
                        {
                            // The inner braces end the one-thread limit before the wider limits
                            // below are set.
                            thread_limit_scope one(1);
                            ASSERT_EQ(api<T>::trsm(layout, trans, nrhs, alpha, A, serial.data.data(),
                                                                serial.ld),
                                      SPARSE_STATUS_OK);
                        }
                        // With n = 300 a single element can collect up to 299 updates, so the
                        // allowed error is fifty times the basic tolerance. The comparison between
                        // thread counts further down allows none.
                        expect_operand(serial, want, B0, real_t<T>(50) * tolerance<T>());
                        for (uint32_t threads : {2u, 3u, 8u}) {
                            thread_limit_scope limit(threads);
                            dense_operand<T> B = B0;
                            ASSERT_EQ(api<T>::trsm(layout, trans, nrhs, alpha, A, B.data.data(), B.ld),
                                      SPARSE_STATUS_OK);
                            // The whole buffer is compared, so a chunk that wrote into the gap
                            // between columns or rows would also show.
                            EXPECT_TRUE(bitwise_equal(B.data, serial.data)) << threads << " threads";
                        }
                    }
            }
}

// Through the public interface: the solve commits the queued insertions first (sparse or
// dense as the fill decides); a failed commit returns its status with B untouched. A matrix
// that never received an entry has no storage to solve with.
TYPED_TEST(MatrixTriangularSolveDense, CommitsQueuedInsertionsFirst)
{
    using T = TypeParam;
    const T alpha = make<T>(0.5, 0.25);
    const uint64_t n = 8, nrhs = 3;
    // The low density leaves few entries to commit and 1.0 fills the whole upper triangle, to
    // reach both forms the commit can choose.
    for (double density : {0.1, 1.0}) {
        SCOPED_TRACE(testing::Message() << "density " << density);
        std::vector<T> a = random_triangle_array<T>(n, false, density, 71);
        dense_operand<T> B0(n, nrhs, CblasRowMajor, 2, 72);
        std::vector<T> want = reference_trsm(a, n, CblasNoTrans, alpha, B0);
        matrix A(queued_matrix<T>(n, n, a, SPARSE_PROP_UPPER_TRIANGLE));
        dense_operand<T> B = B0;
        // The sweep takes three callbacks: the run under test, a check told whether that run
        // failed, and a reset. The reset matters because a successful run has emptied the queue,
        // and later runs would otherwise have no commit left to fail.
        sweep_allocation_failures(
            [&] {
                // An earlier run may have solved B in place, so it is restored first; without this
                // the next run would solve an already solved block.
                B = B0;
                sparse_status status = api<T>::trsm(CblasRowMajor, CblasNoTrans, nrhs, alpha, A,
                                                                 B.data.data(), B.ld);
                EXPECT_TRUE(status == SPARSE_STATUS_OK || status == SPARSE_STATUS_OUT_OF_MEMORY);
                // An allocation failure may only surface before the first write to B, so the
                // status alone tells the caller whether B still holds the right-hand sides.
                if (status != SPARSE_STATUS_OK) EXPECT_TRUE(bitwise_equal(B.data, B0.data));
            },
            [&](int, bool failed) {
                if (!failed) expect_operand(B, want, B0);
            },
            [&] { // a fresh queue for the next run; what a commit built is released
                sparse_matrix_destroy(A.A);
                A.A = queued_matrix<T>(n, n, a, SPARSE_PROP_UPPER_TRIANGLE);
            });
    }
    // Setting a property gives the matrix a triangle but no entries, so the refusal here comes
    // from the lack of storage and not from a lack of structure.
    matrix never_filled(api<T>::create(3, 3));
    ASSERT_EQ(sparse_set_matrix_property(never_filled, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
    std::vector<T> x = {T(1), T(2), T(3)}, before = x;
    EXPECT_EQ(api<T>::trsm(CblasColMajor, CblasNoTrans, 1, T(1), never_filled, x.data(), 3),
              SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(bitwise_equal(x, before));
}

TYPED_TEST(MatrixTriangularSolveDense, RefusesWithBUntouched)
{
    using T = TypeParam;
    // Lower triangles, row-major:
    //   full  | 1 0 |   no diagonal in row 1 | 1 0 |   empty column 1 | 1 0 |
    //         | 2 3 |                        | 2 0 |                  | 0 0 |
    const std::vector<T> full = {T(1), T(0), T(2), T(3)};
    const std::vector<T> missing = {T(1), T(0), T(2), T(0)};
    // Row 1 and column 1 are both empty in this array, so it gives an empty last segment whether
    // it is compressed by rows or by columns.
    const std::vector<T> empty = {T(1), T(0), T(0), T(0)};
    const std::vector<T> wrong_side = {T(1), T(5), T(2), T(3)}; // an entry above the diagonal
    // CBLAS numbers its layouts 101 and 102 and its transpose codes from 111, so 103 and 110 lie
    // just outside the valid values.
    const auto bad_layout = CBLAS_ORDER(103);
    const auto bad_trans = CBLAS_TRANSPOSE(110);
    const uint32_t lower = SPARSE_PROP_LOWER_TRIANGLE;
    struct refusal_case {
        const char* name;
        uint64_t rows, cols;
        int32_t kind;
        const std::vector<T>* a;
        uint32_t property;
        CBLAS_ORDER layout;
        CBLAS_TRANSPOSE trans;
    };
    // Apart from the property named in each case, the arguments are meant to be acceptable, so
    // that one cause explains the refusal. ConjTrans is refused for real element types too,
    // although it would equal a plain transpose there. The structural cases pair a storage kind
    // with both operations because the diagonal is met at a different point of a segment in each
    // direction.
    const refusal_case cases[] = {
        {"ConjTrans", 2, 2, SPARSE_STORAGE_CSC, &full, lower, CblasColMajor, CblasConjTrans},
        {"unknown code", 2, 2, SPARSE_STORAGE_CSC, &full, lower, CblasColMajor, bad_trans},
        {"unknown layout", 2, 2, SPARSE_STORAGE_CSR, &full, lower, bad_layout, CblasNoTrans},
        {"unknown layout on dense storage", 2, 2, SPARSE_STORAGE_DENSE_COL_MAJOR, &full, lower, bad_layout,
         CblasNoTrans},
        {"no triangle property", 2, 2, SPARSE_STORAGE_CSC, &full, 0, CblasColMajor, CblasNoTrans},
        {"not square", 2, 3, SPARSE_STORAGE_CSC, &full, lower, CblasColMajor, CblasNoTrans},
        {"no storage", 2, 2, 0, &full, lower, CblasRowMajor, CblasNoTrans},
        {"compressed columns, last diagonal missing", 2, 2, SPARSE_STORAGE_CSC, &missing, lower, CblasColMajor,
         CblasNoTrans},
        {"compressed rows, last diagonal missing", 2, 2, SPARSE_STORAGE_CSR, &missing, lower, CblasRowMajor,
         CblasNoTrans},
        {"compressed rows transposed, empty segment", 2, 2, SPARSE_STORAGE_CSR, &empty, lower, CblasColMajor,
         CblasTrans},
        {"compressed columns transposed, empty segment", 2, 2, SPARSE_STORAGE_CSC, &empty, lower, CblasRowMajor,
         CblasTrans},
        {"compressed columns, entry on the wrong side", 2, 2, SPARSE_STORAGE_CSC, &wrong_side, lower,
         CblasColMajor, CblasNoTrans},
        {"compressed rows transposed, entry on the wrong side", 2, 2, SPARSE_STORAGE_CSR, &wrong_side, lower,
         CblasColMajor, CblasTrans},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<T> a = *c.a;
        // Only the 2 x 3 case grows here, with two zeros appended; for the 2 x 2 cases the size is
        // already right.
        a.resize(c.rows * c.cols, T(0));
        matrix A(with_storage(c.kind, dense_matrix<T>(c.rows, c.cols, a), c.property));
        std::vector<T> B = random_values<T>(6, 3), before = B;
        EXPECT_EQ(api<T>::trsm(c.layout, c.trans, 3, make<T>(2), A, B.data(), 3),
                  SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_TRUE(bitwise_equal(B, before));
    }
    // A zero on the diagonal is singular, not refused: infinities, status OK.
    matrix singular(with_storage(SPARSE_STORAGE_DENSE_ROW_MAJOR, dense_matrix<T>(2, 2, missing), lower));
    std::vector<T> B = {T(1), T(1)};
    EXPECT_EQ(api<T>::trsm(CblasColMajor, CblasNoTrans, 1, T(1), singular, B.data(), 2),
              SPARSE_STATUS_OK);
    EXPECT_FALSE(std::isfinite(std::abs(B[1])));
}

// nrhs = 0 and dense storage with leading dimensions CBLAS would refuse.
TYPED_TEST(MatrixTriangularSolveDense, DenseStorageNeverHandsCblasABadParameter)
{
    using T = TypeParam;
    const std::vector<T> a = {T(2), T(0), T(1), T(4)};
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, dense_matrix<T>(2, 2, a), SPARSE_PROP_LOWER_TRIANGLE));
        std::vector<T> B(4, T(3)), before = B;
        for (CBLAS_ORDER layout : layouts)
            EXPECT_EQ(api<T>::trsm(layout, CblasNoTrans, 0, T(1), A, B.data(), 0), SPARSE_STATUS_OK);
        EXPECT_TRUE(bitwise_equal(B, before)) << kind;
    }
    matrix A(with_storage(SPARSE_STORAGE_DENSE_COL_MAJOR, dense_matrix<T>(2, 2, a), SPARSE_PROP_LOWER_TRIANGLE));
    std::vector<T> B(4, T(3)), before = B;
    // Two right-hand sides closer than a column apart, or two rows closer than a row.
    EXPECT_EQ(api<T>::trsm(CblasColMajor, CblasNoTrans, 2, T(1), A, B.data(), 1),
              SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(api<T>::trsm(CblasRowMajor, CblasNoTrans, 2, T(1), A, B.data(), 1),
              SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(bitwise_equal(B, before));
    // One right-hand side: ldb separates nothing and may exceed the int range.
    const uint64_t huge = (uint64_t(1) << 33) + 1;
    std::vector<T> x = {T(2), T(9)};
    // The solve gives 2/2 = 1 and (9 - 1*1)/4 = 2. These are exact, so the result can be compared
    // by bits. The buffer has only two elements, so the huge ldb must not be used to reach any of
    // them.
    ASSERT_EQ(api<T>::trsm(CblasColMajor, CblasNoTrans, 1, T(1), A, x.data(), huge), SPARSE_STATUS_OK);
    EXPECT_TRUE(bitwise_equal(x, std::vector<T>{T(1), T(2)}));
}

// trsm in pieces of right-hand sides, and the leading dimensions it cannot pass on.
TYPED_TEST(MatrixTriangularSolveDense, TrsmInPiecesMatchesReference)
{
    using T = TypeParam;
    const uint64_t n = 5, nrhs = 7;
    std::vector<T> a = random_triangle_array<T>(n, true, 0.8, 77);
    // The limit stands in for the largest integer the BLAS call can take, which lets tiny operands
    // reach the splitting. With limit 6, seven right-hand sides already exceed it.
    for (uint64_t limit : {6u, 12u})
        for (CBLAS_ORDER layout : layouts)
            for (uint64_t pad : {0u, 4u}) {
                SCOPED_TRACE(testing::Message() << "limit " << limit << " layout " << layout << " pad " << pad);
                // Column-major with ldb above the limit: one right-hand side per call. Row-major
                // rows that far apart cannot be passed on.
                dense_operand<T> B(n, nrhs, layout, pad, 5), before = B;
                bool accepted = blas::trsm_left_accepts(layout, n, nrhs, n, B.ld, limit);
                // Column-major leading dimensions are 5 and 9 and both are accepted under either
                // limit. Row-major ones are 7 and 11, refused under limit 6 and accepted under 12.
                EXPECT_EQ(accepted, layout == CblasColMajor || B.ld <= limit);
                if (!accepted) continue;
                // The operand is created without padding, which is why n can be passed as its
                // leading dimension below; its initial contents are fully overwritten.
                dense_operand<T> A(n, n, layout, 0, 1); // A in B's layout
                for (uint64_t i = 0; i < n; ++i)
                    for (uint64_t j = 0; j < n; ++j) A.at(i, j) = a[i * n + j];
                blas::trsm_left<T>(layout, CblasLower, CblasNoTrans, n, nrhs, A.data.data(), n, B.data.data(),
                                     B.ld, limit);
                // trsm_left takes no alpha, so the reference uses 1, and it reads `before` because
                // B now holds the solution.
                expect_operand(B, reference_trsm(a, n, CblasNoTrans, T(1), before), before);
            }
    const uint64_t limit = 6;
    EXPECT_FALSE(blas::trsm_left_accepts(CblasColMajor, 7, 1, 7, 7, limit)); // the triangle itself is too big
    // An empty triangle is accepted even with leading dimensions of 0, as there is nothing to
    // solve.
    EXPECT_TRUE(blas::trsm_left_accepts(CblasRowMajor, 0, 5, 0, 0, limit));
}

} // namespace
} // namespace tessary::test
