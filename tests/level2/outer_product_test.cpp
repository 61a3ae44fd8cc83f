/*
 * Runs the outer product C = alpha * x * y^T, with x dense and strided and y sparse, for each type
 * in element_types, and reads the column storage it builds straight from the handle. That pins
 * down the exact starts, indices and values, not just the matrix they represent. The expectations
 * rest on one asymmetry: zeros in x are dropped, whereas zeros in y are kept as stored entries.
 * Later tests cover empty results, refused input and failing allocations, where C must be either
 * untouched, null or a usable matrix.
 */
#include "level2/level2_support.hpp"
#include "support/typed_api.hpp"

namespace tessary::test {
namespace {

template <class T> class OuterProduct : public ::testing::Test {};
TYPED_TEST_SUITE(OuterProduct, element_types);

template <class T>
sparse_status outer(uint64_t M, uint64_t N, uint64_t nz, T alpha, const T* x, uint64_t incx, const T* yv,
                    const int64_t* yi, sparse_matrix_handle* C)
{ return api<T>::outer(M, N, nz, alpha, x, incx, yv, yi, C); }

// Goes through make<T> for each element, so one list of doubles serves real and complex element
// types alike.
template <class T> std::vector<T> of(std::initializer_list<double> v)
{
    std::vector<T> r;
    for (double e : v) r.push_back(make<T>(e));
    return r;
}

// x = (1, 0, 3), y = {(1, 2), (3, 0)} over N = 5, alpha = 1:
//   C = | 0 2 0 0 0 |
//       | 0 0 0 0 0 |
//       | 0 6 0 0 0 |   column 3 stores two zeros.
TYPED_TEST(OuterProduct, BuildsCompressedColumnsDirectly)
{
    using T = TypeParam;
    // y is split into parallel arrays: yv[k] belongs to column yi[k]. Two non-zeros in x times two
    // entries of y give the count of 4 checked below.
    const std::vector<T> x = of<T>({1, 0, 3}), yv = of<T>({2, 0});
    const std::vector<int64_t> yi = {1, 3};
    matrix C;
    ASSERT_EQ(outer<T>(3, 5, 2, make<T>(1), x.data(), 1, yv.data(), yi.data(), &C.A), SPARSE_STATUS_OK);
    const sparse_storage* st = C.A->storage.load();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->kind, SPARSE_STORAGE_CSC);
    EXPECT_EQ(st->count, 4u);
    // Column j occupies positions starts[j] up to starts[j + 1]: column 1 has 0 and 1, column 3
    // has 2 and 3, and the empty columns repeat the previous start.
    EXPECT_EQ(std::vector<int64_t>(st->starts, st->starts + 6), (std::vector<int64_t>{0, 0, 2, 2, 4, 4}));
    EXPECT_EQ(std::vector<int64_t>(st->indices, st->indices + 4), (std::vector<int64_t>{0, 2, 0, 2}));
    const T* v = static_cast<const T*>(st->values);
    EXPECT_EQ(std::vector<T>(v, v + 4), of<T>({2, 6, 0, 0}));
    EXPECT_EQ(C.A->pending.load(), nullptr);
    EXPECT_EQ(sparse_get_matrix_property(C, 3), 0u);
}

// Entries are x_r * (y_j * alpha), nothing conjugated, for a strided x with zeros.
TYPED_TEST(OuterProduct, ScalesEachColumnByAlphaTimesY)
{
    using T = TypeParam;
    const uint64_t M = 13, N = 40, incx = 2;
    std::vector<T> x = random_values<T>(M * incx, 1);
    // Only elements the stride reaches are zeroed, in rows 0, 3, 6, 9 and 12. The gaps keep random
    // values, so reading x with the wrong stride would change the result.
    for (uint64_t r = 0; r < M; r += 3) x[r * incx] = T(0);
    // Covers the first and last columns, two adjacent ones and wide gaps, where the starts have to
    // be carried across empty columns.
    const std::vector<int64_t> yi = {0, 5, 6, 20, 39};
    const std::vector<T> yv = random_values<T>(yi.size(), 2);
    const T alpha = make<T>(0.75, -2);
    matrix C;
    ASSERT_EQ(outer<T>(M, N, yi.size(), alpha, x.data(), incx, yv.data(), yi.data(), &C.A), SPARSE_STATUS_OK);
    const sparse_storage* st = C.A->storage.load();
    ASSERT_NE(st, nullptr);
    const T* v = static_cast<const T*>(st->values);
    // p is the next position in C's storage and e the next entry of y; both only advance, which
    // relies on yi being sorted.
    size_t p = 0, e = 0;
    for (uint64_t j = 0; j < N; ++j) {
        EXPECT_EQ(st->starts[j], int64_t(p)) << "column " << j;
        if (e < yi.size() && yi[e] == int64_t(j)) {
            for (uint64_t r = 0; r < M; ++r) {
                if (is_zero(x[r * incx])) continue;
                EXPECT_EQ(st->indices[p], int64_t(r));
                // The grouping matters because the comparison is bitwise: rounding can make (x_r *
                // y_j) * alpha differ in the last bit.
                EXPECT_TRUE(bitwise_equal(std::vector<T>{v[p]}, {multiply(x[r * incx], multiply(yv[e], alpha))}));
                ++p;
            }
            ++e;
        }
    }
    EXPECT_EQ(st->starts[N], int64_t(p));
    EXPECT_EQ(st->count, p);
}

TYPED_TEST(OuterProduct, DegenerateInputsGiveEmptyColumnsOrNoStorage)
{
    using T = TypeParam;
    const std::vector<T> x = of<T>({1, 2}), zeros = of<T>({0, 0}), yv = of<T>({1, 1});
    const std::vector<int64_t> yi = {0, 2};
    struct degenerate { const char* name; T alpha; const std::vector<T>* x; uint64_t nz; bool storage; };
    // A zero alpha, of either sign, leaves C without storage; an empty y or an all-zero x still
    // gives storage, with N + 1 = 4 starts that are all 0.
    const degenerate cases[] = {
        {"alpha 0", make<T>(0), &x, 2, false},
        {"alpha -0", make<T>(-0.0, -0.0), &x, 2, false},
        {"nz 0", make<T>(1), &x, 0, true},
        {"x without non-zeros", make<T>(1), &zeros, 2, true},
    };
    for (const auto& c : cases) {
        matrix C;
        ASSERT_EQ(outer<T>(2, 3, c.nz, c.alpha, c.x->data(), 1, yv.data(), yi.data(), &C.A), SPARSE_STATUS_OK) << c.name;
        const sparse_storage* st = C.A->storage.load();
        EXPECT_EQ(sparse_get_matrix_number_of_rows(C), 2u);
        EXPECT_EQ(sparse_get_matrix_number_of_columns(C), 3u);
        if (!c.storage) {
            EXPECT_EQ(st, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(st, nullptr) << c.name;
        EXPECT_EQ(st->count, 0u);
        EXPECT_EQ(std::vector<int64_t>(st->starts, st->starts + 4), (std::vector<int64_t>{0, 0, 0, 0})) << c.name;
    }
}

// y's indices must be strictly increasing and below N, and nz at most N; otherwise
// SPARSE_STATUS_BAD_ARGUMENT and C is not written.
TYPED_TEST(OuterProduct, RefusesBadSparseVectorsWithoutWritingC)
{
    using T = TypeParam;
    const std::vector<T> x = of<T>({1, 2}), yv = of<T>({1, 2, 3, 4});
    // Each yi has four entries because the call below passes nz = 4 for every case.
    struct bad { const char* name; uint64_t N; std::vector<int64_t> yi; };
    const bad cases[] = {
        {"nz above N", 3, {0, 1, 2, 3}},
        {"repeated index", 5, {0, 1, 1, 3}},
        {"decreasing index", 5, {0, 2, 1, 3}},
        {"index equal to N", 4, {0, 1, 2, 4}},
        {"negative index", 5, {-1, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        // The handle's own address serves as a recognisable non-null value. It is only compared,
        // never dereferenced or destroyed.
        sparse_matrix_handle C = reinterpret_cast<sparse_matrix_handle>(&C);
        const sparse_matrix_handle sentinel = C;
        EXPECT_EQ(outer<T>(2, c.N, 4, make<T>(1), x.data(), 1, yv.data(), c.yi.data(), &C), SPARSE_STATUS_BAD_ARGUMENT)
            << c.name;
        EXPECT_EQ(C, sentinel) << c.name;
    }
    matrix C;
    const std::vector<int64_t> all = {0, 1, 2, 3};
    // The boundary is accepted: four strictly increasing indices below N = 4 fill every column.
    EXPECT_EQ(outer<T>(2, 4, 4, make<T>(1), x.data(), 1, yv.data(), all.data(), &C.A), SPARSE_STATUS_OK) << "nz = N";
}

// Each allocation failing in turn: creation gives a null C; every later one a valid C
// without storage. Nothing leaks once C is destroyed.
TYPED_TEST(OuterProduct, AllocationFailuresLeaveAValidEmptyMatrix)
{
    using T = TypeParam;
    const std::vector<T> x = of<T>({1, 0, 3}), yv = of<T>({2, 5});
    const std::vector<int64_t> yi = {1, 3};
    // Shared by the three lambdas below, which run the call, check its outcome and clean up.
    sparse_matrix_handle C = nullptr;
    sparse_status status = SPARSE_STATUS_OK;
    const int points = sweep_allocation_failures(
        [&] { status = outer<T>(3, 5, 2, make<T>(1), x.data(), 1, yv.data(), yi.data(), &C); },
        [&](int n, bool failed) {
            if (!failed) {
                EXPECT_EQ(status, SPARSE_STATUS_OK);
                ASSERT_NE(C, nullptr);
                EXPECT_NE(C->storage.load(), nullptr);
                return;
            }
            EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << "allocation " << n;
            if (C == nullptr) return; // creation itself failed
            EXPECT_EQ(C->storage.load(), nullptr) << "allocation " << n;
            EXPECT_EQ(sparse_get_matrix_number_of_rows(C), 3u);
        },
        [&] {
            if (C != nullptr) sparse_matrix_destroy(C);
            // Without this reset, a run that leaves C unwritten would have the check and the
            // cleanup use a handle already destroyed.
            C = nullptr;
        });
    EXPECT_GE(points, 6); // record, two scratch arrays, storage record, three arrays
}

} // namespace
} // namespace tessary::test
