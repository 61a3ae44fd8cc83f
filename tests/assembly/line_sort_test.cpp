// Commit of entry lists in any order: the storage holds each line sorted, the first of
// repeated positions in walk order kept, exactly (starts, indices, value bytes, array
// sizes) as a model of that rule lays it out, whatever the thread count, and a failed
// commit loses nothing.
#include <algorithm>
#include <cstring>
#include <random>

#include "assembly/assembly_support.hpp"

namespace tessary::test {
namespace {

template <class T> class LineSort : public ::testing::Test {};
TYPED_TEST_SUITE(LineSort, element_types);

enum class spread {
    shuffled, // distinct positions, shuffled
    repeats,  // positions drawn with many repeats
    few_repeats, // distinct positions, shuffled, with one in 400 given again later
    skewed,   // most entries in the first quarter of the lines, the rest spread thin
    in_order, // distinct positions, sorted by line and index
    sparse,   // only every seventh line holds entries
};

struct list_case {
    const char* name;
    uint64_t rows, cols, count;
    spread how;
    bool columns; // a column record queued after the list makes the storage column-oriented
};

// The queue of a case: the list, then (for columns) one short column record, walked first.
template <class T> struct queued_case {
    std::vector<int64_t> r, c;
    std::vector<T> v;
    int64_t col_index = 0;
    std::vector<int64_t> col_rows;
    std::vector<T> col_values;
    queue_model<T> model;
};

template <class T> queued_case<T> make_case(const list_case& k, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const bool by_col = k.columns;
    const uint64_t n_major = by_col ? k.cols : k.rows, n_minor = by_col ? k.rows : k.cols;
    std::vector<std::pair<int64_t, int64_t>> at; // (major, minor)
    for (uint64_t e = 0; e < k.count; ++e) {
        uint64_t j = rng() % n_major;
        if (k.how == spread::skewed && rng() % 8 != 0) j %= std::max<uint64_t>(1, n_major / 4);
        if (k.how == spread::sparse) j -= j % 7;
        uint64_t m = rng() % n_minor;
        if (k.how == spread::repeats) m %= std::max<uint64_t>(1, n_minor / 16);
        at.push_back({int64_t(j), int64_t(m)});
    }
    if (k.how != spread::repeats) {
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        if (k.how != spread::in_order) std::shuffle(at.begin(), at.end(), rng);
    }
    if (k.how == spread::few_repeats)
        for (size_t e = 0, n = at.size(); e < n; e += 400) at.push_back(at[e]);
    queued_case<T> q;
    for (size_t e = 0; e < at.size(); ++e) {
        q.r.push_back(by_col ? at[e].second : at[e].first);
        q.c.push_back(by_col ? at[e].first : at[e].second);
        q.v.push_back(make<T>(double(e + 1), -double(e) - 0.5)); // every element its own value
    }
    q.model.entries(q.r, q.c, q.v);
    if (by_col) {
        q.col_index = q.c.empty() ? 0 : q.c[0];
        q.col_rows = {0, int64_t(k.rows / 2), int64_t(k.rows - 1)};
        q.col_values = {make<T>(-1), make<T>(-2), make<T>(-3)};
        q.model.col(q.col_index, q.col_rows, q.col_values);
    }
    return q;
}

template <class T> bool queue_all(sparse_matrix_handle A, const queued_case<T>& q, bool columns)
{
    if (api<T>::insert_entries(A, q.v.size(), q.v.data(), q.r.data(), q.c.data()) != 0) return false;
    if (columns && api<T>::insert_col(A, q.col_index, q.col_rows.size(), q.col_values.data(), q.col_rows.data()) != 0)
        return false;
    return true;
}

// The compressed arrays the model's entries give: lines in order, indices sorted.
struct expected_arrays {
    std::vector<int64_t> starts, indices;
    std::vector<unsigned char> value_bytes;
};

template <class T> expected_arrays lay_out(const std::map<position, T>& entries, uint64_t n_major, bool by_col)
{
    std::vector<std::pair<position, T>> sorted; // ((major, minor), value)
    for (const auto& [p, v] : entries) sorted.push_back({by_col ? position{p.second, p.first} : p, v});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    expected_arrays x;
    x.starts.assign(n_major + 1, 0);
    for (const auto& [p, v] : sorted) {
        ++x.starts[size_t(p.first) + 1];
        x.indices.push_back(p.second);
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        x.value_bytes.insert(x.value_bytes.end(), b, b + sizeof(T));
    }
    for (uint64_t j = 0; j < n_major; ++j) x.starts[j + 1] += x.starts[j];
    return x;
}

template <class T>
void expect_storage(const sparse_matrix_record* A, const expected_arrays& x, bool by_col, const std::string& what)
{
    const sparse_storage* s = A->storage.load();
    ASSERT_NE(s, nullptr) << what;
    ASSERT_EQ(s->kind, by_col ? SPARSE_STORAGE_CSC : SPARSE_STORAGE_CSR) << what;
    ASSERT_EQ(s->count, x.indices.size()) << what; // exact arrays
    EXPECT_TRUE(std::equal(x.starts.begin(), x.starts.end(), s->starts)) << what;
    EXPECT_TRUE(std::equal(x.indices.begin(), x.indices.end(), s->indices)) << what;
    EXPECT_EQ(std::memcmp(s->values, x.value_bytes.data(), x.value_bytes.size()), 0) << what;
}

// Small cases stay on one thread (one bucket of all lines); those above 2^15 elements are
// dealt into buckets of lines when more than one thread may run. Minor ranges small beside
// the element count take the counting deal, large ones the per-line sort; skewed lists
// mix both among the buckets.
const list_case cases[] = {
    {"shuffled, few minor indices", 600, 500, 8000, spread::shuffled, false},
    {"shuffled columns", 500, 600, 8000, spread::shuffled, true},
    {"shuffled, many minor indices", 300, 20000, 8000, spread::shuffled, false},
    {"repeats", 600, 500, 8000, spread::repeats, false},
    {"lines in order", 600, 500, 8000, spread::in_order, false},
    {"long lines", 20, 6000, 16000, spread::shuffled, false},
    {"empty lines", 2000, 300, 6000, spread::sparse, true},
    {"one entry", 50, 40, 1, spread::shuffled, false},
    {"dealt, shuffled", 3000, 400, 40000, spread::shuffled, false},
    {"dealt columns, repeats", 400, 3000, 40000, spread::repeats, true},
    {"dealt, few repeats", 3000, 400, 40000, spread::few_repeats, false},
    {"dealt columns, few repeats, many minor indices", 9000, 3000, 40000, spread::few_repeats, true},
    {"dealt, skewed", 3000, 400, 40000, spread::skewed, false},
    {"dealt, many minor indices", 3000, 9000, 40000, spread::shuffled, false},
    {"dealt, empty lines", 6000, 300, 40000, spread::sparse, false},
};

TYPED_TEST(LineSort, ListsBuildTheModelsArraysOnAnyThreadCount)
{
    using T = TypeParam;
    uint64_t seed = 1;
    for (const auto& k : cases) {
        const queued_case<T> q = make_case<T>(k, seed++);
        const uint64_t n_major = k.columns ? k.cols : k.rows;
        const expected_arrays want = lay_out(q.model.compressed(), n_major, k.columns);
        for (uint32_t threads : {1u, 4u}) {
            thread_limit_scope limit(threads);
            const std::string what = std::string(k.name) + ", threads " + std::to_string(threads);
            matrix A(api<T>::create(k.rows, k.cols));
            ASSERT_TRUE(queue_all(A, q, k.columns)) << what;
            ASSERT_EQ(sparse_commit(A), 0) << what;
            expect_storage<T>(A.A, want, k.columns, what);
        }
    }
}

// Every allocation of the commit failing in turn, on one bucket and on dealt buckets: the
// failed commit reports it, keeps the queue and builds no storage; the next commit gives
// the model's arrays. A commit that goes on past a failure gives them at once.
TYPED_TEST(LineSort, FailedCommitLosesNothing)
{
    using T = TypeParam;
    const list_case sweep[] = {
        {"one bucket", 40, 30, 200, spread::repeats, false},
        {"one bucket, columns", 30, 40, 200, spread::shuffled, true},
        {"dealt, skewed", 3000, 400, 40000, spread::skewed, false},
        {"dealt, few repeats", 3000, 400, 40000, spread::few_repeats, false},
        {"dealt, repeats", 3000, 400, 40000, spread::repeats, false},
    };
    for (const auto& k : sweep) {
        const queued_case<T> q = make_case<T>(k, 99);
        const expected_arrays want = lay_out(q.model.compressed(), k.columns ? k.cols : k.rows, k.columns);
        thread_limit_scope limit(4);
        auto fixture = [&] {
            sparse_matrix_handle A = api<T>::create(k.rows, k.cols);
            EXPECT_TRUE(queue_all(A, q, k.columns));
            return A;
        };
        sparse_matrix_handle A = fixture();
        const sparse_pending_insert* queue = A->pending.load();
        sparse_status status = 0;
        int points = sweep_allocation_failures(
            [&] { status = sparse_commit(A); },
            [&](int n, bool failed) {
                const std::string what = std::string(k.name) + ", allocation " + std::to_string(n);
                // A failed shrink of the arrays to the entries kept costs capacity only.
                if (failed && status != 0) {
                    EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << what;
                    EXPECT_EQ(A->storage.load(), nullptr) << what;
                    EXPECT_EQ(A->pending.load(), queue) << what;
                    ASSERT_EQ(sparse_commit(A), 0) << what;
                } else {
                    EXPECT_EQ(status, 0) << what;
                }
                expect_storage<T>(A, want, k.columns, what);
            },
            [&] {
                sparse_matrix_destroy(A);
                A = fixture();
                queue = A->pending.load();
            });
        EXPECT_GE(points, 5) << k.name;
        sparse_matrix_destroy(A);
    }
}

} // namespace
} // namespace tessary::test
