// Inserting dense blocks into block-structured matrices and copying blocks back out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/stored_matrix.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::test {
namespace {

template <class T> class BlockTransfer : public ::testing::Test {};
TYPED_TEST_SUITE(BlockTransfer, element_types);

// One queued column or row insertion, oldest first.
template <class T> struct queued {
    int32_t kind;
    // The column or row number in the whole matrix, not within the block; the indices below
    // likewise count along the other dimension of the matrix.
    uint64_t index;
    std::vector<int64_t> indices;
    std::vector<T> values;
};
// Copies the queue, so the result stays valid after a commit. Each record is read as a row or
// column insertion, and its values as T: the queue may hold no single entries, and T has to be the
// matrix's element type.
template <class T> std::vector<queued<T>> queued_copies(sparse_matrix_handle A)
{
    std::vector<queued<T>> q;
    for (sparse_pending_insert* p = A->pending.load(); p != nullptr; p = p->next) {
        auto* v = static_cast<pending_vector*>(p);
        const T* values = static_cast<const T*>(v->values);
        // The list runs from the newest record to the oldest, so putting each copy in front of the
        // earlier ones turns it into the order of insertion.
        q.insert(q.begin(), {p->kind, v->index, {v->indices, v->indices + v->count}, {values, values + v->count}});
    }
    return q;
}

TYPED_TEST(BlockTransfer, RefusesPlainMatricesAndBlocksOutside)
{
    using T = TypeParam;
    matrix plain(api<T>::create(4, 4));
    matrix A(api<T>::block_create(2, 3, 2, 2));
    std::vector<T> block(4, make<T>(1));
    struct refusal { const char* name; sparse_matrix_handle A; uint64_t bi, bj; };
    // The grid has block rows 0 and 1 and block columns 0 to 2, so 2 and 3 are the first indices
    // outside it.
    const refusal cases[] = {
        {"plain matrix", plain, 0, 0},
        {"block row past the end", A, 2, 0},
        {"block column past the end", A, 0, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api<T>::insert_block(c.A, block.data(), 1, 2, c.bi, c.bj), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_EQ(api<T>::extract_block(c.A, c.bi, c.bj, 1, 2, block.data()), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        // A refused call must leave no trace: nothing queued, and no storage built by the
        // extraction.
        EXPECT_EQ(c.A->pending.load(), nullptr) << c.name;
        EXPECT_EQ(c.A->storage.load(), nullptr) << c.name;
    }
    // The same array served as the target of the refused extractions, so its ones show that they
    // wrote nothing.
    for (const T& v : block) EXPECT_EQ(v, make<T>(1));
}

// 4 x 4 matrix of 2 x 2 blocks; block (1, 0) = | 1 0 |
//                                              | 0 2 |
TYPED_TEST(BlockTransfer, QueuesOneColumnPerBlockColumnWithoutZeros)
{
    using T = TypeParam;
    matrix A(api<T>::block_create(2, 2, 2, 2));
    const std::vector<T> block = {make<T>(1), make<T>(0), make<T>(0), make<T>(2)}; // column-major
    ASSERT_EQ(api<T>::insert_block(A, block.data(), 1, 2, 1, 0), SPARSE_STATUS_OK);
    // Block mode has to be on when the call returns, or later block calls on this matrix would be
    // refused as on a plain one.
    EXPECT_EQ(A.A->flags & flag_block, flag_block);
    auto q = queued_copies<T>(A);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].kind, SPARSE_PENDING_COLUMN);
    EXPECT_EQ(q[0].index, 0u);
    // Block row 1 starts at matrix row 2, so the 1 in the block's first row is queued at index 2,
    // and the 2 in its second row at index 3 below.
    EXPECT_EQ(q[0].indices, (std::vector<int64_t>{2}));
    EXPECT_EQ(q[0].values, (std::vector<T>{make<T>(1)}));
    EXPECT_EQ(q[1].index, 1u);
    EXPECT_EQ(q[1].indices, (std::vector<int64_t>{3}));
    EXPECT_EQ(q[1].values, (std::vector<T>{make<T>(2)}));
}

TYPED_TEST(BlockTransfer, LeavesOutSignedZerosAndKeepsNan)
{
    using T = TypeParam;
    using R = real_t<T>;
    matrix A(api<T>::block_create(1, 2, 3, 2));
    const R nan = std::numeric_limits<R>::quiet_NaN();
    // block (0, 1), column-major 3 x 2: column 0 = (-0, NaN, 5), column 1 all zero
    std::vector<T> block = {make<T>(-0.0), T(nan), make<T>(5), make<T>(0), make<T>(-0.0), make<T>(0)};
    // A complex zero with a negative zero in its imaginary part has to count as zero as well;
    // otherwise column 1 would queue an element.
    if constexpr (is_complex_v<T>) block[3] = T(R(0), R(-0.0));
    ASSERT_EQ(api<T>::insert_block(A, block.data(), 1, 3, 0, 1), SPARSE_STATUS_OK);
    auto q = queued_copies<T>(A);
    ASSERT_EQ(q.size(), 2u);
    // Block column 1 starts at matrix column 2. The -0 in the block's row 0 is dropped, which
    // leaves rows 1 and 2.
    EXPECT_EQ(q[0].index, 2u);
    EXPECT_EQ(q[0].indices, (std::vector<int64_t>{1, 2}));
    // NaN is unequal to itself, so an equality check could not confirm it. It is also unequal to
    // zero, which is why a comparison with zero keeps it.
    EXPECT_TRUE(std::isnan(std::real(q[0].values[0])));
    EXPECT_EQ(q[0].values[1], make<T>(5));
    EXPECT_EQ(q[1].index, 3u);
    EXPECT_TRUE(q[1].indices.empty()) << "a zero column still queues an empty insertion";
}

// The direction follows the storage the matrix has when the block arrives.
TYPED_TEST(BlockTransfer, DirectionFollowsTheStorage)
{
    using T = TypeParam;
    struct direction_case { const char* name; int32_t kind; int32_t queued_kind; size_t records; };
    const direction_case cases[] = {
        {"no storage", 0, SPARSE_PENDING_COLUMN, 3},
        {"compressed columns", SPARSE_STORAGE_CSC, SPARSE_PENDING_COLUMN, 3},
        {"compressed rows", SPARSE_STORAGE_CSR, SPARSE_PENDING_ROW, 2},
        {"dense column-major", SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_PENDING_COLUMN, 3},
        {"dense row-major", SPARSE_STORAGE_DENSE_ROW_MAJOR, SPARSE_PENDING_COLUMN, 3},
    };
    // 2 x 3 block at (1, 1) of a 2 x 2 grid of 2 x 3 blocks
    const std::vector<T> block = random_values<T>(6, 7);
    // The block is laid out by rows (row stride 3, column stride 1) in all cases, so the queued
    // direction can come from the storage alone and not from the layout of the input. Three
    // records mean one for each block column, two mean one for each block row.
    for (const auto& c : cases) {
        matrix A(api<T>::block_create(2, 2, 2, 3));
        // Kind 0 stands for a matrix without storage; the others get storage of that kind with the
        // matrix's full 4 x 6 shape.
        if (c.kind != 0) install(A, c.kind, dense_matrix<T>(4, 6));
        ASSERT_EQ(api<T>::insert_block(A, block.data(), 3, 1, 1, 1), SPARSE_STATUS_OK) << c.name;
        auto q = queued_copies<T>(A);
        ASSERT_EQ(q.size(), c.records) << c.name;
        for (size_t k = 0; k < q.size(); ++k) {
            EXPECT_EQ(q[k].kind, c.queued_kind) << c.name;
            if (c.queued_kind == SPARSE_PENDING_ROW) {
                // Block (1, 1) starts at row 2 and column 3. Record k is block row k, whose
                // elements lie side by side: k = 1 takes block[3], block[4] and block[5].
                EXPECT_EQ(q[k].index, 2 + k);
                EXPECT_EQ(q[k].indices, (std::vector<int64_t>{3, 4, 5}));
                EXPECT_EQ(q[k].values, (std::vector<T>{block[3 * k], block[3 * k + 1], block[3 * k + 2]}));
            } else {
                // Record k is block column k, gathered across the rows with a step of 3: k = 1
                // takes block[1] and block[4], queued at column 4 for rows 2 and 3.
                EXPECT_EQ(q[k].index, 3 + k);
                EXPECT_EQ(q[k].indices, (std::vector<int64_t>{2, 3}));
                EXPECT_EQ(q[k].values, (std::vector<T>{block[k], block[3 + k]}));
            }
        }
    }
}

// Commit cannot merge into a coordinate list, so a block for one is refused, not queued.
TYPED_TEST(BlockTransfer, RefusesCoordinateStorage)
{
    using T = TypeParam;
    matrix A(api<T>::block_create(1, 1, 2, 2));
    install_coordinates<T>(A, {0}, {1}, {make<T>(3)});
    std::vector<T> block(4, make<T>(1));
    EXPECT_EQ(api<T>::insert_block(A, block.data(), 1, 2, 0, 0), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(A.A->pending.load(), nullptr);
    // The refusal must leave block mode on. The extraction below would be refused on a plain
    // matrix too, so its status alone could not tell the difference.
    EXPECT_EQ(A.A->flags & flag_block, flag_block);
    EXPECT_EQ(api<T>::extract_block(A, 0, 0, 1, 2, block.data()), SPARSE_STATUS_BAD_ARGUMENT);
    for (const T& v : block) EXPECT_EQ(v, make<T>(1));
}

// Variable blocks over a 7 x 6 random matrix: row sizes 3, 0, 4 and column sizes 2, 1, 0, 3.
TYPED_TEST(BlockTransfer, ExtractsEveryBlockOfEveryStorageKind)
{
    using T = TypeParam;
    // The empty row block and the empty column block make m or n zero for some pairs; extraction
    // has to succeed there and write nothing.
    const uint64_t row_sizes[] = {3, 0, 4}, col_sizes[] = {2, 1, 0, 3};
    const uint64_t row_starts[] = {0, 3, 3, 7}, col_starts[] = {0, 2, 3, 3, 6};
    const dense_matrix<T> d = random_filled<T>(7, 6, 0.5, 11);
    const T sentinel = make<T>(99, -99);
    for (int32_t kind : stored_kinds) {
        matrix A(api<T>::variable_block_create(3, 4, row_sizes, col_sizes));
        install(A, kind, d);
        for (uint64_t bi = 0; bi < 3; ++bi) {
            for (uint64_t bj = 0; bj < 4; ++bj) {
                const uint64_t m = row_starts[bi + 1] - row_starts[bi], n = col_starts[bj + 1] - col_starts[bj];
                for (bool row_major : {false, true}) {
                    // Padded leading dimension: the padding must stay untouched.
                    const uint64_t ld = (row_major ? n : m) + 2;
                    // Element (i, j) goes to i * rs + j * cs. For the 3 x 2 block (0, 0) given by
                    // rows, ld is 4, so row 1 starts at slot 4 and slots 2 and 3 are padding.
                    const uint64_t rs = row_major ? ld : 1, cs = row_major ? 1 : ld;
                    // The extra element catches a write just past the end, and keeps the array
                    // from being empty when the block has no lines.
                    std::vector<T> out((row_major ? m : n) * ld + 1, sentinel);
                    ASSERT_EQ(api<T>::extract_block(A, bi, bj, rs, cs, out.data()), SPARSE_STATUS_OK);
                    // Starting from sentinels and filling in just the block's positions lets one
                    // comparison check the values, the padding and the extra element together.
                    std::vector<T> want(out.size(), sentinel);
                    for (uint64_t i = 0; i < m; ++i)
                        for (uint64_t j = 0; j < n; ++j) want[i * rs + j * cs] = d(row_starts[bi] + i, col_starts[bj] + j);
                    EXPECT_TRUE(bitwise_equal(out, want))
                        << kind_name(kind) << " block (" << bi << ", " << bj << ") row_major " << row_major;
                }
            }
        }
    }
}

TYPED_TEST(BlockTransfer, ExtractsZerosFromAMatrixWithoutStorage)
{
    using T = TypeParam;
    matrix A(api<T>::block_create(2, 2, 2, 3));
    // The nonzero filling shows that extraction writes the zeros itself and does not count on a
    // cleared target.
    std::vector<T> out(6, make<T>(7));
    ASSERT_EQ(api<T>::extract_block(A, 1, 1, 3, 1, out.data()), SPARSE_STATUS_OK);
    for (const T& v : out) EXPECT_EQ(v, T(0));
}

// Matrix with storage already, block insertion, failure of every allocation in turn: the
// status tells, block mode is on again, and nothing leaks.
TYPED_TEST(BlockTransfer, AllocationFailuresAreReported)
{
    using T = TypeParam;
    const std::vector<T> block = random_values<T>(9, 5);
    for (int32_t kind : {int32_t(0), int32_t(SPARSE_STORAGE_CSR)}) {
        sparse_matrix_handle A = nullptr;
        // Builds the starting state again for each attempt, since an attempt may leave lines in
        // the queue. A is captured by reference, so the attempt, the check and the reset all work
        // on the current matrix.
        auto fresh = [&] {
            A = api<T>::block_create(2, 2, 3, 3);
            if (kind != 0) install(A, kind, dense_matrix<T>(6, 6));
        };
        fresh();
        sparse_status status = 0;
        int points = sweep_allocation_failures(
            [&] { status = api<T>::insert_block(A, block.data(), 1, 3, 1, 0); },
            [&](int n, bool failed) {
                EXPECT_EQ(status, failed ? SPARSE_STATUS_OUT_OF_MEMORY : SPARSE_STATUS_OK) << "allocation " << n;
                EXPECT_EQ(A->flags & flag_block, flag_block);
                // The first two allocations come before any line is queued. A later failure may
                // leave whole lines of the block behind, so the queue is not checked for those.
                if (n < 2) EXPECT_EQ(A->pending.load(), nullptr) << "scratch failure queues nothing";
            },
            [&] {
                // The matrix may still have queued lines here; destroying it has to release them
                // along with the storage.
                sparse_matrix_destroy(A);
                fresh();
            });
        // Beyond the two scratch arrays at least one more allocation must be reached, or the sweep
        // would not have covered a failure while queuing.
        EXPECT_GT(points, 2);
        sparse_matrix_destroy(A);
    }
}

// ---- through commit -----------------------------------------------------------------

// The same block given column-major and row-major builds the same matrix.
TYPED_TEST(BlockTransfer, StridesSelectTheLayoutOfTheBlock)
{
    using T = TypeParam;
    const dense_matrix<T> b = random_filled<T>(3, 2, 0.7, 3);
    std::vector<T> column_major(6), row_major(6);
    for (uint64_t i = 0; i < 3; ++i)
        for (uint64_t j = 0; j < 2; ++j) {
            // The two layouts put the same element in different slots: (1, 0) is at 1 by columns
            // and at 2 by rows.
            column_major[j * 3 + i] = b(i, j);
            row_major[i * 2 + j] = b(i, j);
        }
    matrix A(api<T>::block_create(3, 3, 3, 2)), B(api<T>::block_create(3, 3, 3, 2));
    // The strides are the distance between rows and the distance between columns: 1 and 3 for the
    // layout by columns, 2 and 1 for the one by rows.
    ASSERT_EQ(api<T>::insert_block(A, column_major.data(), 1, 3, 2, 1), SPARSE_STATUS_OK);
    ASSERT_EQ(api<T>::insert_block(B, row_major.data(), 2, 1, 2, 1), SPARSE_STATUS_OK);
    std::vector<T> a(6), c(6);
    // Both matrices are read back by columns, whichever layout went in, so column_major is the
    // expected result for both.
    ASSERT_EQ(api<T>::extract_block(A, 2, 1, 1, 3, a.data()), SPARSE_STATUS_OK);
    ASSERT_EQ(api<T>::extract_block(B, 2, 1, 1, 3, c.data()), SPARSE_STATUS_OK);
    EXPECT_TRUE(bitwise_equal(a, column_major));
    EXPECT_TRUE(bitwise_equal(c, column_major));
    // Block (2, 1) is all the matrix holds, so its stored count equals the nonzeros of b. A zero
    // of the block that had been stored would make it larger.
    EXPECT_EQ(sparse_get_matrix_nonzero_count(A), int64_t(vector::get_vector_nonzero_count(6, b.a.data(), 1)));
}

// Blocks inserted after a commit merge into the storage, whatever its kind; dense storage
// takes them column-wise, so no block is lost.
TYPED_TEST(BlockTransfer, LaterBlocksMergeIntoEveryStorageKind)
{
    using T = TypeParam;
    const dense_matrix<T> start = random_filled<T>(4, 4, 0.4, 21);
    const std::vector<T> block = random_values<T>(4, 22); // 2 x 2, no zeros
    for (int32_t kind : stored_kinds) {
        matrix A(api<T>::block_create(2, 2, 2, 2));
        install(A, kind, start);
        // The block must hold no zeros here: insertion leaves them out, so a zero would not
        // replace a value already stored at its position, and the expected matrix below would not
        // match.
        ASSERT_EQ(api<T>::insert_block(A, block.data(), 1, 2, 0, 1), SPARSE_STATUS_OK) << kind_name(kind);
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << kind_name(kind);
        dense_matrix<T> want = start;
        // Block (0, 1) covers rows 0 and 1 and columns 2 and 3. The other twelve positions keep
        // their values from start, so the comparison also shows that the merge loses nothing.
        for (uint64_t i = 0; i < 2; ++i)
            for (uint64_t j = 0; j < 2; ++j) want(i, 2 + j) = block[j * 2 + i];
        EXPECT_TRUE(bitwise_equal(to_dense<T>(A).a, want.a)) << kind_name(kind);
    }
}

// Extraction commits what is queued: an inserted block comes back without a commit.
TYPED_TEST(BlockTransfer, ExtractSeesQueuedBlocks)
{
    using T = TypeParam;
    const uint64_t sizes[] = {2, 3};
    matrix A(api<T>::variable_block_create(2, 2, sizes, sizes));
    const std::vector<T> block = random_values<T>(9, 4);
    ASSERT_EQ(api<T>::insert_block(A, block.data(), 3, 1, 1, 1), SPARSE_STATUS_OK);
    // Confirms that the block is still waiting in the queue, so that the extraction below is what
    // commits it.
    ASSERT_NE(A.A->pending.load(), nullptr);
    std::vector<T> out(9);
    ASSERT_EQ(api<T>::extract_block(A, 1, 1, 3, 1, out.data()), SPARSE_STATUS_OK);
    EXPECT_EQ(A.A->pending.load(), nullptr);
    EXPECT_TRUE(bitwise_equal(out, block));
    // Block (0, 0) was never inserted. By now the matrix has storage with nothing stored in these
    // positions, and the fives must still be overwritten with zeros.
    std::vector<T> zeros(4, make<T>(5));
    ASSERT_EQ(api<T>::extract_block(A, 0, 0, 2, 1, zeros.data()), SPARSE_STATUS_OK);
    for (const T& v : zeros) EXPECT_EQ(v, T(0));
}

} // namespace
} // namespace tessary::test
