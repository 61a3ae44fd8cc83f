// Insertion from many threads while two others commit the same matrix over and over:
// every insertion ends up committed exactly once. Suitable for ThreadSanitizer.
#include <atomic>
#include <thread>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

// Many threads insert into one matrix while others commit it and two commits race: every
// insertion ends up committed exactly once, whatever storage the commits choose.
TEST(ConcurrencyStress, InsertionsRacingTwoCommittersLoseNothing)
{
    constexpr int inserters = 4, per_thread = 400, committers = 2;
    matrix A(api<double>::create(inserters, per_thread));
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < inserters; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < per_thread; ++k)
                EXPECT_EQ(sparse_insert_entry_double(A, double(t * per_thread + k + 1), t, k), SPARSE_STATUS_OK);
        });
    for (int t = 0; t < committers; ++t)
        threads.emplace_back([&] {
            while (!done.load()) EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        });
    for (int t = 0; t < inserters; ++t) threads[t].join();
    done.store(true);
    for (size_t t = inserters; t < threads.size(); ++t) threads[t].join();
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    EXPECT_EQ(sparse_get_matrix_nonzero_count(A), inserters * per_thread);
    for (int t = 0; t < inserters; ++t)
        for (int k = 0; k < per_thread; k += 37) {
            uint64_t end = 0;
            double v = 0;
            int64_t at = 0;
            ASSERT_EQ(sparse_extract_sparse_row_double(A, t, k, &end, 1, &v, &at), 1);
            EXPECT_EQ(at, k);
            EXPECT_EQ(v, double(t * per_thread + k + 1));
        }
}

} // namespace
} // namespace tessary::test
