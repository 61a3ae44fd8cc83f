// Sparse matrix times dense vector: y <- A x + y and y <- A^T x + y for compressed rows and
// compressed columns, double and float, on one thread and on all, beside Eigen's sparse
// times dense vector (32-bit and 64-bit indices) on the same matrices, and beside the memory
// bandwidth of a STREAM triad measured at the start of the same run.
//
// Each line reports GB/s (bytes the product must move at least: values, indices, offsets,
// x once, y read and written) and avail_GB/s (the triad's figure for the same thread count).
// Matrices: the 2D Poisson 5-point stencil and a random matrix with 10 entries per row, from
// cache-resident sizes to far beyond the last-level cache.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/parallel.hpp"
#include "tessary/sparse.h"

namespace {

// ---- memory bandwidth --------------------------------------------------------------------

struct bandwidth {
    double serial = 0, parallel = 0; // GB/s of a[i] = b[i] + s * c[i], counting 3 arrays
};
bandwidth available;

double triad_gbs(uint64_t threads)
{
    const uint64_t n = uint64_t(1) << 25; // 3 x 256 MiB
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    const uint64_t k = std::max<uint64_t>(1, threads);
    tessary::parallel::set_thread_limit_override(uint32_t(k));
    auto each_chunk = [&](auto f) {
        tessary::parallel::parallel_for(k, [&](uint64_t i) {
            const uint64_t first = n * i / k, last = n * (i + 1) / k;
            f(first, last);
        });
    };
    // First touch from the threads that later use the pages.
    each_chunk([&](uint64_t f, uint64_t l) {
        for (uint64_t i = f; i < l; ++i) a[i] = 0, b[i] = 1, c[i] = 2;
    });
    double best = 0;
    for (int rep = 0; rep < 8; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        each_chunk([&](uint64_t f, uint64_t l) {
            double* __restrict pa = a.get();
            const double* __restrict pb = b.get();
            const double* __restrict pc = c.get();
            for (uint64_t i = f; i < l; ++i) pa[i] = pb[i] + 3.0 * pc[i];
        });
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, 3.0 * 8.0 * double(n) / s * 1e-9);
    }
    benchmark::DoNotOptimize(a[n / 2]);
    tessary::parallel::set_thread_limit_override(0);
    return best;
}

// ---- matrices ------------------------------------------------------------------------------

struct pattern {
    uint64_t n = 0;
    std::vector<int64_t> starts, cols; // compressed rows
};

pattern poisson(uint64_t g)
{
    pattern p;
    p.n = g * g;
    p.starts.push_back(0);
    for (uint64_t i = 0; i < p.n; ++i) {
        const uint64_t x = i % g, y = i / g;
        if (y > 0) p.cols.push_back(int64_t(i - g));
        if (x > 0) p.cols.push_back(int64_t(i - 1));
        p.cols.push_back(int64_t(i));
        if (x + 1 < g) p.cols.push_back(int64_t(i + 1));
        if (y + 1 < g) p.cols.push_back(int64_t(i + g));
        p.starts.push_back(int64_t(p.cols.size()));
    }
    return p;
}

pattern random_pattern(uint64_t n, unsigned per_row)
{
    pattern p;
    p.n = n;
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<uint64_t> col(0, n - 1);
    std::vector<int64_t> row;
    p.starts.push_back(0);
    for (uint64_t i = 0; i < n; ++i) {
        row.clear();
        while (row.size() < per_row) {
            row.push_back(int64_t(col(rng)));
            std::sort(row.begin(), row.end());
            row.erase(std::unique(row.begin(), row.end()), row.end());
        }
        p.cols.insert(p.cols.end(), row.begin(), row.end());
        p.starts.push_back(int64_t(p.cols.size()));
    }
    return p;
}

template <class T> struct lib;
template <> struct lib<double> {
    static sparse_matrix_handle create(uint64_t n) { return sparse_matrix_create_double(n, n); }
    static void row(sparse_matrix_handle A, int64_t i, uint64_t c, const double* v, const int64_t* j)
    { sparse_insert_row_double(A, i, c, v, j); }
    static void col(sparse_matrix_handle A, int64_t j, uint64_t c, const double* v, const int64_t* i)
    { sparse_insert_col_double(A, j, c, v, i); }
    static void mv(CBLAS_TRANSPOSE t, sparse_matrix_handle A, const double* x, double* y)
    { sparse_matrix_vector_product_dense_double(t, 1.0, A, x, 1, y, 1); }
};
template <> struct lib<float> {
    static sparse_matrix_handle create(uint64_t n) { return sparse_matrix_create_float(n, n); }
    static void row(sparse_matrix_handle A, int64_t i, uint64_t c, const float* v, const int64_t* j)
    { sparse_insert_row_float(A, i, c, v, j); }
    static void col(sparse_matrix_handle A, int64_t j, uint64_t c, const float* v, const int64_t* i)
    { sparse_insert_col_float(A, j, c, v, i); }
    static void mv(CBLAS_TRANSPOSE t, sparse_matrix_handle A, const float* x, float* y)
    { sparse_matrix_vector_product_dense_float(t, 1.0f, A, x, 1, y, 1); }
};

// One matrix in every form the benchmarks compare.
template <class T> struct operands {
    uint64_t n = 0, nnz = 0;
    sparse_matrix_handle csr = nullptr, csc = nullptr;
    Eigen::SparseMatrix<T, Eigen::RowMajor, int> eigen_row32;
    Eigen::SparseMatrix<T, Eigen::ColMajor, int> eigen_col32;
    Eigen::SparseMatrix<T, Eigen::RowMajor, int64_t> eigen_row64;
    Eigen::SparseMatrix<T, Eigen::ColMajor, int64_t> eigen_col64;
    std::vector<T> x, y;

    explicit operands(const pattern& p) : n(p.n), nnz(p.cols.size())
    {
        std::vector<T> values(nnz);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1, 1);
        for (auto& v : values) v = T(u(rng));
        // Compressed rows through row insertion; compressed columns through column insertion
        // of the transposed pattern, holding the same matrix.
        csr = lib<T>::create(n);
        for (uint64_t i = 0; i < n; ++i)
            lib<T>::row(csr, int64_t(i), uint64_t(p.starts[i + 1] - p.starts[i]), values.data() + p.starts[i],
                        p.cols.data() + p.starts[i]);
        sparse_commit(csr);
        std::vector<int64_t> cstarts(n + 1, 0), rows(nnz);
        std::vector<T> cvalues(nnz);
        for (int64_t j : p.cols) ++cstarts[uint64_t(j) + 1];
        for (uint64_t j = 0; j < n; ++j) cstarts[j + 1] += cstarts[j];
        std::vector<int64_t> fill(cstarts.begin(), cstarts.end() - 1);
        for (uint64_t i = 0; i < n; ++i)
            for (int64_t q = p.starts[i]; q < p.starts[i + 1]; ++q) {
                const int64_t at = fill[uint64_t(p.cols[q])]++;
                rows[at] = int64_t(i);
                cvalues[at] = values[q];
            }
        csc = lib<T>::create(n);
        for (uint64_t j = 0; j < n; ++j)
            lib<T>::col(csc, int64_t(j), uint64_t(cstarts[j + 1] - cstarts[j]), cvalues.data() + cstarts[j],
                        rows.data() + cstarts[j]);
        sparse_commit(csc);

        std::vector<Eigen::Triplet<T, int64_t>> triplets;
        triplets.reserve(nnz);
        for (uint64_t i = 0; i < n; ++i)
            for (int64_t q = p.starts[i]; q < p.starts[i + 1]; ++q) triplets.emplace_back(int64_t(i), p.cols[q], values[q]);
        eigen_row64.resize(int64_t(n), int64_t(n));
        eigen_row64.setFromTriplets(triplets.begin(), triplets.end());
        eigen_col64 = eigen_row64;
        eigen_row32 = eigen_row64;
        eigen_col32 = eigen_row64;
        eigen_row32.makeCompressed();
        eigen_col32.makeCompressed();
        eigen_row64.makeCompressed();
        eigen_col64.makeCompressed();
        x.assign(n, T(0.001));
        y.assign(n, T(0));
    }
    ~operands()
    {
        sparse_matrix_destroy(csr);
        sparse_matrix_destroy(csc);
    }
};

// Keeps only the matrix in use: the benchmarks of one matrix run one after the other.
template <class T> operands<T>& get(const std::string& name, uint64_t size)
{
    static std::unique_ptr<operands<T>> current;
    static std::string key;
    const std::string want = name + "/" + std::to_string(size);
    if (key != want) {
        current.reset();
        current = std::make_unique<operands<T>>(name == "poisson" ? poisson(size) : random_pattern(size, 10));
        key = want;
    }
    return *current;
}

// Bytes a product must move at least: every value and index once, the offsets, x once and
// y read and written once.
template <class T> double product_bytes(const operands<T>& M, size_t index_bytes)
{
    return double(M.nnz) * double(sizeof(T) + index_bytes) + double(M.n + 1) * double(index_bytes) +
           3.0 * double(M.n) * double(sizeof(T));
}

enum class who { tessary_csr, tessary_csc, eigen_row32, eigen_col32, eigen_row64, eigen_col64 };

template <class T> void bm_product(benchmark::State& state, std::string matrix, uint64_t size, who impl, bool transpose,
                                   uint32_t threads)
{
    operands<T>& M = get<T>(matrix, size);
    tessary::parallel::set_thread_limit_override(threads);
    const CBLAS_TRANSPOSE trans = transpose ? CblasTrans : CblasNoTrans;
    using vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    Eigen::Map<const vec> x(M.x.data(), int64_t(M.n));
    Eigen::Map<vec> y(M.y.data(), int64_t(M.n));
    size_t index_bytes = 8;
    for (auto _ : state) {
        switch (impl) {
        case who::tessary_csr: lib<T>::mv(trans, M.csr, M.x.data(), M.y.data()); break;
        case who::tessary_csc: lib<T>::mv(trans, M.csc, M.x.data(), M.y.data()); break;
        case who::eigen_row32:
            if (transpose) y.noalias() += M.eigen_row32.transpose() * x; else y.noalias() += M.eigen_row32 * x;
            break;
        case who::eigen_col32:
            if (transpose) y.noalias() += M.eigen_col32.transpose() * x; else y.noalias() += M.eigen_col32 * x;
            break;
        case who::eigen_row64:
            if (transpose) y.noalias() += M.eigen_row64.transpose() * x; else y.noalias() += M.eigen_row64 * x;
            break;
        case who::eigen_col64:
            if (transpose) y.noalias() += M.eigen_col64.transpose() * x; else y.noalias() += M.eigen_col64 * x;
            break;
        }
        benchmark::ClobberMemory();
    }
    if (impl == who::eigen_row32 || impl == who::eigen_col32) index_bytes = 4;
    tessary::parallel::set_thread_limit_override(0);
    state.counters["GB/s"] = benchmark::Counter(product_bytes(M, index_bytes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["avail_GB/s"] = threads == 1 ? available.serial : available.parallel;
    state.counters["nnz"] = double(M.nnz);
    state.counters["MB"] = product_bytes(M, index_bytes) * 1e-6;
}

template <class T> void register_all(const char* type)
{
    const uint32_t all = tessary::parallel::thread_limit();
    struct matrix_size { const char* matrix; uint64_t size; };
    // Poisson grids of 128, 512 and 2048 (16k to 4M rows), random matrices of 16k to 2M rows:
    // from about 1 MB to about 300 MB of matrix, beside a 32 MB last-level cache.
    const matrix_size sizes[] = {{"poisson", 128}, {"poisson", 512}, {"poisson", 2048},
                                 {"random", 1 << 14}, {"random", 1 << 18}, {"random", 1 << 21}};
    struct variant { const char* name; who impl; bool transpose; bool every_thread_count; };
    const variant variants[] = {
        {"csr_notrans", who::tessary_csr, false, true},  {"eigen32_row_notrans", who::eigen_row32, false, false},
        {"eigen64_row_notrans", who::eigen_row64, false, false},
        {"csr_trans", who::tessary_csr, true, true},     {"eigen32_row_trans", who::eigen_row32, true, false},
        {"eigen64_row_trans", who::eigen_row64, true, false},
        {"csc_notrans", who::tessary_csc, false, true},  {"eigen32_col_notrans", who::eigen_col32, false, false},
        {"eigen64_col_notrans", who::eigen_col64, false, false},
        {"csc_trans", who::tessary_csc, true, true},     {"eigen32_col_trans", who::eigen_col32, true, false},
        {"eigen64_col_trans", who::eigen_col64, true, false},
    };
    for (const auto& s : sizes)
        for (const auto& v : variants)
            for (uint32_t threads : {1u, all}) {
                if (threads != 1 && !v.every_thread_count) continue; // Eigen runs on one thread here
                const std::string name = std::string(v.name) + "/" + type + "/" + s.matrix + ":" +
                                         std::to_string(s.size) + "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), bm_product<T>, std::string(s.matrix), s.size, v.impl,
                                             v.transpose, threads)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime()
                    ->MinTime(0.2);
            }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    available.serial = triad_gbs(1);
    available.parallel = triad_gbs(tessary::parallel::thread_limit());
    std::printf("STREAM triad: %.1f GB/s on one thread, %.1f GB/s on %u threads\n", available.serial,
                available.parallel, tessary::parallel::thread_limit());
    register_all<double>("double");
    register_all<float>("float");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
