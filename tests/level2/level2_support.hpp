// Helpers of the matrix-vector tests: a dense reference matrix, and matrices given exactly
// the storage kind a test wants, built from it through the allocation seam.
#pragma once

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "frame/element.hpp"
#include "support/typed_api.hpp"
#include "frame/record.hpp"
#include "support/test_support.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::test {

// Bitwise equality, except that any NaN equals any NaN: when both operands of an addition
// are NaN, which one's sign and payload the result carries is left to the hardware and to
// the compiler's order of the operands, so a plain loop of the same operations in the same
// order may pick the other one.
template <class T> bool same_bits_up_to_nan_payload(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size()) return false;
    using R = real_t<T>;
    const R* x = reinterpret_cast<const R*>(a.data());
    const R* y = reinterpret_cast<const R*>(b.data());
    for (size_t i = 0; i < a.size() * sizeof(T) / sizeof(R); ++i)
        if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(R)) != 0) return false;
    return true;
}

// A rows x cols matrix held densely, element (i, j) at a[i*cols + j]. Zero elements are
// not stored by the compressed kinds.
template <class T> struct dense {
    uint64_t rows = 0, cols = 0;
    std::vector<T> a;
    dense() = default;
    dense(uint64_t r, uint64_t c) : rows(r), cols(c), a(r * c, T(0)) {}
    T& operator()(uint64_t i, uint64_t j) { return a[i * cols + j]; }
    const T& operator()(uint64_t i, uint64_t j) const { return a[i * cols + j]; }
};

// About `per_row` non-zeros per row at random positions, values in [-1, 1] (both parts).
template <class T> dense<T> random_dense(uint64_t rows, uint64_t cols, double per_row, unsigned seed)
{
    dense<T> M(rows, cols);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    const double p = cols == 0 ? 0 : per_row / double(cols);
    std::uniform_real_distribution<double> coin(0, 1);
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j)
            if (coin(rng) < p) {
                double re = u(rng), im = u(rng);
                M(i, j) = make<T>(re == 0 ? 0.5 : re, im);
            }
    return M;
}

const int32_t all_kinds[] = {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR,
                             SPARSE_STORAGE_DENSE_ROW_MAJOR};

inline const char* kind_name(int32_t kind)
{
    switch (kind) {
    case SPARSE_STORAGE_CSC: return "CSC";
    case SPARSE_STORAGE_CSR: return "CSR";
    case SPARSE_STORAGE_DENSE_COL_MAJOR: return "dense col-major";
    case SPARSE_STORAGE_DENSE_ROW_MAJOR: return "dense row-major";
    default: return "other";
    }
}

// Gives A (rows x cols as M, nothing stored yet) storage of the given kind holding M.
// For the compressed kinds `keep(i, j)` says which elements are stored (default: the
// non-zero ones).
template <class T, class Keep>
void install(sparse_matrix_handle A, int32_t kind, const dense<T>& M, Keep keep)
{
    auto* st = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
    ASSERT_NE(st, nullptr);
    st->kind = kind;
    if (is_dense(kind)) {
        T* v = memory::allocate_array<T>(M.rows * M.cols);
        for (uint64_t i = 0; i < M.rows; ++i)
            for (uint64_t j = 0; j < M.cols; ++j)
                v[kind == SPARSE_STORAGE_DENSE_ROW_MAJOR ? i * M.cols + j : j * M.rows + i] = M(i, j);
        st->values = v;
        st->counter = &tessary::dense_nonzero_count<T>;
    } else {
        const bool csc = kind == SPARSE_STORAGE_CSC;
        const uint64_t major = csc ? M.cols : M.rows, minor = csc ? M.rows : M.cols;
        uint64_t nnz = 0;
        for (uint64_t i = 0; i < M.rows; ++i)
            for (uint64_t j = 0; j < M.cols; ++j) nnz += keep(i, j) ? 1 : 0;
        T* v = memory::allocate_array<T>(nnz);
        auto* idx = memory::allocate_array<int64_t>(nnz);
        auto* starts = memory::allocate_array<int64_t>(major + 1);
        uint64_t p = 0;
        for (uint64_t a = 0; a < major; ++a) {
            starts[a] = int64_t(p);
            for (uint64_t b = 0; b < minor; ++b) {
                uint64_t i = csc ? b : a, j = csc ? a : b;
                if (!keep(i, j)) continue;
                v[p] = M(i, j);
                idx[p] = int64_t(b);
                ++p;
            }
        }
        starts[major] = int64_t(p);
        st->values = v;
        st->indices = idx;
        st->starts = starts;
        st->count = nnz;
    }
    A->storage.store(st);
}

template <class T> void install(sparse_matrix_handle A, int32_t kind, const dense<T>& M)
{
    install(A, kind, M, [&](uint64_t i, uint64_t j) { return !is_zero(M(i, j)); });
}

// Stored entries of a compressed matrix, without repeated positions, in any order.
template <class T> struct triplets {
    uint64_t rows = 0, cols = 0;
    struct entry { uint64_t i, j; T v; };
    std::vector<entry> e;
};

// `per_row` entries in each row at distinct random columns (fewer when cols is smaller).
template <class T> triplets<T> random_triplets(uint64_t rows, uint64_t cols, uint64_t per_row, unsigned seed)
{
    triplets<T> t;
    t.rows = rows;
    t.cols = cols;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> col(0, cols == 0 ? 0 : cols - 1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<uint64_t> js;
    for (uint64_t i = 0; i < rows && cols > 0; ++i) {
        js.clear();
        for (uint64_t k = 0; k < per_row; ++k) js.push_back(col(rng));
        std::sort(js.begin(), js.end());
        js.erase(std::unique(js.begin(), js.end()), js.end());
        for (uint64_t j : js) {
            double re = u(rng), im = u(rng);
            t.e.push_back({i, j, make<T>(re, im)});
        }
    }
    return t;
}

// Gives A compressed storage (CSC or CSR) holding the entries of t.
template <class T> void install(sparse_matrix_handle A, int32_t kind, triplets<T> t)
{
    const bool csc = kind == SPARSE_STORAGE_CSC;
    auto major = [&](const typename triplets<T>::entry& x) { return csc ? x.j : x.i; };
    auto minor = [&](const typename triplets<T>::entry& x) { return csc ? x.i : x.j; };
    std::sort(t.e.begin(), t.e.end(), [&](const auto& a, const auto& b) {
        return major(a) != major(b) ? major(a) < major(b) : minor(a) < minor(b);
    });
    const uint64_t majors = csc ? t.cols : t.rows, nnz = t.e.size();
    auto* st = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
    ASSERT_NE(st, nullptr);
    T* v = memory::allocate_array<T>(nnz);
    auto* idx = memory::allocate_array<int64_t>(nnz);
    auto* starts = memory::allocate_zeroed_array<int64_t>(majors + 1);
    for (uint64_t p = 0; p < nnz; ++p) {
        v[p] = t.e[p].v;
        idx[p] = int64_t(minor(t.e[p]));
        ++starts[major(t.e[p]) + 1];
    }
    for (uint64_t a = 0; a < majors; ++a) starts[a + 1] += starts[a];
    *st = sparse_storage{kind, v, {idx}, starts, nnz};
    A->storage.store(st);
}

template <class T> sparse_matrix_handle with_storage(int32_t kind, const triplets<T>& t)
{
    sparse_matrix_handle A = create<T>(t.rows, t.cols);
    if (A != nullptr) install(A, kind, t);
    return A;
}

// A vector of n elements at a stride too large for CBLAS's int, in an address range that
// is reserved but not backed: only the pages of the n elements are ever touched.
template <class T> struct wide_stride_vector {
    T* base = nullptr;
    size_t bytes = 0;
    uint64_t n, inc;
    wide_stride_vector(uint64_t n_, uint64_t inc_) : n(n_), inc(inc_)
    {
        bytes = size_t(((n - 1) * inc + 1) * sizeof(T));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<T*>(p);
    }
    ~wide_stride_vector()
    {
        if (base != nullptr) munmap(base, bytes);
    }
    T& operator[](uint64_t i) { return base[i * inc]; }
    std::vector<T> gather() { std::vector<T> v(n); for (uint64_t i = 0; i < n; ++i) v[i] = (*this)[i]; return v; }
};

// A new matrix of M's size with storage of the given kind.
template <class T> sparse_matrix_handle with_storage(int32_t kind, const dense<T>& M)
{
    sparse_matrix_handle A = create<T>(M.rows, M.cols);
    if (A != nullptr) install(A, kind, M);
    return A;
}

// The typed exported functions, for calls from typed tests.
template <class T>
sparse_status mv(CBLAS_TRANSPOSE trans, T alpha, sparse_matrix_handle A, const T* x, uint64_t incx, T* y,
                 uint64_t incy)
{ return api<T>::mv(trans, alpha, A, x, incx, y, incy); }

// op(M) as a dense matrix: M, M^T, or M^H (the conjugate only for complex types).
template <class T> dense<T> op(const dense<T>& M, CBLAS_TRANSPOSE trans)
{
    if (trans == CblasNoTrans) return M;
    dense<T> R(M.cols, M.rows);
    for (uint64_t i = 0; i < M.rows; ++i)
        for (uint64_t j = 0; j < M.cols; ++j) R(j, i) = trans == CblasConjTrans ? conjugate(M(i, j)) : M(i, j);
    return R;
}

// y + alpha * B * x for dense B, strided x and y; elements of y between strides unchanged.
template <class T>
std::vector<T> reference_product(const dense<T>& B, T alpha, const std::vector<T>& x, uint64_t incx,
                                 std::vector<T> y, uint64_t incy)
{
    for (uint64_t i = 0; i < B.rows; ++i) {
        T sum = T(0);
        for (uint64_t j = 0; j < B.cols; ++j) sum += B(i, j) * x[j * incx];
        y[i * incy] += alpha * sum;
    }
    return y;
}

} // namespace tessary::test
