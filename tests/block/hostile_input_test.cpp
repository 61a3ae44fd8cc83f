// Block transfers given what they refuse: plain matrices, block indices outside the block
// layout, empty blocks; and the block dimension queries outside the matrix. Refusals
// return SPARSE_STATUS_BAD_ARGUMENT and leave the matrix and the caller's block as before.
#include "support/reliability.hpp"

namespace tessary::test {
namespace {

// The fixture holds no state: each test builds its own matrices, and the suite repeats it for
// every type in element_types.
template <class T> class HostileBlocks : public ::testing::Test {};
TYPED_TEST_SUITE(HostileBlocks, element_types);

TYPED_TEST(HostileBlocks, TransfersOutsideTheBlockLayoutAreRefused)
{
    using T = TypeParam;
    // Three blocks a side with an empty one in the middle: 2 + 0 + 3 gives a 5 x 5 matrix.
    const uint64_t sizes[] = {2, 0, 3};
    struct block_case { const char* name; bool variable; uint64_t bi, bj; };
    std::vector<block_case> cases;
    // 3 is the first index past the three blocks; the two largest values would expose a bounds
    // check that wraps or turns negative in signed arithmetic. Bad rows go to the fixed layout and
    // bad columns to the variable one, eight cases in all.
    for (uint64_t bad : {uint64_t(3), uint64_t(4), uint64_t(INT64_MAX), UINT64_MAX}) {
        cases.push_back({"block row", false, bad, 0});
        cases.push_back({"block column", true, 0, bad});
    }
    for (const auto& c : cases) {
        matrix A(c.variable ? api<T>::variable_block_create(3, 3, sizes, sizes) : api<T>::block_create(3, 3, 2, 2));
        std::vector<T> block = random_values<T>(36, 1);
        const std::vector<T> block0 = block;
        // A valid insertion first, so that in the fixed layout entries are already pending when
        // the refusals come. In the variable layout block (1, 1) is 0 x 0 and adds nothing.
        ASSERT_EQ(api<T>::insert_block(A, block.data(), 1, 6, 1, 1), SPARSE_STATUS_OK);
        // Taken after the valid insertion and before the refused calls, so any difference later
        // comes from a refusal.
        const matrix_image before = image_of(A.A);
        EXPECT_EQ(api<T>::insert_block(A, block.data(), 1, 6, c.bi, c.bj), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_EQ(api<T>::extract_block(A, c.bi, c.bj, 1, 6, block.data()), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_TRUE(bitwise_equal(block, block0)) << c.name;
        EXPECT_EQ(image_of(A.A), before) << c.name << ": nothing queued, nothing committed";
    }
    // Plain matrices of every storage kind refuse both, at block (0, 0).
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind));
        std::vector<T> block = random_values<T>(4, 2);
        const std::vector<T> block0 = block;
        const matrix_image before = image_of(A.A);
        EXPECT_EQ(api<T>::insert_block(A, block.data(), 1, 2, 0, 0), SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(api<T>::extract_block(A, 0, 0, 1, 2, block.data()), SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_TRUE(bitwise_equal(block, block0));
        EXPECT_EQ(image_of(A.A), before) << kind_name(kind);
    }
}

// Empty blocks (a size of 0, or no blocks at all) move nothing and are not refused.
TYPED_TEST(HostileBlocks, EmptyBlocksAndLayouts)
{
    using T = TypeParam;
    const uint64_t sizes[] = {2, 0, 3};
    matrix A(api<T>::variable_block_create(3, 3, sizes, sizes));
    std::vector<T> block = random_values<T>(9, 3);
    const std::vector<T> block0 = block;
    EXPECT_EQ(api<T>::insert_block(A, block.data(), 1, 3, 1, 2), SPARSE_STATUS_OK); // 0 x 3
    EXPECT_EQ(api<T>::insert_block(A, block.data(), 1, 3, 2, 1), SPARSE_STATUS_OK); // 3 x 0
    // Block (1, 1) is 0 x 0 and block (2, 1) is 3 x 0, so neither has an element to write.
    EXPECT_EQ(api<T>::extract_block(A, 1, 1, 1, 3, block.data()), SPARSE_STATUS_OK);
    EXPECT_EQ(api<T>::extract_block(A, 2, 1, 1, 3, block.data()), SPARSE_STATUS_OK);
    EXPECT_TRUE(bitwise_equal(block, block0)) << "an empty block writes nothing";
    EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 0);
    // With no block columns even block (0, 0) lies outside the layout, so it is refused, unlike an
    // empty block inside one. The handle itself is still valid, both for 0 x 0 and for 2 x 0
    // blocks.
    for (uint64_t br : {uint64_t(0), uint64_t(2)}) {
        matrix E(api<T>::block_create(br, 0, 3, 3));
        ASSERT_NE(E.A, nullptr);
        EXPECT_EQ(sparse_get_matrix_number_of_columns(E), 0u);
        EXPECT_EQ(api<T>::insert_block(E, block.data(), 1, 3, 0, 0), SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(api<T>::extract_block(E, 0, 0, 1, 3, block.data()), SPARSE_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(sparse_get_block_dimension_for_col(E, 0), 0u);
    }
}

TYPED_TEST(HostileBlocks, DimensionQueriesOutsideTheMatrixAreZero)
{
    using T = TypeParam;
    const uint64_t sizes[] = {2, 0, 3};
    matrix A(api<T>::variable_block_create(3, 3, sizes, sizes));
    matrix P(api<T>::create(5, 5));
    // 5 is the first row or column past the end.
    for (uint64_t i : {uint64_t(5), uint64_t(6), uint64_t(INT64_MAX), UINT64_MAX}) {
        EXPECT_EQ(sparse_get_block_dimension_for_row(A, i), 0u) << i;
        EXPECT_EQ(sparse_get_block_dimension_for_col(A, i), 0u) << i;
    }
    // P has no block layout, so indices inside it, 0 and 4, also give 0.
    for (uint64_t i : {uint64_t(0), uint64_t(4), UINT64_MAX}) {
        EXPECT_EQ(sparse_get_block_dimension_for_row(P, i), 0u);
        EXPECT_EQ(sparse_get_block_dimension_for_col(P, i), 0u);
    }
    // The query takes a matrix row, not a block index. Rows 0 and 1 lie in block 0; the empty
    // block covers no row, so row 2 already belongs to the last block, of size 3.
    EXPECT_EQ(sparse_get_block_dimension_for_row(A, 1), 2u);
    EXPECT_EQ(sparse_get_block_dimension_for_row(A, 2), 3u);
}

} // namespace
} // namespace tessary::test
