// The order of queued insertions across threads, the storage commit builds from it whatever
// the thread limit, and what queuing costs in allocations.
#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "assembly/assembly_support.hpp"
#include "assembly/queue.hpp"
#include "support/reliability.hpp"

namespace tessary::test {
namespace {

// One insertion call of a fixed script: its form and its arrays.
struct call {
    enum form { entry, entries, column, row } kind;
    int64_t index;
    std::vector<int64_t> r, c; // entries: both; column: rows; row: columns; entry: r[0], c[0]
    std::vector<double> v;
};

// A script of insertion calls over an n x n matrix (n >= 1000), enough elements for several
// chunks of the parallel build: a mix of every form whose positions fall in a 200 x 500
// corner, so that calls overwrite each other and themselves, or, with `lines`, every row
// once, in order.
std::vector<call> script(uint64_t n, bool lines, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<call> out;
    double next = 1;
    if (lines) {
        for (uint64_t i = 0; i < n; ++i) {
            call k{call::row, int64_t(i), {}, {}, {}};
            for (uint64_t j = i % 7; j < n; j += 1 + rng() % 10) {
                k.c.push_back(int64_t(j));
                k.v.push_back(next++);
            }
            out.push_back(k);
        }
        return out;
    }
    for (int q = 0; q < 300; ++q) {
        const auto form = call::form(rng() % 4);
        call k{form, int64_t(rng() % n), {}, {}, {}};
        const uint64_t len = form == call::entry ? 1 : 1 + rng() % 600;
        for (uint64_t e = 0; e < len; ++e) {
            k.r.push_back(int64_t(rng() % 200));
            k.c.push_back(int64_t(rng() % 500));
            k.v.push_back(next++);
        }
        if (form == call::column || form == call::row) {
            // One line: sorted, distinct indices.
            std::vector<int64_t>& idx = form == call::column ? k.r : k.c;
            std::sort(idx.begin(), idx.end());
            idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
            k.v.resize(idx.size());
        }
        out.push_back(k);
    }
    return out;
}

template <class T> T value_of(double x) { return make<T>(x, -x); }

template <class T> sparse_status run(sparse_matrix_handle A, const call& k)
{
    std::vector<T> v;
    for (double x : k.v) v.push_back(value_of<T>(x));
    switch (k.kind) {
    case call::entry: return api<T>::insert_entry(A, v[0], k.r[0], k.c[0]);
    case call::entries: return api<T>::insert_entries(A, v.size(), v.data(), k.r.data(), k.c.data());
    case call::column: return api<T>::insert_col(A, k.index, v.size(), v.data(), k.r.data());
    default: return api<T>::insert_row(A, k.index, v.size(), v.data(), k.c.data());
    }
}

template <class T> void model(queue_model<T>& m, const call& k)
{
    std::vector<T> v;
    for (double x : k.v) v.push_back(value_of<T>(x));
    switch (k.kind) {
    case call::entry: m.entry(k.r[0], k.c[0], v[0]); break;
    case call::entries: m.entries(k.r, k.c, v); break;
    case call::column: m.col(k.index, k.r, v); break;
    default: m.row(k.index, k.c, v); break;
    }
}

// The calls of the script made by `threads` threads in turn, call q by thread q mod threads:
// each waits for the previous call to return before making its own, so every call happens
// before the next one.
template <class T> void relay(sparse_matrix_handle A, const std::vector<call>& calls, unsigned threads)
{
    std::atomic<size_t> turn{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (size_t q = t; q < calls.size(); q += threads) {
                while (turn.load(std::memory_order_acquire) != q) std::this_thread::yield();
                EXPECT_EQ(run<T>(A, calls[q]), SPARSE_STATUS_OK);
                turn.store(q + 1, std::memory_order_release);
            }
        });
    for (auto& w : workers) w.join();
}

template <class T> class ConcurrencyOrder : public ::testing::Test {};
TYPED_TEST_SUITE(ConcurrencyOrder, element_types);

// The same script, made from one thread or relayed across several, committed with any thread
// limit, gives the same storage, byte for byte, and the content the duplicates rule calls for.
TYPED_TEST(ConcurrencyOrder, StorageDependsOnTheOrderOfCallsAlone)
{
    using T = TypeParam;
    const uint64_t n = 1200;
    for (bool lines : {false, true}) {
        const std::vector<call> calls = script(n, lines, 7);
        queue_model<T> m;
        for (const call& k : calls) model(m, k);
        matrix_image want;
        {
            thread_limit_scope one(1);
            matrix A(api<T>::create(n, n));
            for (const call& k : calls) ASSERT_EQ(run<T>(A, k), SPARSE_STATUS_OK);
            ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
            EXPECT_EQ(content<T>(A.A), m.compressed());
            EXPECT_TRUE(compressed_invariants_hold(A.A));
            want = image_of(A.A);
        }
        struct spread { unsigned inserting, committing; };
        for (spread s : {spread{1, 4}, spread{3, 1}, spread{4, 15}, spread{15, 2}}) {
            thread_limit_scope limit(s.committing);
            matrix A(api<T>::create(n, n));
            relay<T>(A, calls, s.inserting);
            ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
            EXPECT_TRUE(image_of(A.A) == want)
                << (lines ? "rows" : "mix") << ", " << s.inserting << " inserting, " << s.committing << " committing";
        }
    }
}

// Two threads overwrite one position in turn, each call after the other's: the last call
// wins, whichever thread made it and whichever storage results.
TYPED_TEST(ConcurrencyOrder, TheLaterOfTwoOrderedCallsWins)
{
    using T = TypeParam;
    for (uint64_t n : {1, 100}) {
        matrix A(api<T>::create(n, n));
        std::vector<call> calls;
        for (int q = 0; q < 200; ++q) calls.push_back({call::entry, 0, {0}, {0}, {double(q + 1)}});
        relay<T>(A, calls, 2);
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        EXPECT_EQ(content<T>(A.A), (std::map<position, T>{{{0, 0}, value_of<T>(200)}})) << n;
    }
}

// Threads that insert at once each keep their own order: every thread overwrites its own
// position over and over, and its last value survives.
TYPED_TEST(ConcurrencyOrder, EachThreadKeepsItsOwnOrder)
{
    using T = TypeParam;
    const int threads = 8, per_thread = 3000;
    matrix A(api<T>::create(threads, 1000));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int k = 0; k < per_thread; ++k) {
                const T v[] = {value_of<T>(k), value_of<T>(k + 0.5)};
                const int64_t c[] = {0, int64_t(1 + k % 999)};
                EXPECT_EQ(api<T>::insert_row(A, t, 2, v, c), SPARSE_STATUS_OK);
            }
        });
    for (auto& w : workers) w.join();
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    const auto got = content<T>(A.A);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(got.at({t, 0}), value_of<T>(per_thread - 1)) << t;
}

template <class T> class QueueMemory : public ::testing::Test {};
TYPED_TEST_SUITE(QueueMemory, element_types);

// No insertion makes more than one allocation, a long run of them makes few (records are
// carved from blocks), and commit and destruction give everything back.
TYPED_TEST(QueueMemory, RecordsCostAtMostOneAllocationAndAreAllReleased)
{
    using T = TypeParam;
    const int64_t live = memory::live_allocations();
    {
        matrix A(api<T>::create(3000, 3000));
        const T v[] = {make<T>(1), make<T>(2), make<T>(3)};
        const int64_t i[] = {0, 5, 9};
        uint64_t most = 0;
        const uint64_t before = memory::allocation_count();
        for (int round = 0; round < 2; ++round) {
            for (int64_t k = 0; k < 3000; ++k) {
                const uint64_t at = memory::allocation_count();
                ASSERT_EQ(k % 3 == 0 ? api<T>::insert_row(A, k, 3, v, i)
                          : k % 3 == 1 ? api<T>::insert_entry(A, v[1], k, k)
                                       : api<T>::insert_entries(A, 3, v, i, i),
                          SPARSE_STATUS_OK);
                most = std::max(most, memory::allocation_count() - at);
            }
            if (round == 0) ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        }
        EXPECT_LE(most, 1u);
        EXPECT_LT(memory::allocation_count() - before, 200u) << "records are carved from blocks";
        // Alternating with another matrix finds each matrix's block again.
        matrix B(api<T>::create(3000, 3000));
        const uint64_t alternating = memory::allocation_count();
        for (int64_t k = 0; k < 4000; ++k)
            ASSERT_EQ(api<T>::insert_entry(k % 2 ? A : B, v[0], k % 3000, 7), SPARSE_STATUS_OK);
        EXPECT_LT(memory::allocation_count() - alternating, 40u);
        // Destruction with records still queued, and blocks still carved from.
    }
    EXPECT_EQ(memory::live_allocations(), live);
}

// A thread that moves between matrices keeps every one of them whole, and destroying them in
// any order releases everything.
TYPED_TEST(QueueMemory, ThreadsMovingBetweenMatricesLoseNothing)
{
    using T = TypeParam;
    const int64_t live = memory::live_allocations();
    {
        std::vector<std::unique_ptr<matrix>> ms;
        std::vector<queue_model<T>> models(5);
        for (int k = 0; k < 5; ++k) ms.push_back(std::make_unique<matrix>(api<T>::create(50, 50)));
        std::mt19937 rng(3);
        for (int q = 0; q < 4000; ++q) {
            // Long stays in one matrix and single visits to others.
            const int k = q % 400 < 300 ? (q / 400) % 5 : int(rng() % 5);
            const int64_t r = q % 50, c = (q / 50) % 50;
            ASSERT_EQ(api<T>::insert_entry(*ms[k], make<T>(q + 1), r, c), SPARSE_STATUS_OK);
            models[k].entry(r, c, make<T>(q + 1));
            if (q % 1000 == 999) ASSERT_EQ(sparse_commit(*ms[(q / 1000) % 5]), SPARSE_STATUS_OK);
        }
        // Another thread joins in on two of them.
        std::thread other([&] {
            for (int q = 0; q < 500; ++q) ASSERT_EQ(api<T>::insert_entry(*ms[q % 2], make<T>(-1), 49, 49), SPARSE_STATUS_OK);
        });
        other.join();
        for (int k = 0; k < 2; ++k) models[k].entry(49, 49, make<T>(-1));
        for (int k : {3, 0, 4, 1, 2}) {
            ASSERT_EQ(sparse_commit(*ms[k]), SPARSE_STATUS_OK);
            EXPECT_EQ(content<T>(ms[k]->A), models[k].compressed()) << k;
            ms[k].reset();
        }
    }
    EXPECT_EQ(memory::live_allocations(), live);
}

// A queue of over two million records is laid out in list order, with every record's first
// element, also where records of several elements appear only after the first million; a
// view that failed to hold a record or its position would show it here, since the pages of
// its arrays are mapped ahead of the walk.
TEST(QueueView, LongQueuesAreLaidOutInListOrder)
{
    const uint64_t entries = (uint64_t(1) << 21) + 777;
    matrix A(api<double>::create(1000, 1000));
    const double v[] = {1, 2, 3};
    const int64_t at[] = {1, 4, 9};
    for (uint64_t k = 0; k < entries; ++k) {
        if (k == 1200000 || k == 1900001) ASSERT_EQ(api<double>::insert_row(A, 5, 3, v, at), SPARSE_STATUS_OK);
        ASSERT_EQ(api<double>::insert_entry(A, double(k), int64_t(k % 1000), int64_t(k / 1000 % 1000)), SPARSE_STATUS_OK);
    }
    sparse_pending_insert* head = assembly::detach_pending(A);
    assembly::queue_view view;
    ASSERT_EQ(assembly::view_queue(head, &view), SPARSE_STATUS_OK);
    ASSERT_EQ(view.records, entries + 2);
    ASSERT_EQ(view.elements, entries + 6);
    uint64_t i = 0, position = 0, mismatches = 0;
    for (const sparse_pending_insert* r = head; r != nullptr; r = assembly::older_than(r), ++i) {
        mismatches += view.record[i] != r || assembly::first_of(view, i) != position;
        position += assembly::elements_of(r);
    }
    EXPECT_EQ(i, view.records);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(assembly::first_of(view, view.records), view.elements);
    assembly::release_view(&view);
    assembly::requeue_oldest(A, head);
}

// Records of other than one element (empty rows among them) spread over a queue of single
// entries, few enough that only they are listed, and so many that the view switches to every
// record's position in the middle of the walk: positions, the record holding each element and
// the elements of any range come out as the list gives them.
TEST(QueueView, PositionsHoldForFewAndForManyRecordsOfSeveralElements)
{
    struct case_ { const char* name; uint64_t records; uint64_t every; }; // a row of several elements every `every` records
    const case_ cases[] = {{"few", 20000, 997}, {"many", 9000, 2}, {"only single entries", 3000, 0}};
    for (const case_& c : cases) {
        matrix A(api<double>::create(1000, 1000));
        for (uint64_t k = 0; k < c.records; ++k) {
            if (c.every != 0 && k % c.every == 1) {
                const uint64_t count = k % 3 == 0 ? 0 : 1 + k % 4; // empty rows, and rows of one entry
                std::vector<int64_t> at;
                std::vector<double> v;
                for (uint64_t q = 0; q < count; ++q) at.push_back(int64_t(3 * q + k % 2)), v.push_back(-double(k * 10 + q));
                ASSERT_EQ(api<double>::insert_row(A, int64_t(k % 1000), count, v.data(), at.data()), SPARSE_STATUS_OK);
            } else {
                ASSERT_EQ(api<double>::insert_entry(A, double(k), int64_t(k % 1000), int64_t(k / 1000)), SPARSE_STATUS_OK);
            }
        }
        sparse_pending_insert* head = assembly::detach_pending(A);
        assembly::queue_view view;
        ASSERT_EQ(assembly::view_queue(head, &view), SPARSE_STATUS_OK);
        // The list's elements in walk order, and each one's record.
        struct element { uint64_t row, col; double value; uint64_t record; };
        std::vector<element> walk;
        std::vector<uint64_t> first;
        uint64_t i = 0;
        for (const sparse_pending_insert* r = head; r != nullptr; r = assembly::older_than(r), ++i) {
            first.push_back(walk.size());
            assembly::for_each_in_record<double>(r, 0, assembly::elements_of(r), [&](uint64_t row, uint64_t col, double v) {
                walk.push_back({row, col, v, i});
            });
        }
        first.push_back(walk.size());
        ASSERT_EQ(view.records, i) << c.name;
        ASSERT_EQ(view.elements, walk.size()) << c.name;
        uint64_t wrong_first = 0, wrong_record = 0;
        for (uint64_t k = 0; k <= view.records; ++k) wrong_first += assembly::first_of(view, k) != first[k];
        for (uint64_t p = 0; p < walk.size(); ++p) wrong_record += assembly::record_of(view, p) != walk[p].record;
        EXPECT_EQ(wrong_first, 0u) << c.name;
        EXPECT_EQ(wrong_record, 0u) << c.name;
        std::mt19937_64 pick(7);
        for (int t = 0; t < 300; ++t) {
            uint64_t from = pick() % (walk.size() + 1), to = pick() % (walk.size() + 1);
            if (t == 0) from = 0, to = walk.size();
            if (from > to) std::swap(from, to);
            std::vector<element> got;
            assembly::for_each_queued<double>(view, from, to, [&](uint64_t row, uint64_t col, double v) {
                got.push_back({row, col, v, 0});
            });
            ASSERT_EQ(got.size(), to - from) << c.name << " " << from << ".." << to;
            for (uint64_t p = from; p < to; ++p)
                ASSERT_TRUE(got[p - from].row == walk[p].row && got[p - from].col == walk[p].col &&
                            got[p - from].value == walk[p].value)
                    << c.name << " element " << p << " of " << from << ".." << to;
        }
        EXPECT_EQ(view.first != nullptr, c.every == 2) << c.name << ": every position kept only for many";
        assembly::release_view(&view);
        assembly::requeue_oldest(A, head);
    }
}

} // namespace
} // namespace tessary::test
