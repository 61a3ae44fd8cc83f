/*
 * Typed tests that call the product C += alpha * op(A) * B through api<T>::mm, with A behind a
 * matrix handle and B and C as caller-owned dense arrays. The usual path builds A from a row-major
 * array in a chosen storage kind, computes the expected C with reference_mm, runs the product and
 * compares. C is updated in place, so expected values and the copy used for comparison have to be
 * taken before the call. Other tests pin down what must not change: C under zero scales, refusals
 * and failed allocations, and the bits of C under different thread counts. The last test bypasses
 * the handles and drives blas::gemm_accumulate directly.
 */
#include <gtest/gtest.h>

#include "frame/blas.hpp"
#include "level3/level3_support.hpp"

namespace tessary::test {
namespace {

// Holds no state: it only gives the typed tests a suite name, and each test body is instantiated
// once per type in element_types.
template <class T> class MatrixProductDense : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixProductDense, element_types);

// want (row-major m x n) = C + alpha * op(A) * B, computed in the wide type.
template <class T>
std::vector<T> reference_mm(const std::vector<T>& a, uint64_t rows, uint64_t cols, CBLAS_TRANSPOSE trans,
                           T alpha, const dense_operand<T>& B, const dense_operand<T>& C)
{
    // op(A) is m x k. Any code other than CblasNoTrans swaps the extents, CblasConjTrans included:
    // a 2 x 3 A gives m = 3, k = 2.
    uint64_t m = trans == CblasNoTrans ? rows : cols, k = trans == CblasNoTrans ? cols : rows;
    // With B.cols = 0 the result is an empty vector and the loops below write nothing.
    std::vector<T> want(m * B.cols);
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = 0; j < B.cols; ++j) {
            // The sum stays in the wide type until alpha and C have been applied, so the expected
            // value is narrowed once instead of collecting a rounding per term.
            wide_t<T> sum = 0;
            for (uint64_t t = 0; t < k; ++t) sum += widen(op_at(a, cols, trans, i, t)) * widen(B.at(t, j));
            // The result is indexed row-major whatever the layout of C, because C.at hides layout
            // and padding. C is read here, so a caller must run this before the product overwrites
            // it.
            want[i * B.cols + j] = narrow<T>(widen(C.at(i, j)) + widen(alpha) * sum);
        }
    return want;
}

// A = | 1 0 2 |
//     | 0 3 0 |
TYPED_TEST(MatrixProductDense, HandFixtureInEveryStorageKind)
{
    using T = TypeParam;
    const std::vector<T> a = {T(1), T(0), T(2), T(0), T(3), T(0)};
    // The numbers are doubles so that one table serves every element type; they are converted to T
    // when the operands are filled.
    struct product_case {
        const char* name;
        CBLAS_TRANSPOSE trans;
        double alpha;
        std::vector<double> B, C0, want; // row-major
    };
    // First case: row 0 of A is (1 0 2), so C(0,1) = 1*0 + 0*1 + 2*2 = 4, and row 1 triples row 1
    // of B to (3, 3). Second case: A*B = (1 0; 0 3), doubled and added to ones, gives (3 1; 1 7).
    // Third case: row 1 of A^T is (0 3), so C's middle row is 3 * (3, 4) = (9, 12).
    const product_case cases[] = {
        // B 3 x 2, C 2 x 2
        {"adds A*B", CblasNoTrans, 1, {1, 0, 1, 1, 1, 2}, {0, 0, 0, 0}, {3, 4, 3, 3}},
        {"scales by alpha and accumulates", CblasNoTrans, 2, {1, 0, 0, 1, 0, 0}, {1, 1, 1, 1}, {3, 1, 1, 7}},
        // B 2 x 2, C 3 x 2
        {"adds A^T*B", CblasTrans, 1, {1, 2, 3, 4}, {0, 0, 0, 0, 0, 0}, {1, 2, 9, 12, 2, 4}},
    };
    for (int32_t kind : stored_kinds)
        for (CBLAS_ORDER layout : layouts)
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind << ", layout " << layout);
                matrix A(with_storage(kind, dense_matrix<T>(2, 3, a)));
                // A is 2 x 3, so m and k are its two extents in one order or the other and add up
                // to 5.
                uint64_t m = c.trans == CblasNoTrans ? 2 : 3, k = 5 - m, n = 2;
                // B and C get different padding, so a kernel that used one leading dimension for
                // both operands would miss its elements.
                dense_operand<T> B(k, n, layout, 1, 1), C(m, n, layout, 2, 2);
                for (uint64_t i = 0; i < k; ++i)
                    for (uint64_t j = 0; j < n; ++j) B.at(i, j) = T(c.B[i * n + j]);
                for (uint64_t i = 0; i < m; ++i)
                    for (uint64_t j = 0; j < n; ++j) C.at(i, j) = T(c.C0[i * n + j]);
                // Copied after the starting values are in place and before the call, since mm
                // writes into C itself.
                dense_operand<T> before = C;
                ASSERT_EQ(api<T>::mm(layout, c.trans, n, T(c.alpha), A, B.data.data(), B.ld, C.data.data(),
                                           C.ld),
                          SPARSE_STATUS_OK);
                std::vector<T> want(c.want.begin(), c.want.end());
                expect_operand(C, want, before);
            }
}

// A zero scale (alpha = 0, or a stored zero) makes an entry's row update do nothing, as a
// CBLAS axpy does: infinities and NaNs of B stay out of C, and C's -0 stays. Dense storage
// goes to gemm, which leaves C alone for alpha = 0 only.
TYPED_TEST(MatrixProductDense, ZeroScaleLeavesCAlone)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R inf = std::numeric_limits<R>::infinity(), nan = std::numeric_limits<R>::quiet_NaN();
    // Both vectors must outlive the table below: zero_case keeps a reference to its array, not a
    // copy.
    const std::vector<T> ones = {T(1), T(2), T(3), T(4)}, zeros(4, T(0));
    struct zero_case {
        const char* name;
        const std::vector<T>& a;
        double alpha;
        // False for the stored zeros: gemm may multiply them out, and 0 * infinity is NaN, so only
        // compressed storage is held to the rule there.
        bool dense_too;
    };
    const zero_case cases[] = {{"alpha = 0", ones, 0, true}, {"stored zeros", zeros, 1, false}};
    for (const auto& c : cases)
        for (int32_t kind : stored_kinds) {
            if (!c.dense_too && kind != SPARSE_STORAGE_CSC && kind != SPARSE_STORAGE_CSR) continue;
            // The second case needs entries that are present in the storage and have the value 0;
            // if they were dropped as structural zeros, the kernels would never meet a zero scale.
            matrix A(with_zeros_stored(kind, dense_matrix<T>(2, 2, c.a)));
            for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
                for (CBLAS_ORDER layout : layouts)
                    for (uint64_t n : {1, 3, 8}) {
                        SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind << ", trans " << trans
                                                        << ", layout " << layout << ", n " << n);
                        dense_operand<T> B(2, n, layout, 0, 1), C(2, n, layout, 0, 2);
                        for (uint64_t j = 0; j < n; ++j) {
                            // Row 0 alternates infinity and NaN, row 1 is -infinity. Multiplying
                            // any of these by 0 gives NaN, so a single update that is carried out
                            // instead of skipped shows up in C.
                            B.at(0, j) = make<T>(j % 2 == 0 ? inf : nan);
                            B.at(1, j) = make<T>(-inf);
                            // Negative zero catches an added +0 as well: -0 + +0 is +0, which
                            // compares equal as a number but differs in its sign bit.
                            C.at(0, j) = C.at(1, j) = make<T>(-0.0);
                        }
                        const std::vector<T> before = C.data;
                        ASSERT_EQ(api<T>::mm(layout, trans, n, T(c.alpha), A, B.data.data(), B.ld, C.data.data(),
                                             C.ld),
                                  SPARSE_STATUS_OK);
                        // The comparison has to be on bits, because == would treat -0 and +0 as
                        // the same.
                        EXPECT_TRUE(bitwise_equal(C.data, before));
                    }
        }
}

// On a large matrix, called again and again (inspection keeps what it learns of the values),
// a scale that underflows to zero still updates nothing: the entry (i0, j0) = tiny, times a
// tiny alpha, must keep row j0 of B, all infinities, out of row i0 of C.
TYPED_TEST(MatrixProductDense, ScaleUnderflowingToZeroLeavesCAlone)
{
    using T = TypeParam;
    using R = real_t<T>;
    // Each factor is nonzero, but the product is not representable: 1e-60 lies below the smallest
    // float subnormal (about 1.4e-45), and 1e-600 below the smallest double one (about 4.9e-324).
    // Testing alpha or the entry alone for zero would therefore miss the case.
    const R tiny = std::is_same_v<R, float> ? R(1e-30) : R(1e-300);
    const uint64_t n = 4000, i0 = 7, j0 = 11, width = 8;
    triplets<T> t{n, n, {}};
    std::mt19937_64 rng(3);
    // Row i0 gets no random entries and column j0 is skipped in the other rows. That leaves (i0,
    // j0) as the only entry that reads the infinities in row j0 of B, and the only one that could
    // write row i0 of C.
    for (uint64_t i = 0; i < n; ++i)
        for (int k = 0; k < 8 && i != i0; ++k) {
            uint64_t j = rng() % n;
            if (j != j0) t.e.push_back({i, j, make<T>(1)});
        }
    t.e.push_back({i0, j0, make<T>(tiny)});
    const R inf = std::numeric_limits<R>::infinity();
    for (int32_t kind : {SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC}) {
        // Built outside the layout and call loops on purpose: the later calls must run on the same
        // handle, with whatever the earlier ones left in it.
        matrix A(with_storage(kind, t));
        for (CBLAS_ORDER layout : layouts)
            for (int call = 0; call < 5; ++call) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << ", layout " << layout << ", call " << call);
                // The seeds are fixed, so every call sees the same B and C and only the state kept
                // in A can differ from one call to the next.
                dense_operand<T> B(n, width, layout, 0, 1), C(n, width, layout, 0, 2);
                for (uint64_t j = 0; j < width; ++j) B.at(j0, j) = make<T>(inf);
                const dense_operand<T> before = C;
                ASSERT_EQ(api<T>::mm(layout, CblasNoTrans, width, make<T>(tiny), A, B.data.data(), B.ld, C.data.data(),
                                     C.ld),
                          SPARSE_STATUS_OK);
                // Only row i0 is compared. The other rows have entries of 1 and may change.
                for (uint64_t j = 0; j < width; ++j)
                    EXPECT_TRUE(bitwise_equal(std::vector<T>{C.at(i0, j)}, std::vector<T>{before.at(i0, j)}));
            }
    }
}

// Every storage kind, both codes, both layouts, padded and unpadded leading dimensions, n
// around the kernels' blocks of four columns; small enough to stay serial.
TYPED_TEST(MatrixProductDense, MatchesDenseReference)
{
    using T = TypeParam;
    parallel::set_thread_limit_override(0);
    struct shape { uint64_t rows, cols; double density; };
    const shape shapes[] = {{7, 5, 0.4}, {3, 9, 0.5}, {6, 6, 0.15}, {1, 4, 1.0}};
    // Both parts are exact in binary, so widening alpha in the reference loses nothing.
    const T alpha = make<T>(0.75, -0.5);
    unsigned seed = 10;
    // Of the column counts, 1 and 2 never fill a block of four, 5 leaves one column over after one
    // block and 9 one after two. With n = 0 the call must still return OK.
    for (const auto& sh : shapes)
        for (int32_t kind : stored_kinds)
            for (CBLAS_TRANSPOSE trans : plain_codes)
                for (CBLAS_ORDER layout : layouts)
                    for (uint64_t n : {0u, 1u, 2u, 5u, 9u})
                        for (uint64_t pad : {0u, 3u}) {
                            SCOPED_TRACE(testing::Message() << sh.rows << "x" << sh.cols << " kind " << kind
                                                            << " trans " << trans << " layout " << layout << " n "
                                                            << n << " pad " << pad);
                            // A, B and C take seed, seed + 1 and seed + 2, so they differ within a
                            // combination, and a failing combination gets the same data on every
                            // run.
                            ++seed;
                            std::vector<T> a = random_sparse_array<T>(sh.rows, sh.cols, sh.density, seed);
                            matrix A(with_storage(kind, dense_matrix<T>(sh.rows, sh.cols, a)));
                            uint64_t m = trans == CblasNoTrans ? sh.rows : sh.cols;
                            uint64_t k = trans == CblasNoTrans ? sh.cols : sh.rows;
                            dense_operand<T> B(k, n, layout, pad, seed + 1), C(m, n, layout, pad, seed + 2);
                            dense_operand<T> before = C, B_before = B;
                            // Must come before the call: the reference reads the starting C, which
                            // the product overwrites.
                            std::vector<T> want = reference_mm(a, sh.rows, sh.cols, trans, alpha, B, C);
                            ASSERT_EQ(api<T>::mm(layout, trans, n, alpha, A, B.data.data(), B.ld,
                                                       C.data.data(), C.ld),
                                      SPARSE_STATUS_OK);
                            expect_operand(C, want, before);
                            // B is input only; comparing its whole buffer covers the padding too.
                            EXPECT_TRUE(bitwise_equal(B.data, B_before.data));
                        }
}

// Above the threshold the work is split; C must be bitwise the serial result for every
// thread count, and right.
TYPED_TEST(MatrixProductDense, ParallelSplitsMatchSerialBitwise)
{
    using T = TypeParam;
    struct split_case {
        const char* name;
        uint64_t rows, cols;
        double density;
        // Such a matrix cannot be balanced by handing out columns of A. With CblasTrans all its
        // entries also land in the same row of C, row 2.
        bool one_column; // every entry in column 2 of A
        uint64_t n;
    };
    // The work is entries times columns of B. The first case has about 0.2 * 120 * 90 = 2160
    // entries times 13, roughly 28000 updates; the last has 3000 * 6 = 18000. Shrinking a case may
    // drop it under the threshold, and it would then compare serial runs with each other.
    const split_case cases[] = {
        {"many columns of B", 120, 90, 0.2, false, 13},
        {"rows of C wide enough to split in row-major layout", 120, 90, 0.2, false, 40},
        {"fewer columns of B than chunks", 200, 150, 0.3, false, 2},
        {"all entries in one column", 3000, 7, 0.0, true, 6},
    };
    const T alpha = make<T>(-1.25, 0.5);
    unsigned seed = 100;
    for (const auto& c : cases) {
        std::vector<T> a = random_sparse_array<T>(c.rows, c.cols, c.density, ++seed);
        // The density of 0 leaves the array to be filled here: column 2 of row i sits at i * cols
        // + 2, for example index 9 for row 1 of 7 columns.
        if (c.one_column) {
            std::vector<T> col = random_values<T>(c.rows, ++seed);
            for (uint64_t i = 0; i < c.rows; ++i) a[i * c.cols + 2] = col[i];
        }
        for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
            for (CBLAS_TRANSPOSE trans : plain_codes)
                for (CBLAS_ORDER layout : layouts) {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << ", kind " << kind << ", trans " << trans << ", layout " << layout);
                    matrix A(with_storage(kind, dense_matrix<T>(c.rows, c.cols, a)));
                    uint64_t m = trans == CblasNoTrans ? c.rows : c.cols;
                    uint64_t k = trans == CblasNoTrans ? c.cols : c.rows;
                    // The declarators are evaluated in order, so B always gets the lower seed and
                    // C0 the next one.
                    dense_operand<T> B(k, c.n, layout, 1, ++seed), C0(m, c.n, layout, 2, ++seed);
                    std::vector<T> want = reference_mm(a, c.rows, c.cols, trans, alpha, B, C0);
                    dense_operand<T> serial = C0;
                    {
                        // The braces end the limit of one thread before the loop below sets its
                        // own.
                        thread_limit_scope one(1);
                        ASSERT_EQ(api<T>::mm(layout, trans, c.n, alpha, A, B.data.data(), B.ld,
                                                   serial.data.data(), serial.ld),
                                  SPARSE_STATUS_OK);
                    }
                    // The serial result is checked against the reference first. After that,
                    // bitwise equality with it is enough to show that the split results are right.
                    expect_operand(serial, want, C0);
                    // Thirteen columns divide evenly by none of these counts, and eight threads
                    // outnumber the two columns of the third case.
                    for (uint32_t threads : {2u, 3u, 8u}) {
                        thread_limit_scope limit(threads);
                        // A fresh copy for each thread count, because the product adds to what C
                        // already holds.
                        dense_operand<T> C = C0;
                        ASSERT_EQ(api<T>::mm(layout, trans, c.n, alpha, A, B.data.data(), B.ld,
                                                   C.data.data(), C.ld),
                                  SPARSE_STATUS_OK);
                        EXPECT_TRUE(bitwise_equal(C.data, serial.data)) << threads << " threads";
                    }
                }
    }
}

// Through the public interface: the product commits the queued insertions first, sparse or
// dense as the fill decides; a failed commit returns its status with C untouched, and the
// insertions survive for the next call.
TYPED_TEST(MatrixProductDense, CommitsQueuedInsertionsFirst)
{
    using T = TypeParam;
    const T alpha = make<T>(2, 1);
    // Of the 54 positions about 5 are filled at 0.1 and about 49 at 0.9, to bring the commit to
    // either side of its choice of storage.
    for (double density : {0.1, 0.9}) {
        SCOPED_TRACE(testing::Message() << "density " << density);
        const uint64_t rows = 9, cols = 6, n = 3;
        std::vector<T> a = random_sparse_array<T>(rows, cols, density, 61);
        dense_operand<T> B(cols, n, CblasColMajor, 1, 62), C0(rows, n, CblasColMajor, 1, 63);
        std::vector<T> want = reference_mm(a, rows, cols, CblasNoTrans, alpha, B, C0);
        matrix A(queued_matrix<T>(rows, cols, a));
        dense_operand<T> C = C0;
        // The three callbacks are the product under test, a check that is told whether the run
        // failed, and a reset between runs.
        int points = sweep_allocation_failures(
            [&] {
                // C must start from C0 in each run: a success adds to it, and a failure is judged
                // by comparing it with C0.
                C = C0;
                sparse_status status =
                    api<T>::mm(CblasColMajor, CblasNoTrans, n, alpha, A, B.data.data(), B.ld, C.data.data(), C.ld);
                EXPECT_TRUE(status == SPARSE_STATUS_OK || status == SPARSE_STATUS_OUT_OF_MEMORY);
                if (status != SPARSE_STATUS_OK) EXPECT_TRUE(bitwise_equal(C.data, C0.data));
            },
            [&](int, bool failed) {
                // The full result is compared only after a success; a failed run has already been
                // checked inside the product callback.
                if (!failed) expect_operand(C, want, C0);
            },
            [&] { // a fresh queue for the next run; what a commit built is released
                // The wrapper's handle is replaced by plain assignment, so the old matrix must be
                // destroyed first or it would leak.
                sparse_matrix_destroy(A.A);
                A.A = queued_matrix<T>(rows, cols, a);
            });
        // Zero points would mean that no allocation was ever made to fail, and the checks above
        // would have passed without testing a failure.
        EXPECT_GT(points, 0);
        // A second product adds the same again.
        std::vector<T> twice = reference_mm(a, rows, cols, CblasNoTrans, alpha, B, C);
        // The expected value was computed from C as the sweep left it, so this call must add the
        // product exactly once more, with nothing queued being applied twice.
        ASSERT_EQ(api<T>::mm(CblasColMajor, CblasNoTrans, n, alpha, A, B.data.data(), B.ld, C.data.data(), C.ld),
                  SPARSE_STATUS_OK);
        expect_operand(C, twice, C0);
    }
}

// Runs one bad or unsupported combination per row and checks the status and the bits of C. The
// last two rows expect OK: for those kinds there is nothing to compute, and C must stay as it was
// there too.
TYPED_TEST(MatrixProductDense, RefusesUnsupportedCodesWithCUntouched)
{
    using T = TypeParam;
    const std::vector<T> a = {T(1), T(2), T(0), T(3)};
    // CBLAS numbers its two layouts 101 and 102, so 100 is neither.
    const auto bad_layout = CBLAS_ORDER(100);
    const auto bad_trans = CBLAS_TRANSPOSE(114);
    struct refusal_case {
        const char* name;
        int32_t kind;
        CBLAS_ORDER layout;
        CBLAS_TRANSPOSE trans;
        sparse_status want;
    };
    const refusal_case cases[] = {
        {"compressed columns, ConjTrans", SPARSE_STORAGE_CSC, CblasColMajor, CblasConjTrans,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"compressed rows, unknown code", SPARSE_STORAGE_CSR, CblasRowMajor, bad_trans, SPARSE_STATUS_BAD_ARGUMENT},
        {"compressed, unknown layout", SPARSE_STORAGE_CSC, bad_layout, CblasNoTrans, SPARSE_STATUS_BAD_ARGUMENT},
        {"dense, unknown layout", SPARSE_STORAGE_DENSE_COL_MAJOR, bad_layout, CblasNoTrans,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"dense in the caller's layout, unknown code", SPARSE_STORAGE_DENSE_ROW_MAJOR, CblasRowMajor, bad_trans,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"dense in the other layout, ConjTrans", SPARSE_STORAGE_DENSE_COL_MAJOR, CblasRowMajor, CblasConjTrans,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"dense in the other layout, unknown code", SPARSE_STORAGE_DENSE_ROW_MAJOR, CblasColMajor, bad_trans,
         SPARSE_STATUS_BAD_ARGUMENT},
        {"no storage, whatever the codes", 0, bad_layout, bad_trans, SPARSE_STATUS_OK},
        {"coordinate storage is not computed on", SPARSE_STORAGE_COO, CblasColMajor, CblasNoTrans,
         SPARSE_STATUS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix A(with_storage(c.kind, dense_matrix<T>(2, 2, a)));
        dense_operand<T> B(2, 3, CblasColMajor, 0, 1), C(2, 3, CblasColMajor, 0, 2);
        dense_operand<T> before = C;
        // The leading dimension 2 fits the buffers, which are column-major 2 x 3 without padding.
        // They keep that form in every case, since no case may write to C.
        EXPECT_EQ(api<T>::mm(c.layout, c.trans, 3, T(1), A, B.data.data(), 2, C.data.data(), 2), c.want);
        EXPECT_TRUE(bitwise_equal(C.data, before.data));
    }
}

// ConjTrans on dense storage in the caller's layout: C += alpha * A^H * B (A^T for real
// types).
TYPED_TEST(MatrixProductDense, DenseStorageAcceptsConjTransInItsOwnLayout)
{
    using T = TypeParam;
    // A is 3 x 4, so op(A) is 4 x 3: B needs 3 rows and C has 4.
    std::vector<T> a = random_values<T>(3 * 4, 7);
    const T alpha = make<T>(0.5, 2);
    for (int32_t kind : {SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR}) {
        // Storage and caller use the same layout here. With the two layouts different, ConjTrans
        // is refused, as the table in the previous test shows.
        CBLAS_ORDER layout = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? CblasColMajor : CblasRowMajor;
        matrix A(with_storage(kind, dense_matrix<T>(3, 4, a)));
        dense_operand<T> B(3, 2, layout, 1, 8), C(4, 2, layout, 1, 9);
        dense_operand<T> before = C;
        // The reference treats CblasConjTrans as a transposed shape and leaves the choice of
        // element to op_at, which is given the code.
        std::vector<T> want = reference_mm(a, 3, 4, CblasConjTrans, alpha, B, C);
        ASSERT_EQ(api<T>::mm(layout, CblasConjTrans, 2, alpha, A, B.data.data(), B.ld, C.data.data(), C.ld),
                  SPARSE_STATUS_OK);
        expect_operand(C, want, before);
    }
}

// Operands with a zero dimension finish without a CBLAS call, even where CBLAS would refuse
// the leading dimensions; leading dimensions that separate nothing may exceed the int range.
TYPED_TEST(MatrixProductDense, DenseStorageNeverHandsCblasABadParameter)
{
    using T = TypeParam;
    // Eight elements are just enough for the largest operand below: 3 rows of 2 in row-major order
    // with leading dimension 3 end at index 2 * 3 + 1 = 7.
    std::vector<T> B(8, T(1)), C(8, T(5)), before = C;
    for (int32_t kind : {SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR})
        for (CBLAS_ORDER layout : layouts) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " layout " << layout);
            matrix empty_rows(with_storage(kind, dense_matrix<T>(0, 3, {})));
            matrix square(with_storage(kind, dense_matrix<T>(2, 2, {T(1), T(2), T(3), T(4)})));
            // n = 0 with leading dimensions 0.
            EXPECT_EQ(api<T>::mm(layout, CblasNoTrans, 0, T(1), square, B.data(), 0, C.data(), 0),
                      SPARSE_STATUS_OK);
            // A with no rows: op(A) is 0 x 3 or 3 x 0, its leading dimension would be 0.
            for (CBLAS_TRANSPOSE trans : plain_codes)
                EXPECT_EQ(api<T>::mm(layout, trans, 2, T(1), empty_rows, B.data(), 3, C.data(), 3),
                          SPARSE_STATUS_OK);
            // With CblasTrans, C is 3 x 2 but the inner dimension is 0. Each sum is empty, so C
            // must keep its fives.
            EXPECT_TRUE(bitwise_equal(C, before));
        }
    // One column of B and C in column-major layout: ldb and ldc separate nothing.
    const uint64_t huge = (uint64_t(1) << 32) + 3;
    // The huge value is 2^32 + 3. Cut to 32 bits it would become 3, a plausible leading dimension
    // for two rows, so a narrowing would not be noticed by its size.
    for (int32_t kind : {SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR}) {
        matrix A(with_storage(kind, dense_matrix<T>(2, 2, {T(1), T(2), T(3), T(4)})));
        std::vector<T> b = {T(1), T(1)}, c = {T(0), T(0)};
        ASSERT_EQ(api<T>::mm(CblasColMajor, CblasNoTrans, 1, T(1), A, b.data(), huge, c.data(), huge),
                  SPARSE_STATUS_OK);
        // Row sums of A, since b is all ones: 1 + 2 = 3 and 3 + 4 = 7.
        EXPECT_TRUE(bitwise_equal(c, std::vector<T>{T(3), T(7)}));
    }
}

// On dense storage a leading dimension too short for its operand would stop CBLAS; it is
// refused instead. Several columns a leading dimension beyond the int range apart cannot be
// allocated here; the piecewise path that handles them is tested below.
TYPED_TEST(MatrixProductDense, DenseStorageRefusesShortLeadingDimensions)
{
    using T = TypeParam;
    // With A 3 x 3 and three columns in B and C, the shortest valid leading dimension is 3 in both
    // layouts.
    matrix A(with_storage(SPARSE_STORAGE_DENSE_COL_MAJOR, dense_matrix<T>(3, 3, random_values<T>(9, 3))));
    std::vector<T> B(9, T(1)), C(9, T(0)), before = C;
    struct ld_case { CBLAS_ORDER layout; uint64_t ldb, ldc; };
    // One of the two dimensions is short in each case, ldb and ldc in turn, so both have to be
    // checked. The row-major cases also cover a caller whose layout differs from the storage.
    const ld_case cases[] = {{CblasColMajor, 2, 3}, {CblasColMajor, 3, 2}, {CblasRowMajor, 2, 3},
                             {CblasRowMajor, 3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(api<T>::mm(c.layout, CblasNoTrans, 3, T(1), A, B.data(), c.ldb, C.data(), c.ldc),
                  SPARSE_STATUS_BAD_ARGUMENT)
            << c.layout << " " << c.ldb << " " << c.ldc;
        EXPECT_TRUE(bitwise_equal(C, before));
    }
}

// gemm in pieces: rows, columns and inner terms cut at `limit`, and leading dimensions above
// it make their vectors go one per call. Every combination of layout and codes.
TYPED_TEST(MatrixProductDense, GemmInPiecesMatchesReference)
{
    using T = TypeParam;
    // Three different extents, so that mixing up any two of them reads or writes the wrong
    // elements.
    const uint64_t M = 5, N = 4, K = 7;
    const T alpha = make<T>(1.5, -0.25);
    unsigned seed = 300;
    // A limit of 2 needs at least three pieces for the 5 rows and four for the 7 inner terms; 100
    // cuts nothing. With limits 2 and 3 every leading dimension is above the limit, while at 4 an
    // unpadded row-major C, four columns wide, still fits.
    for (CBLAS_ORDER layout : layouts)
        for (CBLAS_TRANSPOSE ta : {CblasNoTrans, CblasTrans, CblasConjTrans})
            for (CBLAS_TRANSPOSE tb : plain_codes)
                for (uint64_t limit : {2u, 3u, 4u, 100u})
                    for (uint64_t pad : {0u, 2u}) {
                        SCOPED_TRACE(testing::Message() << "layout " << layout << " ta " << ta << " tb " << tb
                                                        << " limit " << limit << " pad " << pad);
                        bool at = ta != CblasNoTrans, bt = tb != CblasNoTrans;
                        // These are the stored shapes, before the code is applied: a transposed A
                        // is held as K x M = 7 x 5, and a transposed B as N x K = 4 x 7.
                        dense_operand<T> A(at ? K : M, at ? M : K, layout, pad, ++seed);
                        dense_operand<T> B(bt ? N : K, bt ? K : N, layout, pad, ++seed);
                        dense_operand<T> C(M, N, layout, pad, ++seed), before = C;
                        std::vector<T> want(M * N);
                        for (uint64_t i = 0; i < M; ++i)
                            for (uint64_t j = 0; j < N; ++j) {
                                wide_t<T> sum = 0;
                                for (uint64_t t = 0; t < K; ++t) {
                                    T x = at ? A.at(t, i) : A.at(i, t), y = bt ? B.at(j, t) : B.at(t, j);
                                    // Only A is conjugated, because tb runs over the plain codes.
                                    // For a transposed operand the swapped indices above already
                                    // do the transposition.
                                    if (ta == CblasConjTrans) x = conj_of(x);
                                    sum += widen(x) * widen(y);
                                }
                                want[i * N + j] = narrow<T>(widen(C.at(i, j)) + widen(alpha) * sum);
                            }
                        // Passing the limit as an argument lets arrays of a few elements take the
                        // path that would otherwise need extents beyond the int range.
                        ASSERT_EQ(blas::gemm_accumulate<T>(layout, ta, tb, M, N, K, alpha, A.data.data(), A.ld,
                                                             B.data.data(), B.ld, C.data.data(), C.ld, limit),
                                  SPARSE_STATUS_OK);
                        expect_operand(C, want, before);
                    }
}

} // namespace
} // namespace tessary::test
