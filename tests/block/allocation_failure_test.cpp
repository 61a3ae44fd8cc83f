// Block transfers on block-structured matrices whose storage is of each kind, with a block
// still queued, each allocation failing in turn. Extraction: the commit's failure comes back
// with the caller's block untouched and nothing lost. Insertion: the failure is reported,
// block mode is on again, and what the call queued before failing is whole rows or columns
// of the block; the matrix then commits to what a run without failures gives.
#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class BlockAllocationFailure : public ::testing::Test {};
TYPED_TEST_SUITE(BlockAllocationFailure, element_types);

// A 3 x 3 grid of 2 x 2 blocks with storage of `kind` (one corner element, or the three
// diagonal blocks for the dense kinds) and block (1, 0) queued.
template <class T> sparse_matrix_handle block_fixture(int32_t kind)
{
    sparse_matrix_handle A = api<T>::block_create(3, 3, 2, 2);
    const std::vector<T> full = {make<T>(1), make<T>(2), make<T>(3), make<T>(4)};
    const std::vector<T> corner = {make<T>(5), T(0), T(0), T(0)};
    const bool dense_kind = is_dense(kind);
    for (uint64_t b = 0; b < (dense_kind ? 3u : 1u); ++b)
        EXPECT_EQ(api<T>::insert_block(A, (dense_kind ? full : corner).data(), 1, 2, b, b), SPARSE_STATUS_OK);
    EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    // Blocks queue columns, so commit builds column-oriented storage; the infinity norm
    // turns compressed columns into compressed rows, and a column permutation of dense
    // column-major storage does not change its layout while a row permutation does.
    const std::vector<int64_t> identity = {0, 1, 2, 3, 4, 5};
    if (kind == SPARSE_STORAGE_CSR) (void)api<T>::operator_norm(A, SPARSE_NORM_KIND_INF);
    if (kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) EXPECT_EQ(api<T>::permute_rows(A, identity.data()), SPARSE_STATUS_OK);
    EXPECT_EQ(A->storage.load()->kind, kind);
    const std::vector<T> more = {make<T>(6), make<T>(7), T(0), make<T>(8)};
    EXPECT_EQ(api<T>::insert_block(A, more.data(), 1, 2, 1, 0), SPARSE_STATUS_OK);
    return A;
}

TYPED_TEST(BlockAllocationFailure, TransfersLoseNothing)
{
    using T = TypeParam;
    const std::vector<T> block = {make<T>(9), T(0), make<T>(-1), make<T>(2)};
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR}) {
        // Extraction of the queued block.
        std::vector<T> want(4, make<T>(7));
        {
            matrix R(block_fixture<T>(kind));
            ASSERT_EQ(api<T>::extract_block(R, 1, 0, 1, 2, want.data()), SPARSE_STATUS_OK);
        }
        sparse_matrix_handle A = block_fixture<T>(kind);
        matrix_image before = image_of(A);
        std::vector<T> got;
        sparse_status st = 0;
        int points = sweep_allocation_failures(
            [&] {
                got.assign(4, make<T>(7));
                st = api<T>::extract_block(A, 1, 0, 1, 2, got.data());
            },
            [&](int n, bool failed) {
                if (failed) {
                    EXPECT_EQ(st, SPARSE_STATUS_OUT_OF_MEMORY) << kind_name(kind) << " " << n;
                    EXPECT_EQ(got, std::vector<T>(4, make<T>(7)));
                    EXPECT_EQ(image_of(A), before) << kind_name(kind) << " " << n;
                } else {
                    EXPECT_EQ(st, SPARSE_STATUS_OK);
                    EXPECT_EQ(got, want);
                }
            },
            [&] {
                sparse_matrix_destroy(A);
                A = block_fixture<T>(kind);
                before = image_of(A);
            });
        EXPECT_GE(points, 1);
        sparse_matrix_destroy(A);

        // Insertion of a block into the same matrix, then a commit.
        matrix_image want_committed;
        {
            matrix R(block_fixture<T>(kind));
            ASSERT_EQ(api<T>::insert_block(R, block.data(), 1, 2, 2, 1), SPARSE_STATUS_OK);
            ASSERT_EQ(sparse_commit(R), SPARSE_STATUS_OK);
            want_committed = image_of(R.A);
        }
        A = block_fixture<T>(kind);
        const size_t queued = image_of(A).queue.size();
        points = sweep_allocation_failures(
            [&] { st = api<T>::insert_block(A, block.data(), 1, 2, 2, 1); },
            [&](int n, bool failed) {
                EXPECT_EQ(A->flags & flag_block, flag_block);
                const size_t added = image_of(A).queue.size() - queued;
                if (failed) {
                    EXPECT_EQ(st, SPARSE_STATUS_OUT_OF_MEMORY) << kind_name(kind) << " " << n;
                    EXPECT_LT(added, 2u) << "whole rows or columns only, fewer than the block has";
                    // Inserting the block again completes it: a line queued twice gives its
                    // positions the same values.
                    ASSERT_EQ(api<T>::insert_block(A, block.data(), 1, 2, 2, 1), SPARSE_STATUS_OK);
                } else {
                    EXPECT_EQ(st, SPARSE_STATUS_OK);
                    EXPECT_EQ(added, 2u);
                }
                ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
                EXPECT_EQ(image_of(A).storage.values, want_committed.storage.values) << kind_name(kind) << " " << n;
                EXPECT_EQ(image_of(A).storage.indices, want_committed.storage.indices) << kind_name(kind) << " " << n;
            },
            [&] {
                sparse_matrix_destroy(A);
                A = block_fixture<T>(kind);
            });
        // The two scratch arrays; the lines' records may be carved from a block the thread
        // already holds, without an allocation of their own.
        EXPECT_GE(points, 2);
        sparse_matrix_destroy(A);
    }
}

} // namespace
} // namespace tessary::test
