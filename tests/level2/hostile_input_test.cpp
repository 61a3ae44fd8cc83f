// Matrix-vector operations given what they refuse: codes outside the accepted ones on
// every storage kind, zero strides, matrices a triangular solve cannot use, sparse vectors
// that are not strictly increasing, and zero-sized operands. Each refusal returns
// SPARSE_STATUS_BAD_ARGUMENT with the matrix, x and y exactly as before.
#include <algorithm>
#include <functional>
#include <string>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class HostileMatrixVector : public ::testing::Test {};
TYPED_TEST_SUITE(HostileMatrixVector, element_types);

constexpr int32_t unknown_codes[] = {0, 110, 114, -1, INT32_MAX, INT32_MIN, CblasRowMajor};

TYPED_TEST(HostileMatrixVector, ProductRefusesUnknownCodesAndZeroStridesOnEveryKind)
{
    using T = TypeParam;
    struct product_case { const char* name; int32_t trans; uint64_t incx, incy; };
    std::vector<product_case> cases;
    for (int32_t t : unknown_codes) cases.push_back({"unknown code", t, 1, 1});
    for (int32_t t : {CblasNoTrans, CblasTrans, CblasConjTrans}) {
        cases.push_back({"zero incx", t, 0, 1});
        cases.push_back({"zero incy", t, 1, 0});
    }
    if (!is_complex_v<T>) cases.push_back({"conjugate transpose of a real compressed matrix", CblasConjTrans, 1, 1});
    int tried = 0;
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind));
        for (const auto& c : cases) {
            const bool dense_real_113 = c.trans == CblasConjTrans && is_dense(kind) && c.incx && c.incy;
            if (dense_real_113) continue; // the transpose, by CBLAS's definition
            const std::vector<T> x = random_values<T>(17, 1);
            std::vector<T> y = random_values<T>(17, 2);
            const std::vector<T> y0 = y;
            const matrix_image before = image_of(A.A);
            const sparse_status st = api<T>::mv(c.trans, make<T>(2), A, x.data(), c.incx, y.data(), c.incy);
            // A matrix without storage contributes nothing whatever the code; strides are
            // checked first.
            const bool accepted = kind == no_storage && c.incx != 0 && c.incy != 0;
            EXPECT_EQ(st, accepted ? SPARSE_STATUS_OK : SPARSE_STATUS_BAD_ARGUMENT)
                << c.name << " " << c.trans << " on " << kind_name(kind);
            EXPECT_TRUE(bitwise_equal(y, y0)) << c.name << " on " << kind_name(kind);
            EXPECT_EQ(image_of(A.A), before);
            ++tried;
        }
    }
    EXPECT_GT(tried, 50);
}

// An m x n matrix holding value i + 2j + 1 at the given positions, queued one entry list
// per column (CSC) or row (CSR) and committed.
template <class T>
sparse_matrix_handle holding(uint64_t m, uint64_t n, uint32_t properties, int32_t kind,
                             std::vector<std::pair<int64_t, int64_t>> at)
{
    std::sort(at.begin(), at.end()); // row order, so column order within each row
    sparse_matrix_handle A = api<T>::create(m, n);
    EXPECT_EQ(sparse_set_matrix_property(A, properties), SPARSE_STATUS_OK);
    const bool by_col = kind == SPARSE_STORAGE_CSC;
    for (uint64_t j = 0; j < (by_col ? n : m); ++j) {
        std::vector<T> v;
        std::vector<int64_t> idx;
        if (by_col)
            std::sort(at.begin(), at.end(), [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
        for (auto [r, c] : at)
            if (uint64_t(by_col ? c : r) == j) {
                v.push_back(make<T>(double(r + 2 * c + 1)));
                idx.push_back(by_col ? r : c);
            }
        EXPECT_EQ(by_col ? api<T>::insert_col(A, int64_t(j), v.size(), v.data(), idx.data())
                         : api<T>::insert_row(A, int64_t(j), v.size(), v.data(), idx.data()),
                  SPARSE_STATUS_OK);
    }
    EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    if (m * n != 0) EXPECT_EQ(A->storage.load()->kind, kind);
    return A;
}

TYPED_TEST(HostileMatrixVector, TriangularSolveRefusesWhatItCannotSolve)
{
    using T = TypeParam;
    const uint32_t lower = SPARSE_PROP_LOWER_TRIANGLE, upper = SPARSE_PROP_UPPER_TRIANGLE;
    // 8 x 8 (small enough a fill to stay compressed), lower bidiagonal with its diagonal,
    // then without (2, 2), then with (0, 1) above it.
    std::vector<std::pair<int64_t, int64_t>> full;
    for (int64_t i = 0; i < 8; ++i) {
        full.push_back({i, i});
        if (i > 0) full.push_back({i, i - 1});
    }
    std::vector<std::pair<int64_t, int64_t>> gap = full, wrong_side = full;
    gap.erase(std::find(gap.begin(), gap.end(), std::pair<int64_t, int64_t>{2, 2}));
    wrong_side.push_back({0, 1});
    struct solve_case { std::string name; sparse_matrix_handle A; int32_t trans; uint64_t incx; };
    std::vector<solve_case> cases;
    for (int32_t kind : kinds_and_none) {
        const std::string k = kind_name(kind);
        for (int32_t t : unknown_codes) cases.push_back({"unknown code on " + k, committed<T>(kind, lower), t, 1});
        cases.push_back({"conjugate transpose on " + k, committed<T>(kind, lower), CblasConjTrans, 1});
        cases.push_back({"no triangle on " + k, committed<T>(kind), CblasNoTrans, 1});
        cases.push_back({"other properties only on " + k, committed<T>(kind, 8), CblasTrans, 1});
        cases.push_back({"zero stride on " + k, committed<T>(kind, lower), CblasNoTrans, 0});
    }
    cases.push_back({"without storage", api<T>::create(4, 4), CblasNoTrans, 1});
    sparse_set_matrix_property(cases.back().A, lower);
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
        const std::string k = kind_name(kind);
        cases.push_back({"not square " + k, holding<T>(8, 9, lower, kind, full), CblasNoTrans, 1});
        cases.push_back({"not square, empty " + k, holding<T>(0, 5, lower, kind, {}), CblasNoTrans, 1});
        for (int32_t t : {CblasNoTrans, CblasTrans}) {
            cases.push_back({"missing diagonal " + k, holding<T>(8, 8, lower, kind, gap), t, 1});
            cases.push_back({"entry above the diagonal " + k, holding<T>(8, 8, lower, kind, wrong_side), t, 1});
            cases.push_back({"lower matrix marked upper " + k, holding<T>(8, 8, upper, kind, full), t, 1});
        }
    }
    for (auto& c : cases) {
        std::vector<T> x = random_values<T>(10, 3);
        const std::vector<T> x0 = x;
        const matrix_image before = image_of(c.A);
        EXPECT_EQ(api<T>::trsv(c.trans, make<T>(2), c.A, x.data(), c.incx), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_TRUE(bitwise_equal(x, x0)) << c.name;
        EXPECT_EQ(image_of(c.A), before) << c.name;
        sparse_matrix_destroy(c.A);
    }
    // The same matrices with what they lack put right are solved.
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
        matrix A(holding<T>(8, 8, lower, kind, full));
        std::vector<T> x = random_values<T>(8, 3);
        EXPECT_EQ(api<T>::trsv(CblasTrans, make<T>(2), A, x.data(), 1), SPARSE_STATUS_OK);
    }
}

// Outer products whose sparse vector is out of order or out of range: C is not written.
TYPED_TEST(HostileMatrixVector, OuterProductRefusesBadSparseVectors)
{
    using T = TypeParam;
    const std::vector<T> x = {make<T>(1), make<T>(2)}, yv = {make<T>(3), make<T>(4), make<T>(5)};
    const std::vector<std::vector<int64_t>> bad = {{-1}, {4}, {INT64_MAX}, {INT64_MIN}, {1, 0}, {2, 2}, {0, 1, 1},
                                                   {0, 4}};
    int anchor = 0;
    sparse_matrix_handle untouched = reinterpret_cast<sparse_matrix_handle>(&anchor);
    for (const auto& yi : bad) {
        sparse_matrix_handle C = untouched;
        const std::vector<int64_t> yi0 = yi;
        EXPECT_EQ(api<T>::outer(2, 4, yi.size(), make<T>(1), x.data(), 1, yv.data(), yi.data(), &C),
                  SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(C, untouched);
        EXPECT_EQ(yi, yi0);
    }
    const int64_t all[] = {0, 1, 2, 3};
    sparse_matrix_handle C = untouched;
    EXPECT_EQ(api<T>::outer(2, 3, 4, make<T>(1), x.data(), 1, yv.data(), all, &C), SPARSE_STATUS_BAD_ARGUMENT)
        << "nz > N";
    EXPECT_EQ(C, untouched);
}

// Zero-sized operands go through every matrix-vector operation without touching anything.
TYPED_TEST(HostileMatrixVector, ZeroSizedOperands)
{
    using T = TypeParam;
    for (auto [m, n] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 5}, {5, 0}}) {
        for (bool with_storage : {false, true}) {
            matrix A(api<T>::create(m, n));
            ASSERT_EQ(sparse_set_matrix_property(A, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
            if (with_storage) {
                ASSERT_EQ(api<T>::insert_entries(A, 0, nullptr, nullptr, nullptr), SPARSE_STATUS_OK);
                ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
            }
            const std::string what = std::to_string(m) + "x" + std::to_string(n) + (with_storage ? " stored" : "");
            for (int32_t t : {CblasNoTrans, CblasTrans, CblasConjTrans}) {
                const std::vector<T> x = random_values<T>(6, 1);
                std::vector<T> y = random_values<T>(6, 2);
                const std::vector<T> y0 = y;
                const sparse_status st = api<T>::mv(t, make<T>(1), A, x.data(), 1, y.data(), 1);
                const bool refused = with_storage && t == CblasConjTrans && !is_complex_v<T>;
                EXPECT_EQ(st, refused ? SPARSE_STATUS_BAD_ARGUMENT : SPARSE_STATUS_OK) << what << " " << t;
                EXPECT_TRUE(bitwise_equal(y, y0)) << what << " " << t;
            }
            std::vector<T> x = random_values<T>(6, 4);
            const std::vector<T> x0 = x;
            // Only the stored 0 x 0 matrix is a square matrix with storage.
            const bool solvable = with_storage && m == n;
            EXPECT_EQ(api<T>::trsv(CblasNoTrans, make<T>(2), A, x.data(), 1),
                      solvable ? SPARSE_STATUS_OK : SPARSE_STATUS_BAD_ARGUMENT) << what;
            EXPECT_TRUE(bitwise_equal(x, x0)) << what;
        }
        // The outer product of empty operands is an empty matrix.
        matrix C;
        const T one = make<T>(1);
        const std::vector<T> x(m, one);
        const int64_t zero = 0;
        EXPECT_EQ(api<T>::outer(m, n, n > 0 ? 1 : 0, one, x.data(), 1, &one, &zero, &C.A), SPARSE_STATUS_OK);
        ASSERT_NE(C.A, nullptr);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(C), 0);
        EXPECT_EQ(sparse_get_matrix_number_of_rows(C), m);
    }
}

// Strides above INT32_MAX where the vector they step over has a single element (so no
// memory lies beyond it): the dense path hands CBLAS nothing truncated, and the result is
// the one of a unit stride.
TYPED_TEST(HostileMatrixVector, StridesBeyondIntOnSingleElements)
{
    using T = TypeParam;
    const uint64_t big = (uint64_t(1) << 32) + 3;
    for (bool dense : {false, true}) {
        matrix A(api<T>::create(4, 1)); // one column: x (NoTrans) and y (Trans) have one element
        const std::vector<T> v = {make<T>(1, 1), make<T>(2), make<T>(3), make<T>(4, -1)};
        const std::vector<int64_t> r = {0, 1, 2, 3};
        ASSERT_EQ(api<T>::insert_col(A, 0, dense ? 4 : 1, v.data(), r.data()), SPARSE_STATUS_OK);
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        ASSERT_EQ(is_dense(A.A->storage.load()->kind), dense);
        const T x = make<T>(2);
        std::vector<T> y(4, T(0)), want(4, T(0));
        EXPECT_EQ(api<T>::mv(CblasNoTrans, make<T>(1), A, &x, big, y.data(), 1), SPARSE_STATUS_OK);
        EXPECT_EQ(api<T>::mv(CblasNoTrans, make<T>(1), A, &x, 1, want.data(), 1), SPARSE_STATUS_OK);
        EXPECT_EQ(y, want);
        const std::vector<T> ones(4, make<T>(1));
        T yt = T(0), want_t = T(0);
        EXPECT_EQ(api<T>::mv(CblasTrans, make<T>(1), A, ones.data(), 1, &yt, big), SPARSE_STATUS_OK);
        EXPECT_EQ(api<T>::mv(CblasTrans, make<T>(1), A, ones.data(), 1, &want_t, 1), SPARSE_STATUS_OK);
        EXPECT_EQ(yt, want_t);
    }
    matrix L(api<T>::create(1, 1));
    ASSERT_EQ(sparse_set_matrix_property(L, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
    ASSERT_EQ(api<T>::insert_entry(L, make<T>(2), 0, 0), SPARSE_STATUS_OK); // dense 1 x 1
    T x = make<T>(4);
    EXPECT_EQ(api<T>::trsv(CblasNoTrans, make<T>(1), L, &x, big), SPARSE_STATUS_OK);
    EXPECT_EQ(x, make<T>(2));
}

} // namespace
} // namespace tessary::test
