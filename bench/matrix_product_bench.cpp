// Matrix-matrix operations beside Eigen on the same data:
// - sparse times dense matrix, n = 1, 8, 32 columns, both layouts, compressed columns and
//   compressed rows, float and double, serial and with all threads;
// - triangular solve with nrhs = 1, 8, 32 right-hand sides;
// - sparse times sparse into a dense result.
// Eigen runs on one thread and uses 64-bit indices, like the library. Names read
// <operation>/<library>/<type>/<storage>/<layout>/<n>[/threads].
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstring>
#include <map>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "frame/parallel.hpp"
#include "tessary/sparse.h"

namespace {

// Maps a value type to the library's functions with the matching suffix, so the benchmarks can be
// templates. The primary template has no definition: any type other than float and double fails to
// compile.
template <class T> struct api;
template <> struct api<float> {
    static sparse_matrix_handle create(uint64_t r, uint64_t c) { return sparse_matrix_create_float(r, c); }
    // The values come before the indices in the argument list, for rows as well as columns.
    static sparse_status insert_col(sparse_matrix_handle A, int64_t j, uint64_t n, const float* v, const int64_t* i)
    { return sparse_insert_col_float(A, j, n, v, i); }
    static sparse_status insert_row(sparse_matrix_handle A, int64_t i, uint64_t n, const float* v, const int64_t* j)
    { return sparse_insert_row_float(A, i, n, v, j); }
    static sparse_status product_dense(CBLAS_ORDER o, CBLAS_TRANSPOSE t, uint64_t n, float alpha,
                                       sparse_matrix_handle A, const float* B, uint64_t ldb, float* C, uint64_t ldc)
    { return sparse_matrix_product_dense_float(o, t, n, alpha, A, B, ldb, C, ldc); }
    // B is not const because the solution replaces the right-hand sides in place; callers must
    // restore it before solving again.
    static sparse_status solve(CBLAS_ORDER o, CBLAS_TRANSPOSE t, uint64_t nrhs, float alpha, sparse_matrix_handle A,
                               float* B, uint64_t ldb)
    { return sparse_matrix_triangular_solve_dense_float(o, t, nrhs, alpha, A, B, ldb); }
    static sparse_status product_sparse(CBLAS_ORDER o, CBLAS_TRANSPOSE t, float alpha, sparse_matrix_handle A,
                                        sparse_matrix_handle B, float* C, uint64_t ldc)
    { return sparse_matrix_product_sparse_float(o, t, alpha, A, B, C, ldc); }
    static const char* name() { return "float"; }
};
// Mirrors the float version member for member. A function added to one must be added to the other,
// or the templates stop compiling for that type.
template <> struct api<double> {
    static sparse_matrix_handle create(uint64_t r, uint64_t c) { return sparse_matrix_create_double(r, c); }
    static sparse_status insert_col(sparse_matrix_handle A, int64_t j, uint64_t n, const double* v,
                                    const int64_t* i)
    { return sparse_insert_col_double(A, j, n, v, i); }
    static sparse_status insert_row(sparse_matrix_handle A, int64_t i, uint64_t n, const double* v,
                                    const int64_t* j)
    { return sparse_insert_row_double(A, i, n, v, j); }
    static sparse_status product_dense(CBLAS_ORDER o, CBLAS_TRANSPOSE t, uint64_t n, double alpha,
                                       sparse_matrix_handle A, const double* B, uint64_t ldb, double* C,
                                       uint64_t ldc)
    { return sparse_matrix_product_dense_double(o, t, n, alpha, A, B, ldb, C, ldc); }
    static sparse_status solve(CBLAS_ORDER o, CBLAS_TRANSPOSE t, uint64_t nrhs, double alpha,
                               sparse_matrix_handle A, double* B, uint64_t ldb)
    { return sparse_matrix_triangular_solve_dense_double(o, t, nrhs, alpha, A, B, ldb); }
    static sparse_status product_sparse(CBLAS_ORDER o, CBLAS_TRANSPOSE t, double alpha, sparse_matrix_handle A,
                                        sparse_matrix_handle B, double* C, uint64_t ldc)
    { return sparse_matrix_product_sparse_double(o, t, alpha, A, B, C, ldc); }
    static const char* name() { return "double"; }
};

// A random rows x cols pattern with about per_row entries in each row, as sorted columns.
// lower: only entries below the diagonal, plus a dominant diagonal.
template <class T> struct pattern {
    uint64_t rows, cols;
    std::vector<std::vector<int64_t>> col_rows; // row indices of each column, increasing
    // Parallel to col_rows: col_values[j][e] is the value at row col_rows[j][e], column j.
    std::vector<std::vector<T>> col_values;
};

// Draws the columns of each row first, then regroups them by column. Repeated draws are merged, so
// per_row is an upper limit for the random entries of a row. The same arguments give the same
// pattern again, because the generator starts from seed.
template <class T> pattern<T> random_pattern(uint64_t rows, uint64_t cols, unsigned per_row, bool lower,
                                             unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<std::vector<int64_t>> row_cols(rows);
    for (uint64_t i = 0; i < rows; ++i) {
        // For a lower triangle the draws for row i stay in 0..i-1. Row 0 then has limit 0, and the
        // loop condition skips it before the remainder would divide by zero. Row 3 ends up with at
        // most three random entries plus its diagonal.
        uint64_t limit = lower ? i : cols;
        for (unsigned e = 0; e < per_row && limit > 0; ++e) row_cols[i].push_back(int64_t(rng() % limit));
        if (lower) row_cols[i].push_back(int64_t(i));
        std::sort(row_cols[i].begin(), row_cols[i].end());
        row_cols[i].erase(std::unique(row_cols[i].begin(), row_cols[i].end()), row_cols[i].end());
    }
    pattern<T> p{rows, cols, std::vector<std::vector<int64_t>>(cols), std::vector<std::vector<T>>(cols)};
    // Rows are visited in increasing order, so appending leaves the row indices of each column
    // sorted, as the struct requires.
    for (uint64_t i = 0; i < rows; ++i)
        for (int64_t j : row_cols[i]) {
            p.col_rows[j].push_back(int64_t(i));
            // The diagonal outweighs the rest of its row, which keeps the triangular solve well
            // conditioned. With per_row = 10 it is 12, while at most ten other entries of
            // magnitude up to 1 add up to no more than 10.
            p.col_values[j].push_back(lower && uint64_t(j) == i ? T(per_row + 2) : T(u(rng)));
        }
    return p;
}

// The library's matrix in compressed columns (insert by columns) or compressed rows.
template <class T> sparse_matrix_handle library_matrix(const pattern<T>& p, bool by_rows, uint32_t property = 0)
{
    sparse_matrix_handle A = api<T>::create(p.rows, p.cols);
    if (property != 0) sparse_set_matrix_property(A, property);
    if (!by_rows) {
        for (uint64_t j = 0; j < p.cols; ++j)
            api<T>::insert_col(A, int64_t(j), p.col_rows[j].size(), p.col_values[j].data(), p.col_rows[j].data());
    } else {
        std::vector<std::vector<int64_t>> cols(p.rows);
        std::vector<std::vector<T>> vals(p.rows);
        // Transposes the column lists into row lists. Since j increases, the columns collected for
        // each row come out sorted without another sort.
        for (uint64_t j = 0; j < p.cols; ++j)
            for (size_t e = 0; e < p.col_rows[j].size(); ++e) {
                cols[p.col_rows[j][e]].push_back(int64_t(j));
                vals[p.col_rows[j][e]].push_back(p.col_values[j][e]);
            }
        for (uint64_t i = 0; i < p.rows; ++i)
            api<T>::insert_row(A, int64_t(i), cols[i].size(), vals[i].data(), cols[i].data());
    }
    sparse_commit(A);
    return A;
}

// Operands are built once per pattern and kind and kept for the whole run, so that repeated
// and interleaved runs of a benchmark time only the operation.
template <class T> sparse_matrix_handle cached_matrix(const pattern<T>& p, bool by_rows, uint32_t property = 0)
{
    // The key holds the pattern's address, not its contents, so a pattern passed here must live as
    // long as the cache and must not change. The property is part of the key because it is fixed
    // when the matrix is built. Each T has its own map, so float and double handles never mix.
    static std::map<std::tuple<const void*, bool, uint32_t>, sparse_matrix_handle> cache;
    auto key = std::make_tuple(static_cast<const void*>(&p), by_rows, property);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, library_matrix(p, by_rows, property)).first;
    return it->second;
}

// Declared ahead because cached_eigen calls it before its definition.
template <class T, int Order> Eigen::SparseMatrix<T, Order, int64_t> eigen_matrix(const pattern<T>& p);

// Eigen's counterpart of cached_matrix, with the same demand on the pattern's lifetime. Each
// combination of T and Order has its own map, so the address alone is enough as key. Map nodes do
// not move, so returned references survive later insertions.
template <class T, int Order> const Eigen::SparseMatrix<T, Order, int64_t>& cached_eigen(const pattern<T>& p)
{
    static std::map<const void*, Eigen::SparseMatrix<T, Order, int64_t>> cache;
    auto it = cache.find(&p);
    if (it == cache.end()) it = cache.emplace(&p, eigen_matrix<T, Order>(p)).first;
    return it->second;
}

template <class T, int Order> Eigen::SparseMatrix<T, Order, int64_t> eigen_matrix(const pattern<T>& p)
{
    std::vector<Eigen::Triplet<T, int64_t>> t;
    for (uint64_t j = 0; j < p.cols; ++j)
        for (size_t e = 0; e < p.col_rows[j].size(); ++e) t.emplace_back(p.col_rows[j][e], int64_t(j), p.col_values[j][e]);
    Eigen::SparseMatrix<T, Order, int64_t> A(int64_t(p.rows), int64_t(p.cols));
    // Repeated positions would be summed here, but random_pattern has already removed them, so
    // each value arrives unchanged.
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

// Draws in double and converts afterwards, so for equal n and seed the float data is the double
// data rounded.
template <class T> std::vector<T> random_dense(uint64_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<T> v(n);
    for (auto& e : v) e = T(u(rng));
    return v;
}

// Limits the library to one thread for the lifetime of the object, or leaves the limit open when
// serial is false. The destructor clears the override, so a serial run does not carry over into
// the next benchmark.
struct thread_setting {
    explicit thread_setting(bool serial) { tessary::parallel::set_thread_limit_override(serial ? 1 : 0); }
    ~thread_setting() { tessary::parallel::set_thread_limit_override(0); }
};

constexpr uint64_t product_size = 200000; // 2e6 stored entries, beyond the last-level cache
// Shared by all patterns here and by the updates/s counters, so a change affects every operation.
constexpr unsigned per_row = 10;
constexpr uint64_t solve_size = 200000;
// Kept small because the result is a full dense matrix: 3000 x 3000 is 9 million elements, or 72
// MB in double. At 200000 it would be 40 billion elements.
constexpr uint64_t sparse_sparse_size = 3000;

// Built on the first call and then kept, once per T. The static object also gives the fixed
// address that the operand caches use as key; the other pattern functions below work the same way.
template <class T> const pattern<T>& product_pattern()
{
    static const pattern<T> p = random_pattern<T>(product_size, product_size, per_row, false, 1);
    return p;
}

template <class T> const pattern<T>& solve_pattern()
{
    static const pattern<T> p = random_pattern<T>(solve_size, solve_size, per_row, true, 2);
    return p;
}

// ---- sparse times dense ---------------------------------------------------------------

template <class T> void library_product_dense(benchmark::State& state, bool by_rows, CBLAS_ORDER layout,
                                              uint64_t n, bool serial)
{
    const pattern<T>& p = product_pattern<T>();
    sparse_matrix_handle A = cached_matrix(p, by_rows);
    std::vector<T> B = random_dense<T>(p.cols * n, 3), C(p.rows * n, T(0));
    // The leading dimension is the distance between neighbouring columns in column-major layout
    // and between neighbouring rows in row-major layout. With n = 8, ldb is 200000 for the first
    // and 8 for the second.
    uint64_t ldb = layout == CblasColMajor ? p.cols : n, ldc = layout == CblasColMajor ? p.rows : n;
    thread_setting threads(serial);
    for (auto _ : state) {
        api<T>::product_dense(layout, CblasNoTrans, n, T(1), A, B.data(), ldb, C.data(), ldc);
        benchmark::DoNotOptimize(C.data());
    }
    // An update is one multiply-add, counted nominally as rows x per_row x n: with n = 8 that is
    // 16 million per iteration. kIsRate divides the total by the elapsed time. The Eigen version
    // uses the same formula, so the figures can be compared.
    state.counters["updates/s"] =
        benchmark::Counter(double(state.iterations()) * double(p.rows * per_row * n), benchmark::Counter::kIsRate);
}

template <class T, int SparseOrder, int DenseOrder> void eigen_product_dense(benchmark::State& state, uint64_t n)
{
    const pattern<T>& p = product_pattern<T>();
    const auto& A = cached_eigen<T, SparseOrder>(p);
    using dense = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, DenseOrder>;
    std::vector<T> b = random_dense<T>(p.cols * n, 3);
    // Reads the flat buffer in the order of the dense type. With the same seed and layout, B
    // therefore holds the same elements in the same places as in the library's benchmark.
    dense B = Eigen::Map<dense>(b.data(), int64_t(p.cols), int64_t(n));
    dense C = dense::Zero(int64_t(p.rows), int64_t(n));
    for (auto _ : state) {
        // noalias promises that C does not overlap the operands, so Eigen can add the product
        // directly into C instead of going through a temporary.
        C.noalias() += A * B;
        benchmark::DoNotOptimize(C.data());
    }
    state.counters["updates/s"] =
        benchmark::Counter(double(state.iterations()) * double(p.rows * per_row * n), benchmark::Counter::kIsRate);
}

// ---- triangular solve -----------------------------------------------------------------

template <class T> void library_solve(benchmark::State& state, bool by_rows, CBLAS_ORDER layout, uint64_t nrhs,
                                      bool serial)
{
    const pattern<T>& p = solve_pattern<T>();
    sparse_matrix_handle A = cached_matrix(p, by_rows, SPARSE_PROP_LOWER_TRIANGLE);
    const std::vector<T> B0 = random_dense<T>(p.rows * nrhs, 4);
    std::vector<T> B = B0;
    uint64_t ldb = layout == CblasColMajor ? p.rows : nrhs;
    thread_setting threads(serial);
    for (auto _ : state) {
        // The solve overwrites B, so without this copy each iteration would solve for the previous
        // solution instead of the original right-hand sides. The copy is kept off the clock.
        state.PauseTiming();
        std::memcpy(B.data(), B0.data(), B.size() * sizeof(T));
        state.ResumeTiming();
        api<T>::solve(layout, CblasNoTrans, nrhs, T(1), A, B.data(), ldb);
        benchmark::DoNotOptimize(B.data());
    }
}

template <class T, int SparseOrder, int DenseOrder> void eigen_solve(benchmark::State& state, uint64_t nrhs)
{
    const pattern<T>& p = solve_pattern<T>();
    const auto& A = cached_eigen<T, SparseOrder>(p);
    using dense = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, DenseOrder>;
    std::vector<T> b = random_dense<T>(p.rows * nrhs, 4);
    // Untouched copy of the right-hand sides, drawn with the same seed as in library_solve.
    const dense B0 = Eigen::Map<dense>(b.data(), int64_t(p.rows), int64_t(nrhs));
    dense B = B0;
    for (auto _ : state) {
        state.PauseTiming();
        B = B0;
        state.ResumeTiming();
        // The view selects the lower triangle including the diagonal, which is everything
        // solve_pattern stores, and the solution replaces B.
        A.template triangularView<Eigen::Lower>().solveInPlace(B);
        benchmark::DoNotOptimize(B.data());
    }
}

// ---- sparse times sparse into dense -----------------------------------------------------

template <class T> const pattern<T>& left_pattern()
{
    static const pattern<T> p = random_pattern<T>(sparse_sparse_size, sparse_sparse_size, per_row, false, 5);
    return p;
}
// Uses another seed than left_pattern, so the two factors differ, and has its own static object,
// so the caches keep them apart.
template <class T> const pattern<T>& right_pattern()
{
    static const pattern<T> p = random_pattern<T>(sparse_sparse_size, sparse_sparse_size, per_row, false, 6);
    return p;
}

// The flags a_rows and b_rows choose the storage of each factor separately. C is square, so its
// leading dimension is the same in both layouts. No thread override is set, so the library's
// default limit applies.
template <class T> void library_product_sparse(benchmark::State& state, bool a_rows, bool b_rows, CBLAS_ORDER layout)
{
    sparse_matrix_handle A = cached_matrix(left_pattern<T>(), a_rows);
    sparse_matrix_handle B = cached_matrix(right_pattern<T>(), b_rows);
    std::vector<T> C(sparse_sparse_size * sparse_sparse_size, T(0));
    for (auto _ : state) {
        api<T>::product_sparse(layout, CblasNoTrans, T(1), A, B, C.data(), sparse_sparse_size);
        benchmark::DoNotOptimize(C.data());
    }
}

template <class T, int AOrder, int BOrder, int DenseOrder> void eigen_product_sparse(benchmark::State& state)
{
    const auto& A = cached_eigen<T, AOrder>(left_pattern<T>());
    const auto& B = cached_eigen<T, BOrder>(right_pattern<T>());
    using dense = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, DenseOrder>;
    dense C = dense::Zero(int64_t(sparse_sparse_size), int64_t(sparse_sparse_size));
    for (auto _ : state) {
        // Evaluates the sparse product into a dense temporary of the full size and then adds all
        // of it to C, so the time includes creating and adding 9 million elements.
        C += dense(A * B);
        benchmark::DoNotOptimize(C.data());
    }
}

// The sparse product added to C without a dense temporary.
template <class T, int AOrder, int BOrder, int DenseOrder> void eigen_product_sparse_add(benchmark::State& state)
{
    const auto& A = cached_eigen<T, AOrder>(left_pattern<T>());
    const auto& B = cached_eigen<T, BOrder>(right_pattern<T>());
    using dense = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, DenseOrder>;
    dense C = dense::Zero(int64_t(sparse_sparse_size), int64_t(sparse_sparse_size));
    for (auto _ : state) {
        C += A * B;
        benchmark::DoNotOptimize(C.data());
    }
}

const char* layout_name(CBLAS_ORDER o) { return o == CblasColMajor ? "col" : "row"; }

// Registers all benchmarks for one type and dense layout. DenseOrder serves Eigen at compile time
// and layout serves the library at run time, so the caller must pass a matching pair. One call
// adds 48 benchmarks: 18 products with dense matrices, 18 solves and 12 sparse products.
template <class T, int DenseOrder> void register_layout(CBLAS_ORDER layout)
{
    const std::string type = api<T>::name(), lay = layout_name(layout);
    for (uint64_t n : {1u, 8u, 32u}) {
        const std::string tail = "/" + lay + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("product_dense/eigen/" + type + "/csc" + tail).c_str(),
                                     eigen_product_dense<T, Eigen::ColMajor, DenseOrder>, n);
        benchmark::RegisterBenchmark(("product_dense/eigen/" + type + "/csr" + tail).c_str(),
                                     eigen_product_dense<T, Eigen::RowMajor, DenseOrder>, n);
        // Only the library is run with both thread settings, and only its names carry the last
        // part, as in product_dense/tessary/double/csc/col/8/serial. Wall-clock time is needed
        // because the main thread's CPU time leaves out work done by other threads.
        for (bool serial : {true, false}) {
            const std::string th = serial ? "/serial" : "/all";
            benchmark::RegisterBenchmark(("product_dense/tessary/" + type + "/csc" + tail + th).c_str(),
                                         library_product_dense<T>, false, layout, n, serial)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("product_dense/tessary/" + type + "/csr" + tail + th).c_str(),
                                         library_product_dense<T>, true, layout, n, serial)
                ->UseRealTime();
        }
    }
    // Same scheme as for the products, with the number of right-hand sides in place of n.
    for (uint64_t nrhs : {1u, 8u, 32u}) {
        const std::string tail = "/" + lay + "/" + std::to_string(nrhs);
        benchmark::RegisterBenchmark(("solve/eigen/" + type + "/csc" + tail).c_str(),
                                     eigen_solve<T, Eigen::ColMajor, DenseOrder>, nrhs);
        benchmark::RegisterBenchmark(("solve/eigen/" + type + "/csr" + tail).c_str(),
                                     eigen_solve<T, Eigen::RowMajor, DenseOrder>, nrhs);
        for (bool serial : {true, false}) {
            const std::string th = serial ? "/serial" : "/all";
            benchmark::RegisterBenchmark(("solve/tessary/" + type + "/csc" + tail + th).c_str(), library_solve<T>,
                                         false, layout, nrhs, serial)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("solve/tessary/" + type + "/csr" + tail + th).c_str(), library_solve<T>,
                                         true, layout, nrhs, serial)
                ->UseRealTime();
        }
    }
    // The storage part of the name gives the left factor first, then the right. In the library's
    // calls false means compressed columns and true compressed rows, so csc_csr goes with false,
    // true. Name, template arguments and flags must be changed together.
    benchmark::RegisterBenchmark(("product_sparse/eigen/" + type + "/csc_csc/" + lay).c_str(),
                                 eigen_product_sparse<T, Eigen::ColMajor, Eigen::ColMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/eigen_add/" + type + "/csc_csc/" + lay).c_str(),
                                 eigen_product_sparse_add<T, Eigen::ColMajor, Eigen::ColMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/tessary/" + type + "/csc_csc/" + lay).c_str(),
                                 library_product_sparse<T>, false, false, layout);
    benchmark::RegisterBenchmark(("product_sparse/eigen/" + type + "/csc_csr/" + lay).c_str(),
                                 eigen_product_sparse<T, Eigen::ColMajor, Eigen::RowMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/eigen_add/" + type + "/csc_csr/" + lay).c_str(),
                                 eigen_product_sparse_add<T, Eigen::ColMajor, Eigen::RowMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/tessary/" + type + "/csc_csr/" + lay).c_str(),
                                 library_product_sparse<T>, false, true, layout);
    benchmark::RegisterBenchmark(("product_sparse/eigen/" + type + "/csr_csc/" + lay).c_str(),
                                 eigen_product_sparse<T, Eigen::RowMajor, Eigen::ColMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/eigen_add/" + type + "/csr_csc/" + lay).c_str(),
                                 eigen_product_sparse_add<T, Eigen::RowMajor, Eigen::ColMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/tessary/" + type + "/csr_csc/" + lay).c_str(),
                                 library_product_sparse<T>, true, false, layout);
    benchmark::RegisterBenchmark(("product_sparse/eigen/" + type + "/csr_csr/" + lay).c_str(),
                                 eigen_product_sparse<T, Eigen::RowMajor, Eigen::RowMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/eigen_add/" + type + "/csr_csr/" + lay).c_str(),
                                 eigen_product_sparse_add<T, Eigen::RowMajor, Eigen::RowMajor, DenseOrder>);
    benchmark::RegisterBenchmark(("product_sparse/tessary/" + type + "/csr_csr/" + lay).c_str(),
                                 library_product_sparse<T>, true, true, layout);
}

} // namespace

// Registration has to come before the run, and it only stores names and arguments. Patterns and
// matrices are built when a benchmark first needs them, so a filter on the command line also saves
// the setup of whatever it leaves out.
int main(int argc, char** argv)
{
    register_layout<double, Eigen::ColMajor>(CblasColMajor);
    register_layout<double, Eigen::RowMajor>(CblasRowMajor);
    register_layout<float, Eigen::ColMajor>(CblasColMajor);
    register_layout<float, Eigen::RowMajor>(CblasRowMajor);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
