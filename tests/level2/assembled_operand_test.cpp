// The matrix-vector operations on matrices built through the insertion functions: commit
// first, then compute; a failed commit leaves the dense operand untouched.
#include "assembly/assembly_support.hpp"
#include "support/typed_api.hpp"
#include "level2/level2_support.hpp"

namespace tessary::test {
namespace {

// Builds matrices through the insertion functions and runs matrix-vector operations on them while
// the insertions are still queued, so that the first operation has to commit them. The helper
// queue feeds a dense matrix in by one of three routes; the results are then compared with a
// reference computed from that same dense matrix. One test looks at the product and the storage
// kind the commit chose, the other at the product and the triangular solve when allocations of the
// commit fail.
template <class T> class AssembledOperand : public ::testing::Test {};
TYPED_TEST_SUITE(AssembledOperand, element_types);

enum class insertion { columns, rows, entries };

// Queues the non-zeros of M by columns, by rows, or as one list of entries.
template <class T> void queue(sparse_matrix_handle A, const dense_matrix<T>& M, insertion how)
{
    // The ASSERT_EQ checks below leave only this helper when they fail; the calling test goes on.
    std::vector<T> v;
    std::vector<int64_t> r, c;
    if (how == insertion::columns)
        for (uint64_t j = 0; j < M.cols; ++j) {
            // The buffers are refilled for every column. One without non-zeros is still inserted,
            // with a count of 0, and must be accepted.
            v.clear();
            r.clear();
            for (uint64_t i = 0; i < M.rows; ++i)
                if (!is_zero(M(i, j))) v.push_back(M(i, j)), r.push_back(int64_t(i));
            ASSERT_EQ(api<T>::insert_col(A, int64_t(j), v.size(), v.data(), r.data()), SPARSE_STATUS_OK);
        }
    else if (how == insertion::rows)
        for (uint64_t i = 0; i < M.rows; ++i) {
            v.clear();
            c.clear();
            for (uint64_t j = 0; j < M.cols; ++j)
                if (!is_zero(M(i, j))) v.push_back(M(i, j)), c.push_back(int64_t(j));
            ASSERT_EQ(api<T>::insert_row(A, int64_t(i), v.size(), v.data(), c.data()), SPARSE_STATUS_OK);
        }
    else {
        // Here the three lists grow across all rows and go in with a single call.
        for (uint64_t i = 0; i < M.rows; ++i)
            for (uint64_t j = 0; j < M.cols; ++j)
                if (!is_zero(M(i, j))) v.push_back(M(i, j)), r.push_back(int64_t(i)), c.push_back(int64_t(j));
        ASSERT_EQ(api<T>::insert_entries(A, v.size(), v.data(), r.data(), c.data()), SPARSE_STATUS_OK);
    }
}

TYPED_TEST(AssembledOperand, ProductCommitsThenComputes)
{
    using T = TypeParam;
    struct assembled { const char* name; insertion how; double per_row; int32_t kind; };
    const assembled cases[] = {
        {"columns give compressed columns", insertion::columns, 3, SPARSE_STORAGE_CSC},
        {"rows give compressed rows", insertion::rows, 3, SPARSE_STORAGE_CSR},
        {"a full list gives dense storage", insertion::entries, 12, SPARSE_STORAGE_DENSE_COL_MAJOR},
    };
    for (const auto& c : cases) {
        const dense_matrix<T> M = random_by_row<T>(19, 14, c.per_row, 3);
        matrix A(api<T>::create(19, 14));
        queue(A, M, c.how);
        // Only the first product finds queued insertions; the transposed one runs on the storage
        // that the first has committed.
        for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
            const dense_matrix<T> B = op(M, trans);
            const std::vector<T> x = random_values<T>(B.cols, 4);
            std::vector<T> y = random_values<T>(B.rows, 5);
            // Computed before the call, since mv overwrites y.
            const std::vector<T> want = reference_mv(B, make<T>(-0.5, 2), x, 1, y, 1);
            ASSERT_EQ(api<T>::mv(trans, make<T>(-0.5, 2), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK) << c.name;
            expect_near_vectors(y, want);
        }
        // Either dense layout is accepted, whereas a compressed kind has to match exactly.
        EXPECT_TRUE(is_dense(c.kind) ? is_dense(storage_kind(A)) : storage_kind(A) == c.kind) << c.name;
    }
}

// A commit that runs out of memory: its status comes back and y (x) is not touched; the
// insertions stay queued, so a later call computes the full result.
TYPED_TEST(AssembledOperand, FailedCommitLeavesTheVectorUntouched)
{
    using T = TypeParam;
    // L = | 2 0 0 |
    //     | 1 3 0 |
    //     | 0 1 4 |
    dense_matrix<T> L(3, 3);
    L(0, 0) = make<T>(2);
    L(1, 0) = make<T>(1);
    L(1, 1) = make<T>(3);
    L(2, 1) = make<T>(1);
    L(2, 2) = make<T>(4);
    const std::vector<T> x0 = {make<T>(1), make<T>(2), make<T>(3)};
    for (insertion how : {insertion::columns, insertion::rows}) {
        matrix P(api<T>::create(3, 3));
        matrix S(api<T>::create(3, 3));
        // S has the same entries as P but is marked lower triangular for the solve; P serves the
        // product.
        ASSERT_EQ(sparse_set_matrix_property(S, SPARSE_PROP_LOWER_TRIANGLE), SPARSE_STATUS_OK);
        queue(P, L, how);
        queue(S, L, how);
        // Allocation n of the commit fails, n = 0, 1, ... until a commit goes through.
        std::vector<T> y, x;
        sparse_status product = SPARSE_STATUS_OUT_OF_MEMORY, solve = SPARSE_STATUS_OUT_OF_MEMORY;
        // The two calls may need different numbers of allocations, so each drops out once it
        // succeeds and keeps its result. The bound of 1000 ends the loop if one never does, and
        // the status checks after it then fail.
        for (int n = 0; n < 1000 && (product != SPARSE_STATUS_OK || solve != SPARSE_STATUS_OK); ++n) {
            if (product != SPARSE_STATUS_OK) y = x0;
            if (solve != SPARSE_STATUS_OK) x = x0;
            memory::fail_allocation(n);
            if (product != SPARSE_STATUS_OK) product = api<T>::mv(CblasNoTrans, make<T>(1), P, x0.data(), 1, y.data(), 1);
            // Armed again so that the solve fails at its own allocation n, whatever the product
            // has used up.
            memory::fail_allocation(n);
            if (solve != SPARSE_STATUS_OK) solve = api<T>::trsv(CblasNoTrans, make<T>(1), S, x.data(), 1);
            // Switched off before the checks and the next round.
            memory::fail_allocation(-1);
            if (product != SPARSE_STATUS_OK) {
                EXPECT_EQ(product, SPARSE_STATUS_OUT_OF_MEMORY);
                EXPECT_EQ(y, x0) << "allocation " << n;
            }
            if (solve != SPARSE_STATUS_OK) {
                EXPECT_EQ(solve, SPARSE_STATUS_OUT_OF_MEMORY);
                EXPECT_EQ(x, x0) << "allocation " << n;
            }
        }
        EXPECT_EQ(product, SPARSE_STATUS_OK);
        EXPECT_EQ(solve, SPARSE_STATUS_OK);
        expect_near_vectors(y, reference_mv(L, make<T>(1), x0, 1, x0, 1));
        // Forward substitution by hand: 1 / 2 = 0.5, (2 - 0.5) / 3 = 0.5, (3 - 0.5) / 4 = 0.625.
        expect_near_vectors(x, {make<T>(0.5), make<T>(0.5), make<T>(0.625)});
    }
}

} // namespace
} // namespace tessary::test
