// Matrix-matrix operations given what they refuse: layout and transpose codes outside the
// accepted ones on every storage kind of every operand, triangular matrices a solve cannot
// use, and zero-sized operands. Refusals return SPARSE_STATUS_BAD_ARGUMENT with B, C and
// the matrices (their storage kinds included) exactly as before.
#include <string>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

// Bad codes, unusable matrices and edge-case sizes are run through mm, spmm and trsm, and the
// outcome is compared with a picture taken beforehand. The refusal tests copy the output buffer
// and take image_of the matrices, make the call, then check status, buffer and images, so a call
// that writes or converts before it refuses is caught. Matrices without storage are the exception
// to keep in mind: both products answer SPARSE_STATUS_OK for them, while the solve refuses. The
// last two tests hold input that looks suspicious but is mostly expected to succeed: empty
// operands and huge leading dimensions.
template <class T> using typed3 = api<T>;

// The fixture is empty; it exists so that the bodies below are instantiated once per type in
// element_types.
template <class T> class HostileMatrixMatrix : public ::testing::Test {};
TYPED_TEST_SUITE(HostileMatrixMatrix, element_types);

// In the enumerations' range and outside it.
constexpr int32_t bad_layouts[] = {0, 100, 103, 111, -1, INT32_MAX};
// 101 is a valid layout code and 111 in the list above a valid transpose code, so a check that
// mixes up the two arguments fails. 113 (CblasConjTrans) is left out because its acceptance
// depends on operation, storage and layout; the tests add it where it must be refused.
constexpr int32_t bad_transposes[] = {0, 110, 114, 101, -1, INT32_MIN};
constexpr int32_t layouts[] = {CblasRowMajor, CblasColMajor};

TYPED_TEST(HostileMatrixMatrix, ProductWithADenseMatrixRefusesUnknownCodes)
{
    using T = TypeParam;
    int tried = 0;
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind));
        struct code_case { int32_t layout, trans; };
        std::vector<code_case> cases;
        // Only one code of a pair is bad, so neither check can hide behind the other: 6 layouts x
        // 2 codes here and 2 layouts x 6 codes below give 24 cases per kind.
        for (int32_t l : bad_layouts)
            for (int32_t t : {CblasNoTrans, CblasTrans}) cases.push_back({l, t});
        for (int32_t l : layouts)
            for (int32_t t : bad_transposes) cases.push_back({l, t});
        // 113: compressed storage refuses it; dense storage too where the layouts differ.
        for (int32_t l : layouts)
            if (is_compressed(kind) || (is_dense(kind) && (l == CblasColMajor) != (kind == SPARSE_STORAGE_DENSE_COL_MAJOR)))
                cases.push_back({l, CblasConjTrans});
        for (const auto& c : cases) {
            // C is filled with random values and alpha is 2, so a product computed in spite of the
            // bad code would show up in C.
            const std::vector<T> B = random_values<T>(8 * 3, 1);
            std::vector<T> C = random_values<T>(8 * 3, 2);
            const std::vector<T> C0 = C;
            const matrix_image before = image_of(A.A);
            const sparse_status st = typed3<T>::mm(c.layout, c.trans, 3, make<T>(2), A, B.data(),
                                                              c.layout == CblasRowMajor ? 3 : 8, C.data(),
                                                              c.layout == CblasRowMajor ? 3 : 8);
            EXPECT_EQ(st, kind == no_storage ? SPARSE_STATUS_OK : SPARSE_STATUS_BAD_ARGUMENT)
                << c.layout << "/" << c.trans << " on " << kind_name(kind);
            EXPECT_TRUE(bitwise_equal(C, C0));
            EXPECT_EQ(image_of(A.A), before);
            ++tried;
        }
    }
    // Guards against passing on nothing: a kind contributes its 24 pairs plus at most two for 113,
    // so the total falls below the bound if the lists of kinds or codes shrink much.
    EXPECT_GT(tried, 100);
}

TYPED_TEST(HostileMatrixMatrix, ProductOfTwoMatricesRefusesUnknownCodesWithoutConverting)
{
    using T = TypeParam;
    std::vector<std::pair<int32_t, int32_t>> cases;
    for (int32_t t : bad_transposes) cases.push_back({CblasRowMajor, t});
    cases.push_back({CblasColMajor, CblasConjTrans});
    for (int32_t l : bad_layouts) cases.push_back({l, CblasTrans});
    for (int32_t a_kind : kinds_and_none) {
        for (int32_t b_kind : kinds_and_none) {
            // One pair of matrices serves all 13 code pairs, but the images are retaken before
            // each call, so a conversion is reported at the call that caused it.
            matrix A(committed<T>(a_kind)), B(committed<T>(b_kind));
            for (auto [l, t] : cases) {
                std::vector<T> C = random_values<T>(64, 2);
                const std::vector<T> C0 = C;
                const matrix_image a0 = image_of(A.A), b0 = image_of(B.A);
                const sparse_status st = typed3<T>::spmm(l, t, make<T>(2), A, B, C.data(), 8);
                // An operand without storage makes the product empty before any code is read.
                const bool empty = a_kind == no_storage || b_kind == no_storage;
                EXPECT_EQ(st, empty ? SPARSE_STATUS_OK : SPARSE_STATUS_BAD_ARGUMENT)
                    << l << "/" << t << " " << kind_name(a_kind) << " x " << kind_name(b_kind);
                EXPECT_TRUE(bitwise_equal(C, C0));
                EXPECT_EQ(image_of(A.A), a0) << "no conversion of A";
                EXPECT_EQ(image_of(B.A), b0) << "no conversion of B";
            }
        }
    }
}

TYPED_TEST(HostileMatrixMatrix, TriangularSolveRefusesWhatItCannotSolve)
{
    using T = TypeParam;
    const uint32_t lower = SPARSE_PROP_LOWER_TRIANGLE;
    // The handles are raw and belong to the list; the checking loop destroys each one after its
    // last use.
    struct solve_case { std::string name; sparse_matrix_handle A; int32_t layout, trans; };
    std::vector<solve_case> cases;
    for (int32_t kind : kinds_and_none) {
        const std::string k = kind_name(kind);
        for (int32_t l : bad_layouts) cases.push_back({"layout on " + k, committed<T>(kind, lower), l, CblasNoTrans});
        for (int32_t t : bad_transposes) cases.push_back({"transpose on " + k, committed<T>(kind, lower), CblasColMajor, t});
        cases.push_back({"conjugate transpose on " + k, committed<T>(kind, lower), CblasRowMajor, CblasConjTrans});
        cases.push_back({"no triangle on " + k, committed<T>(kind, 8), CblasColMajor, CblasNoTrans});
    }
    sparse_matrix_handle empty = api<T>::create(8, 8);
    sparse_set_matrix_property(empty, lower);
    cases.push_back({"without storage", empty, CblasColMajor, CblasNoTrans});
    // Lower bidiagonal 8 x 8 without (2, 2), by columns; and an 8 x 9 matrix.
    for (bool square : {true, false}) {
        sparse_matrix_handle A = api<T>::create(8, square ? 8 : 9);
        sparse_set_matrix_property(A, lower);
        for (int64_t j = 0; j < 8; ++j) {
            // Column j holds 2 on the diagonal and 1 below it. With a gap the count drops to 1 and
            // both pointers move on by one, so column 2 keeps only row 3. Column 7 has no row
            // below and passes just its diagonal. The 8 x 9 matrix has no gap, its ninth column
            // stays empty, and its shape is the reason to refuse it.
            const T v[] = {make<T>(2), make<T>(1)};
            const int64_t r[] = {j, j + 1};
            const bool gap = square && j == 2;
            EXPECT_EQ(api<T>::insert_col(A, j, j + 1 < 8 ? 2 - gap : 1, gap ? v + 1 : v, gap ? r + 1 : r), 0);
        }
        EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        // Pins the storage these two cases are about; if commit chose another kind, the refusal
        // would be tested on a different path.
        EXPECT_EQ(A->storage.load()->kind, SPARSE_STORAGE_CSC);
        cases.push_back({square ? "missing diagonal" : "not square", A, CblasColMajor, CblasNoTrans});
    }
    for (auto& c : cases) {
        // Nine rows instead of eight, so the buffer is large enough for the 8 x 9 matrix whichever
        // of its dimensions is taken as the length of B.
        std::vector<T> B = random_values<T>(9 * 3, 3);
        const std::vector<T> B0 = B;
        const matrix_image before = image_of(c.A);
        EXPECT_EQ(typed3<T>::trsm(c.layout, c.trans, 3, make<T>(2), c.A, B.data(), c.layout == CblasRowMajor ? 3 : 9),
                  SPARSE_STATUS_BAD_ARGUMENT) << c.name << " " << c.layout << "/" << c.trans;
        EXPECT_TRUE(bitwise_equal(B, B0)) << c.name;
        EXPECT_EQ(image_of(c.A), before) << c.name;
        sparse_matrix_destroy(c.A);
    }
}

// No right-hand side, no column of B, or matrices without rows and columns: nothing to
// compute, and no CBLAS call that would reject a leading dimension of 0.
TYPED_TEST(HostileMatrixMatrix, ZeroSizedOperands)
{
    using T = TypeParam;
    const uint32_t lower = SPARSE_PROP_LOWER_TRIANGLE;
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind, lower));
        for (int32_t l : layouts) {
            for (int32_t t : {CblasNoTrans, CblasTrans}) {
                std::vector<T> B = random_values<T>(8, 1), C = random_values<T>(8, 2);
                const std::vector<T> B0 = B, C0 = C;
                EXPECT_EQ(typed3<T>::mm(l, t, 0, make<T>(2), A, B.data(), 1, C.data(), 1), SPARSE_STATUS_OK)
                    << kind_name(kind);
                EXPECT_TRUE(bitwise_equal(C, C0));
                const sparse_status solved = typed3<T>::trsm(l, t, 0, make<T>(2), A, B.data(), 1);
                // Having no right-hand side does not excuse a matrix without storage: the solve
                // still refuses it, whereas mm above returns OK.
                EXPECT_EQ(solved, kind == no_storage ? SPARSE_STATUS_BAD_ARGUMENT : SPARSE_STATUS_OK) << kind_name(kind);
                EXPECT_TRUE(bitwise_equal(B, B0)) << kind_name(kind);
            }
        }
    }
    for (auto [m, n] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 4}, {4, 0}}) {
        // B has the shape of A transposed, so A * B and B^T * B both conform and are m x m. For 4
        // x 0 that is a 4 x 4 result with an empty inner dimension: C has 16 elements and all must
        // stay as they were.
        matrix A(api<T>::create(m, n)), B(api<T>::create(n, m));
        ASSERT_EQ(sparse_set_matrix_property(A, lower), SPARSE_STATUS_OK);
        for (sparse_matrix_handle M : {A.A, B.A}) {
            ASSERT_EQ(api<T>::insert_entries(M, 0, nullptr, nullptr, nullptr), SPARSE_STATUS_OK);
            ASSERT_EQ(sparse_commit(M), SPARSE_STATUS_OK);
        }
        for (int32_t l : layouts) {
            std::vector<T> X = random_values<T>(16, 1), C = random_values<T>(16, 2);
            const std::vector<T> X0 = X, C0 = C;
            EXPECT_EQ(typed3<T>::mm(l, CblasNoTrans, 2, make<T>(2), A, X.data(), 2, C.data(), 2), SPARSE_STATUS_OK);
            EXPECT_EQ(typed3<T>::spmm(l, CblasNoTrans, make<T>(2), A, B, C.data(), 4), SPARSE_STATUS_OK);
            EXPECT_EQ(typed3<T>::spmm(l, CblasTrans, make<T>(2), B, B, C.data(), 4), SPARSE_STATUS_OK);
            EXPECT_TRUE(bitwise_equal(C, C0)) << m << "x" << n;
            // Only 0 x 0 is square; 0 x 4 and 4 x 0 are refused although there is nothing to
            // solve.
            EXPECT_EQ(typed3<T>::trsm(l, CblasNoTrans, 2, make<T>(2), A, X.data(), 2),
                      m == n ? SPARSE_STATUS_OK : SPARSE_STATUS_BAD_ARGUMENT) << m << "x" << n;
            EXPECT_TRUE(bitwise_equal(X, X0));
        }
    }
}

// Leading dimensions above INT32_MAX where the operand has a single column (column-major)
// or row (row-major), so nothing lies beyond it: the result is the one of a tight one.
TYPED_TEST(HostileMatrixMatrix, LeadingDimensionsBeyondIntOnSingleLines)
{
    using T = TypeParam;
    // Cut to 32 bits this would be 3, a plausible leading dimension, so a silent narrowing need
    // not be noticed by a range check.
    const uint64_t big = (uint64_t(1) << 32) + 3;
    for (bool dense : {false, true}) {
        matrix A(api<T>::create(4, 1));
        const std::vector<T> v = {make<T>(1, 1), make<T>(2), make<T>(3), make<T>(4, -1)};
        const std::vector<int64_t> r = {0, 1, 2, 3};
        // Four of four elements make commit choose dense storage, one of four compressed; the
        // assertion on the kind below confirms that both paths are reached.
        ASSERT_EQ(api<T>::insert_col(A, 0, dense ? 4 : 1, v.data(), r.data()), SPARSE_STATUS_OK);
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        ASSERT_EQ(is_dense(A.A->storage.load()->kind), dense);
        const T b = make<T>(3);
        for (int32_t l : layouts) {
            // B is 1 x 1 with a huge ldb; C is 4 x 1, tight.
            std::vector<T> C(4, T(0)), want(4, T(0));
            EXPECT_EQ(typed3<T>::mm(l, CblasNoTrans, 1, make<T>(1), A, &b, big, C.data(), l == CblasColMajor ? 4 : 1),
                      SPARSE_STATUS_OK);
            EXPECT_EQ(typed3<T>::mm(l, CblasNoTrans, 1, make<T>(1), A, &b, 1, want.data(), l == CblasColMajor ? 4 : 1),
                      SPARSE_STATUS_OK);
            EXPECT_EQ(C, want) << (dense ? "dense " : "compressed ") << l;
            // The transpose: C is 1 x 1 with a huge ldc.
            const std::vector<T> ones(4, make<T>(1));
            T c = T(0), want_c = T(0);
            // ldb is 1 in column-major too, less than the 4 rows of B, and is accepted because a
            // single column has no next one to reach. On dense storage c becomes 1 + 2 + 3 + 4 =
            // 10, the imaginary parts 1 and -1 cancelling.
            EXPECT_EQ(typed3<T>::mm(l, CblasTrans, 1, make<T>(1), A, ones.data(), 1, &c, big), SPARSE_STATUS_OK);
            EXPECT_EQ(typed3<T>::mm(l, CblasTrans, 1, make<T>(1), A, ones.data(), 1, &want_c, 1), SPARSE_STATUS_OK);
            EXPECT_EQ(c, want_c) << (dense ? "dense " : "compressed ") << l;
        }
    }
    matrix L(api<T>::create(1, 1));
    ASSERT_EQ(sparse_set_matrix_property(L, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
    // The entry is queued and not committed here, so the first solve has to take it up itself. It
    // then computes 4 / 2 = 2.
    ASSERT_EQ(api<T>::insert_entry(L, make<T>(2), 0, 0), SPARSE_STATUS_OK);
    for (int32_t l : layouts) {
        T x = make<T>(4);
        EXPECT_EQ(typed3<T>::trsm(l, CblasNoTrans, 1, make<T>(1), L, &x, big), SPARSE_STATUS_OK);
        EXPECT_EQ(x, make<T>(2));
    }
}

} // namespace
} // namespace tessary::test
