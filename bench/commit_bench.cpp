// Commit of queued insertions beside Eigen's setFromTriplets on the same data.
//
// Three inputs over an n x n matrix of doubles, about 10 entries per row:
//   triplets  random positions (repeats possible), one entry list  -> compressed rows
//   columns   every column queued whole with sorted rows           -> compressed columns
//   rows      every row queued whole with sorted columns           -> compressed rows
// Eigen builds the same orientation and keeps one value per repeated position, as commit
// does. "insert+commit" includes queuing the insertions (copies of the caller's arrays);
// "commit" times the commit alone.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "tessary/sparse.h"

namespace {

// One benchmark input for a given n. The triplet arrays run in parallel: entry k is (rows[k],
// cols[k], values[k]), and a position may occur more than once.
struct data {
    uint64_t n;
    std::vector<int64_t> rows, cols; // triplets in random order
    std::vector<double> values;
    // The same positions grouped by column (rows sorted, unique) and by row.
    std::vector<std::vector<int64_t>> col_rows, row_cols;
    // Parallel to the index lists above: col_values[c][e] belongs to row col_rows[c][e]. The
    // values are drawn separately for each grouping, so both hold the same positions but different
    // numbers.
    std::vector<std::vector<double>> col_values, row_values;
};

// Builds the data for n on first use and returns the same object afterwards, so all benchmarks of
// one size share it and generation stays outside their timed loops.
const data& input(uint64_t n)
{
    static std::map<uint64_t, std::unique_ptr<data>> cache;
    // Indexing inserts a null pointer for a new n, which is how a first request is recognised. The
    // data sits behind a pointer, so returned references stay valid when other sizes are added.
    auto& slot = cache[n];
    if (slot) return *slot;
    slot = std::make_unique<data>();
    data& d = *slot;
    d.n = n;
    // The fixed seed repeats the same sequence in each run, which keeps runs of one build
    // comparable.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1, 1);
    const uint64_t nnz = 10 * n;
    for (uint64_t k = 0; k < nnz; ++k) {
        d.rows.push_back(int64_t(rng() % n));
        d.cols.push_back(int64_t(rng() % n));
        d.values.push_back(u(rng));
    }
    d.col_rows.resize(n);
    d.col_values.resize(n);
    d.row_cols.resize(n);
    d.row_values.resize(n);
    std::vector<std::pair<int64_t, int64_t>> by_col, by_row;
    for (uint64_t k = 0; k < nnz; ++k) {
        by_col.push_back({d.cols[k], d.rows[k]});
        by_row.push_back({d.rows[k], d.cols[k]});
    }
    // Sorting pairs puts equal positions side by side for unique to drop, and orders the second
    // member within the first. The loops below can therefore append and still get increasing
    // indices: (0,4), (0,7), (1,2) gives list 0 = 4, 7 and list 1 = 2.
    for (auto* v : {&by_col, &by_row}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    for (auto [c, r] : by_col) {
        d.col_rows[c].push_back(r);
        d.col_values[c].push_back(u(rng));
    }
    for (auto [r, c] : by_row) {
        d.row_cols[r].push_back(c);
        d.row_values[r].push_back(u(rng));
    }
    return d;
}

enum class shape { triplets, columns, rows };

// Only queues the insertions; the caller commits. The shape decides between one call for all
// entries and one call per column or row, where an empty column or row is passed with a count of
// 0.
void queue(sparse_matrix_handle A, const data& d, shape s)
{
    switch (s) {
    case shape::triplets:
        sparse_insert_entries_double(A, d.values.size(), d.values.data(), d.rows.data(), d.cols.data());
        break;
    case shape::columns:
        for (uint64_t j = 0; j < d.n; ++j)
            sparse_insert_col_double(A, int64_t(j), d.col_rows[j].size(), d.col_values[j].data(), d.col_rows[j].data());
        break;
    case shape::rows:
        for (uint64_t i = 0; i < d.n; ++i)
            sparse_insert_row_double(A, int64_t(i), d.row_cols[i].size(), d.row_values[i].data(), d.row_cols[i].data());
        break;
    }
}

// Flattens the same entries that queue inserts for this shape, in the same order, so both
// libraries start from equal data. A triplet is (row, column, value), hence the index j comes
// second for columns and i comes first for rows.
std::vector<Eigen::Triplet<double, int64_t>> triplets_of(const data& d, shape s)
{
    std::vector<Eigen::Triplet<double, int64_t>> t;
    if (s == shape::triplets) {
        for (size_t k = 0; k < d.values.size(); ++k) t.emplace_back(d.rows[k], d.cols[k], d.values[k]);
    } else if (s == shape::columns) {
        for (uint64_t j = 0; j < d.n; ++j)
            for (size_t k = 0; k < d.col_rows[j].size(); ++k) t.emplace_back(d.col_rows[j][k], int64_t(j), d.col_values[j][k]);
    } else {
        for (uint64_t i = 0; i < d.n; ++i)
            for (size_t k = 0; k < d.row_cols[i].size(); ++k) t.emplace_back(int64_t(i), d.row_cols[i][k], d.row_values[i][k]);
    }
    return t;
}

// Each iteration fills a new matrix, so every commit starts from the same queued insertions.
// Without with_insert the clock stands still during creation and queuing; destruction is left out
// in both cases.
void ours(benchmark::State& state, shape s, bool with_insert)
{
    const data& d = input(uint64_t(state.range(0)));
    for (auto _ : state) {
        if (!with_insert) state.PauseTiming();
        sparse_matrix_handle A = sparse_matrix_create_double(d.n, d.n);
        queue(A, d, s);
        if (!with_insert) state.ResumeTiming();
        benchmark::DoNotOptimize(sparse_commit(A));
        state.PauseTiming();
        sparse_matrix_destroy(A);
        state.ResumeTiming();
    }
    state.counters["entries"] = double(d.values.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.values.size()));
}

template <int Options> void eigen(benchmark::State& state, shape s)
{
    const data& d = input(uint64_t(state.range(0)));
    auto t = triplets_of(d, s);
    for (auto _ : state) {
        Eigen::SparseMatrix<double, Options, int64_t> M(int64_t(d.n), int64_t(d.n));
        // By default setFromTriplets adds up repeated positions. This functor keeps the earlier
        // value instead: 0.5 then 0.25 at one position gives 0.5, not 0.75.
        M.setFromTriplets(t.begin(), t.end(), [](const double& first, const double&) { return first; });
        benchmark::DoNotOptimize(M.valuePtr());
    }
    state.counters["entries"] = double(d.values.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.values.size()));
}

// These wrappers fix the storage order under a plain function name, which BENCHMARK_CAPTURE also
// uses as the first part of the reported name.
void eigen_rows(benchmark::State& state, shape s) { eigen<Eigen::RowMajor>(state, s); }
void eigen_cols(benchmark::State& state, shape s) { eigen<Eigen::ColMajor>(state, s); }

// Shared settings for all benchmarks here. The sizes stand for 100000, 1000000 and 3000000 drawn
// entries, and wall-clock time is used so that work done on other threads counts as elapsed time.
void sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {10000, 100000, 300000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(ours, triplets_commit, shape::triplets, false)->Apply(sizes);
BENCHMARK_CAPTURE(ours, triplets_insert_commit, shape::triplets, true)->Apply(sizes);
BENCHMARK_CAPTURE(eigen_rows, triplets_setFromTriplets, shape::triplets)->Apply(sizes);
BENCHMARK_CAPTURE(ours, columns_commit, shape::columns, false)->Apply(sizes);
BENCHMARK_CAPTURE(ours, columns_insert_commit, shape::columns, true)->Apply(sizes);
// Column input is compared with a ColMajor Eigen matrix, since both sides must build the same
// orientation.
BENCHMARK_CAPTURE(eigen_cols, columns_setFromTriplets, shape::columns)->Apply(sizes);
BENCHMARK_CAPTURE(ours, rows_commit, shape::rows, false)->Apply(sizes);
BENCHMARK_CAPTURE(ours, rows_insert_commit, shape::rows, true)->Apply(sizes);
BENCHMARK_CAPTURE(eigen_rows, rows_setFromTriplets, shape::rows)->Apply(sizes);

} // namespace

// The captures above register themselves during static initialisation, so they are all known when
// this main runs.
BENCHMARK_MAIN();
