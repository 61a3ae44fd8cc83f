// Commit into existing storage: merging, reconciling kinds, and losing nothing on failure.
#include "assembly/assembly_support.hpp"
#include "assembly/build.hpp"
#include "assembly/commit.hpp"
#include "assembly/merge.hpp"
#include "assembly/queue.hpp"

namespace tessary::test {
namespace {

// The fixture has no members, so every test builds and releases its own storage. The suite runs
// once per type in element_types, which is why values go through make<T> rather than plain
// literals.
template <class T> class Merge : public ::testing::Test {};
TYPED_TEST_SUITE(Merge, element_types);

// X column 0 = {0: 1, 2: 2}, N column 0 = {1: 5, 2: 7}: N wins on row 2, capacity doubles.
TYPED_TEST(Merge, CompressedColumnsMergeWithTheNewValueWinning)
{
    using T = TypeParam;
    sparse_storage* X = build_storage<T>(3, 2, SPARSE_STORAGE_CSC, {{{0, 0}, make<T>(1)}, {{2, 0}, make<T>(2)}});
    sparse_storage* N = build_storage<T>(3, 2, SPARSE_STORAGE_CSC, {{{1, 0}, make<T>(5)}, {{2, 0}, make<T>(7)}});
    ASSERT_EQ(assembly::merge_storage<T>(3, 2, X, N), 0);
    EXPECT_EQ(storage_content<T>(3, 2, X),
              (std::map<position, T>{{{0, 0}, make<T>(1)}, {{1, 0}, make<T>(5)}, {{2, 0}, make<T>(7)}}));
    // Both columns' starts are checked: column 0 holds three entries after the merge, and column 1
    // is empty, so its end repeats the same 3.
    EXPECT_EQ(X->starts[1], 3);
    EXPECT_EQ(X->starts[2], 3);
    // count is the size of the arrays, not the number of entries held. X starts with room for 2,
    // the two sides together may need 2 + 2 = 4 before the shared row is known, and one doubling
    // gives 4, although only 3 places are used.
    EXPECT_EQ(X->count, 4u);
    sparse_storage_free(X);
    sparse_storage_free(N);
}

TYPED_TEST(Merge, CapacityGrowsByDoublingOrStartsAtTheCombinedCount)
{
    using T = TypeParam;
    // x_capacity is the array size X is built with, which may exceed x_entries, and want is the
    // size expected after the merge. In the first case 2 + 3 = 5 entries need room, and 2 doubles
    // to 4 and then 8.
    struct capacity_case { uint64_t x_entries, x_capacity, n_entries, want; };
    const capacity_case cases[] = {
        {2, 2, 3, 8},  // 2 -> 4 -> 8
        {2, 8, 3, 8},  // room enough: unchanged
        {0, 0, 3, 3},  // doubling from 0 never gets there
        {0, 0, 0, 0},
        {4, 4, 0, 4},
    };
    for (const auto& c : cases) {
        std::map<position, T> x, n;
        // X fills column 0 and N fills column 1, so no position is shared and the merged total is
        // exactly x_entries + n_entries. An overlap would make the starts[2] check below wrong.
        for (uint64_t k = 0; k < c.x_entries; ++k) x[{int64_t(k), 0}] = make<T>(1);
        for (uint64_t k = 0; k < c.n_entries; ++k) n[{int64_t(k), 1}] = make<T>(2);
        sparse_storage* X = build_storage<T>(10, 2, SPARSE_STORAGE_CSC, x, c.x_capacity);
        sparse_storage* N = build_storage<T>(10, 2, SPARSE_STORAGE_CSC, n);
        ASSERT_EQ(assembly::merge_storage<T>(10, 2, X, N), 0);
        EXPECT_EQ(X->count, c.want) << c.x_entries << " + " << c.n_entries;
        EXPECT_EQ(uint64_t(X->starts[2]), c.x_entries + c.n_entries);
        sparse_storage_free(X);
        sparse_storage_free(N);
    }
}

// Kinds are reconciled by converting the side with fewer stored entries; dense outweighs
// compressed; on a tie N takes X's kind.
TYPED_TEST(Merge, TheSmallerSideTakesTheOthersKind)
{
    using T = TypeParam;
    struct kind_case { const char* name; int32_t x_kind; int x_entries; int32_t n_kind; int n_entries; int32_t want; };
    const kind_case cases[] = {
        {"columns 3, rows 5", SPARSE_STORAGE_CSC, 3, SPARSE_STORAGE_CSR, 5, SPARSE_STORAGE_CSR},
        {"columns 5, rows 5", SPARSE_STORAGE_CSC, 5, SPARSE_STORAGE_CSR, 5, SPARSE_STORAGE_CSC},
        {"rows 6, columns 5", SPARSE_STORAGE_CSR, 6, SPARSE_STORAGE_CSC, 5, SPARSE_STORAGE_CSR},
        {"compressed into dense", SPARSE_STORAGE_CSR, 6, SPARSE_STORAGE_DENSE_COL_MAJOR, 1,
         SPARSE_STORAGE_DENSE_COL_MAJOR},
        {"dense absorbs compressed", SPARSE_STORAGE_DENSE_ROW_MAJOR, 1, SPARSE_STORAGE_CSC, 6,
         SPARSE_STORAGE_DENSE_ROW_MAJOR},
        {"dense layouts: X's", SPARSE_STORAGE_DENSE_COL_MAJOR, 2, SPARSE_STORAGE_DENSE_ROW_MAJOR, 3,
         SPARSE_STORAGE_DENSE_COL_MAJOR},
    };
    for (const auto& c : cases) {
        // X holds row 0 of a 2 x 8 matrix, N part of row 1 and a new value at (0, 0).
        std::map<position, T> x, n, want;
        for (int k = 0; k < c.x_entries; ++k) x[{0, k}] = make<T>(k + 1);
        // The bound leaves one of the n_entries for the value at (0, 0) set next: with n_entries 5
        // this loop adds (1, 0) to (1, 3), and with n_entries 1 it adds nothing. The counts decide
        // which side is converted, so they must be exact.
        for (int k = 0; k + 1 < c.n_entries; ++k) n[{1, k}] = make<T>(-k - 1);
        // This is the one position both sides hold, with 1 in X and 9 in N. N's value has to win
        // even when X is the side converted, so a conversion must not swap which side counts as
        // newer. The values in both maps are nonzero, because a dense result could not show a
        // stored zero.
        n[{0, 0}] = make<T>(9);
        want = x;
        for (auto& [p, v] : n) want[p] = v;
        sparse_storage* X = build_storage<T>(2, 8, c.x_kind, x);
        sparse_storage* N = build_storage<T>(2, 8, c.n_kind, n);
        ASSERT_EQ(assembly::merge_storage<T>(2, 8, X, N), 0) << c.name;
        EXPECT_EQ(X->kind, c.want) << c.name;
        EXPECT_EQ(storage_content<T>(2, 8, X), want) << c.name;
        sparse_storage_free(X);
        sparse_storage_free(N);
    }
}

TYPED_TEST(Merge, DenseZerosNeverOverwrite)
{
    using T = TypeParam;
    // X dense holds 3 at (0, 0); committing the single entry 0 there leaves it.
    matrix A(api<T>::create(1, 1));
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(3), 0, 0), 0);
    ASSERT_EQ(sparse_commit(A), 0);
    // The zero is the newer value and would replace the 3 in compressed storage. In dense storage
    // a zero element looks the same as one never given, so the merge skips it.
    ASSERT_EQ(api<T>::insert_entry(A, T(0), 0, 0), 0);
    ASSERT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(content<T>(A.A), (std::map<position, T>{{{0, 0}, make<T>(3)}}));

    // X compressed rows, N dense row-major: the result is dense and keeps X's values where
    // N's elements are zero, even where N was given an explicit zero.
    matrix B(api<T>::create(2, 2));
    ASSERT_EQ(api<T>::insert_entry(B, make<T>(4), 0, 1), 0);
    ASSERT_EQ(sparse_commit(B), 0);
    ASSERT_EQ(storage_kind(B.A), SPARSE_STORAGE_CSR);
    // The second value is an explicit zero aimed at (0, 1), where B already holds 4. The 1 goes to
    // (1, 0), which B does not hold yet.
    const T v[] = {make<T>(1), T(0)};
    const int64_t r[] = {1, 0}, c[] = {0, 1};
    ASSERT_EQ(api<T>::insert_entries(B, 2, v, r, c), 0);
    // This third value fills the queue enough for a 2 x 2 matrix to build dense row-major storage,
    // which outweighs the compressed rows already held. The kind check after the commit confirms
    // that the dense path was taken.
    ASSERT_EQ(api<T>::insert_entry(B, make<T>(2), 1, 1), 0);
    ASSERT_EQ(sparse_commit(B), 0);
    EXPECT_EQ(storage_kind(B.A), SPARSE_STORAGE_DENSE_ROW_MAJOR);
    EXPECT_EQ(content<T>(B.A), (std::map<position, T>{{{0, 1}, make<T>(4)}, {{1, 0}, make<T>(1)}, {{1, 1}, make<T>(2)}}));
}

// What a sequence of commits must leave: each commit's queue resolved as a fresh build,
// then merged by the kind rules.
template <class T> struct merge_model {
    uint64_t rows, cols;
    // Zero means that no commit has built storage yet.
    int32_t kind = 0;
    // May contain explicit zeros while the kind is compressed; they are dropped only once the kind
    // is dense.
    std::map<position, T> held;

    // Works on its own copy, so the caller's map keeps its zeros. The iterator comes from erase
    // when an element goes, since the erased one can no longer be advanced.
    static std::map<position, T> nonzero(std::map<position, T> m)
    {
        for (auto it = m.begin(); it != m.end();) it = it->second == T(0) ? m.erase(it) : std::next(it);
        return m;
    }
    // Resolves the queue alone first and only then merges it with what is held, so a repeated
    // position is settled within the queue before the older storage is looked at. The counts must
    // describe the same records as q, because the kind is chosen from them.
    void commit(const queue_model<T>& q, const assembly::queue_counts& counts)
    {
        if (q.records.empty()) return; // nothing queued: commit changes nothing
        // The kind comes from the library's own choose_kind, so this model checks the building and
        // merging that follow from the choice, not the choice itself.
        int32_t n_kind = assembly::choose_kind(rows, cols, counts);
        std::map<position, T> n = is_dense(n_kind) ? q.dense() : q.compressed();
        if (kind == 0) {
            kind = n_kind;
            held = n;
            return;
        }
        // Dense gets the largest weight, so it beats compressed storage whatever the entry counts.
        // Two dense layouts weigh the same, which leaves X's layout in place.
        auto weight = [&](int32_t k, const std::map<position, T>& m) {
            return is_dense(k) ? UINT64_MAX : uint64_t(m.size());
        };
        // The comparison is strict, so a tie keeps the held kind: 3 held against 5 new switches to
        // the new kind, 5 against 5 does not. It must come before the merge, while held still has
        // only the old entries.
        if (kind != n_kind && weight(kind, held) < weight(n_kind, n)) kind = n_kind;
        if (is_dense(kind)) {
            // If held was compressed until now, the conversion to dense loses its explicit zeros,
            // so they go here too. Zeros in n are skipped below so that they cannot overwrite held
            // values.
            held = nonzero(held);
            for (auto& [p, v] : nonzero(n)) held[p] = v;
        } else {
            // Between compressed kinds an explicit zero is a stored entry like any other and does
            // replace the older value.
            for (auto& [p, v] : n) held[p] = v;
        }
    }
};

TYPED_TEST(Merge, SequencesOfCommitsMatchTheModel)
{
    using T = TypeParam;
    // The fixed seed repeats the same sequence of matrices and queues, so the trial and round
    // printed on a failure are enough to find it again.
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        const uint64_t rows = 1 + rng() % 9, cols = 1 + rng() % 9;
        matrix A(api<T>::create(rows, cols));
        merge_model<T> model{rows, cols};
        for (int round = 0; round < 4; ++round) {
            queue_model<T> q;
            assembly::queue_counts counts{0, 0, 0};
            // A 4 x 5 matrix draws 0 to 11 records. Zero records tests a commit with nothing
            // queued, and the higher counts on such small matrices make repeated positions common.
            for (uint64_t k = rng() % (rows * cols / 2 + 2); k > 0; --k) {
                // The small range makes zeros frequent, which exercises the different treatment of
                // zeros in dense and compressed storage.
                T v = make<T>(double(rng() % 4), double(rng() % 2));
                switch (rng() % 3) {
                case 0: {
                    int64_t r = int64_t(rng() % rows), c = int64_t(rng() % cols);
                    ASSERT_EQ(api<T>::insert_entry(A, v, r, c), 0);
                    q.entry(r, c, v);
                    ++counts.entries;
                    break;
                }
                case 1: {
                    int64_t c = int64_t(rng() % cols), r = int64_t(rng() % rows);
                    std::vector<int64_t> i = {r};
                    // The record covers two neighbouring rows unless r is the last one: with 5
                    // rows, r = 4 gives only {4}, which keeps the indices in range and ascending.
                    if (uint64_t(r + 1) < rows) i.push_back(r + 1);
                    std::vector<T> vals(i.size(), v);
                    ASSERT_EQ(api<T>::insert_col(A, c, i.size(), vals.data(), i.data()), 0);
                    q.col(c, i, vals);
                    // Counts values rather than records, so a two-row record adds 2.
                    counts.column_values += i.size();
                    break;
                }
                default: {
                    int64_t r = int64_t(rng() % rows), c = int64_t(rng() % cols);
                    std::vector<int64_t> j = {c};
                    std::vector<T> vals = {v};
                    ASSERT_EQ(api<T>::insert_row(A, r, 1, vals.data(), j.data()), 0);
                    q.row(r, j, vals);
                    ++counts.row_values;
                }
                }
            }
            ASSERT_EQ(sparse_commit(A), 0);
            model.commit(q, counts);
            // When nothing has been queued since the matrix was created, the model's kind is still
            // 0, and storage_kind has to report the same for a matrix without storage.
            ASSERT_EQ(storage_kind(A.A), model.kind) << trial << "/" << round;
            ASSERT_EQ(content<T>(A.A), is_dense(model.kind) ? model.nonzero(model.held) : model.held)
                << trial << "/" << round;
            ASSERT_TRUE(compressed_invariants_hold(A.A));
        }
    }
}

// A storage kind commit cannot merge into: the commit fails and keeps both the storage and
// the queue, so nothing is lost.
TYPED_TEST(Merge, CoordinateStorageRefusesTheMergeAndKeepsTheQueue)
{
    using T = TypeParam;
    matrix A(api<T>::create(3, 3));
    sparse_storage* coo = build_storage(SPARSE_STORAGE_COO, triplets<T>{3, 3, {{0, 0, make<T>(2)}}});
    install_storage(A, coo);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(1), 1, 1), 0);
    sparse_pending_insert* queued = A.A->pending.load();
    EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_BAD_ARGUMENT);
    // Comparing pointers shows that the very same storage object is still installed, not a rebuilt
    // copy; the queue is checked the same way.
    EXPECT_EQ(A.A->storage.load(), coo);
    EXPECT_EQ(A.A->pending.load(), queued);
    EXPECT_EQ(sparse_get_matrix_nonzero_count(A), SPARSE_STATUS_BAD_ARGUMENT);
}

TYPED_TEST(Merge, PutBackQueueIsOlderThanWhatArrivedMeanwhile)
{
    using T = TypeParam;
    matrix A(api<T>::create(100, 100));
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(1), 5, 5), 0);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(2), 5, 5), 0);
    // Takes the whole queue off the matrix, leaving it empty. Until requeue_oldest hands the
    // records back, this pointer is the only way to reach them.
    sparse_pending_insert* detached = A.A->pending.exchange(nullptr);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(3), 5, 5), 0);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(4), 6, 6), 0);
    assembly::requeue_oldest(A.A, detached);
    std::vector<int64_t> order;
    // The list links from newest to oldest. The detached part is 2, 1 and the later inserts form
    // 4, 3, so putting the older part at the tail gives 4, 3, 2, 1. The cast to pending_entry
    // holds because this test queues single entries only.
    for (auto* r = A.A->pending.load(); r != nullptr; r = r->next) {
        T v;
        std::memcpy(static_cast<void*>(&v), static_cast<pending_entry*>(r)->value, sizeof(T));
        order.push_back(int64_t(std::real(v)));
    }
    EXPECT_EQ(order, (std::vector<int64_t>{4, 3, 2, 1}));
    ASSERT_EQ(sparse_commit(A), 0);
    // Position (5, 5) was given 1, 2 and 3, and the newest must win. Had the detached records gone
    // in front of the later ones, the 2 would have won.
    EXPECT_EQ(content<T>(A.A), (std::map<position, T>{{{5, 5}, make<T>(3)}, {{6, 6}, make<T>(4)}}));
}

// Putting storage back after a failure while another commit has installed one: the two are
// combined, the installed (newer) one winning.
TYPED_TEST(Merge, PutBackCombinesWithStorageInstalledMeanwhile)
{
    using T = TypeParam;
    // Taken before the matrix exists and compared after the inner block has destroyed it, so any
    // storage that restore_storage neither frees nor leaves in the matrix shows up as a
    // difference.
    int64_t live = memory::live_allocations();
    {
        matrix A(api<T>::create(4, 4));
        sparse_storage* Y = build_storage<T>(4, 4, SPARSE_STORAGE_CSR, {{{0, 0}, make<T>(7)}, {{3, 3}, make<T>(8)}});
        install_storage(A, Y);
        sparse_storage* X = build_storage<T>(4, 4, SPARSE_STORAGE_CSC, {{{0, 0}, make<T>(1)}, {{1, 2}, make<T>(2)}});
        assembly::restore_storage<T>(A.A, X);
        // X, the older storage, is the object that ends up installed, with Y's entries merged into
        // it. At (0, 0) Y's 7 replaces X's 1 because Y is newer.
        EXPECT_EQ(A.A->storage.load(), X);
        EXPECT_EQ(content<T>(A.A),
                  (std::map<position, T>{{{0, 0}, make<T>(7)}, {{1, 2}, make<T>(2)}, {{3, 3}, make<T>(8)}}));
    }
    EXPECT_EQ(memory::live_allocations(), live);
}

// The pending records of a matrix, newest first.
std::vector<const sparse_pending_insert*> queue_of(const sparse_matrix_record* A)
{
    // Keeps the addresses of the records, not their contents, so two equal lists mean the same
    // records in the same order.
    std::vector<const sparse_pending_insert*> out;
    for (auto* r = A->pending.load(); r != nullptr; r = r->next) out.push_back(r);
    return out;
}

// The queue of A builds `kind`.
void queue_counts_check(const sparse_matrix_record* A, int32_t kind)
{
    EXPECT_EQ(assembly::choose_kind(A->rows, A->cols, assembly::count_queue(A->pending.load())), kind);
}

// Every allocation of a commit fails in turn, over every build and merge path. A failed
// commit returns SPARSE_STATUS_OUT_OF_MEMORY, keeps the queue (same records, same order)
// and the storage's content; a later commit then gives what an undisturbed one gives, as
// does a commit that goes on past a failure.
TYPED_TEST(Merge, FailedCommitLosesNothing)
{
    using T = TypeParam;
    struct sweep_case {
        const char* name;
        uint64_t rows, cols;
        int32_t existing; // kind committed first (4 column or row records), 0 for none
        int32_t queued;   // kind the queue builds
        // The number also steers which side is converted. For "merge converting X to rows", 4
        // column records plus the list and entry leave 11 positions in X, while 8 row records
        // leave 17 in N, so X is converted. With one column record N has 5 positions against 9 in
        // X, and N is converted.
        int records;      // column or row records in the queue; negative: only those
        int32_t result;
    };
    // With 2^40 rows the row indices range far beyond the number of entries, while the storage is
    // by column and needs starts for only 4 columns.
    const uint64_t tall = uint64_t(1) << 40;
    const sweep_case cases[] = {
        {"build compressed columns", 30, 30, 0, SPARSE_STORAGE_CSC, 3, SPARSE_STORAGE_CSC},
        {"build compressed rows", 30, 30, 0, SPARSE_STORAGE_CSR, 3, SPARSE_STORAGE_CSR},
        {"build with the radix sort", tall, 4, 0, SPARSE_STORAGE_CSC, 3, SPARSE_STORAGE_CSC},
        {"build dense", 4, 4, 0, SPARSE_STORAGE_DENSE_COL_MAJOR, 7, SPARSE_STORAGE_DENSE_COL_MAJOR},
        {"build from whole columns", 30, 30, 0, SPARSE_STORAGE_CSC, -3, SPARSE_STORAGE_CSC},
        {"merge compressed", 30, 30, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSC, 3, SPARSE_STORAGE_CSC},
        {"merge converting X to rows", 30, 30, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, 8, SPARSE_STORAGE_CSR},
        {"merge converting N to rows", 30, 30, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC, 1, SPARSE_STORAGE_CSR},
        {"merge converting X to dense", 8, 8, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_ROW_MAJOR, 7,
         SPARSE_STORAGE_DENSE_ROW_MAJOR},
        {"merge converting N to dense", 8, 8, SPARSE_STORAGE_DENSE_ROW_MAJOR, SPARSE_STORAGE_CSC, 3,
         SPARSE_STORAGE_DENSE_ROW_MAJOR},
        {"merge converting dense layout", 8, 8, SPARSE_STORAGE_DENSE_ROW_MAJOR, SPARSE_STORAGE_DENSE_COL_MAJOR, 7,
         SPARSE_STORAGE_DENSE_ROW_MAJOR},
    };
    for (const auto& c : cases) {
        // Column or row records of two values, a list with a repeated position and an entry.
        auto fill = [&](sparse_matrix_handle A, int32_t kind, int salt, int records) {
            bool col = kind == SPARSE_STORAGE_CSC || kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
            for (int k = 0; k < std::abs(records); ++k) {
                const int64_t idx[] = {0, 2};
                const T v[] = {make<T>(salt + k, 1), make<T>(salt - k)};
                int64_t at = int64_t(uint64_t(k) % std::min<uint64_t>(8, col ? c.cols : c.rows));
                ASSERT_EQ(col ? api<T>::insert_col(A, at, 2, v, idx) : api<T>::insert_row(A, at, 2, v, idx), 0);
            }
            // Leaves a queue of column or row records alone, with no list or single entry among
            // them.
            if (records < 0) return;
            const T lv[] = {make<T>(salt + 10), make<T>(salt + 11), make<T>(salt + 12)};
            const int64_t lr[] = {1, 3, 1}, lc[] = {2, 0, 2};
            ASSERT_EQ(api<T>::insert_entries(A, 3, lv, lr, lc), 0);
            ASSERT_EQ(api<T>::insert_entry(A, make<T>(salt + 20), 3, 3), 0);
        };
        auto fixture = [&](bool with_queue) {
            sparse_matrix_handle A = api<T>::create(c.rows, c.cols);
            if (c.existing != 0) {
                // The salts 100 and 200 keep the values of the first commit apart from those of
                // the queue, so the content shows which commit a value came from. A dense first
                // commit needs more records, 7 instead of 4, and the kind check below confirms
                // that it was reached.
                fill(A, c.existing, 100, is_dense(c.existing) ? 7 : 4);
                EXPECT_EQ(sparse_commit(A), 0);
                EXPECT_EQ(storage_kind(A), c.existing) << c.name;
            }
            if (with_queue) {
                fill(A, c.queued, 200, c.records);
                queue_counts_check(A, c.queued);
            }
            return A;
        };
        std::map<position, T> want;
        int32_t want_kind;
        {
            // An undisturbed commit of the same fixture gives the reference content and kind for
            // the sweep.
            matrix R(fixture(true));
            ASSERT_EQ(sparse_commit(R), 0);
            want = content<T>(R.A);
            want_kind = storage_kind(R.A);
        }
        EXPECT_EQ(want_kind, c.result) << c.name;

        sparse_matrix_handle A = fixture(true);
        std::map<position, T> before = content<T>(A);
        std::vector<const sparse_pending_insert*> queue = queue_of(A);
        sparse_status status = 0;
        int points = sweep_allocation_failures(
            [&] { status = sparse_commit(A); },
            [&](int n, bool failed) {
                // A failed shrink of the arrays to the entries kept costs capacity only.
                if (failed && status != 0) {
                    EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << c.name << " " << n;
                    EXPECT_EQ(content<T>(A), before) << c.name << " " << n;
                    EXPECT_EQ(queue_of(A), queue) << c.name << " " << n;
                    // The retry runs on the same matrix with the queue the failed commit left, so
                    // it also shows that the kept records are still usable.
                    EXPECT_EQ(sparse_commit(A), 0) << c.name << " " << n;
                } else {
                    EXPECT_EQ(status, 0) << c.name;
                }
                EXPECT_EQ(storage_kind(A), want_kind) << c.name << " " << n;
                EXPECT_EQ(content<T>(A), want) << c.name << " " << n;
                EXPECT_EQ(A->pending.load(), nullptr);
            },
            [&] {
                sparse_matrix_destroy(A);
                A = fixture(true);
                // The rebuilt matrix has new records at new addresses, so the list must be taken
                // again. The content in before needs no refresh, since the fixture fills every
                // matrix with the same values.
                queue = queue_of(A);
            });
        // Guards against a sweep that passes without having made any allocation fail.
        EXPECT_GE(points, 2) << c.name;
        // The callbacks capture A by reference, so this releases the matrix of the last rebuild.
        sparse_matrix_destroy(A);
    }
}

} // namespace
} // namespace tessary::test
