// Solves A x = b with conjugate gradients preconditioned by symmetric Gauss-Seidel, using
// Tessary Sparse for every matrix operation.
//
//   poisson_cg [--grid N] [--threads T] [--tol E] [--max-iterations K]   2D Poisson problem
//   poisson_cg [options] matrix.mtx                                      a Matrix Market file
//
// Without a file the matrix is the 5-point Laplacian on an N x N grid (N^2 unknowns,
// Dirichlet boundary) and b = 1. With a file (coordinate format, real or complex, general
// or symmetric) b = A * 1, so the error of x is known too. The matrix, its lower triangle
// D + L and its upper triangle D + U are assembled from T threads at once through the
// insertion functions. The preconditioner M = (D + L) D^-1 (D + U) is applied with two
// triangular solves. Hermitian matrices (real symmetric ones among them) are solved by
// conjugate gradients; any other matrix by BiCGSTAB, its variant for non-symmetric
// systems, with the same preconditioner.
//
// Exit status: 0 when the relative residual reaches the tolerance, 1 when it does not, 2 for
// bad arguments, an unreadable file or a library error.
#include <tessary/sparse.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "matrix_market.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using zcomplex = std::complex<double>;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// ---- the library's typed functions for the two element types used here ----------------

template <class T> struct lib;
template <> struct lib<double> {
    static sparse_matrix_handle create(uint64_t m, uint64_t n) { return sparse_matrix_create_double(m, n); }
    static sparse_status insert_row(sparse_matrix_handle A, int64_t i, uint64_t n, const double* v, const int64_t* j)
    { return sparse_insert_row_double(A, i, n, v, j); }
    static sparse_status insert_entries(sparse_matrix_handle A, uint64_t n, const double* v, const int64_t* i, const int64_t* j)
    { return sparse_insert_entries_double(A, n, v, i, j); }
    static sparse_status product(double alpha, sparse_matrix_handle A, const double* x, double* y,
                                 CBLAS_TRANSPOSE trans = CblasNoTrans)
    { return sparse_matrix_vector_product_dense_double(trans, alpha, A, x, 1, y, 1); }
    static sparse_status solve(sparse_matrix_handle A, double* x)
    { return sparse_vector_triangular_solve_dense_double(CblasNoTrans, 1.0, A, x, 1); }
};
template <> struct lib<zcomplex> {
    static sparse_matrix_handle create(uint64_t m, uint64_t n) { return sparse_matrix_create_double_complex(m, n); }
    static sparse_status insert_row(sparse_matrix_handle A, int64_t i, uint64_t n, const zcomplex* v, const int64_t* j)
    { return sparse_insert_row_double_complex(A, i, n, v, j); }
    static sparse_status insert_entries(sparse_matrix_handle A, uint64_t n, const zcomplex* v, const int64_t* i,
                                        const int64_t* j)
    { return sparse_insert_entries_double_complex(A, n, v, i, j); }
    static sparse_status product(zcomplex alpha, sparse_matrix_handle A, const zcomplex* x, zcomplex* y,
                                 CBLAS_TRANSPOSE trans = CblasNoTrans)
    { return sparse_matrix_vector_product_dense_double_complex(trans, alpha, A, x, 1, y, 1); }
    static sparse_status solve(sparse_matrix_handle A, zcomplex* x)
    { return sparse_vector_triangular_solve_dense_double_complex(CblasNoTrans, zcomplex(1), A, x, 1); }
};

const char* status_text(sparse_status s)
{
    switch (s) {
    case SPARSE_STATUS_OK: return "ok";
    case SPARSE_STATUS_BAD_ARGUMENT: return "bad argument";
    case SPARSE_STATUS_PROPERTY_LOCKED: return "property locked";
    case SPARSE_STATUS_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown status";
    }
}

// Stops the program with a message when a library call fails.
void check(sparse_status s, const char* what)
{
    if (s == SPARSE_STATUS_OK) return;
    std::fprintf(stderr, "poisson_cg: %s failed: %s\n", what, status_text(s));
    std::exit(2);
}

// ---- dense vector arithmetic of the solvers (the program's own, not matrix work) -------

template <class T> T conj_of(const T& v) { return v; }
zcomplex conj_of(const zcomplex& v) { return std::conj(v); }

// <a, b> = sum conj(a_i) b_i
template <class T> T dot(const std::vector<T>& a, const std::vector<T>& b)
{
    T s = T(0);
    for (size_t i = 0; i < a.size(); ++i) s += conj_of(a[i]) * b[i];
    return s;
}

template <class T> double norm(const std::vector<T>& a)
{
    double s = 0;
    for (const T& v : a) s += std::norm(v);
    return std::sqrt(s);
}

// ---- the problem: A, its triangles, b, the diagonal -------------------------------------

template <class T> struct problem {
    uint64_t n = 0;
    uint64_t nnz = 0;                       // entries of A
    sparse_matrix_handle A = nullptr, L = nullptr, U = nullptr;
    std::vector<T> b, diagonal, solution;   // solution empty when unknown
    bool hermitian = true;
    double assembly_seconds = 0;
    uint64_t inserted = 0;                  // values queued into A, L and U together
    unsigned threads = 1;                   // threads that inserted

    ~problem()
    {
        for (sparse_matrix_handle h : {A, L, U})
            if (h != nullptr) sparse_matrix_destroy(h);
    }
};

// Creates A, L (lower triangle property) and U (upper triangle property), all n x n.
template <class T> void create_matrices(problem<T>& P)
{
    P.A = lib<T>::create(P.n, P.n);
    P.L = lib<T>::create(P.n, P.n);
    P.U = lib<T>::create(P.n, P.n);
    if (P.A == nullptr || P.L == nullptr || P.U == nullptr) check(SPARSE_STATUS_OUT_OF_MEMORY, "creating the matrices");
    check(sparse_set_matrix_property(P.L, SPARSE_PROP_LOWER_TRIANGLE), "marking the lower triangle");
    check(sparse_set_matrix_property(P.U, SPARSE_PROP_UPPER_TRIANGLE), "marking the upper triangle");
}

// Runs work(first, last) on `threads` threads (at most n) over [0, n), in contiguous pieces;
// returns how many ran.
template <class F> unsigned split_over_threads(uint64_t n, unsigned threads, F work)
{
    threads = unsigned(std::max<uint64_t>(1, std::min<uint64_t>(threads, n)));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        const uint64_t first = n * t / threads, last = n * (t + 1) / threads;
        pool.emplace_back(work, first, last);
    }
    for (auto& th : pool) th.join();
    return threads;
}

// Commits the three matrices at once, one thread each (commits of different matrices are
// independent), and records the stored entries of A. The commits count as assembly time.
template <class T> void commit_all(problem<T>& P)
{
    sparse_status status[3];
    std::thread commits[3];
    const sparse_matrix_handle handles[3] = {P.A, P.L, P.U};
    for (int m = 0; m < 3; ++m) commits[m] = std::thread([&, m] { status[m] = sparse_commit(handles[m]); });
    for (int m = 0; m < 3; ++m) commits[m].join();
    for (int m = 0; m < 3; ++m) check(status[m], "commit");
    const int64_t count = sparse_get_matrix_nonzero_count(P.A);
    if (count < 0) check(sparse_status(count), "counting entries");
    P.nnz = uint64_t(count);
}

// The 5-point Laplacian on a g x g grid, rows inserted from several threads.
void build_poisson(problem<double>& P, uint64_t g, unsigned threads)
{
    P.n = g * g;
    create_matrices(P);
    const auto t0 = clock_type::now();
    P.threads = split_over_threads(P.n, threads, [&](uint64_t first, uint64_t last) {
        int64_t cols[5];
        double vals[5];
        for (uint64_t i = first; i < last; ++i) {
            const uint64_t gx = i % g, gy = i / g;
            int count = 0, diag = 0;
            auto add = [&](uint64_t j, double v) { cols[count] = int64_t(j), vals[count] = v, ++count; };
            if (gy > 0) add(i - g, -1);
            if (gx > 0) add(i - 1, -1);
            diag = count;
            add(i, 4);
            if (gx + 1 < g) add(i + 1, -1);
            if (gy + 1 < g) add(i + g, -1);
            const int64_t row = int64_t(i);
            check(lib<double>::insert_row(P.A, row, count, vals, cols), "inserting a row of A");
            check(lib<double>::insert_row(P.L, row, diag + 1, vals, cols), "inserting a row of L");
            check(lib<double>::insert_row(P.U, row, count - diag, vals + diag, cols + diag), "inserting a row of U");
        }
    });
    commit_all(P);
    P.assembly_seconds = seconds_since(t0);
    P.inserted = 2 * P.nnz + P.n; // A, and its two triangles sharing the diagonal
    P.b.assign(P.n, 1.0);
    P.diagonal.assign(P.n, 4.0);
}

// A Matrix Market file: the entries inserted as lists from several threads, A in full and
// the two triangles.
template <class T> bool build_from_file(problem<T>& P, const example::matrix_market& mm, unsigned threads)
{
    P.n = mm.rows;
    create_matrices(P);
    const uint64_t entries = mm.row.size();
    std::vector<T> values(entries);
    for (uint64_t e = 0; e < entries; ++e) {
        if constexpr (std::is_same_v<T, double>) values[e] = mm.value[e].real();
        else values[e] = mm.value[e];
    }
    const auto t0 = clock_type::now();
    P.threads = split_over_threads(entries, threads, [&](uint64_t first, uint64_t last) {
        std::vector<T> lv, uv;
        std::vector<int64_t> li, lj, ui, uj;
        for (uint64_t e = first; e < last; ++e) {
            const int64_t i = mm.row[e], j = mm.col[e];
            if (j <= i) lv.push_back(values[e]), li.push_back(i), lj.push_back(j);
            if (j >= i) uv.push_back(values[e]), ui.push_back(i), uj.push_back(j);
        }
        check(lib<T>::insert_entries(P.A, last - first, values.data() + first, mm.row.data() + first,
                                     mm.col.data() + first), "inserting into A");
        check(lib<T>::insert_entries(P.L, lv.size(), lv.data(), li.data(), lj.data()), "inserting into L");
        check(lib<T>::insert_entries(P.U, uv.size(), uv.data(), ui.data(), uj.data()), "inserting into U");
    });
    commit_all(P);
    P.assembly_seconds = seconds_since(t0);

    // The diagonal for the preconditioner, and whether A is Hermitian (then CG applies).
    P.diagonal.assign(P.n, T(0));
    std::vector<bool> has_diagonal(P.n, false);
    for (uint64_t e = 0; e < entries; ++e)
        if (mm.row[e] == mm.col[e]) P.diagonal[mm.row[e]] = values[e], has_diagonal[mm.row[e]] = true;
    for (uint64_t i = 0; i < P.n; ++i)
        if (!has_diagonal[i] || P.diagonal[i] == T(0)) {
            std::fprintf(stderr, "poisson_cg: row %llu has no diagonal entry; Gauss-Seidel needs one\n",
                         (unsigned long long)i);
            return false;
        }
    P.hermitian = mm.symmetry == "symmetric" ? !mm.complex : mm.symmetry == "hermitian";
    if (mm.symmetry == "general") {
        // A general file may still hold a Hermitian matrix: compare A v with A^H v.
        std::vector<T> probe(P.n), left(P.n, T(0)), right(P.n, T(0));
        for (uint64_t i = 0; i < P.n; ++i) probe[i] = T(std::sin(double(i) + 1.0));
        check(lib<T>::product(T(1), P.A, probe.data(), left.data()), "probing symmetry");
        const CBLAS_TRANSPOSE adjoint = std::is_same_v<T, double> ? CblasTrans : CblasConjTrans;
        check(lib<T>::product(T(1), P.A, probe.data(), right.data(), adjoint), "probing symmetry");
        double diff = 0, scale = 0;
        for (uint64_t i = 0; i < P.n; ++i) diff += std::norm(left[i] - right[i]), scale += std::norm(left[i]);
        P.hermitian = diff <= 1e-24 * scale;
    }
    P.inserted = 2 * entries + P.n; // A, and its two triangles sharing the diagonal
    P.solution.assign(P.n, T(1));
    P.b.assign(P.n, T(0));
    check(lib<T>::product(T(1), P.A, P.solution.data(), P.b.data()), "forming b = A * 1");
    return true;
}

// ---- the solvers -------------------------------------------------------------------------

struct timings {
    uint64_t products = 0, solves = 0;
    double product_seconds = 0, solve_seconds = 0;
};

template <class T> struct solver {
    problem<T>& P;
    timings t;
    std::vector<T> work;

    explicit solver(problem<T>& p) : P(p), work(p.n) {}

    // q <- A p
    void apply(const std::vector<T>& p, std::vector<T>& q)
    {
        std::fill(q.begin(), q.end(), T(0));
        const auto t0 = clock_type::now();
        check(lib<T>::product(T(1), P.A, p.data(), q.data()), "matrix-vector product");
        t.product_seconds += seconds_since(t0);
        ++t.products;
    }

    // z <- M^-1 r with M = (D + L) D^-1 (D + U): two triangular solves.
    void precondition(const std::vector<T>& r, std::vector<T>& z)
    {
        z = r;
        auto t0 = clock_type::now();
        check(lib<T>::solve(P.L, z.data()), "lower triangular solve");
        t.solve_seconds += seconds_since(t0);
        for (uint64_t i = 0; i < P.n; ++i) z[i] *= P.diagonal[i];
        t0 = clock_type::now();
        check(lib<T>::solve(P.U, z.data()), "upper triangular solve");
        t.solve_seconds += seconds_since(t0);
        t.solves += 2;
    }
};

// Preconditioned conjugate gradients; returns the iterations taken.
template <class T> uint64_t conjugate_gradients(solver<T>& S, std::vector<T>& x, double tol, uint64_t max_iterations)
{
    const uint64_t n = S.P.n;
    const double bnorm = norm(S.P.b);
    std::vector<T> r = S.P.b, z(n), p(n), q(n);
    x.assign(n, T(0));
    S.precondition(r, z);
    p = z;
    T rz = dot(r, z);
    for (uint64_t it = 1; it <= max_iterations; ++it) {
        S.apply(p, q);
        const T a = rz / dot(p, q);
        for (uint64_t i = 0; i < n; ++i) x[i] += a * p[i], r[i] -= a * q[i];
        if (norm(r) <= tol * bnorm) return it;
        S.precondition(r, z);
        const T rz_next = dot(r, z);
        const T beta = rz_next / rz;
        rz = rz_next;
        for (uint64_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    return max_iterations;
}

// Right-preconditioned BiCGSTAB for matrices that are not Hermitian.
template <class T> uint64_t bicgstab(solver<T>& S, std::vector<T>& x, double tol, uint64_t max_iterations)
{
    const uint64_t n = S.P.n;
    const double bnorm = norm(S.P.b);
    std::vector<T> r = S.P.b, r0 = S.P.b, p(n, T(0)), v(n, T(0)), ph(n), s(n), sh(n), t(n);
    x.assign(n, T(0));
    T rho = T(1), alpha = T(1), omega = T(1);
    for (uint64_t it = 1; it <= max_iterations; ++it) {
        const T rho_next = dot(r0, r);
        if (rho_next == T(0)) return it;
        const T beta = (rho_next / rho) * (alpha / omega);
        rho = rho_next;
        for (uint64_t i = 0; i < n; ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
        S.precondition(p, ph);
        S.apply(ph, v);
        alpha = rho / dot(r0, v);
        for (uint64_t i = 0; i < n; ++i) s[i] = r[i] - alpha * v[i];
        if (norm(s) <= tol * bnorm) {
            for (uint64_t i = 0; i < n; ++i) x[i] += alpha * ph[i];
            return it;
        }
        S.precondition(s, sh);
        S.apply(sh, t);
        omega = dot(t, s) / dot(t, t);
        for (uint64_t i = 0; i < n; ++i) x[i] += alpha * ph[i] + omega * sh[i], r[i] = s[i] - omega * t[i];
        if (norm(r) <= tol * bnorm) return it;
    }
    return max_iterations;
}

struct options {
    uint64_t grid = 320;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    double tol = 1e-8;
    uint64_t max_iterations = 0; // 0: 10 * n, at least 1000
    std::string file;
};

[[noreturn]] void usage(const char* why)
{
    if (why != nullptr) std::fprintf(stderr, "poisson_cg: %s\n", why);
    std::fprintf(stderr,
                 "usage: poisson_cg [--grid N] [--threads T] [--tol E] [--max-iterations K] [matrix.mtx]\n"
                 "  --grid N            2D Poisson problem on an N x N grid (default 320)\n"
                 "  --threads T         threads that assemble the matrices (default: all cores)\n"
                 "  --tol E             relative residual to reach (default 1e-8)\n"
                 "  --max-iterations K  iteration limit (default 10 * unknowns, at least 1000)\n");
    std::exit(2);
}

options parse(int argc, char** argv)
{
    options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        auto value = [&]() -> const char* {
            if (a + 1 >= argc) usage(("missing value after " + arg).c_str());
            return argv[++a];
        };
        char* end = nullptr;
        if (arg == "--grid") {
            const char* v = value();
            o.grid = std::strtoull(v, &end, 10);
            if (*end != '\0' || o.grid == 0) usage("--grid needs a positive integer");
        } else if (arg == "--threads") {
            const char* v = value();
            o.threads = unsigned(std::strtoul(v, &end, 10));
            if (*end != '\0' || o.threads == 0) usage("--threads needs a positive integer");
        } else if (arg == "--tol") {
            const char* v = value();
            o.tol = std::strtod(v, &end);
            if (*end != '\0' || !(o.tol > 0)) usage("--tol needs a positive number");
        } else if (arg == "--max-iterations") {
            const char* v = value();
            o.max_iterations = std::strtoull(v, &end, 10);
            if (*end != '\0' || o.max_iterations == 0) usage("--max-iterations needs a positive integer");
        } else if (arg == "--help" || arg == "-h") {
            usage(nullptr);
        } else if (!arg.empty() && arg[0] == '-') {
            usage(("unknown option " + arg).c_str());
        } else if (o.file.empty()) {
            o.file = arg;
        } else {
            usage("more than one matrix file");
        }
    }
    return o;
}

template <class T> int solve_and_report(problem<T>& P, const options& o, const char* what)
{
    const uint64_t max_iterations = o.max_iterations != 0 ? o.max_iterations : std::max<uint64_t>(1000, 10 * P.n);
    std::printf("problem      %s\n", what);
    std::printf("size         %llu unknowns, %llu stored entries (%.1f per row)\n", (unsigned long long)P.n,
                (unsigned long long)P.nnz, double(P.nnz) / double(std::max<uint64_t>(P.n, 1)));
    std::printf("assembly     %.3f s with %u threads: A, D+L and D+U, %.1f M values/s\n", P.assembly_seconds,
                P.threads, double(P.inserted) / P.assembly_seconds * 1e-6);

    solver<T> S(P);
    std::vector<T> x;
    const auto t0 = clock_type::now();
    const bool cg = P.hermitian;
    const uint64_t iterations = cg ? conjugate_gradients(S, x, o.tol, max_iterations)
                                   : bicgstab(S, x, o.tol, max_iterations);
    const double solve_time = seconds_since(t0);

    // The true residual b - A x, through the library (y <- -1 * A x + y).
    std::vector<T> r = P.b;
    check(lib<T>::product(T(-1), P.A, x.data(), r.data()), "residual");
    const double residual = norm(r) / norm(P.b);

    const double entry_bytes = double(sizeof(T) + sizeof(int64_t));
    const double product_bytes = double(P.nnz) * entry_bytes + double(P.n) * (2 * sizeof(T) + sizeof(int64_t));
    const double triangle_nnz = (double(P.nnz) + double(P.n)) / 2;
    const double solve_bytes = triangle_nnz * entry_bytes + double(P.n) * (2 * sizeof(T) + sizeof(int64_t));
    const double flops_per_entry = std::is_same_v<T, double> ? 2 : 8;
    std::printf("method       %s, symmetric Gauss-Seidel preconditioner\n",
                cg ? "conjugate gradients" : "BiCGSTAB (the matrix is not Hermitian)");
    std::printf("iterations   %llu in %.3f s\n", (unsigned long long)iterations, solve_time);
    std::printf("residual     %.3e (|b - A x| / |b|, tolerance %.1e)\n", residual, o.tol);
    if (!P.solution.empty()) {
        std::vector<T> e = x;
        for (uint64_t i = 0; i < P.n; ++i) e[i] -= P.solution[i];
        std::printf("error        %.3e (|x - 1| / |1|)\n", norm(e) / norm(P.solution));
    }
    if (S.t.products > 0)
        std::printf("products     %llu in %.3f s: %.2f ms each, %.2f GFlop/s, %.1f GB/s\n",
                    (unsigned long long)S.t.products, S.t.product_seconds, S.t.product_seconds / S.t.products * 1e3,
                    flops_per_entry * P.nnz * S.t.products / S.t.product_seconds * 1e-9,
                    product_bytes * S.t.products / S.t.product_seconds * 1e-9);
    if (S.t.solves > 0)
        std::printf("solves       %llu triangular in %.3f s: %.2f ms each, %.2f GFlop/s, %.1f GB/s\n",
                    (unsigned long long)S.t.solves, S.t.solve_seconds, S.t.solve_seconds / S.t.solves * 1e3,
                    flops_per_entry * triangle_nnz * S.t.solves / S.t.solve_seconds * 1e-9,
                    solve_bytes * S.t.solves / S.t.solve_seconds * 1e-9);
    const bool converged = residual <= o.tol;
    if (!converged) std::printf("NOT CONVERGED within %llu iterations\n", (unsigned long long)max_iterations);
    return converged ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const options o = parse(argc, argv);
    if (o.file.empty()) {
        problem<double> P;
        build_poisson(P, o.grid, o.threads);
        const std::string what = "2D Poisson, 5-point stencil on a " + std::to_string(o.grid) + " x " +
                                 std::to_string(o.grid) + " grid";
        return solve_and_report(P, o, what.c_str());
    }

    example::matrix_market mm;
    const auto t0 = clock_type::now();
    const std::string error = example::read_matrix_market(o.file, mm);
    if (!error.empty()) {
        std::fprintf(stderr, "poisson_cg: %s: %s\n", o.file.c_str(), error.c_str());
        return 2;
    }
    if (mm.rows != mm.cols || mm.rows == 0) {
        std::fprintf(stderr, "poisson_cg: %s: the matrix must be square and not empty\n", o.file.c_str());
        return 2;
    }
    const double read_time = seconds_since(t0);
    const std::string what = o.file + " (" + (mm.complex ? "complex" : "real") + " " + mm.symmetry + ", read in " +
                             std::to_string(read_time).substr(0, 5) + " s)";
    if (mm.complex) {
        problem<zcomplex> P;
        if (!build_from_file(P, mm, o.threads)) return 2;
        return solve_and_report(P, o, what.c_str());
    }
    problem<double> P;
    if (!build_from_file(P, mm, o.threads)) return 2;
    return solve_and_report(P, o, what.c_str());
}
