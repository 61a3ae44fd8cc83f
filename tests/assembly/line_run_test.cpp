// Whole lines queued in order go into the matrix's run and from there straight into place:
// the storage is what the same calls queued as records would give, whatever follows them,
// and a commit running beside the appending thread, a failed commit or destruction loses
// nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "assembly/assembly_support.hpp"
#include "assembly/insert.hpp"
#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> T value_of(double x) { return make<T>(x, -x); }

// n x n, line i holding `per_line` indices spread from i % 3 on, values counting up from
// `first`: large enough (n = 2048, 128 per line) that an ordered stream of them is put in a
// run.
struct lines_script {
    uint64_t n = 2048, per_line = 128;
    double first = 1;
    std::vector<int64_t> indices(uint64_t i) const
    {
        std::vector<int64_t> idx;
        for (uint64_t k = 0; k < per_line; ++k) idx.push_back(int64_t((i % 3 + k * (n / per_line)) % n));
        std::sort(idx.begin(), idx.end());
        idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
        return idx;
    }
    template <class T> std::vector<T> values(uint64_t i) const
    {
        std::vector<T> v;
        for (uint64_t k = 0; k < per_line; ++k) v.push_back(value_of<T>(first + double(i * per_line + k)));
        return v;
    }
};

// Queues line i of s as a row or column of A and into the model.
template <class T> void queue_line(sparse_matrix_handle A, queue_model<T>& m, const lines_script& s, uint64_t i, bool by_col)
{
    const std::vector<int64_t> idx = s.indices(i);
    std::vector<T> v = s.values<T>(i);
    v.resize(idx.size());
    const sparse_status status = by_col ? api<T>::insert_col(A, int64_t(i), idx.size(), v.data(), idx.data())
                                        : api<T>::insert_row(A, int64_t(i), idx.size(), v.data(), idx.data());
    ASSERT_EQ(status, SPARSE_STATUS_OK);
    if (by_col) m.col(int64_t(i), idx, v);
    else m.row(int64_t(i), idx, v);
}

bool run_queued(const sparse_matrix_record* A) { return (A->run.state.load() >> 2) != 0; }

// Commits A with its allocation number n (from 0) failing, and with `lasting` every one
// after it too; all_made tells whether the commit made no more than n allocations, so that
// none failed. A commit that is still waiting for memory after a minute fails the test, and
// is then let finish.
sparse_status commit_failing(sparse_matrix_handle A, int n, bool& all_made, bool lasting = false)
{
    const uint64_t at = memory::allocation_count();
    sparse_status status;
    if (!lasting) {
        memory::fail_allocation(n);
        status = sparse_commit(A);
    } else {
        memory::fail_allocations_from(n);
        std::future<sparse_status> commit = std::async(std::launch::async, [A] { return sparse_commit(A); });
        EXPECT_EQ(commit.wait_for(std::chrono::minutes(1)), std::future_status::ready)
            << "the commit waits for memory, allocation " << n;
        memory::fail_allocation(-1);
        status = commit.get();
    }
    memory::fail_allocation(-1);
    all_made = memory::allocation_count() - at <= uint64_t(n);
    return status;
}

template <class T> class LineRuns : public ::testing::Test {};
TYPED_TEST_SUITE(LineRuns, element_types);

// Ordered lines, with gaps and empty lines, then whatever may follow them: the storage holds
// exactly what the duplicates rule gives for the same calls.
TYPED_TEST(LineRuns, CommitGivesWhatTheCallsAsRecordsWouldGive)
{
    using T = TypeParam;
    enum class after { nothing, entries_over_it, line_again, line_out_of_order, other_orientation };
    // n lines of per_line indices, the last `tail` lines left out; every line queued once,
    // or some left out and some empty.
    struct case_ {
        const char* name; bool by_col; after then; uint32_t threads;
        uint64_t n = 2048, per_line = 128, tail = 0;
        bool every_line = false;
    };
    const case_ cases[] = {
        {"rows alone", false, after::nothing, 1},
        {"columns alone", true, after::nothing, 1},
        {"rows alone, many threads committing", false, after::nothing, 15},
        {"rows, then entries over them", false, after::entries_over_it, 1},
        {"columns, then a column again", true, after::line_again, 4},
        {"rows, then an earlier row", false, after::line_out_of_order, 1},
        {"rows, then columns", false, after::other_orientation, 1},
        // Enough lines that commit fills the starts on several threads.
        {"many short rows, many threads committing, empty rows at the end", false, after::nothing, 8, 50000, 8, 1000},
        {"many short columns, then entries over them", true, after::entries_over_it, 8, 50000, 8, 0},
        // Every line once: the run's line bounds become the storage's starts.
        {"every row once", false, after::nothing, 1, 2048, 128, 0, true},
        {"every short column once, many threads committing", true, after::nothing, 8, 50000, 8, 0, true},
        {"every row once, then entries over them", false, after::entries_over_it, 1, 2048, 128, 0, true},
        {"every row but the last", false, after::nothing, 1, 2048, 128, 1, true},
    };
    for (const case_& c : cases) {
        thread_limit_scope limit(c.threads);
        lines_script s;
        s.n = c.n;
        s.per_line = c.per_line;
        matrix A(api<T>::create(s.n, s.n));
        queue_model<T> m;
        for (uint64_t i = 0; i < s.n - c.tail; i += (i % 97 == 5 && !c.every_line ? 3 : 1)) {
            if (i % 50 == 7 && !c.every_line) { // an empty line
                ASSERT_EQ(c.by_col ? api<T>::insert_col(A, int64_t(i), 0, nullptr, nullptr)
                                   : api<T>::insert_row(A, int64_t(i), 0, nullptr, nullptr),
                          SPARSE_STATUS_OK);
                continue;
            }
            queue_line<T>(A, m, s, i, c.by_col);
        }
        ASSERT_TRUE(run_queued(A.A)) << c.name;
        lines_script later = s;
        later.first = -1e6;
        switch (c.then) {
        case after::nothing: break;
        case after::entries_over_it:
            for (int64_t k = 0; k < 40; ++k) {
                const int64_t i = k * 31 % int64_t(s.n), j = s.indices(uint64_t(i))[0];
                ASSERT_EQ(api<T>::insert_entry(A, value_of<T>(-double(k)), i, j), SPARSE_STATUS_OK);
                m.entry(i, j, value_of<T>(-double(k)));
            }
            break;
        case after::line_again: queue_line<T>(A, m, later, 100, c.by_col); break;
        case after::line_out_of_order:
            queue_line<T>(A, m, later, s.n - 1, c.by_col);
            queue_line<T>(A, m, later, 3, c.by_col);
            break;
        case after::other_orientation:
            for (uint64_t i = 0; i < 30; ++i) queue_line<T>(A, m, later, i, !c.by_col);
            break;
        }
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << c.name;
        EXPECT_EQ(content<T>(A.A), m.compressed()) << c.name;
        EXPECT_TRUE(compressed_invariants_hold(A.A)) << c.name;
        EXPECT_FALSE(run_queued(A.A)) << c.name;
        // The run is free again: a second stream goes in place and merges over the first.
        for (uint64_t i = 0; i < s.n; ++i) queue_line<T>(A, m, later, i, c.by_col);
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << c.name;
        EXPECT_EQ(content<T>(A.A), m.compressed()) << c.name;
    }
}

// Full lines filling a 512 x 512 matrix in order: a dense result, built from the run.
TYPED_TEST(LineRuns, DenseResultFromARun)
{
    using T = TypeParam;
    const uint64_t n = 512;
    matrix A(api<T>::create(n, n));
    queue_model<T> m;
    std::vector<int64_t> idx(n);
    for (uint64_t j = 0; j < n; ++j) idx[j] = int64_t(j);
    for (uint64_t i = 0; i < n; ++i) {
        std::vector<T> v(n);
        for (uint64_t j = 0; j < n; ++j) v[j] = value_of<T>(double(i * n + j) + 1);
        ASSERT_EQ(api<T>::insert_row(A, int64_t(i), n, v.data(), idx.data()), SPARSE_STATUS_OK);
        m.row(int64_t(i), idx, v);
    }
    ASSERT_TRUE(run_queued(A.A));
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    EXPECT_EQ(A.A->storage.load()->kind, SPARSE_STORAGE_DENSE_ROW_MAJOR);
    EXPECT_EQ(content<T>(A.A), m.dense());
}

// Every allocation of a commit of a run failing in turn, the run alone (taken over whole) and
// with records behind it: the failed commit keeps the run and the records queued, and the
// next commit builds all of it; a failure that only keeps an array from being cut down still
// commits it all. Destruction of a matrix with a run queued gives everything back.
TYPED_TEST(LineRuns, FailedCommitsAndDestructionLoseNothing)
{
    using T = TypeParam;
    const lines_script s;
    const int64_t live = memory::live_allocations();
    for (const int64_t entries : {0, 5})
        for (int n = 0;; ++n) {
            matrix A(api<T>::create(s.n, s.n));
            queue_model<T> m;
            for (uint64_t i = 0; i < s.n; ++i) queue_line<T>(A, m, s, i, false);
            for (int64_t k = 0; k < entries; ++k) {
                ASSERT_EQ(api<T>::insert_entry(A, value_of<T>(-double(k)), k, k), SPARSE_STATUS_OK);
                m.entry(k, k, value_of<T>(-double(k)));
            }
            ASSERT_TRUE(run_queued(A.A));
            const matrix_image before = image_of(A.A);
            bool all_made;
            const sparse_status status = commit_failing(A, n, all_made);
            if (status == SPARSE_STATUS_OK) {
                EXPECT_EQ(content<T>(A.A), m.compressed()) << entries << " " << n;
                if (all_made) break;
                continue;
            }
            EXPECT_FALSE(all_made) << entries << " " << n;
            EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << n;
            EXPECT_TRUE(image_of(A.A) == before) << n;
            ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << n;
            EXPECT_EQ(content<T>(A.A), m.compressed()) << n;
        }
    {
        matrix A(api<T>::create(s.n, s.n));
        queue_model<T> m;
        for (uint64_t i = 0; i < s.n; ++i) queue_line<T>(A, m, s, i, true);
        ASSERT_TRUE(run_queued(A.A));
    }
    EXPECT_EQ(memory::live_allocations(), live);
}

// Every allocation of a commit failing in turn, where a run taken over whole must be merged
// into storage already there: of its own kind, of the other kind and smaller (converted to
// the run's), and of the other kind and larger (the run's storage is converted, after which
// only that storage holds the run). The failed commit leaves the queue as it was and the
// storage's content too (converted, possibly), or the commit completes; either way nothing
// is lost.
TYPED_TEST(LineRuns, FailedCommitIntoExistingStorageLosesNothing)
{
    using T = TypeParam;
    const lines_script s;
    struct case_ { const char* name; bool existing_by_col; uint64_t existing_lines; };
    const case_ cases[] = {{"compressed rows", false, 40}, {"fewer compressed columns", true, 40},
                           {"more compressed columns", true, 2048}};
    // With `lasting`, memory does not come back while the commit runs: it returns all the
    // same, everything where it was.
    for (bool lasting : {false, true})
    for (const case_& c : cases) {
        lines_script before = s;
        before.first = -1e6;
        before.per_line = c.existing_lines == s.n ? 200 : 16;
        // The same script every time round: the content before and after, found once.
        std::map<position, T> held, expected;
        for (int n = 0;; ++n) {
            matrix A(api<T>::create(s.n, s.n));
            queue_model<T> m;
            for (uint64_t i = 0; i < c.existing_lines; ++i) queue_line<T>(A, m, before, i * (s.n / c.existing_lines), c.existing_by_col);
            ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
            for (uint64_t i = 0; i < s.n; ++i) queue_line<T>(A, m, s, i, false);
            ASSERT_TRUE(run_queued(A.A));
            const matrix_image image = image_of(A.A);
            if (n == 0) held = content<T>(A.A), expected = m.compressed();
            bool all_made;
            const sparse_status status = commit_failing(A, n, all_made, lasting);
            if (status == SPARSE_STATUS_OK) {
                EXPECT_EQ(content<T>(A.A), expected) << c.name << " " << n;
                if (all_made) break;
                continue;
            }
            EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << c.name << " " << n;
            // The storage may come back converted to the run's kind, its content the same.
            EXPECT_TRUE(image_of(A.A).queue == image.queue) << c.name << " " << n;
            EXPECT_EQ(content<T>(A.A), held) << c.name << " " << n;
            ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << c.name << " " << n;
            EXPECT_EQ(content<T>(A.A), expected) << c.name << " " << n;
        }
    }
}

// A long entry list, repeats included, is sorted into rows as it is queued: whatever else is
// queued with it, commit gives what the list as a record would give, and it still weighs as
// single entries in the choice of storage.
TYPED_TEST(LineRuns, LongEntryListsAreSortedIntoRows)
{
    using T = TypeParam;
    struct case_ { const char* name; uint64_t n; bool columns_after; bool row_before; int32_t kind; bool in_row_order; };
    const case_ cases[] = {
        {"alone", 4096, false, false, SPARSE_STORAGE_CSR, false},
        {"alone, in row order", 4096, false, false, SPARSE_STORAGE_CSR, true},
        {"then columns, which choose the orientation", 4096, true, false, SPARSE_STORAGE_CSC, false},
        {"behind a row it overlaps", 4096, false, true, SPARSE_STORAGE_CSR, false},
        {"filling a small matrix", 300, false, false, SPARSE_STORAGE_DENSE_ROW_MAJOR, false},
    };
    struct sorted_from_64k {
        sorted_from_64k() { assembly::set_shortest_sorted_list_override(1 << 16); }
        ~sorted_from_64k() { assembly::set_shortest_sorted_list_override(0); }
    } scope;
    for (const case_& c : cases) {
        matrix A(api<T>::create(c.n, c.n));
        queue_model<T> m;
        std::mt19937_64 rng(5);
        if (c.row_before) {
            std::vector<int64_t> idx = {0, 1, 2, 3};
            std::vector<T> v(4, value_of<T>(-7));
            ASSERT_EQ(api<T>::insert_row(A, 1, 4, v.data(), idx.data()), SPARSE_STATUS_OK);
            m.row(1, idx, v);
        }
        const uint64_t count = 1 << 17;
        std::vector<int64_t> r(count), col(count);
        std::vector<T> v(count);
        for (uint64_t k = 0; k < count; ++k) {
            // Rows 0-2 and column 0-3 are hit often, so that positions repeat.
            r[k] = int64_t(k % 5 == 0 ? rng() % 3 : rng() % c.n);
            col[k] = int64_t(k % 5 == 0 ? rng() % 4 : rng() % c.n);
            v[k] = value_of<T>(double(k + 1));
        }
        if (c.in_row_order) { // stable by row: the repeats keep their order
            std::vector<uint64_t> order(count);
            for (uint64_t k = 0; k < count; ++k) order[k] = k;
            std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return r[a] < r[b]; });
            std::vector<int64_t> r2(count), c2(count);
            std::vector<T> v2(count);
            for (uint64_t k = 0; k < count; ++k) r2[k] = r[order[k]], c2[k] = col[order[k]], v2[k] = v[order[k]];
            r.swap(r2), col.swap(c2), v.swap(v2);
        }
        ASSERT_EQ(api<T>::insert_entries(A, count, v.data(), r.data(), col.data()), SPARSE_STATUS_OK);
        m.entries(r, col, v);
        ASSERT_TRUE(run_queued(A.A)) << c.name;
        if (c.columns_after)
            for (uint64_t j = 0; j < 40; ++j) {
                std::vector<int64_t> idx = {0, int64_t(j + 1)};
                std::vector<T> w(2, value_of<T>(-double(j)));
                ASSERT_EQ(api<T>::insert_col(A, int64_t(j), 2, w.data(), idx.data()), SPARSE_STATUS_OK);
                m.col(int64_t(j), idx, w);
            }
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << c.name;
        EXPECT_EQ(A.A->storage.load()->kind, c.kind) << c.name;
        EXPECT_EQ(content<T>(A.A), is_dense(c.kind) ? m.dense() : m.compressed()) << c.name;
        EXPECT_TRUE(compressed_invariants_hold(A.A)) << c.name;
    }
}

// A long entry list whose sorting into rows runs out of memory, at any of its allocations,
// on a matrix whose run was never used: the list goes in as a record of its own instead,
// or, when that fails too, the insertion fails with nothing queued; either way the run is
// free again and nothing is kept that the matrix does not hold.
TYPED_TEST(LineRuns, AFailedLongEntryListLeavesTheMatrixAsItWas)
{
    using T = TypeParam;
    struct sorted_from_64k {
        sorted_from_64k() { assembly::set_shortest_sorted_list_override(1 << 16); }
        ~sorted_from_64k() { assembly::set_shortest_sorted_list_override(0); }
    } scope;
    const uint64_t n = 4096, count = 1 << 17;
    std::mt19937_64 rng(9);
    std::vector<int64_t> r(count), col(count);
    std::vector<T> v(count);
    for (uint64_t k = 0; k < count; ++k) r[k] = int64_t(rng() % n), col[k] = int64_t(rng() % n), v[k] = value_of<T>(double(k + 1));
    queue_model<T> m;
    m.entries(r, col, v);
    for (int failing = 0;; ++failing) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing);
        const int64_t live = memory::live_allocations();
        bool failed;
        {
            matrix A(api<T>::create(n, n));
            const uint64_t at = memory::allocation_count();
            memory::fail_allocation(failing);
            const sparse_status status = api<T>::insert_entries(A, count, v.data(), r.data(), col.data());
            memory::fail_allocation(-1);
            failed = memory::allocation_count() - at > uint64_t(failing);
            if (status == SPARSE_STATUS_OK) {
                EXPECT_EQ(run_queued(A.A), !failed); // sorted into the run unless that failed
                ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
                EXPECT_EQ(content<T>(A.A), m.compressed());
            } else {
                ASSERT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY);
                EXPECT_EQ(A.A->pending.load(), nullptr);
                EXPECT_EQ(A.A->run.state.load(), 0u);
            }
        }
        EXPECT_EQ(memory::live_allocations(), live);
        if (!failed) break;
    }
}

// Single entries in line order join the run, as an end of its last line or a new line; the
// first entry that breaks the order, and everything after it, goes as a record. Commit gives
// what the same entries as records give, and counts them as single entries in the choice of
// storage.
TYPED_TEST(LineRuns, EntriesInLineOrderJoinTheRun)
{
    using T = TypeParam;
    // Large enough that the first entry sets up a run for any element type.
    const int64_t n = 300000;
    enum class then { nothing, earlier_entry, repeat_in_row, columns_after };
    struct case_ { const char* name; bool column_run_first; int64_t lines, per_line; then after; };
    const case_ cases[] = {
        {"entries row by row", false, 600, 3, then::nothing},
        {"every row, one entry each", false, n, 1, then::nothing},
        {"entries, then an earlier position again", false, 600, 3, then::earlier_entry},
        {"entries, then the same position twice", false, 600, 3, then::repeat_in_row},
        {"entries, then columns, which decide the orientation alone", false, 600, 3, then::columns_after},
        {"columns, then entries column by column", true, 600, 3, then::nothing},
    };
    auto value = [](int64_t k) { return value_of<T>(double(k + 1)); };
    for (const case_& c : cases) {
        matrix A(api<T>::create(uint64_t(n), uint64_t(n)));
        queue_model<T> m;
        int64_t k = 0;
        int64_t first_line = 0;
        if (c.column_run_first) {
            for (; first_line < 10; ++first_line) {
                const std::vector<int64_t> rows{first_line, first_line + 5};
                const std::vector<T> v{value(k), value(k + 1)};
                k += 2;
                ASSERT_EQ(api<T>::insert_col(A, first_line, 2, v.data(), rows.data()), SPARSE_STATUS_OK);
                m.col(first_line, rows, v);
            }
        }
        // Entries in line order: the rest of the last column first, then further lines.
        for (int64_t line = c.column_run_first ? first_line - 1 : 0; line < c.lines; ++line)
            for (int64_t q = 0; q < c.per_line; ++q, ++k) {
                const int64_t minor = 20 + 11 * q + line % 5;
                const int64_t r = c.column_run_first ? minor : line, col = c.column_run_first ? line : minor;
                ASSERT_EQ(api<T>::insert_entry(A, value(k), r, col), SPARSE_STATUS_OK);
                m.entry(r, col, value(k));
            }
        EXPECT_EQ(A.A->pending.load(), &A.A->run) << c.name;
        EXPECT_EQ(A.A->run.next, nullptr) << c.name << ": every entry went into the run";
        switch (c.after) {
        case then::nothing: break;
        case then::earlier_entry:
            ASSERT_EQ(api<T>::insert_entry(A, value(-5), 3, 20 + 3 % 5), SPARSE_STATUS_OK);
            m.entry(3, 20 + 3 % 5, value(-5));
            break;
        case then::repeat_in_row: {
            const int64_t line = c.lines, col = 9;
            for (int q = 0; q < 2; ++q) {
                ASSERT_EQ(api<T>::insert_entry(A, value(-10 - q), line, col), SPARSE_STATUS_OK);
                m.entry(line, col, value(-10 - q));
            }
            break;
        }
        case then::columns_after:
            for (int64_t j = 0; j < 3; ++j) {
                const std::vector<int64_t> rows{j, j + 1};
                const std::vector<T> v{value(-20 - j), value(-30 - j)};
                ASSERT_EQ(api<T>::insert_col(A, j, 2, v.data(), rows.data()), SPARSE_STATUS_OK);
                m.col(j, rows, v);
            }
            break;
        }
        ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK) << c.name;
        EXPECT_EQ(A.A->storage.load()->kind,
                  c.column_run_first || c.after == then::columns_after ? SPARSE_STORAGE_CSC : SPARSE_STORAGE_CSR)
            << c.name;
        EXPECT_EQ(content<T>(A.A), m.compressed()) << c.name;
        EXPECT_TRUE(compressed_invariants_hold(A.A)) << c.name;
    }
}

// A stream of entries longer than the room the run was set up with (one element per line to
// come): its arrays grow in the middle of a line, and the commit still takes it over whole.
TYPED_TEST(LineRuns, EntriesOutgrowTheRunsFirstArrays)
{
    using T = TypeParam;
    // The fewest rows for which an entry sets up a run.
    const int64_t n = int64_t((uint64_t(1) << 20) / sizeof(T)) + 7;
    matrix A(api<T>::create(uint64_t(n), uint64_t(n)));
    queue_model<T> m;
    for (int64_t k = 0; k < n + 10; ++k) {
        // Row 1 starts three elements before the room ends.
        const int64_t r = k < n - 3 ? 0 : 1, c = k < n - 3 ? k : k - (n - 3);
        const T v = value_of<T>(double(k % 1000 + 1));
        ASSERT_EQ(api<T>::insert_entry(A, v, r, c), SPARSE_STATUS_OK);
        m.entry(r, c, v);
    }
    EXPECT_EQ(A.A->pending.load(), &A.A->run);
    EXPECT_EQ(A.A->run.next, nullptr);
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    EXPECT_EQ(A.A->storage.load()->kind, SPARSE_STORAGE_CSR);
    EXPECT_EQ(content<T>(A.A), m.compressed());
    EXPECT_TRUE(compressed_invariants_hold(A.A));
}

template <class T> class ConcurrencyLineRuns : public ::testing::Test {};
TYPED_TEST_SUITE(ConcurrencyLineRuns, element_types);

// One thread appends ordered rows and entries while another commits over and over: every row
// and entry ends up in the storage once, as if each had been a record.
TYPED_TEST(ConcurrencyLineRuns, CommitsWhileAThreadAppends)
{
    using T = TypeParam;
    const lines_script s;
    matrix A(api<T>::create(s.n, s.n));
    queue_model<T> m;
    std::atomic<bool> done{false};
    std::thread committer([&] {
        while (!done.load(std::memory_order_acquire)) EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    });
    for (uint64_t i = 0; i < s.n; ++i) queue_line<T>(A, m, s, i, false);
    // Then single entries in row order, which join the run between the commits as well.
    for (int64_t i = 0; i < 3000; ++i) {
        const T v = value_of<T>(-double(i));
        ASSERT_EQ(api<T>::insert_entry(A, v, i / 3, i % 3), SPARSE_STATUS_OK);
        m.entry(i / 3, i % 3, v);
    }
    done.store(true, std::memory_order_release);
    committer.join();
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    EXPECT_EQ(content<T>(A.A), m.compressed());
    EXPECT_TRUE(compressed_invariants_hold(A.A));
}

} // namespace
} // namespace tessary::test
