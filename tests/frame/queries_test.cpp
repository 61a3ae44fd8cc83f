// Properties, dimensions, non-zero counts and destruction.
#include "support/stored_matrix.hpp"

namespace tessary::test {
namespace {

// Checks the calls that describe a matrix (property bits, dimensions, non-zero counts) and the one
// that destroys it. An insertion waits in the pending queue until a commit moves it into storage,
// and the tests read both pointers through A.A to see which calls commit. Property bits can be set
// only before the first insertion, dimensions leave the queue alone, and counts flush it for an
// index inside the matrix. The typed tests run for each element type and use the memory hooks to
// make commits fail and to balance allocations.
TEST(Properties, SetOnlyWhileEmptyAndReadAsAMask)
{
    matrix A(api<double>::create(3, 3));
    EXPECT_EQ(sparse_set_matrix_property(A, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
    // The result is the stored bits ANDed with the mask: the lower triangle bit is 2, so mask 3
    // gives 2 and mask 1 gives 0.
    EXPECT_EQ(sparse_get_matrix_property(A, 3), 2u);
    EXPECT_EQ(sparse_get_matrix_property(A, 1), 0u);
    EXPECT_EQ(sparse_set_matrix_property(A, 0x80000000u), SPARSE_STATUS_OK); // any bits, added up
    EXPECT_EQ(sparse_get_matrix_property(A, 0xffffffffu), 0x80000002u);

    // The first insertion locks, before any commit; so does committed storage.
    EXPECT_EQ(api<double>::insert_entry(A, 1, 0, 0), 0);
    EXPECT_EQ(sparse_set_matrix_property(A, SPARSE_PROP_UPPER_TRIANGLE), SPARSE_STATUS_PROPERTY_LOCKED);
    EXPECT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(sparse_set_matrix_property(A, SPARSE_PROP_UPPER_TRIANGLE), SPARSE_STATUS_PROPERTY_LOCKED);
    // The refused calls changed nothing: the bits are still 2 + 0x80000000 from the two calls that
    // succeeded.
    EXPECT_EQ(sparse_get_matrix_property(A, 0xffffffffu), 0x80000002u);
}

TEST(Dimensions, AreReportedWithoutCommitting)
{
    matrix A(api<float>::create(7, 2));
    ASSERT_EQ(api<float>::insert_entry(A, 1, 6, 1), 0);
    EXPECT_EQ(sparse_get_matrix_number_of_rows(A), 7u);
    EXPECT_EQ(sparse_get_matrix_number_of_columns(A), 2u);
    // The entry is still queued and no storage exists, so neither dimension query committed.
    EXPECT_NE(A.A->pending.load(), nullptr);
    EXPECT_EQ(A.A->storage.load(), nullptr);
}

template <class T> class Counts : public ::testing::Test {};
TYPED_TEST_SUITE(Counts, element_types);

// A = | a . |
//     | . . |
//     | b c |
// held in each storage kind; the dense kinds also hold a -0, which is not counted.
template <class T> sparse_storage* fixture_storage(int32_t kind)
{
    // b is 0 + 1i for complex types; c is NaN. Both count as non-zero.
    const T a = make<T>(1, 1), b = is_complex_v<T> ? make<T>(0, 1) : make<T>(3),
            c = make<T>(std::numeric_limits<double>::quiet_NaN());
    switch (kind) {
    // Column 0 owns positions 0 and 1 (rows 0 and 2: a, b), column 1 owns position 2 (row 2: c).
    case SPARSE_STORAGE_CSC: return compressed_storage<T>(kind, {0, 2, 3}, {0, 2, 2}, {a, b, c});
    // Spare capacity is not counted.
    case SPARSE_STORAGE_CSR: return compressed_storage<T>(kind, {0, 1, 1, 3}, {0, 0, 1}, {a, b, c}, 5);
    case SPARSE_STORAGE_COO: return build_storage(kind, triplets<T>{3, 2, {{2, 1, c}, {0, 0, a}, {2, 0, b}}});
    // Serves both dense kinds. The values are listed row by row, which puts the -0 at row 0,
    // column 1, the position the compressed kinds leave out.
    default: return build_storage(kind, dense_matrix<T>(3, 2, std::vector<T>{a, make<T>(-0.0), T(0), T(0), b, c}));
    }
}

TYPED_TEST(Counts, AgreeAcrossStorageKinds)
{
    using T = TypeParam;
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_COO, SPARSE_STORAGE_DENSE_COL_MAJOR,
                         SPARSE_STORAGE_DENSE_ROW_MAJOR}) {
        matrix A(api<T>::create(3, 2));
        install_storage(A, fixture_storage<T>(kind));
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 3) << kind;
        // Row 0 holds a, row 1 nothing, row 2 b and c; column 0 holds a and b, column 1 c. Both
        // lists add up to the total of 3.
        const int64_t per_row[] = {1, 0, 2}, per_col[] = {2, 1};
        for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(A, i), per_row[i]) << kind;
        for (uint64_t j = 0; j < 2; ++j) EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(A, j), per_col[j]) << kind;
        // An index outside the matrix counts as an empty line, not as an error, from one past the
        // end up to UINT64_MAX.
        EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(A, 3), 0) << kind;
        EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(A, UINT64_MAX), 0) << kind;
    }
}

TYPED_TEST(Counts, CommitFirstExceptForIndicesOutsideTheMatrix)
{
    using T = TypeParam;
    matrix A(api<T>::create(4, 4));
    EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 0); // no storage
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(5), 1, 2), 0);
    // Index 4 is just outside a 4 x 4 matrix, so the answer is 0 without a commit and the queue
    // survives.
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(A, 4), 0);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(A, 4), 0);
    EXPECT_NE(A.A->pending.load(), nullptr);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(A, 2), 1);
    EXPECT_EQ(A.A->pending.load(), nullptr);
}

TYPED_TEST(Counts, ExplicitZeroCountsOnlyWhenStored)
{
    using T = TypeParam;
    matrix small(api<T>::create(1, 1)), large(api<T>::create(100, 100));
    ASSERT_EQ(api<T>::insert_entry(small, T(0), 0, 0), 0);
    ASSERT_EQ(api<T>::insert_entry(large, T(0), 0, 0), 0);
    // The 1 x 1 matrix is committed to dense storage, where a zero looks like any empty position.
    // The 100 x 100 one keeps the inserted zero as a stored entry and counts it.
    EXPECT_EQ(sparse_get_matrix_nonzero_count(small), 0);
    EXPECT_TRUE(is_dense(storage_kind(small.A)));
    EXPECT_EQ(sparse_get_matrix_nonzero_count(large), 1);
}

TYPED_TEST(Counts, FailedCommitIsReturnedAsTheCount)
{
    using T = TypeParam;
    matrix A(api<T>::create(4, 4));
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(5), 1, 2), 0);
    using count_fn = int64_t (*)(sparse_matrix_handle);
    // Row 1 and column 2 are inside the matrix, so these calls must commit; an index outside would
    // return 0 and never reach the failing allocation.
    const count_fn counts[] = {
        sparse_get_matrix_nonzero_count,
        [](sparse_matrix_handle M) { return sparse_get_matrix_nonzero_count_for_row(M, 1); },
        [](sparse_matrix_handle M) { return sparse_get_matrix_nonzero_count_for_column(M, 2); },
    };
    for (count_fn f : counts) {
        memory::fail_allocation(0);
        EXPECT_EQ(f(A), SPARSE_STATUS_OUT_OF_MEMORY);
        memory::fail_allocation(-1);
        EXPECT_NE(A.A->pending.load(), nullptr); // still queued
    }
    // Three failed commits neither lost the entry nor added it twice.
    EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 1);
}

TYPED_TEST(Counts, DestroyReleasesEverythingTheMatrixOwns)
{
    using T = TypeParam;
    // Taken before the matrix is created, so the final comparison covers the handle as well as its
    // contents.
    int64_t live = memory::live_allocations();
    sparse_matrix_handle A = api<T>::create(5, 5);
    const T v[] = {make<T>(1), make<T>(2)};
    const int64_t i[] = {1, 3};
    ASSERT_EQ(api<T>::insert_col(A, 0, 2, v, i), 0);
    ASSERT_EQ(sparse_commit(A), 0);
    // The first column is already in storage; this and the next two insertions stay queued, so
    // destruction has to release storage and a mixed queue together.
    ASSERT_EQ(api<T>::insert_col(A, 1, 2, v, i), 0);
    ASSERT_EQ(api<T>::insert_entries(A, 2, v, i, i), 0);
    ASSERT_EQ(api<T>::insert_entry(A, v[0], 4, 4), 0);
    // Block offsets are owned exactly when the block flag is set.
    A->flags |= flag_block;
    A->row_block_starts = memory::allocate_zeroed_array<uint64_t>(2);
    A->col_block_starts = memory::allocate_zeroed_array<uint64_t>(2);
    EXPECT_EQ(sparse_matrix_destroy(A), SPARSE_STATUS_OK);
    EXPECT_EQ(memory::live_allocations(), live);
}

} // namespace
} // namespace tessary::test
