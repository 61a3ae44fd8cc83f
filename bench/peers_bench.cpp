// The library beside its peers in one process: Eigen 3.4 (64-bit indices, its OpenMP
// products), librsb (when built with it) and a STREAM triad as the memory-bandwidth
// reference. Every case is registered once per peer, one after the other, so Eigen's OpenMP
// threads have just run (and, with OpenMP's default wait policy, may still be spinning)
// when the library's turn comes: the conditions of a real program that uses both.
//
// The library's thread count is decided once per process (TESSARY_MAXIMUM_THREADS), so
// one-thread and all-thread figures come from two runs of this program; bench/run_peers.sh
// makes both runs, a third one in a forked child (--fork_child) and prints the table.
//
// Names: <case>/<matrix>/<peer>. Cases:
//   csr_x, csct_x, csrt_x, csc_x   y += A x or A^T x on compressed rows / columns
//   csr_x_alt                      csr_x with the other peer's product run (untimed) before
//                                  every timed call
//   mm8_row, mm8_col               C += A B with 8 dense columns, row- / column-major
//   trsv_csr, trsv_csc             one-rhs lower triangular solve (rhs copied in each time)
//   norm_{e_one,e_two,e_inf,o_one,o_inf}
//                                  element-wise and operator norms
//   asm_{triplets,entries,rows,cols}
//                                  assembly from each input form against Eigen's best path
//   ins_{rows,entries}/threads:T   insertion alone from T caller threads
//   ins_commit_{rows,entries}/threads:T
//                                  insertion from T caller threads plus commit, against
//                                  Eigen's serial triplets plus setFromTriplets
//   commit_{rows,entries}/ins_threads:T
//                                  commit alone after insertions from T caller threads
//   fork_join, fork_join_shared, ring, order_point, fresh_memory, sort_floor, split_floor
//                                  the hardware's floors beside them, without the library
#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <type_traits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif
#ifdef TESSARY_BENCH_HAVE_RSB
#include <rsb.h>
#endif

#include "tessary/sparse.h"

namespace {

using eigen_row = Eigen::SparseMatrix<double, Eigen::RowMajor, int64_t>;
using eigen_col = Eigen::SparseMatrix<double, Eigen::ColMajor, int64_t>;
using vec = Eigen::VectorXd;
using row_dense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using col_dense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

// ---- machine -------------------------------------------------------------------------------

// Size of the highest cache level of CPU 0 from sysfs; 32 MiB when unreadable.
uint64_t last_level_cache_bytes()
{
    uint64_t best_level = 0, bytes = 0;
    for (int index = 0; index < 16; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream level_file(dir + "level"), size_file(dir + "size");
        uint64_t level = 0;
        std::string size;
        if (!(level_file >> level) || !(size_file >> size)) continue;
        uint64_t value = std::strtoull(size.c_str(), nullptr, 10);
        const char unit = size.empty() ? 0 : size.back();
        if (unit == 'K') value <<= 10;
        if (unit == 'M') value <<= 20;
        if (level >= best_level && value > 0) best_level = level, bytes = value;
    }
    return bytes ? bytes : uint64_t(32) << 20;
}

const uint64_t llc = last_level_cache_bytes();
// Beyond-cache matrices hold ten times the last-level cache in values and 64-bit indices.
const uint64_t large_nnz = 10 * llc / 16;
const unsigned all_threads = std::max(1u, std::thread::hardware_concurrency());

struct rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * 0x1.0p-53; } // [0, 1)
    double value() { return 2 * uniform() - 1; }
    uint64_t below(uint64_t n) { return next() % n; }
};

// ---- matrices ------------------------------------------------------------------------------

// Compressed rows; within a row the columns are strictly increasing.
struct pattern {
    uint64_t n = 0;
    std::vector<int64_t> starts{0}, cols;
    std::vector<double> values;
};

// An n x n pattern built row by row: row_of(i, row, r) puts row i's columns (any order,
// repeats allowed) into `row`; values are random in [-1, 1), and `diagonal`, when given,
// replaces the value of the diagonal entry by diagonal(row length, r).
template <class Row, class Diagonal = std::nullptr_t>
pattern rows_of(uint64_t n, uint64_t seed, Row row_of, Diagonal diagonal = nullptr)
{
    pattern p;
    p.n = n;
    rng r{seed};
    std::vector<int64_t> row;
    for (uint64_t i = 0; i < n; ++i) {
        row.clear();
        row_of(i, row, r);
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        for (int64_t j : row) {
            p.cols.push_back(j);
            p.values.push_back(r.value());
            if constexpr (!std::is_same_v<Diagonal, std::nullptr_t>)
                if (j == int64_t(i)) p.values.back() = diagonal(row.size(), r);
        }
        p.starts.push_back(int64_t(p.cols.size()));
    }
    return p;
}

pattern tridiagonal(uint64_t n)
{
    return rows_of(n, 1, [n](uint64_t i, std::vector<int64_t>& row, rng&) {
        for (int64_t j = int64_t(i) - 1; j <= int64_t(i) + 1; ++j)
            if (j >= 0 && j < int64_t(n)) row.push_back(j);
    });
}

pattern poisson(uint64_t g)
{
    return rows_of(g * g, 2, [g](uint64_t i, std::vector<int64_t>& row, rng&) {
        const uint64_t x = i % g, y = i / g;
        row.push_back(int64_t(i));
        if (y > 0) row.push_back(int64_t(i - g));
        if (x > 0) row.push_back(int64_t(i - 1));
        if (x + 1 < g) row.push_back(int64_t(i + 1));
        if (y + 1 < g) row.push_back(int64_t(i + g));
    });
}

// Distinct columns drawn by `draw` until the row holds `count` of them.
template <class Draw> void fill_row(std::vector<int64_t>& row, uint64_t count, Draw draw)
{
    while (row.size() < count) {
        while (row.size() < count) row.push_back(draw());
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
    }
}

// Uniformly random columns, `per_row` of them in every row.
pattern random_rows(uint64_t n, uint64_t per_row)
{
    return rows_of(n, 3, [n, per_row](uint64_t, std::vector<int64_t>& row, rng& r) {
        fill_row(row, std::min(per_row, n), [&] { return int64_t(r.below(n)); });
    });
}

// Row lengths from a Pareto law (minimum 5, exponent 2, mean about 10, at most 1000) and
// columns drawn with density falling as j^(-2/3): a few long rows and a few heavy columns.
pattern power_law(uint64_t n)
{
    return rows_of(n, 4, [n](uint64_t, std::vector<int64_t>& row, rng& r) {
        const double len = 5.0 / std::sqrt(1.0 - r.uniform());
        fill_row(row, std::min<uint64_t>({uint64_t(len), 1000, n / 2}), [&] {
            const double u = r.uniform();
            return int64_t(std::min<double>(double(n - 1), std::floor(double(n) * u * u * u)));
        });
    });
}

// n x n with `nnz` distinct random positions.
pattern tiny(uint64_t n, uint64_t nnz)
{
    rng pick{5};
    std::vector<uint64_t> cells(n * n);
    for (uint64_t k = 0; k < n * n; ++k) cells[k] = k;
    for (uint64_t k = 0; k < nnz; ++k) std::swap(cells[k], cells[k + pick.below(n * n - k)]);
    cells.resize(nnz);
    return rows_of(n, 5, [&](uint64_t i, std::vector<int64_t>& row, rng&) {
        for (uint64_t c : cells)
            if (c / n == i) row.push_back(int64_t(c % n));
    });
}

// Lower triangle: up to `below` random columns left of the diagonal, and a dominant diagonal.
pattern random_lower(uint64_t n, uint64_t below)
{
    return rows_of(
        n, 6,
        [below](uint64_t i, std::vector<int64_t>& row, rng& r) {
            if (i > 0) fill_row(row, std::min<uint64_t>(below, i), [&] { return int64_t(r.below(i)); });
            row.push_back(int64_t(i));
        },
        [](size_t length, rng& r) { return 2.0 + r.uniform() + double(length); });
}

enum class group { tiny, cache, large, lower };

struct matrix_recipe {
    const char* name;
    group where;
    std::function<pattern()> make;
};

const std::vector<matrix_recipe>& matrices()
{
    static const std::vector<matrix_recipe> all = {
        {"tiny9", group::tiny, [] { return tiny(9, 50); }},
        {"tiny30", group::tiny, [] { return tiny(30, 180); }},
        {"tridiag_cache", group::cache, [] { return tridiagonal(7000); }},
        {"poisson_cache", group::cache, [] { return poisson(64); }},
        {"random_cache", group::cache, [] { return random_rows(2000, 10); }},
        {"powerlaw_cache", group::cache, [] { return power_law(2000); }},
        {"tridiag_large", group::large, [] { return tridiagonal(large_nnz / 3); }},
        {"poisson_large", group::large, [] { return poisson(uint64_t(std::sqrt(double(large_nnz) / 5))); }},
        {"random_large", group::large, [] { return random_rows(large_nnz / 10, 10); }},
        {"powerlaw_large", group::large, [] { return power_law(large_nnz / 10); }},
        {"lower_cache", group::lower, [] { return random_lower(2500, 8); }},
        {"lower_large", group::lower, [] { return random_lower(large_nnz / 11, 10); }},
    };
    return all;
}

#ifdef TESSARY_BENCH_HAVE_RSB
bool rsb_started = false;
void rsb_start()
{
    if (!rsb_started && rsb_lib_init(RSB_NULL_INIT_OPTIONS) == RSB_ERR_NO_ERROR) rsb_started = true;
}
#endif

// A library matrix holding the compressed storage of A: rows inserted whole when A is
// row-major (giving compressed rows), columns when it is column-major.
template <class Compressed> sparse_matrix_handle library_copy(const Compressed& A, bool lower)
{
    sparse_matrix_handle h = sparse_matrix_create_double(uint64_t(A.rows()), uint64_t(A.cols()));
    if (lower) sparse_set_matrix_property(h, SPARSE_PROP_LOWER_TRIANGLE); // before any insertion
    for (int64_t k = 0; k < A.outerSize(); ++k) {
        const int64_t first = A.outerIndexPtr()[k], count = A.outerIndexPtr()[k + 1] - first;
        if (Compressed::IsRowMajor)
            sparse_insert_row_double(h, k, uint64_t(count), A.valuePtr() + first, A.innerIndexPtr() + first);
        else
            sparse_insert_col_double(h, k, uint64_t(count), A.valuePtr() + first, A.innerIndexPtr() + first);
    }
    sparse_commit(h);
    malloc_trim(0); // hand the queue's many small freed records back to the system
    return h;
}

// One matrix in the forms the peers use. Eigen's row-major copy is kept throughout; the
// others are made on first use and dropped when the cases turn to the other orientation
// (keep), so that a matrix of ten times the last-level cache needs about four copies of
// itself at a time, not six.
enum class orientation { rows, cols };

struct operands {
    uint64_t n = 0, nnz = 0;
    bool lower = false;
    eigen_row row;
    std::vector<double> x, y, b;
    std::vector<double> B, C; // n x 8, made on first use

    operands(pattern p, bool is_lower) : n(p.n), nnz(p.cols.size()), lower(is_lower)
    {
        row = Eigen::Map<const eigen_row>(int64_t(n), int64_t(n), int64_t(nnz), p.starts.data(), p.cols.data(),
                                          p.values.data());
        p = pattern();
        rng r{9};
        x.resize(n);
        b.resize(n);
        for (auto& v : x) v = r.value();
        for (auto& v : b) v = r.value();
        y.assign(n, 0.0);
    }
    ~operands()
    {
        keep(orientation::rows);
        keep(orientation::cols);
    }
    sparse_matrix_handle csr()
    {
        if (!csr_) csr_ = library_copy(row, lower);
        return csr_;
    }
    sparse_matrix_handle csc()
    {
        if (!csc_) csc_ = library_copy(col(), lower);
        return csc_;
    }
    const eigen_col& col()
    {
        if (!has_col_) col_ = row, has_col_ = true;
        return col_;
    }
    // Drops the copies of the other orientation.
    void keep(orientation o)
    {
        if (o == orientation::rows) {
            if (csc_) sparse_matrix_destroy(csc_);
            csc_ = nullptr;
            col_ = eigen_col();
            has_col_ = false;
            return;
        }
        if (csr_) sparse_matrix_destroy(csr_);
        csr_ = nullptr;
#ifdef TESSARY_BENCH_HAVE_RSB
        if (rsb_) rsb_mtx_free(rsb_);
        rsb_ = nullptr;
#endif
    }
    void dense_operands()
    {
        if (!B.empty()) return;
        rng r{10};
        B.resize(n * 8);
        for (auto& v : B) v = r.value();
        C.assign(n * 8, 0.0);
    }
    void drop_dense_operands()
    {
        std::vector<double>().swap(B);
        std::vector<double>().swap(C);
    }
#ifdef TESSARY_BENCH_HAVE_RSB
    rsb_mtx_t* rsb()
    {
        if (rsb_) return rsb_;
        rsb_start();
        std::vector<rsb_coo_idx_t> starts(row.outerIndexPtr(), row.outerIndexPtr() + n + 1);
        std::vector<rsb_coo_idx_t> cols(row.innerIndexPtr(), row.innerIndexPtr() + nnz);
        rsb_err_t err = RSB_ERR_NO_ERROR;
        const rsb_flags_t flags = RSB_FLAG_DEFAULT_RSB_MATRIX_FLAGS | (lower ? RSB_FLAG_LOWER_TRIANGULAR : 0);
        rsb_ = rsb_mtx_alloc_from_csr_const(row.valuePtr(), starts.data(), cols.data(), rsb_nnz_idx_t(nnz),
                                            RSB_NUMERICAL_TYPE_DOUBLE, rsb_coo_idx_t(n), rsb_coo_idx_t(n), 1, 1,
                                            flags, &err);
        return rsb_;
    }
#endif

private:
    sparse_matrix_handle csr_ = nullptr, csc_ = nullptr;
    eigen_col col_;
    bool has_col_ = false;
#ifdef TESSARY_BENCH_HAVE_RSB
    rsb_mtx_t* rsb_ = nullptr;
#endif
};

// Keeps only the matrix in use: the cases of one matrix are registered one after another.
std::unique_ptr<operands> current;
operands& get(const matrix_recipe& recipe)
{
    static std::string key;
    if (!current || key != recipe.name) {
        current.reset();
        current = std::make_unique<operands>(recipe.make(), recipe.where == group::lower);
        key = recipe.name;
    }
    return *current;
}

// ---- products ------------------------------------------------------------------------------

enum class peer { lib, eigen, rsb };
const char* peer_name(peer p) { return p == peer::lib ? "lib" : p == peer::eigen ? "eigen" : "rsb"; }

enum class product { csr_x, csct_x, csrt_x, csc_x, mm8_row, mm8_col, trsv_csr, trsv_csc };

// One call of `what` by `who` on M; false when the peer cannot run it.
bool run_product(operands& M, product what, peer who)
{
    const int64_t n = int64_t(M.n);
    Eigen::Map<const vec> x(M.x.data(), n);
    Eigen::Map<vec> y(M.y.data(), n);
    switch (who) {
    case peer::lib:
        switch (what) {
        case product::csr_x: return sparse_matrix_vector_product_dense_double(CblasNoTrans, 1.0, M.csr(), M.x.data(), 1, M.y.data(), 1) == 0;
        case product::csct_x: return sparse_matrix_vector_product_dense_double(CblasTrans, 1.0, M.csc(), M.x.data(), 1, M.y.data(), 1) == 0;
        case product::csrt_x: return sparse_matrix_vector_product_dense_double(CblasTrans, 1.0, M.csr(), M.x.data(), 1, M.y.data(), 1) == 0;
        case product::csc_x: return sparse_matrix_vector_product_dense_double(CblasNoTrans, 1.0, M.csc(), M.x.data(), 1, M.y.data(), 1) == 0;
        case product::mm8_row: return sparse_matrix_product_dense_double(CblasRowMajor, CblasNoTrans, 8, 1.0, M.csr(), M.B.data(), 8, M.C.data(), 8) == 0;
        case product::mm8_col: return sparse_matrix_product_dense_double(CblasColMajor, CblasNoTrans, 8, 1.0, M.csr(), M.B.data(), M.n, M.C.data(), M.n) == 0;
        case product::trsv_csr:
            std::memcpy(M.y.data(), M.b.data(), M.n * sizeof(double));
            return sparse_vector_triangular_solve_dense_double(CblasNoTrans, 1.0, M.csr(), M.y.data(), 1) == 0;
        case product::trsv_csc:
            std::memcpy(M.y.data(), M.b.data(), M.n * sizeof(double));
            return sparse_vector_triangular_solve_dense_double(CblasNoTrans, 1.0, M.csc(), M.y.data(), 1) == 0;
        }
        return false;
    case peer::eigen:
        switch (what) {
        case product::csr_x: y.noalias() += M.row * x; return true;
        case product::csct_x: y.noalias() += M.col().transpose() * x; return true;
        case product::csrt_x: y.noalias() += M.row.transpose() * x; return true;
        case product::csc_x: y.noalias() += M.col() * x; return true;
        case product::mm8_row: {
            Eigen::Map<const row_dense> B(M.B.data(), n, 8);
            Eigen::Map<row_dense> C(M.C.data(), n, 8);
            C.noalias() += M.row * B;
            return true;
        }
        case product::mm8_col: {
            Eigen::Map<const col_dense> B(M.B.data(), n, 8);
            Eigen::Map<col_dense> C(M.C.data(), n, 8);
            C.noalias() += M.row * B;
            return true;
        }
        case product::trsv_csr:
            std::memcpy(M.y.data(), M.b.data(), M.n * sizeof(double));
            M.row.triangularView<Eigen::Lower>().solveInPlace(y);
            return true;
        case product::trsv_csc:
            std::memcpy(M.y.data(), M.b.data(), M.n * sizeof(double));
            M.col().triangularView<Eigen::Lower>().solveInPlace(y);
            return true;
        }
        return false;
    case peer::rsb:
#ifdef TESSARY_BENCH_HAVE_RSB
    {
        rsb_mtx_t* A = M.rsb();
        if (!A) return false;
        const double one = 1.0;
        switch (what) {
        case product::csr_x:
        case product::csct_x: return rsb_spmv(RSB_TRANSPOSITION_N, &one, A, M.x.data(), 1, &one, M.y.data(), 1) == RSB_ERR_NO_ERROR;
        case product::csrt_x:
        case product::csc_x: return rsb_spmv(RSB_TRANSPOSITION_T, &one, A, M.x.data(), 1, &one, M.y.data(), 1) == RSB_ERR_NO_ERROR;
        case product::mm8_row:
            return rsb_spmm(RSB_TRANSPOSITION_N, &one, A, 8, RSB_FLAG_WANT_ROW_MAJOR_ORDER, M.B.data(), 8, &one, M.C.data(), 8) == RSB_ERR_NO_ERROR;
        case product::mm8_col:
            return rsb_spmm(RSB_TRANSPOSITION_N, &one, A, 8, RSB_FLAG_WANT_COLUMN_MAJOR_ORDER, M.B.data(), rsb_nnz_idx_t(n), &one,
                            M.C.data(), rsb_nnz_idx_t(n)) == RSB_ERR_NO_ERROR;
        case product::trsv_csr:
        case product::trsv_csc: return rsb_spsv(RSB_TRANSPOSITION_N, &one, A, M.b.data(), 1, M.y.data(), 1) == RSB_ERR_NO_ERROR;
        }
    }
#endif
        return false;
    }
    return false;
}

// Bytes the product must move at least (values and 64-bit indices once, offsets, the dense
// operands read once and the outputs read and written once).
double product_bytes(const operands& M, product what)
{
    const double matrix = double(M.nnz) * 16.0 + double(M.n + 1) * 8.0;
    const double width = (what == product::mm8_row || what == product::mm8_col) ? 8.0 : 1.0;
    const double trsv_extra = (what == product::trsv_csr || what == product::trsv_csc) ? 1.0 : 0.0;
    return matrix + (3.0 + trsv_extra) * width * double(M.n) * 8.0;
}

// Whether `who` computes what Eigen computes, from a zero output (the solves overwrite it).
bool agrees_with_eigen(operands& M, product what, peer who)
{
    if (who == peer::eigen) return true;
    std::vector<double>& out = (what == product::mm8_row || what == product::mm8_col) ? M.C : M.y;
    std::fill(out.begin(), out.end(), 0.0);
    if (!run_product(M, what, who)) return false;
    const std::vector<double> mine = out;
    std::fill(out.begin(), out.end(), 0.0);
    run_product(M, what, peer::eigen);
    double scale = 1, diff = 0;
    for (size_t i = 0; i < out.size(); ++i)
        scale = std::max(scale, std::abs(out[i])), diff = std::max(diff, std::abs(mine[i] - out[i]));
    return diff <= 1e-9 * scale;
}

void bm_product(benchmark::State& state, const matrix_recipe* recipe, product what, peer who)
{
    operands& M = get(*recipe);
    const bool by_cols = what == product::csct_x || what == product::csc_x || what == product::trsv_csc;
    M.keep(by_cols ? orientation::cols : orientation::rows);
    if (what == product::mm8_row || what == product::mm8_col)
        M.dense_operands();
    else
        M.drop_dense_operands(); // the two dense-matrix cases run one after the other
    static std::vector<std::string> checked;
    const std::string key = std::string(recipe->name) + "/" + std::to_string(int(what)) + "/" + peer_name(who);
    if (std::find(checked.begin(), checked.end(), key) == checked.end()) {
        if (!agrees_with_eigen(M, what, who)) {
            state.SkipWithError("result differs from Eigen's");
            return;
        }
        checked.push_back(key);
    }
    // Warm-up: three calls, which with the check above make four, so that whatever a peer
    // prepares for repeated calls (the library's narrow indices come on the fourth) is in
    // place, as it is in the loop of an iterative method.
    for (int call = 0; call < 3; ++call)
        if (!run_product(M, what, who)) {
            state.SkipWithError("peer cannot run this case");
            return;
        }
    // Beside the mean, the fastest single call: on a loaded machine the mean shows how a
    // peer copes with preempted threads, the fastest call what it does when it is not.
    const bool per_call = recipe->where != group::tiny;
    double best = 1e300;
    for (auto _ : state) {
        if (!per_call) {
            run_product(M, what, who);
            benchmark::ClobberMemory();
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        run_product(M, what, who);
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (per_call) state.counters["best_s"] = best;
    state.counters["GB/s"] = benchmark::Counter(product_bytes(M, what), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["nnz"] = double(M.nnz);
}

// csr_x right after the other peer's csr_x on every iteration; only the own call is timed.
void bm_alternating(benchmark::State& state, const matrix_recipe* recipe, peer who)
{
    operands& M = get(*recipe);
    M.keep(orientation::rows);
    const peer other = who == peer::lib ? peer::eigen : peer::lib;
    for (int call = 0; call < 4; ++call) run_product(M, product::csr_x, who); // as bm_product warms up
    double best = 1e300;
    for (auto _ : state) {
        run_product(M, product::csr_x, other);
        const auto t0 = std::chrono::steady_clock::now();
        run_product(M, product::csr_x, who);
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    state.counters["best_s"] = best;
    state.counters["GB/s"] = benchmark::Counter(product_bytes(M, product::csr_x), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- norms ---------------------------------------------------------------------------------

enum class norm { e_one, e_two, e_inf, o_one, o_inf };

// Eigen's equivalents: the value array of compressed storage for the element-wise norms;
// ones times |A| (column sums) and |A| times ones (row sums) for the operator norms.
double run_norm(operands& M, norm what, peer who)
{
    if (who == peer::lib) switch (what) {
        case norm::e_one: return sparse_elementwise_norm_double(M.csr(), SPARSE_NORM_KIND_ONE);
        case norm::e_two: return sparse_elementwise_norm_double(M.csr(), SPARSE_NORM_KIND_TWO);
        case norm::e_inf: return sparse_elementwise_norm_double(M.csr(), SPARSE_NORM_KIND_INF);
        case norm::o_one: return sparse_operator_norm_double(M.csc(), SPARSE_NORM_KIND_ONE);
        case norm::o_inf: return sparse_operator_norm_double(M.csr(), SPARSE_NORM_KIND_INF);
        }
    switch (what) {
    case norm::e_one: return M.row.coeffs().abs().sum();
    case norm::e_two: return M.row.coeffs().matrix().norm();
    case norm::e_inf: return M.row.coeffs().abs().maxCoeff();
    case norm::o_one: return (Eigen::RowVectorXd::Ones(int64_t(M.n)) * M.col().cwiseAbs()).maxCoeff();
    case norm::o_inf: return (M.row.cwiseAbs() * vec::Ones(int64_t(M.n))).maxCoeff();
    }
    return 0;
}

void bm_norm(benchmark::State& state, const matrix_recipe* recipe, norm what, peer who)
{
    operands& M = get(*recipe);
    M.keep(what == norm::o_one ? orientation::cols : orientation::rows);
    double sum = run_norm(M, what, who), best = 1e300;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sum += run_norm(M, what, who);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(sum);
    state.counters["best_s"] = best;
}

// ---- assembly ------------------------------------------------------------------------------

// Random positions of an n x n matrix, about `per_row` per row, also grouped by row and by
// column (sorted, without repeats) for the whole-row and whole-column forms.
struct assembly_input {
    uint64_t n = 0;
    std::vector<int64_t> rows, cols;
    std::vector<double> values;
    std::vector<Eigen::Triplet<double, int64_t>> triplets;
    pattern by_row, by_col; // by_col holds the transpose: its "rows" are columns
};

// The transpose of an n x n pattern, in the same form: its "rows" are p's columns.
pattern transposed(const pattern& p)
{
    const uint64_t nnz = p.cols.size();
    eigen_col c = Eigen::Map<const eigen_row>(int64_t(p.n), int64_t(p.n), int64_t(nnz), p.starts.data(), p.cols.data(),
                                              p.values.data());
    pattern t;
    t.n = p.n;
    t.starts.assign(c.outerIndexPtr(), c.outerIndexPtr() + p.n + 1);
    t.cols.assign(c.innerIndexPtr(), c.innerIndexPtr() + nnz);
    t.values.assign(c.valuePtr(), c.valuePtr() + nnz);
    return t;
}

const assembly_input& assembly_data(uint64_t n, uint64_t per_row)
{
    static std::unique_ptr<assembly_input> input;
    static uint64_t key = 0;
    if (input && key == n * 1000 + per_row) return *input;
    current.reset(); // the matrices of the products are done with
    input.reset();
    input = std::make_unique<assembly_input>();
    key = n * 1000 + per_row;
    assembly_input& d = *input;
    d.n = n;
    d.by_row = random_rows(n, per_row);
    // Triplets: the same entries, shuffled.
    const uint64_t nnz = d.by_row.cols.size();
    std::vector<uint64_t> order(nnz);
    for (uint64_t k = 0; k < nnz; ++k) order[k] = k;
    rng r{11};
    for (uint64_t k = nnz; k > 1; --k) std::swap(order[k - 1], order[r.below(k)]);
    std::vector<int64_t> row_of(nnz);
    for (uint64_t i = 0; i < n; ++i)
        for (int64_t q = d.by_row.starts[i]; q < d.by_row.starts[i + 1]; ++q) row_of[uint64_t(q)] = int64_t(i);
    d.rows.resize(nnz), d.cols.resize(nnz), d.values.resize(nnz);
    d.triplets.reserve(nnz);
    for (uint64_t k = 0; k < nnz; ++k) {
        const uint64_t q = order[k];
        d.rows[k] = row_of[q], d.cols[k] = d.by_row.cols[q], d.values[k] = d.by_row.values[q];
        d.triplets.emplace_back(d.rows[k], d.cols[k], d.values[k]);
    }
    d.by_col = transposed(d.by_row);
    return d;
}

enum class form { triplets, entries, rows, cols };

// Inserts rows first .. last-1 of `d` in the given form.
void insert_range(sparse_matrix_handle A, const assembly_input& d, form how, uint64_t first, uint64_t last)
{
    const pattern& p = how == form::cols ? d.by_col : d.by_row;
    for (uint64_t i = first; i < last; ++i) {
        const int64_t s = p.starts[i], e = p.starts[i + 1];
        switch (how) {
        case form::rows: sparse_insert_row_double(A, int64_t(i), uint64_t(e - s), p.values.data() + s, p.cols.data() + s); break;
        case form::cols: sparse_insert_col_double(A, int64_t(i), uint64_t(e - s), p.values.data() + s, p.cols.data() + s); break;
        case form::entries:
            for (int64_t q = s; q < e; ++q) sparse_insert_entry_double(A, p.values[uint64_t(q)], int64_t(i), p.cols[uint64_t(q)]);
            break;
        case form::triplets: break;
        }
    }
}

// Inserts all of `d` from `threads` caller threads, each taking a contiguous block of rows.
void insert_threads(sparse_matrix_handle A, const assembly_input& d, form how, unsigned threads)
{
    if (threads == 1) return insert_range(A, d, how, 0, d.n);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { insert_range(A, d, how, d.n * t / threads, d.n * (t + 1) / threads); });
    for (auto& th : pool) th.join();
}

// Eigen's path for entries that arrive one at a time: a triplet per entry, then
// setFromTriplets.
void eigen_entry_by_entry(const assembly_input& d)
{
    std::vector<Eigen::Triplet<double, int64_t>> t;
    t.reserve(d.values.size());
    for (uint64_t i = 0; i < d.n; ++i)
        for (int64_t q = d.by_row.starts[i]; q < d.by_row.starts[i + 1]; ++q)
            t.emplace_back(int64_t(i), d.by_row.cols[uint64_t(q)], d.by_row.values[uint64_t(q)]);
    eigen_row A{int64_t(d.n), int64_t(d.n)};
    A.setFromTriplets(t.begin(), t.end());
    benchmark::DoNotOptimize(A.valuePtr());
}

void bm_assembly(benchmark::State& state, uint64_t n, form how, peer who)
{
    const assembly_input& d = assembly_data(n, 10);
    for (auto _ : state) {
        if (who == peer::lib) {
            sparse_matrix_handle A = sparse_matrix_create_double(n, n);
            if (how == form::triplets)
                sparse_insert_entries_double(A, d.values.size(), d.values.data(), d.rows.data(), d.cols.data());
            else
                insert_range(A, d, how, 0, n);
            sparse_commit(A);
            sparse_matrix_destroy(A);
        } else if (how == form::triplets) {
            eigen_row A{int64_t(n), int64_t(n)};
            A.setFromTriplets(d.triplets.begin(), d.triplets.end());
            benchmark::DoNotOptimize(A.valuePtr());
        } else if (how == form::entries) {
            eigen_entry_by_entry(d);
        } else {
            // reserve, then insert every row (column) in order, then compress.
            const pattern& p = how == form::rows ? d.by_row : d.by_col;
            auto fill = [&](auto& A) {
                Eigen::Matrix<int64_t, Eigen::Dynamic, 1> sizes;
                sizes.resize(int64_t(n));
                for (uint64_t i = 0; i < n; ++i) sizes[int64_t(i)] = p.starts[i + 1] - p.starts[i];
                A.reserve(sizes);
                for (uint64_t i = 0; i < n; ++i)
                    for (int64_t q = p.starts[i]; q < p.starts[i + 1]; ++q)
                        A.insert(how == form::rows ? int64_t(i) : p.cols[uint64_t(q)],
                                 how == form::rows ? p.cols[uint64_t(q)] : int64_t(i)) = p.values[uint64_t(q)];
                A.makeCompressed();
                benchmark::DoNotOptimize(A.valuePtr());
            };
            if (how == form::rows) {
                eigen_row A{int64_t(n), int64_t(n)};
                fill(A);
            } else {
                eigen_col A{int64_t(n), int64_t(n)};
                fill(A);
            }
        }
    }
    state.counters["entries"] = double(d.values.size());
}

// ---- insertion from many threads and commit -------------------------------------------------

const uint64_t insertion_rows = 1 << 20; // rows of 5 entries

enum class timed { insertion, insertion_commit, commit };

void bm_insertion(benchmark::State& state, form how, unsigned threads, timed part, peer who)
{
    const assembly_input& d = assembly_data(insertion_rows, 5);
    const uint64_t n = d.n;
    for (auto _ : state) {
        if (who == peer::eigen) {
            eigen_entry_by_entry(d);
            continue;
        }
        sparse_matrix_handle A = sparse_matrix_create_double(n, n);
        if (part == timed::commit) state.PauseTiming();
        insert_threads(A, d, how, threads);
        if (part == timed::commit) state.ResumeTiming();
        if (part == timed::insertion) state.PauseTiming();
        sparse_commit(A);
        if (part != timed::insertion) state.PauseTiming();
        sparse_matrix_destroy(A);
        state.ResumeTiming();
    }
    state.counters["entries"] = double(d.values.size());
}

// ---- the order point of insertion -----------------------------------------------------------

// What the order of insertions costs in hardware: `threads` threads each link 2^20 / threads
// nodes by compare-and-swap onto one shared head (every insertion's order is one swap of one
// cache line), or, with `shared` false, each onto a head of its own. The time for all 2^20
// bounds how fast insertions from that many threads can be while each is ordered against all
// the others.
void bm_order_point(benchmark::State& state, unsigned threads, bool shared)
{
    struct node { node* next; };
    const uint64_t total = uint64_t(1) << 20;
    std::vector<node> nodes(total);
    struct alignas(64) head { std::atomic<node*> top{nullptr}; };
    std::vector<head> heads(threads);
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                std::atomic<node*>& top = heads[shared ? 0 : t].top;
                for (uint64_t k = total * t / threads; k < total * (t + 1) / threads; ++k) {
                    node* old = top.load(std::memory_order_relaxed);
                    do nodes[k].next = old;
                    while (!top.compare_exchange_weak(old, &nodes[k], std::memory_order_release, std::memory_order_relaxed));
                }
            });
        for (auto& th : pool) th.join();
        for (head& h : heads) h.top.store(nullptr);
    }
    state.counters["pushes"] = double(total);
}

// ---- the floor of a parallel call ----------------------------------------------------------------

inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Threads 1 .. threads-1, each spinning on a word of its own until it changes and then
// calling answer(t, value) (the calling thread is thread 0). Rounds are timed in batches of
// 64 and the median batch is reported (median_s, per round): a spinner that the system
// preempts for a time slice would otherwise make the mean a measure of the scheduler.
struct alignas(64) spin_line {
    std::atomic<uint64_t> value{0};
};

template <class Watch, class Answer, class Round>
void spin_rounds(benchmark::State& state, unsigned threads, Watch watch, Answer answer, Round round)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (unsigned t = 1; t < threads; ++t)
        spinners.emplace_back([&, t] {
            const std::atomic<uint64_t>& word = watch(t);
            for (uint64_t seen = 0; !stop.load(std::memory_order_relaxed);) {
                const uint64_t v = word.load(std::memory_order_acquire);
                if (v == seen) {
                    spin_pause();
                    continue;
                }
                seen = v;
                answer(t, v);
            }
        });
    // Untimed rounds first, until every spinner has been scheduled; the library's workers,
    // idle since the case before, have gone to sleep by then. Then 100 ms more of them: new
    // threads that all spin at once can share a core for tens of milliseconds before the
    // scheduler spreads them, which a pool's threads, started long before, are past.
    uint64_t r = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (r < 4096) round(++r);
    for (const auto settle = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - settle < std::chrono::milliseconds(100);)
        for (int i = 0; i < 64; ++i) round(++r);
    constexpr uint64_t batch = 64;
    std::vector<double> batches;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        round(++r);
        if (r % batch == 0) {
            const auto t1 = std::chrono::steady_clock::now();
            batches.push_back(std::chrono::duration<double>(t1 - t0).count() / batch);
            t0 = t1;
        }
    }
    stop.store(true);
    for (auto& th : spinners) th.join();
    if (!batches.empty()) {
        std::nth_element(batches.begin(), batches.begin() + batches.size() / 2, batches.end());
        state.counters["median_s"] = batches[batches.size() / 2];
    }
}

// What handing work to spinning threads and hearing back costs in hardware, with nothing
// else: the calling thread moves a generation word on, `threads` - 1 threads that spin on it
// see it, and each answers on a cache line of its own (or, with `shared`, by one addition to
// one shared counter, as dynamic claims of pieces do); the round ends when the caller has
// every answer. A floor for a parallel call that runs nothing, beside which the pool's calls
// on cache-resident products are judged.
void bm_fork_join(benchmark::State& state, unsigned threads, bool shared)
{
    spin_line generation, counter;
    std::vector<spin_line> answers(threads);
    spin_rounds(
        state, threads, [&](unsigned) -> const std::atomic<uint64_t>& { return generation.value; },
        [&](unsigned t, uint64_t g) {
            if (shared) counter.value.fetch_add(1, std::memory_order_acq_rel);
            else answers[t].value.store(g, std::memory_order_release);
        },
        [&](uint64_t round) {
            generation.value.store(round, std::memory_order_release);
            if (shared) {
                while (counter.value.load(std::memory_order_acquire) != round * (threads - 1)) spin_pause();
            } else {
                for (unsigned t = 1; t < threads; ++t)
                    while (answers[t].value.load(std::memory_order_acquire) != round) spin_pause();
            }
        });
}

// The least a parallel transposed product on a cache-resident matrix can take here: the
// transposed matrix in compressed rows (what the library's cached copy holds), its rows cut
// into `threads` pieces of equal entries, each piece always on the same thread (its data
// stays in that core's cache), threads spinning between calls, no claims, and answers on
// lines of their own. Every output is the same gather the library runs; the pieces are
// as many as the library's split uses (`threads`), or all threads.
void bm_split_floor(benchmark::State& state, const matrix_recipe* recipe, unsigned threads)
{
    const pattern tr = transposed(recipe->make());
    const uint64_t n = tr.n, nnz = tr.cols.size();
    const std::vector<int64_t>& t_starts = tr.starts;
    std::vector<uint64_t> bounds(threads + 1, n);
    for (unsigned t = 0; t < threads; ++t)
        bounds[t] = uint64_t(std::lower_bound(t_starts.begin(), t_starts.end(), int64_t(t * (nnz / threads))) - t_starts.begin());
    std::vector<double> x(n, 1.0), y(n, 0.0);
    auto piece = [&](unsigned t) {
        const int64_t* starts = t_starts.data();
        const int64_t* cols = tr.cols.data();
        const double* values = tr.values.data();
        const double* xs = x.data();
        double* ys = y.data();
        int64_t k = starts[bounds[t]]; // each row starts where the one before ended
        for (uint64_t r = bounds[t]; r < bounds[t + 1]; ++r) {
            double acc = 0.0;
            for (const int64_t end = starts[r + 1]; k < end; ++k) acc = values[k] * xs[cols[k]] + acc;
            ys[r] = acc;
        }
    };
    spin_line generation;
    std::vector<spin_line> answers(threads);
    spin_rounds(
        state, threads, [&](unsigned) -> const std::atomic<uint64_t>& { return generation.value; },
        [&](unsigned t, uint64_t g) {
            piece(t);
            answers[t].value.store(g, std::memory_order_release);
        },
        [&](uint64_t round) {
            generation.value.store(round, std::memory_order_release);
            piece(0);
            for (unsigned t = 1; t < threads; ++t)
                while (answers[t].value.load(std::memory_order_acquire) != round) spin_pause();
        });
    benchmark::DoNotOptimize(y.data());
}

// A token passed around a ring of `threads` spinning threads, each handing it to the next on
// the next one's cache line: a round divided by the threads is the time for one cache line
// to pass from one core to another with every core busy, the least each level of a
// triangular solve pays that waits for rows solved on another core.
void bm_ring(benchmark::State& state, unsigned threads)
{
    std::vector<spin_line> token(threads);
    spin_rounds(
        state, threads, [&](unsigned t) -> const std::atomic<uint64_t>& { return token[t].value; },
        [&](unsigned t, uint64_t v) { token[(t + 1) % threads].value.store(v, std::memory_order_release); },
        [&](uint64_t round) {
            token[1].value.store(round, std::memory_order_release);
            while (token[0].value.load(std::memory_order_acquire) != round) spin_pause();
        });
}

// ---- the floor of assembly from triplets --------------------------------------------------------

// What sorting triplets into compressed rows costs at least, with the small assembly case's
// input: the least significant digit first sort that commit's build also uses (one pass counting
// both indices, a stable deal by column, a stable deal by row), with no copy of the list, no
// allocation and no removal of repeated positions. A floor for the library's assembly from
// triplets and for Eigen's setFromTriplets alike.
void bm_sort_floor(benchmark::State& state, uint64_t n)
{
    const assembly_input& d = assembly_data(n, 10);
    const uint64_t nnz = d.values.size();
    std::vector<uint32_t> by_col(n + 1), by_row(n + 1), dealt_row(nnz);
    std::vector<int64_t> dealt_col(nnz), out_cols(nnz), starts(n + 1);
    std::vector<double> dealt_value(nnz), out_values(nnz);
    for (auto _ : state) {
        std::fill(by_col.begin(), by_col.end(), 0u);
        std::fill(by_row.begin(), by_row.end(), 0u);
        for (uint64_t k = 0; k < nnz; ++k) ++by_col[uint64_t(d.cols[k]) + 1], ++by_row[uint64_t(d.rows[k]) + 1];
        for (uint64_t i = 0; i < n; ++i) by_col[i + 1] += by_col[i], by_row[i + 1] += by_row[i];
        for (uint64_t i = 0; i <= n; ++i) starts[i] = by_row[i];
        for (uint64_t k = 0; k < nnz; ++k) {
            const uint32_t at = by_col[uint64_t(d.cols[k])]++;
            dealt_row[at] = uint32_t(d.rows[k]);
            dealt_col[at] = d.cols[k];
            dealt_value[at] = d.values[k];
        }
        for (uint64_t k = 0; k < nnz; ++k) {
            const uint32_t at = by_row[dealt_row[k]]++;
            out_cols[at] = dealt_col[k];
            out_values[at] = dealt_value[k];
        }
        benchmark::DoNotOptimize(out_cols.data());
        benchmark::DoNotOptimize(out_values.data());
        benchmark::ClobberMemory();
    }
    state.counters["entries"] = double(nnz);
}

// ---- fresh memory ------------------------------------------------------------------------------

// What first touching memory costs: 256 MiB freshly mapped, filled by `threads` threads
// (each its own part), then unmapped. Assembly writes storage and queue records into fresh
// memory like this (large arrays come from fresh mappings of the C allocator), so its speed
// on a machine whose page faults are slow is bounded by it.
void bm_fresh_memory(benchmark::State& state, unsigned threads)
{
    const size_t bytes = size_t(256) << 20;
    for (auto _ : state) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                std::memset(static_cast<char*>(p) + bytes / threads * t, 1, bytes / threads);
            });
        for (auto& th : pool) th.join();
        benchmark::ClobberMemory();
        munmap(p, bytes);
    }
    state.counters["GB/s"] = benchmark::Counter(double(bytes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- STREAM triad ----------------------------------------------------------------------------

// a[i] = b[i] + s * c[i] over three arrays of together about 12 times the last-level cache,
// on OpenMP's threads (all of them, or one under OMP_NUM_THREADS=1), pages first touched by
// the threads that use them.
void bm_triad(benchmark::State& state)
{
    const int64_t n = int64_t(std::max<uint64_t>(llc / 2, uint64_t(1) << 22));
    std::unique_ptr<double[]> a(new double[uint64_t(n)]), b(new double[uint64_t(n)]), c(new double[uint64_t(n)]);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) a[i] = 0, b[i] = 1, c[i] = 2;
    double best = 1e300;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        double* __restrict pa = a.get();
        const double* __restrict pb = b.get();
        const double* __restrict pc = c.get();
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < n; ++i) pa[i] = pb[i] + 3.0 * pc[i];
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["GB/s"] = benchmark::Counter(24.0 * double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["best_GB/s"] = 24.0 * double(n) / best * 1e-9;
#ifdef _OPENMP
    state.counters["threads"] = omp_get_max_threads();
#else
    state.counters["threads"] = 1;
#endif
}

// ---- registration --------------------------------------------------------------------------

benchmark::internal::Benchmark* common(benchmark::internal::Benchmark* b, double min_time)
{
    return b->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(min_time);
}

void register_all()
{
    std::vector<peer> peers = {peer::lib, peer::eigen};
#ifdef TESSARY_BENCH_HAVE_RSB
    peers.push_back(peer::rsb);
#endif
    common(benchmark::RegisterBenchmark("stream_triad", bm_triad), 0.3);
    struct product_case { const char* name; product what; bool rsb; };
    // Per matrix, the cases that read it by rows, then those that read it by columns (the
    // copies of one orientation are dropped before the other's are made).
    const product_case row_cases[] = {{"csr_x", product::csr_x, true},
                                      {"csrt_x", product::csrt_x, true},
                                      {"mm8_row", product::mm8_row, true},
                                      {"mm8_col", product::mm8_col, true}};
    const product_case col_cases[] = {{"csct_x", product::csct_x, false}, {"csc_x", product::csc_x, false}};
    const product_case solve_cases[] = {{"trsv_csr", product::trsv_csr, true}, {"trsv_csc", product::trsv_csc, false}};
    struct norm_case { const char* name; norm what; };
    const norm_case row_norms[] = {{"norm_e_one", norm::e_one}, {"norm_e_two", norm::e_two},
                                   {"norm_e_inf", norm::e_inf}, {"norm_o_inf", norm::o_inf}};
    const norm_case col_norms[] = {{"norm_o_one", norm::o_one}};
    for (const matrix_recipe& recipe : matrices()) {
        const double min_time = recipe.where == group::large || recipe.name == std::string("lower_large") ? 0.15 : 0.05;
        auto add_products = [&](const product_case& c) {
            for (peer who : peers) {
                if (who == peer::rsb && !c.rsb) continue; // the same call as another case's
                const std::string name = std::string(c.name) + "/" + recipe.name + "/" + peer_name(who);
                common(benchmark::RegisterBenchmark(name.c_str(), bm_product, &recipe, c.what, who), min_time);
            }
        };
        const bool with_norms = recipe.name == std::string("random_cache") || recipe.name == std::string("poisson_large") ||
                                recipe.name == std::string("random_large");
        auto add_norms = [&](const norm_case& c) {
            if (!with_norms) return;
            for (peer who : {peer::lib, peer::eigen}) {
                const std::string name = std::string(c.name) + "/" + recipe.name + "/" + peer_name(who);
                common(benchmark::RegisterBenchmark(name.c_str(), bm_norm, &recipe, c.what, who), min_time);
            }
        };
        if (recipe.where == group::lower) {
            for (const auto& c : solve_cases) add_products(c);
            continue;
        }
        for (const auto& c : row_cases) {
            // Three entries per row: the dense operands (2 x 8 values per row, about 900 MB)
            // would dwarf the matrix; the Poisson matrix stands for the structured ones.
            const bool dense_bound = recipe.name == std::string("tridiag_large") &&
                                     (c.what == product::mm8_row || c.what == product::mm8_col);
            if (!dense_bound) add_products(c);
        }
        if (recipe.where != group::tiny)
            for (peer who : {peer::lib, peer::eigen}) {
                const std::string name = std::string("csr_x_alt/") + recipe.name + "/" + peer_name(who);
                benchmark::RegisterBenchmark(name.c_str(), bm_alternating, &recipe, who)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseManualTime()
                    ->MinTime(min_time);
            }
        for (const auto& c : row_norms) add_norms(c);
        for (const auto& c : col_cases) add_products(c);
        for (const auto& c : col_norms) add_norms(c);
    }
    struct form_case { const char* name; form how; };
    const form_case forms[] = {{"asm_triplets", form::triplets}, {"asm_entries", form::entries},
                               {"asm_rows", form::rows},         {"asm_cols", form::cols}};
    for (uint64_t n : {uint64_t(2000), uint64_t(1) << 20})
        for (const auto& f : forms)
            for (peer who : {peer::lib, peer::eigen}) {
                const std::string name = std::string(f.name) + "/" + (n == 2000 ? "small" : "large") + "/" + peer_name(who);
                common(benchmark::RegisterBenchmark(name.c_str(), bm_assembly, n, f.how, who), n == 2000 ? 0.05 : 0.3);
            }
    const unsigned thread_counts[] = {1u, std::min(4u, all_threads), all_threads};
    for (form how : {form::rows, form::entries}) {
        const std::string f = how == form::rows ? "rows" : "entries";
        for (unsigned t : thread_counts) {
            if (t == 4 && all_threads <= 4) continue;
            const std::string name = "ins_" + f + "/threads:" + std::to_string(t) + "/lib";
            common(benchmark::RegisterBenchmark(name.c_str(), bm_insertion, how, t, timed::insertion, peer::lib), 0.3);
        }
        for (unsigned t : {1u, all_threads}) {
            const std::string name = "ins_commit_" + f + "/threads:" + std::to_string(t) + "/lib";
            common(benchmark::RegisterBenchmark(name.c_str(), bm_insertion, how, t, timed::insertion_commit, peer::lib), 0.3);
        }
        common(benchmark::RegisterBenchmark(("ins_commit_" + f + "/serial/eigen").c_str(), bm_insertion, how, 1u,
                                            timed::insertion_commit, peer::eigen),
               0.3);
        for (unsigned t : {1u, all_threads}) {
            const std::string name = "commit_" + f + "/ins_threads:" + std::to_string(t) + "/lib";
            // A fixed count: the untimed insertion dwarfs a commit that takes the queue over
            // whole, and a minimum time would repeat it thousands of times.
            benchmark::RegisterBenchmark(name.c_str(), bm_insertion, how, t, timed::commit, peer::lib)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime()
                ->Iterations(10);
        }
    }
    common(benchmark::RegisterBenchmark("sort_floor/small", bm_sort_floor, 2000), 0.05);
    for (unsigned t : {1u, all_threads})
        common(benchmark::RegisterBenchmark(("fresh_memory/threads:" + std::to_string(t)).c_str(), bm_fresh_memory, t), 0.2);
    for (unsigned t : {1u, all_threads})
        for (bool shared : {true, false}) {
            const std::string name = std::string(shared ? "order_point" : "order_point_private") + "/threads:" + std::to_string(t);
            common(benchmark::RegisterBenchmark(name.c_str(), bm_order_point, t, shared), 0.1);
        }
    if (all_threads > 1) {
        for (bool shared : {false, true}) {
            const std::string name = std::string(shared ? "fork_join_shared" : "fork_join") + "/threads:" + std::to_string(all_threads);
            common(benchmark::RegisterBenchmark(name.c_str(), bm_fork_join, all_threads, shared), 0.1);
        }
        common(benchmark::RegisterBenchmark(("ring/threads:" + std::to_string(all_threads)).c_str(), bm_ring, all_threads), 0.1);
        for (const matrix_recipe& recipe : matrices()) {
            if (recipe.where != group::cache) continue;
            // The library's split of such a product of doubles: one thread per 2^11 entries.
            const uint64_t nnz = recipe.make().cols.size();
            const unsigned split = unsigned(std::clamp<uint64_t>(nnz >> 11, 2, all_threads));
            for (unsigned t : {split, all_threads}) {
                const std::string name = std::string("split_floor/") + recipe.name + "/threads:" + std::to_string(t);
                common(benchmark::RegisterBenchmark(name.c_str(), bm_split_floor, &recipe, t), 0.1);
                if (split == all_threads) break;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool fork_child = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--fork_child") == 0) {
            fork_child = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* limit = std::getenv("TESSARY_MAXIMUM_THREADS");
    benchmark::AddCustomContext("library_threads", limit ? limit : std::to_string(all_threads));
    benchmark::AddCustomContext("last_level_cache_bytes", std::to_string(llc));
    benchmark::AddCustomContext("forked_child", fork_child ? "yes" : "no");
#ifdef TESSARY_BENCH_HAVE_RSB
    benchmark::AddCustomContext("librsb", "yes");
#else
    benchmark::AddCustomContext("librsb", "no");
    std::fprintf(stderr, "librsb not built in: its cases are skipped\n");
#endif
    register_all();
    if (fork_child) {
        // The parent wakes the library's pool with one parallel product, then the cases run
        // in a child of it, as in a pre-forking server or a driver isolating its cases.
        pattern p = poisson(64);
        operands warm(std::move(p), false);
        for (int k = 0; k < 10; ++k) run_product(warm, product::csr_x, peer::lib);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current.reset();
#ifdef TESSARY_BENCH_HAVE_RSB
    if (rsb_started) rsb_lib_exit(RSB_NULL_INIT_OPTIONS);
#endif
    std::fflush(nullptr);
    if (fork_child) _exit(0);
    return 0;
}
