// Parallel operations on different matrices from many caller threads at once, all sharing
// the one pool: every result equals the one computed alone beforehand, bit for bit (the
// split of each call does not depend on what else runs). Suitable for ThreadSanitizer.
#include <thread>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

// An n x n matrix with entries (i, i) and (i, (7i + 3) mod n), committed by rows: 2n stored
// entries, above every type's split threshold for n = 12000.
sparse_matrix_handle large_matrix(uint64_t n, unsigned seed)
{
    sparse_matrix_handle A = api<double>::create(n, n);
    const std::vector<double> v = random_values<double>(2 * n, seed);
    for (uint64_t i = 0; i < n; ++i) {
        int64_t a = int64_t(i), b = int64_t((7 * i + 3) % n);
        if (a > b) std::swap(a, b);
        const int64_t c[] = {a, b};
        EXPECT_EQ(sparse_insert_row_double(A, int64_t(i), a == b ? 1 : 2, v.data() + 2 * i, c), SPARSE_STATUS_OK);
    }
    EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    return A;
}

TEST(ConcurrencyParallelOperations, ManyCallersShareThePool)
{
    const thread_limit_scope four(4); // splits even on a machine with two cores
    constexpr int callers = 4, rounds = 6;
    constexpr uint64_t n = 12000;
    std::vector<sparse_matrix_handle> A(callers);
    std::vector<std::vector<double>> x(callers), want_mv(callers), want_mvt(callers), want_mm(callers);
    for (int c = 0; c < callers; ++c) {
        A[c] = large_matrix(n, unsigned(c));
        x[c] = random_values<double>(2 * n, unsigned(100 + c));
        want_mv[c].assign(n, 1.0);
        want_mvt[c].assign(n, 1.0);
        want_mm[c].assign(2 * n, 0.5);
        ASSERT_EQ(sparse_matrix_vector_product_dense_double(CblasNoTrans, 1.5, A[c], x[c].data(), 1, want_mv[c].data(), 1), 0);
        ASSERT_EQ(sparse_matrix_vector_product_dense_double(CblasTrans, 1.5, A[c], x[c].data(), 1, want_mvt[c].data(), 1), 0);
        ASSERT_EQ(sparse_matrix_product_dense_double(CblasColMajor, CblasNoTrans, 2, -1.0, A[c], x[c].data(), n,
                                                     want_mm[c].data(), n), 0);
    }
    std::vector<int> mismatches(callers, 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            for (int r = 0; r < rounds; ++r) {
                std::vector<double> y(n, 1.0), yt(n, 1.0), C(2 * n, 0.5);
                sparse_matrix_vector_product_dense_double(CblasNoTrans, 1.5, A[c], x[c].data(), 1, y.data(), 1);
                sparse_matrix_vector_product_dense_double(CblasTrans, 1.5, A[c], x[c].data(), 1, yt.data(), 1);
                sparse_matrix_product_dense_double(CblasColMajor, CblasNoTrans, 2, -1.0, A[c], x[c].data(), n, C.data(), n);
                mismatches[c] += !bitwise_equal(y, want_mv[c]) + !bitwise_equal(yt, want_mvt[c]) + !bitwise_equal(C, want_mm[c]);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int c = 0; c < callers; ++c) {
        EXPECT_EQ(mismatches[c], 0) << "caller " << c;
        sparse_matrix_destroy(A[c]);
    }
}

} // namespace
} // namespace tessary::test
