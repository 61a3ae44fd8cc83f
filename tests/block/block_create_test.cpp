// Block-structured creation and block dimension queries.
#include <gtest/gtest.h>

#include <vector>

#include "support/stored_matrix.hpp"

namespace tessary::test {
namespace {

template <class T> class BlockCreate : public ::testing::Test {};
TYPED_TEST_SUITE(BlockCreate, element_types);

// The starts array has one entry more than there are blocks, the last being the total, so this
// reads blocks + 1 values and even zero blocks need one entry.
std::vector<uint64_t> starts_of(const uint64_t* s, uint64_t blocks) { return {s, s + blocks + 1}; }

TYPED_TEST(BlockCreate, FixedSizesGiveTheGrid)
{
    using T = TypeParam;
    matrix A(api<T>::block_create(3, 2, 4, 5));
    ASSERT_NE(A.A, nullptr);
    EXPECT_EQ(sparse_get_matrix_number_of_rows(A), 12u);
    EXPECT_EQ(sparse_get_matrix_number_of_columns(A), 10u);
    // The whole byte is compared: the lowest bit set, the element type's tag shifted in above it,
    // and nothing else.
    EXPECT_EQ(A.A->flags, uint8_t(1 | (element<T>::tag << 1)));
    EXPECT_EQ(A.A->block_rows, 3u);
    EXPECT_EQ(A.A->block_cols, 2u);
    EXPECT_EQ(starts_of(A.A->row_block_starts, 3), (std::vector<uint64_t>{0, 4, 8, 12}));
    EXPECT_EQ(starts_of(A.A->col_block_starts, 2), (std::vector<uint64_t>{0, 5, 10}));
    EXPECT_EQ(A.A->storage.load(), nullptr);
    EXPECT_EQ(A.A->pending.load(), nullptr);
    EXPECT_EQ(A.A->properties, 0u);
    // Rows 0 and 3 are the two ends of the first block, 4 opens the second and 11 is the last row
    // of the matrix.
    for (uint64_t r : {0, 3, 4, 11}) EXPECT_EQ(sparse_get_block_dimension_for_row(A, r), 4u) << r;
    for (uint64_t c : {0, 9}) EXPECT_EQ(sparse_get_block_dimension_for_col(A, c), 5u) << c;
    // An index equal to the dimension is already outside, and the answer is 0 instead of an error.
    EXPECT_EQ(sparse_get_block_dimension_for_row(A, 12), 0u);
    EXPECT_EQ(sparse_get_block_dimension_for_col(A, 10), 0u);
}

TYPED_TEST(BlockCreate, VariableSizesSkipEmptyBlocks)
{
    using T = TypeParam;
    const uint64_t row_sizes[] = {2, 0, 3};
    // Empty blocks stand first, in the middle and last, so the lookup meets them on either side of
    // a filled block.
    const uint64_t col_sizes[] = {0, 1, 0, 4, 0};
    matrix A(api<T>::variable_block_create(3, 5, row_sizes, col_sizes));
    ASSERT_NE(A.A, nullptr);
    EXPECT_EQ(A.A->rows, 5u);
    EXPECT_EQ(A.A->cols, 5u);
    // An empty block repeats its start. Row 2 is thus the start of both block 1 and block 2, and
    // the lookup has to settle on block 2, whose size is 3.
    EXPECT_EQ(starts_of(A.A->row_block_starts, 3), (std::vector<uint64_t>{0, 2, 2, 5}));
    EXPECT_EQ(starts_of(A.A->col_block_starts, 5), (std::vector<uint64_t>{0, 0, 1, 1, 5, 5}));
    const uint64_t want_rows[] = {2, 2, 3, 3, 3, 0};
    const uint64_t want_cols[] = {1, 4, 4, 4, 4, 0};
    for (uint64_t k = 0; k <= 5; ++k) {
        EXPECT_EQ(sparse_get_block_dimension_for_row(A, k), want_rows[k]) << k;
        EXPECT_EQ(sparse_get_block_dimension_for_col(A, k), want_cols[k]) << k;
    }
}

TYPED_TEST(BlockCreate, ZeroBlocksGiveAnEmptyDimension)
{
    using T = TypeParam;
    matrix A(api<T>::block_create(0, 2, 7, 3));
    ASSERT_NE(A.A, nullptr);
    EXPECT_EQ(A.A->rows, 0u);
    EXPECT_EQ(A.A->cols, 6u);
    // With no block rows there is still one start to read, the 0 that doubles as the total.
    EXPECT_EQ(A.A->row_block_starts[0], 0u);
    EXPECT_EQ(sparse_get_block_dimension_for_row(A, 0), 0u);
    // Null size arrays are accepted here because zero blocks leave no size to read.
    matrix B(api<T>::variable_block_create(0, 0, nullptr, nullptr));
    ASSERT_NE(B.A, nullptr);
    EXPECT_EQ(B.A->rows, 0u);
    EXPECT_EQ(B.A->cols, 0u);
}

TYPED_TEST(BlockCreate, PlainMatricesHaveNoBlockDimension)
{
    using T = TypeParam;
    matrix A(api<T>::create(4, 4));
    for (uint64_t k = 0; k < 4; ++k) {
        EXPECT_EQ(sparse_get_block_dimension_for_row(A, k), 0u);
        EXPECT_EQ(sparse_get_block_dimension_for_col(A, k), 0u);
    }
}

// A total that does not fit 64 bits would leave rows or cols inconsistent with the block
// starts, so creation refuses it like a failed allocation.
TYPED_TEST(BlockCreate, TotalsBeyond64BitsAreRefused)
{
    using T = TypeParam;
    const int64_t live = memory::live_allocations();
    // 2 * 2^63 is 2^64, which would wrap to 0 rows.
    EXPECT_EQ(api<T>::block_create(2, 1, uint64_t(1) << 63, 1), nullptr);
    // 3 * 2^63 would wrap to 2^63, a total that looks plausible, so looking for a wrapped result
    // of 0 would not be enough.
    EXPECT_EQ(api<T>::block_create(1, 3, 1, uint64_t(1) << 63), nullptr);
    // The total is 0 and fits; it is the number of starts, blocks + 1, that would wrap to 0.
    EXPECT_EQ(api<T>::block_create(UINT64_MAX, 1, 0, 1), nullptr);
    // Here the running sum overflows: UINT64_MAX + 1 wraps to 0 at the second block.
    const uint64_t sizes[] = {UINT64_MAX, 1};
    const uint64_t one[] = {1};
    EXPECT_EQ(api<T>::variable_block_create(2, 1, sizes, one), nullptr);
    EXPECT_EQ(api<T>::variable_block_create(1, 2, one, sizes), nullptr);
    EXPECT_EQ(memory::live_allocations(), live);
}

TYPED_TEST(BlockCreate, AllocationFailuresReturnNullAndLeakNothing)
{
    using T = TypeParam;
    const uint64_t sizes[] = {1, 2};
    for (bool variable : {false, true}) {
        // Declared outside the lambdas because the attempt sets it, the check reads it and the
        // reset destroys it.
        sparse_matrix_handle A = nullptr;
        int points = sweep_allocation_failures(
            [&] { A = variable ? api<T>::variable_block_create(2, 2, sizes, sizes) : api<T>::block_create(2, 2, 3, 3); },
            [&](int n, bool failed) { EXPECT_EQ(A == nullptr, failed) << "allocation " << n; },
            [&] {
                if (A != nullptr) sparse_matrix_destroy(A);
                A = nullptr;
            });
        // The count is exact for both ways of creating, so an allocation added or dropped in
        // either shows up here.
        EXPECT_EQ(points, 3);
    }
}

} // namespace
} // namespace tessary::test
