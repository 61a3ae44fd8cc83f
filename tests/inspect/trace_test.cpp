// Sums along diagonals.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "inspect/inspect_support.hpp"

namespace tessary::test {
namespace {

template <class T> class Trace : public ::testing::Test {};
TYPED_TEST_SUITE(Trace, element_types);

// 3 x 4:  |  1  2  3  4 |
//         |  5  6  7  8 |
//         |  9 10 11 12 |
TYPED_TEST(Trace, SumsEachDiagonalForEveryStorageKind)
{
    using T = TypeParam;
    const dense_matrix<T> d(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    struct trace_case { const char* name; int64_t offset; double want; };
    const trace_case cases[] = {
        {"main diagonal", 0, 1 + 6 + 11},
        {"first above", 1, 2 + 7 + 12},
        {"last above", 3, 4},
        {"first below", -1, 5 + 10},
        {"last below", -2, 9},
        {"just right of the matrix", 4, 0},
        {"just below the matrix", -3, 0},
        {"largest offset", INT64_MAX, 0},
        {"most negative offset", INT64_MIN, 0},
        {"large negative offset", -(int64_t(1) << 62), 0},
    };
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, d));
        for (const auto& c : cases)
            EXPECT_EQ(api<T>::trace(A, c.offset), make<T>(c.want)) << kind_name(kind) << ": " << c.name;
    }
}

// Random matrices: the four storage kinds add the same values in the same order, so the
// sums agree bit for bit; and they match a sum formed here.
TYPED_TEST(Trace, StorageKindsAgreeExactly)
{
    using T = TypeParam;
    const dense_matrix<T> d = random_filled<T>(6, 9, 0.6, 31);
    for (int64_t offset = -6; offset <= 9; ++offset) {
        T want = T(0);
        for (int64_t i = 0; i < 6; ++i)
            if (i + offset >= 0 && i + offset < 9) want = want + d(uint64_t(i), uint64_t(i + offset));
        for (int32_t kind : stored_kinds) {
            matrix A(with_storage(kind, d));
            const std::vector<T> got = {api<T>::trace(A, offset)};
            EXPECT_TRUE(bitwise_equal(got, {want})) << kind_name(kind) << " offset " << offset;
        }
    }
}

// A diagonal position without an entry adds nothing; an explicit zero adds zero.
TYPED_TEST(Trace, MissingAndExplicitZeroEntries)
{
    using T = TypeParam;
    // CSC 3 x 3: column 0 = {0: 2}, column 1 = {0: 7} (no diagonal), column 2 = {2: 0}
    matrix A(api<T>::create(3, 3));
    install_compressed<T>(A, SPARSE_STORAGE_CSC, {0, 1, 2, 3}, {0, 0, 2}, {make<T>(2), make<T>(7), make<T>(0)});
    EXPECT_EQ(api<T>::trace(A, 0), make<T>(2));
    EXPECT_EQ(api<T>::trace(A, 1), make<T>(7));
    EXPECT_EQ(api<T>::trace(A, -1), make<T>(0));
}

// Huge dimensions: the diagonal range is exact for every offset (no storage is needed for
// offsets that miss the matrix, and CSC storage of a wide matrix holds one entry).
TYPED_TEST(Trace, RangeIsExactForExtremeOffsets)
{
    using T = TypeParam;
    // 2 x 2^40: column 2^40 - 1 holds (1, 2^40 - 1) = 5; column 1 holds (0, 1) = 3.
    const uint64_t wide = uint64_t(1) << 40;
    matrix A(api<T>::create(2, wide));
    install_compressed<T>(A, SPARSE_STORAGE_CSR, {0, 1, 2}, {1, int64_t(wide - 1)}, {make<T>(3), make<T>(5)});
    EXPECT_EQ(api<T>::trace(A, 1), make<T>(3));
    EXPECT_EQ(api<T>::trace(A, int64_t(wide - 2)), make<T>(5));
    EXPECT_EQ(api<T>::trace(A, int64_t(wide - 1)), make<T>(0));
    EXPECT_EQ(api<T>::trace(A, int64_t(wide)), make<T>(0));
    EXPECT_EQ(api<T>::trace(A, -1), make<T>(0));
    EXPECT_EQ(api<T>::trace(A, -2), make<T>(0));
    EXPECT_EQ(api<T>::trace(A, INT64_MIN), make<T>(0));
    EXPECT_EQ(api<T>::trace(A, INT64_MAX), make<T>(0));
    // A tall matrix with more rows than INT64_MAX: offsets near INT64_MIN still lie inside.
    matrix B(api<T>::create(UINT64_MAX, 1));
    install_compressed<T>(B, SPARSE_STORAGE_CSC, {0, 1}, {INT64_MAX}, {make<T>(4)});
    EXPECT_EQ(api<T>::trace(B, INT64_MIN + 1), make<T>(4));
    EXPECT_EQ(api<T>::trace(B, INT64_MIN), make<T>(0));
    EXPECT_EQ(api<T>::trace(B, 0), make<T>(0));
}

TYPED_TEST(Trace, MatricesWithoutStorageAndCoordinateLists)
{
    using T = TypeParam;
    matrix A(api<T>::create(3, 3));
    EXPECT_EQ(api<T>::trace(A, 0), T(0));
    matrix C(api<T>::create(2, 2));
    install_coordinates<T>(C, {0}, {0}, {make<T>(1)});
    EXPECT_EQ(api<T>::trace(C, 0), make<T>(SPARSE_STATUS_BAD_ARGUMENT));
}

// The trace commits queued insertions; a failed commit returns its status as the value,
// for complex types as (status, 0).
TYPED_TEST(Trace, CommitsFirstAndReportsAFailedCommit)
{
    using T = TypeParam;
    matrix A(api<T>::create(40, 40));
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(2, 1), 5, 5), 0);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(3, -1), 6, 6), 0);
    memory::fail_allocation(0);
    const T failed = api<T>::trace(A, 0);
    memory::fail_allocation(-1);
    EXPECT_EQ(failed, make<T>(SPARSE_STATUS_OUT_OF_MEMORY, 0));
    EXPECT_EQ(api<T>::trace(A, 0), make<T>(5, 0));
    EXPECT_EQ(A.A->pending.load(), nullptr);
}

} // namespace
} // namespace tessary::test
