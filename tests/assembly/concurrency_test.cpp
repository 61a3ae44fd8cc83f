// Insertion and commit from many threads at once. Run under ThreadSanitizer in CI.
#include <atomic>
#include <barrier>
#include <thread>

#include "assembly/assembly_support.hpp"

namespace tessary::test {
namespace {

// Thread t owns rows t, t + threads, t + 2*threads, ...; its k-th insertion puts the value
// 1 + t*1000000 + k at a position no other insertion uses, through each form in turn.
struct plan {
    uint64_t threads, per_thread, rows, cols;
};

template <class T> T value_of(uint64_t t, uint64_t k) { return make<T>(double(1 + t * 1000000 + k), double(k % 3)); }

// Inserts thread t's share; an insertion refused for memory is retried.
template <class T> void insert_share(sparse_matrix_handle A, const plan& p, uint64_t t)
{
    auto retry = [](auto&& call) {
        sparse_status s;
        while ((s = call()) == SPARSE_STATUS_OUT_OF_MEMORY) std::this_thread::yield();
        ASSERT_EQ(s, SPARSE_STATUS_OK);
    };
    for (uint64_t k = 0; k < p.per_thread; k += 4) {
        int64_t r = int64_t(t + p.threads * (k / 4 % (p.rows / p.threads)));
        int64_t c = int64_t(k / 4 / (p.rows / p.threads) * 4);
        T v[2] = {value_of<T>(t, k), value_of<T>(t, k + 1)};
        int64_t cols2[2] = {c, c + 1};
        retry([&] { return api<T>::insert_entry(A, value_of<T>(t, k + 2), r, c + 2); });
        retry([&] { return api<T>::insert_row(A, r, 2, v, cols2); });
        int64_t rr[1] = {r}, cc[1] = {c + 3};
        T w[1] = {value_of<T>(t, k + 3)};
        retry([&] { return api<T>::insert_entries(A, 1, w, rr, cc); });
    }
}

template <class T> std::map<position, T> expected(const plan& p)
{
    std::map<position, T> want;
    for (uint64_t t = 0; t < p.threads; ++t)
        for (uint64_t k = 0; k < p.per_thread; k += 4) {
            int64_t r = int64_t(t + p.threads * (k / 4 % (p.rows / p.threads)));
            int64_t c = int64_t(k / 4 / (p.rows / p.threads) * 4);
            want[{r, c}] = value_of<T>(t, k);
            want[{r, c + 1}] = value_of<T>(t, k + 1);
            want[{r, c + 2}] = value_of<T>(t, k + 2);
            want[{r, c + 3}] = value_of<T>(t, k + 3);
        }
    return want;
}

template <class T> class ConcurrencyAssembly : public ::testing::Test {};
TYPED_TEST_SUITE(ConcurrencyAssembly, element_types);

TYPED_TEST(ConcurrencyAssembly, InsertionsFromManyThreadsAreAllQueued)
{
    using T = TypeParam;
    const plan p{8, 400, 64, 400};
    matrix A(api<T>::create(p.rows, p.cols));
    std::vector<std::thread> workers;
    for (uint64_t t = 0; t < p.threads; ++t) workers.emplace_back([&, t] { insert_share<T>(A, p, t); });
    for (auto& w : workers) w.join();
    uint64_t records = 0;
    for (auto* r = A.A->pending.load(); r != nullptr; r = r->next) ++records;
    EXPECT_EQ(records, p.threads * p.per_thread / 4 * 3);
    ASSERT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(content<T>(A.A), expected<T>(p));
}

// Inserting threads race with threads that commit over and over.
TYPED_TEST(ConcurrencyAssembly, CommitsWhileOthersInsert)
{
    using T = TypeParam;
    const plan p{6, 600, 60, 2000};
    matrix A(api<T>::create(p.rows, p.cols));
    std::atomic<bool> done{false};
    std::vector<std::thread> committers, inserters;
    for (int c = 0; c < 2; ++c)
        committers.emplace_back([&] {
            while (!done.load()) EXPECT_EQ(sparse_commit(A), 0);
        });
    for (uint64_t t = 0; t < p.threads; ++t) inserters.emplace_back([&, t] { insert_share<T>(A, p, t); });
    for (auto& w : inserters) w.join();
    done = true;
    for (auto& w : committers) w.join();
    ASSERT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(content<T>(A.A), expected<T>(p));
    EXPECT_TRUE(compressed_invariants_hold(A.A));
}

// Two commits released at the same moment, each with its own queue contents: one may find
// the queue already taken, one may find the other's storage installed; either way
// everything ends up committed.
TYPED_TEST(ConcurrencyAssembly, TwoCommitsAtOnce)
{
    using T = TypeParam;
    const uint64_t rounds = 60, n = 300, per_round = 40;
    matrix A(api<T>::create(n, n));
    std::map<position, T> want;
    std::barrier sync(2);
    auto side = [&](int s) {
        for (uint64_t round = 0; round < rounds; ++round) {
            // Disjoint positions per side; rows for one side, columns for the other, so
            // the two storages often differ in kind and one has to be converted.
            for (uint64_t k = 0; k < per_round; ++k) {
                int64_t major = int64_t((round * per_round + k) % n), minor = int64_t(2 * ((round * 7 + k) % (n / 2)) + s);
                T v = make<T>(double(round * 1000 + k + 1), double(s));
                T one[1] = {v};
                int64_t idx[1] = {major};
                ASSERT_EQ(s == 0 ? api<T>::insert_row(A, minor, 1, one, idx) : api<T>::insert_col(A, minor, 1, one, idx), 0);
            }
            sync.arrive_and_wait();
            EXPECT_EQ(sparse_commit(A), 0);
            sync.arrive_and_wait();
        }
    };
    std::thread a(side, 0), b(side, 1);
    a.join();
    b.join();
    for (int s = 0; s < 2; ++s)
        for (uint64_t round = 0; round < rounds; ++round)
            for (uint64_t k = 0; k < per_round; ++k) {
                int64_t major = int64_t((round * per_round + k) % n), minor = int64_t(2 * ((round * 7 + k) % (n / 2)) + s);
                T v = make<T>(double(round * 1000 + k + 1), double(s));
                // Rows for side 0 (row = minor, col = major), columns for side 1.
                want[s == 0 ? position{minor, major} : position{major, minor}] = v;
            }
    EXPECT_EQ(A.A->pending.load(), nullptr);
    EXPECT_EQ(content<T>(A.A), want);
    EXPECT_TRUE(compressed_invariants_hold(A.A));
}

// A commit that finds storage installed while it merged into the storage it took: what
// was installed meanwhile is newer than what it took, and keeps its values. Here a slow
// commit takes a large storage holding (0, 0) = 1; meanwhile (0, 0) = 2 is inserted and
// committed into the empty matrix; the slow commit's merge must not bring the 1 back.
TYPED_TEST(ConcurrencyAssembly, StorageInstalledDuringACommitKeepsItsValues)
{
    using T = TypeParam;
    const int64_t n = int64_t(1) << 20;
    matrix A(api<T>::create(uint64_t(n), uint64_t(n)));
    for (int64_t i = 0; i < n; ++i) {
        T v[2] = {make<T>(1), make<T>(3)};
        int64_t idx[2] = {0, i};
        ASSERT_EQ(api<T>::insert_row(A, i, i == 0 ? 1 : 2, v, idx), SPARSE_STATUS_OK);
    }
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    // A column: the large row storage is converted or merged into, which takes a while.
    T w[1] = {make<T>(5)};
    int64_t rows[1] = {n - 1};
    ASSERT_EQ(api<T>::insert_col(A, 1, 1, w, rows), SPARSE_STATUS_OK);
    std::thread slow([&] { EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK); });
    while (A.A->storage.load() != nullptr) std::this_thread::yield(); // taken by the slow commit
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(2), 0, 0), SPARSE_STATUS_OK);
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    slow.join();
    const std::map<position, T> got = content<T>(A.A);
    EXPECT_EQ(got.at(position{0, 0}), make<T>(2));
    EXPECT_EQ(got.at(position{n - 1, 1}), make<T>(5));
    EXPECT_EQ(got.at(position{5, 5}), make<T>(3));
    EXPECT_EQ(got.size(), uint64_t(2 * n));
}

// Allocation failures strike whichever thread allocates next, inserting or committing,
// while commits race: failed commits put their queue and storage back, and the final
// content is complete.
TYPED_TEST(ConcurrencyAssembly, FailuresWhileCommittingLoseNothing)
{
    using T = TypeParam;
    const plan p{4, 400, 40, 2000};
    matrix A(api<T>::create(p.rows, p.cols));
    std::atomic<bool> done{false};
    std::thread failer([&] {
        for (int64_t k = 0; !done.load(); k = (k + 7) % 23) {
            memory::fail_allocation(k);
            std::this_thread::yield();
        }
        memory::fail_allocation(-1);
    });
    std::vector<std::thread> committers, inserters;
    for (int c = 0; c < 3; ++c)
        committers.emplace_back([&] {
            while (!done.load()) {
                sparse_status s = sparse_commit(A);
                EXPECT_TRUE(s == SPARSE_STATUS_OK || s == SPARSE_STATUS_OUT_OF_MEMORY) << s;
            }
        });
    for (uint64_t t = 0; t < p.threads; ++t) inserters.emplace_back([&, t] { insert_share<T>(A, p, t); });
    for (auto& w : inserters) w.join();
    done = true;
    for (auto& w : committers) w.join();
    failer.join();
    ASSERT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(content<T>(A.A), expected<T>(p));
    EXPECT_TRUE(compressed_invariants_hold(A.A));
}

} // namespace
} // namespace tessary::test
