#include "level2/matrix_vector_product.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <complex>
#include <limits>

#include "assembly/commit.hpp"
#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/parallel.hpp"

namespace tessary::level2 {
namespace {

// The arithmetic of the conjugating kernels. Single complex accumulates conj(v)*x in
// double precision and rounds back after every addition; the other types stay in T.
template <class T> struct conj_wide { using type = T; };
template <> struct conj_wide<std::complex<float>> { using type = std::complex<double>; };

template <class W, class T> inline W widen(const T& v) { return W(v); }

// Largest component magnitude: |v| for real types, max(|re|, |im|) for complex types.
template <class T> inline typename element<T>::real component_max(const T& v) { return std::abs(v); }
template <class R> inline R component_max(const std::complex<R>& v)
{
    return std::max(std::abs(v.real()), std::abs(v.imag()));
}

template <class T> inline bool is_finite(const T& v) { return std::isfinite(v); }
template <class R> inline bool is_finite(const std::complex<R>& v)
{
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

template <class T> inline bool is_one(const T& v) { return v == T(1); }

// |v| = 1 with an exact reciprocal of the same form: real +-1; complex +-1 and +-i.
template <class T> inline bool is_unit_exact(const T& v) { return std::abs(v) == T(1); }
template <class R> inline bool is_unit_exact(const std::complex<R>& v)
{
    R re = std::abs(v.real()), im = std::abs(v.imag());
    return (re == R(1) && im == R(0)) || (re == R(0) && im == R(1));
}

// Largest and smallest non-zero component magnitude among the finite elements.
template <class R> struct extremes {
    R hi = R(0);
    R lo = std::numeric_limits<R>::infinity();
    void add(R v)
    {
        if (v > hi) hi = v;
        if (v != R(0) && v < lo) lo = v;
    }
    void merge(const extremes& o)
    {
        hi = std::max(hi, o.hi);
        lo = std::min(lo, o.lo);
    }
};

template <class T> extremes<typename element<T>::real> scan(const T* y, uint64_t n, uint64_t incy)
{
    extremes<typename element<T>::real> e;
    for (uint64_t i = 0; i < n; ++i) {
        const T& v = y[i * incy];
        if (is_finite(v)) e.add(component_max(v));
    }
    return e;
}

// Lower bound of `key` among indices[l .. h-1] (strictly increasing): the position of the
// first index not below key. O(log(h - l)).
inline int64_t first_at_least(const int64_t* indices, int64_t l, int64_t h, uint64_t key)
{
    while (l < h) {
        const int64_t mid = l + (h - l) / 2;
        if (uint64_t(indices[mid]) < key) l = mid + 1; else h = mid;
    }
    return l;
}

// The entries of one column whose rows fall in the output range [s, e): positions lo .. hi-1.
// A column entirely outside the range is rejected on its first and last index, and one
// entirely inside needs nothing more. A short column that straddles a boundary is counted
// in one pass without branches, a long one searched.
inline bool column_range(const int64_t* indices, int64_t begin, int64_t end, uint64_t s, uint64_t e,
                         int64_t* lo, int64_t* hi)
{
    if (begin >= end) return false;
    const uint64_t first = uint64_t(indices[begin]), last = uint64_t(indices[end - 1]);
    if (last < s || first >= e) return false;
    if (first >= s && last < e) {
        *lo = begin;
        *hi = end;
        return true;
    }
    if (end - begin <= 32) {
        int64_t below_s = 0, below_e = 0;
        for (int64_t p = begin; p < end; ++p) {
            const uint64_t r = uint64_t(indices[p]);
            below_s += r < s ? 1 : 0;
            below_e += r < e ? 1 : 0;
        }
        *lo = begin + below_s;
        *hi = begin + below_e;
    } else {
        *lo = first >= s ? begin : first_at_least(indices, begin + 1, end, s);
        *hi = last < e ? end : first_at_least(indices, *lo, end - 1, e);
    }
    return *lo < *hi;
}

// y[r] <- update(v, x_j, y[r]) for the entries of columns j0 .. j1-1 that fall in [s, e).
// x and y do not overlap (the caller's obligation), so stores to y cannot change the view.
template <bool unit_stride, class T, class Update>
inline void scatter_columns(const compressed_view<T>& S, uint64_t j0, uint64_t j1, uint64_t s, uint64_t e,
                            const T* x, uint64_t incx, T* __restrict y, uint64_t incy, Update update)
{
    const int64_t* __restrict starts = S.starts;
    const int64_t* __restrict indices = S.indices;
    const T* __restrict values = S.values;
    if (s == 0 && e >= S.rows) {
        // Every row (the serial call): each column whole, without a test per column, which
        // measurably slows this loop.
        int64_t p = starts[j0];
        for (uint64_t j = j0; j < j1; ++j) {
            const int64_t end = starts[j + 1];
            const T xj = x[j * incx];
            for (; p < end; ++p) {
                T& yr = unit_stride ? y[indices[p]] : y[uint64_t(indices[p]) * incy];
                yr = update(values[p], xj, yr);
            }
        }
        return;
    }
    for (uint64_t j = j0; j < j1; ++j) {
        int64_t lo, hi;
        if (!column_range(indices, starts[j], starts[j + 1], s, e, &lo, &hi)) continue;
        const T xj = x[j * incx];
        for (int64_t p = lo; p < hi; ++p) {
            T& yr = unit_stride ? y[indices[p]] : y[uint64_t(indices[p]) * incy];
            yr = update(values[p], xj, yr);
        }
    }
}

template <class T, class Update>
inline void scatter_columns(const compressed_view<T>& S, uint64_t j0, uint64_t j1, uint64_t s, uint64_t e,
                            const T* x, uint64_t incx, T* y, uint64_t incy, Update update)
{
    if (incy == 1) scatter_columns<true>(S, j0, j1, s, e, x, incx, y, incy, update);
    else scatter_columns<false>(S, j0, j1, s, e, x, incx, y, incy, update);
}

// Every column in order, or, with envelopes, the columns of the blocks that reach [s, e).
template <class T, class Update>
inline void scatter(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x, uint64_t incx, T* y,
                    uint64_t incy, const column_envelopes* env, Update update)
{
    const uint64_t e = s + c;
    if (env == nullptr) {
        scatter_columns(S, 0, S.columns, s, e, x, incx, y, incy, update);
        return;
    }
    for (uint64_t b = 0; b < env->count; ++b) {
        const row_envelope& r = env->block[b];
        if (r.lo > r.hi || r.hi < s || r.lo >= e) continue;
        const uint64_t j0 = b * env->width;
        scatter_columns(S, j0, std::min(j0 + env->width, S.columns), s, e, x, incx, y, incy, update);
    }
}

// The NoTrans and Conj kernels: scaling around the scatter as the mode says.
template <bool conj, class T>
void notrans_kernel(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x, uint64_t incx,
                    const T& alpha, alpha_mode mode, T* y, uint64_t incy, const column_envelopes* env)
{
    if (is_zero(alpha) || c == 0) return;
    T* ys = y + s * incy;
    if (mode == alpha_mode::prescale) blas::scal(c, reciprocal(alpha), ys, incy);
    using W = typename std::conditional<conj, typename conj_wide<T>::type, T>::type;
    if (mode == alpha_mode::direct) {
        const W a = widen<W>(alpha);
        scatter(S, s, c, x, incx, y, incy, env, [a](const T& v, const T& xj, const T& yr) {
            if constexpr (conj) return T(multiply(a, multiply(conjugate(widen<W>(v)), widen<W>(xj))) + widen<W>(yr));
            else return T(multiply(a, multiply(v, xj)) + yr);
        });
    } else {
        scatter(S, s, c, x, incx, y, incy, env, [](const T& v, const T& xj, const T& yr) {
            if constexpr (conj) return T(multiply(conjugate(widen<W>(v)), widen<W>(xj)) + widen<W>(yr));
            else return T(multiply(v, xj) + yr);
        });
    }
    if (mode == alpha_mode::prescale) blas::scal(c, alpha, ys, incy);
}

// The Trans and ConjTrans kernels: one sum per view column in storage order.
template <bool conj, bool unit_stride, class T>
void trans_columns(const compressed_view<T>& S, const T* __restrict x, uint64_t incx, T* __restrict y,
                   uint64_t incy, const T& alpha)
{
    using W = typename std::conditional<conj, typename conj_wide<T>::type, T>::type;
    const int64_t* __restrict starts = S.starts;
    const int64_t* __restrict indices = S.indices;
    const T* __restrict values = S.values;
    const T a = alpha;
    int64_t p = starts[0];
    for (uint64_t j = 0; j < S.columns; ++j) {
        T sum = T(0);
        const int64_t end = starts[j + 1];
        for (; p < end; ++p) {
            const T& xr = unit_stride ? x[indices[p]] : x[uint64_t(indices[p]) * incx];
            // Single complex: product and sum in double, rounded back after every addition.
            if constexpr (conj) sum = T(widen<W>(sum) + multiply(conjugate(widen<W>(values[p])), widen<W>(xr)));
            else sum = sum + multiply(values[p], xr);
        }
        T& yj = y[j * incy];
        yj = multiply(a, sum) + yj;
    }
}

template <bool conj, class T>
void trans_kernel(const compressed_view<T>& S, const T* x, uint64_t incx, T* y, uint64_t incy, const T& alpha)
{
    if (incx == 1) trans_columns<conj, true>(S, x, incx, y, incy, alpha);
    else trans_columns<conj, false>(S, x, incx, y, incy, alpha);
}

// Dense storage: gemv with beta = 1. Everything CBLAS takes as int must fit; where a
// dimension, the leading dimension or a stride does not, the matrix is cut into blocks
// that do: at most INT_MAX rows and columns each, a single column (row) where the leading
// dimension of column-major (row-major) storage is too large, since lda is then unused,
// and a single element of a vector whose stride is too large. Every block call
// accumulates into y; when nothing is too large there is exactly one call.
template <class T>
void dense_product(const sparse_storage* st, uint64_t rows, uint64_t cols, int32_t trans, const T& alpha,
                   const T* x, uint64_t incx, T* y, uint64_t incy)
{
    const bool row_major = st->kind == SPARSE_STORAGE_DENSE_ROW_MAJOR;
    const CBLAS_ORDER order = row_major ? CblasRowMajor : CblasColMajor;
    const uint64_t ld = row_major ? cols : rows;
    const bool notrans = trans == CblasNoTrans;
    const uint64_t inc_by_row = notrans ? incy : incx; // the vector indexed by A's rows
    const uint64_t inc_by_col = notrans ? incx : incy; // the vector indexed by A's columns
    uint64_t bi = uint64_t(INT_MAX), bj = uint64_t(INT_MAX);
    if ((row_major && !fits_int(ld)) || !fits_int(inc_by_row)) bi = 1;
    if ((!row_major && !fits_int(ld)) || !fits_int(inc_by_col)) bj = 1;
    const T* values = static_cast<const T*>(st->values);
    for (uint64_t i0 = 0; i0 < rows; i0 += bi) {
        const uint64_t ni = std::min(bi, rows - i0);
        for (uint64_t j0 = 0; j0 < cols; j0 += bj) {
            const uint64_t nj = std::min(bj, cols - j0);
            const T* a = values + (row_major ? i0 * ld + j0 : j0 * ld + i0);
            uint64_t lda = ld;
            if (!fits_int(lda)) lda = row_major ? nj : ni; // one row (column): lda unused
            const uint64_t ir = ni == 1 ? 1 : inc_by_row;
            const uint64_t ic = nj == 1 ? 1 : inc_by_col;
            const T* xb = notrans ? x + j0 * incx : x + i0 * incx;
            T* yb = notrans ? y + i0 * incy : y + j0 * incy;
            element<T>::gemv(order, CBLAS_TRANSPOSE(trans), int(ni), int(nj), alpha, a, int(lda), xb,
                             int(notrans ? ic : ir), T(1), yb, int(notrans ? ir : ic));
        }
    }
}

enum class kernel_kind { notrans, conj, trans, conjtrans };

template <bool conj, class T>
void run_notrans(const compressed_view<T>& S, uint64_t m, uint64_t k, const T* x, uint64_t incx, const T& alpha,
                 T* y, uint64_t incy)
{
    if (is_zero(alpha)) return;
    const alpha_mode mode = choose_alpha_mode(alpha, y, m, incy, k);
    auto kernel = [&](uint64_t s, uint64_t c, const column_envelopes* env) {
        if constexpr (conj) csc_conj_matrix_vector_product_dense(S, s, c, x, incx, alpha, mode, y, incy, env);
        else csc_notrans_matrix_vector_product_dense(S, s, c, x, incx, alpha, mode, y, incy, env);
    };
    if (k == 1) {
        kernel(0, m, nullptr);
        return;
    }
    // Every chunk would otherwise test every column; one parallel pass first records which
    // rows each block of columns reaches (32 KiB on the stack).
    constexpr uint64_t max_blocks = 2048;
    row_envelope block[max_blocks];
    const uint64_t width = std::max<uint64_t>(1, (S.columns + max_blocks - 1) / max_blocks);
    const column_envelopes env{block, (S.columns + width - 1) / width, width};
    parallel::parallel_for(k, [&](uint64_t i) {
        const parallel::range r = parallel::even_split(env.count, k, i);
        compute_row_envelopes(S, width, r.first, r.first + r.count, block + r.first);
    });
    // Every chunk scans each block that reaches its rows. When the blocks reach most chunks
    // (entries scattered over all rows), every chunk would read nearly the whole matrix, and
    // one pass on the calling thread is faster. The result is the same either way: each row
    // receives its entries in column order whatever the chunk count.
    const uint64_t q = m / k, rem = m % k;
    auto chunk_of = [&](uint64_t row) {
        return row < rem * (q + 1) ? row / (q + 1) : rem + (row - rem * (q + 1)) / q;
    };
    uint64_t reach = 0;
    for (uint64_t b = 0; b < env.count; ++b) {
        const row_envelope& r = block[b];
        if (r.lo <= r.hi && r.lo < m) reach += chunk_of(std::min(r.hi, m - 1)) - chunk_of(r.lo) + 1;
    }
    if (2 * reach > k * env.count) {
        kernel(0, m, nullptr);
        return;
    }
    parallel::parallel_for(k, [&](uint64_t i) {
        const parallel::range r = parallel::even_split(m, k, i);
        kernel(r.first, r.count, &env);
    });
}

template <bool conj, class T>
void run_trans(const compressed_view<T>& S, uint64_t k, const T* x, uint64_t incx, const T& alpha,
               T* y, uint64_t incy)
{
    auto kernel = [&](const compressed_view<T>& V, T* yv) {
        if constexpr (conj) csc_conjtrans_matrix_vector_product_dense(V, x, incx, yv, incy, alpha);
        else csc_trans_matrix_vector_product_dense(V, x, incx, yv, incy, alpha);
    };
    if (k == 1) {
        kernel(S, y);
        return;
    }
    parallel::parallel_for(k, [&](uint64_t i) {
        const uint64_t b0 = balanced_bound(S.starts, S.columns, k, i);
        const uint64_t b1 = balanced_bound(S.starts, S.columns, k, i + 1);
        if (b0 >= b1) return;
        compressed_view<T> V{b1 - b0, S.values, S.indices, S.starts + b0, S.rows};
        kernel(V, y + b0 * incy);
    });
}

} // namespace

uint64_t balanced_bound(const int64_t* starts, uint64_t columns, uint64_t k, uint64_t i)
{
    if (i >= k) return columns;
    const uint64_t target = i * (uint64_t(starts[columns]) / k);
    // starts is non-decreasing: the first column whose start reaches the target.
    const int64_t* p = std::lower_bound(starts, starts + columns, int64_t(target));
    return uint64_t(p - starts);
}

template <class T> alpha_mode choose_alpha_mode(const T& alpha, const T* y, uint64_t m, uint64_t incy, uint64_t chunks)
{
    using R = typename element<T>::real;
    if (is_one(alpha)) return alpha_mode::unit;
    const T r = reciprocal(alpha);
    if (!is_finite(r) || is_zero(r)) return alpha_mode::direct;
    if (is_unit_exact(alpha)) return alpha_mode::prescale; // the scaling is exact

    // Component-wise bounds: a complex product of components below hi*|r| stays below
    // 2*hi*|r|, and the largest component of y*r is at least lo*|r|/sqrt(2).
    extremes<R> e;
    constexpr uint64_t max_pieces = 64;
    const uint64_t pieces = std::min(chunks, max_pieces);
    if (pieces <= 1) {
        e = scan(y, m, incy);
    } else {
        extremes<R> part[max_pieces];
        parallel::parallel_for(pieces, [&](uint64_t i) {
            parallel::range q = parallel::even_split(m, pieces, i);
            part[i] = scan(y + q.first * incy, q.count, incy);
        });
        for (uint64_t i = 0; i < pieces; ++i) e.merge(part[i]);
    }
    if (e.hi == R(0)) return alpha_mode::prescale; // nothing finite and non-zero to lose
    const R ra = component_max(r);
    const R big = std::numeric_limits<R>::max() / R(4);
    const R small = std::numeric_limits<R>::min() * R(4);
    if (!(e.hi <= big) || !(e.hi * ra <= big) || !(e.lo * ra >= small)) return alpha_mode::direct;
    return alpha_mode::prescale;
}

template <class T>
void compute_row_envelopes(const compressed_view<T>& S, uint64_t width, uint64_t first, uint64_t last,
                           row_envelope* out)
{
    for (uint64_t b = first; b < last; ++b) {
        row_envelope r{UINT64_MAX, 0};
        const uint64_t j1 = std::min((b + 1) * width, S.columns);
        for (uint64_t j = b * width; j < j1; ++j) {
            const int64_t begin = S.starts[j], end = S.starts[j + 1];
            if (begin >= end) continue;
            r.lo = std::min(r.lo, uint64_t(S.indices[begin]));
            r.hi = std::max(r.hi, uint64_t(S.indices[end - 1]));
        }
        out[b - first] = r;
    }
}

template <class T>
void csc_notrans_matrix_vector_product_dense(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x,
                                             uint64_t incx, const T& alpha, alpha_mode mode, T* y, uint64_t incy,
                                             const column_envelopes* env)
{
    notrans_kernel<false>(S, s, c, x, incx, alpha, mode, y, incy, env);
}

template <class T>
void csc_conj_matrix_vector_product_dense(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x,
                                          uint64_t incx, const T& alpha, alpha_mode mode, T* y, uint64_t incy,
                                          const column_envelopes* env)
{
    notrans_kernel<true>(S, s, c, x, incx, alpha, mode, y, incy, env);
}

template <class T>
void csc_trans_matrix_vector_product_dense(const compressed_view<T>& S, const T* x, uint64_t incx, T* y,
                                           uint64_t incy, const T& alpha)
{
    trans_kernel<false>(S, x, incx, y, incy, alpha);
}

template <class T>
void csc_conjtrans_matrix_vector_product_dense(const compressed_view<T>& S, const T* x, uint64_t incx, T* y,
                                               uint64_t incy, const T& alpha)
{
    trans_kernel<true>(S, x, incx, y, incy, alpha);
}

template <class T>
sparse_status matrix_vector_product_dense(int32_t trans, T alpha, sparse_matrix_record* A, const T* x,
                                          uint64_t incx, T* y, uint64_t incy)
{
    // A zero stride is refused on every storage kind: CBLAS rejects it, and on compressed
    // storage a zero incy would make every output the same element, written by every chunk.
    if (incx == 0 || incy == 0) return SPARSE_STATUS_BAD_ARGUMENT;
    const sparse_status committed = assembly::commit_pending(A);
    if (committed != SPARSE_STATUS_OK) return committed;
    const uint64_t threads = parallel::thread_limit();
    const sparse_storage* st = A->storage.load(std::memory_order_acquire);
    if (st == nullptr) return SPARSE_STATUS_OK;

    if (is_dense(st->kind)) {
        // Only the three codes CBLAS knows get there; empty operands need no call (CBLAS
        // would reject their leading dimension of 0).
        if (trans != CblasNoTrans && trans != CblasTrans && trans != CblasConjTrans)
            return SPARSE_STATUS_BAD_ARGUMENT;
        if (A->rows == 0 || A->cols == 0) return SPARSE_STATUS_OK;
        dense_product(st, A->rows, A->cols, trans, alpha, x, incx, y, incy);
        return SPARSE_STATUS_OK;
    }
    if (!is_compressed(st->kind)) return SPARSE_STATUS_OK;

    const bool csr = st->kind == SPARSE_STORAGE_CSR;
    const compressed_view<T> S = view_of<T>(A, st);
    kernel_kind kind;
    uint64_t m;
    if (trans == CblasNoTrans) {
        kind = csr ? kernel_kind::trans : kernel_kind::notrans;
        m = A->rows;
    } else if (trans == CblasTrans) {
        kind = csr ? kernel_kind::notrans : kernel_kind::trans;
        m = A->cols;
    } else if (trans == CblasConjTrans && element<T>::is_complex) {
        kind = csr ? kernel_kind::conj : kernel_kind::conjtrans;
        m = A->cols;
    } else {
        return SPARSE_STATUS_BAD_ARGUMENT;
    }

    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    const uint64_t k = parallel::chunk_count(nnz, element<T>::split_shift, threads);
    if (kind == kernel_kind::notrans) run_notrans<false>(S, m, k, x, incx, alpha, y, incy);
    else if (kind == kernel_kind::trans) run_trans<false>(S, k, x, incx, alpha, y, incy);
    if constexpr (element<T>::is_complex) {
        if (kind == kernel_kind::conj) run_notrans<true>(S, m, k, x, incx, alpha, y, incy);
        else if (kind == kernel_kind::conjtrans) run_trans<true>(S, k, x, incx, alpha, y, incy);
    }
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_MV(sfx, T)                                                                              \
    template sparse_status matrix_vector_product_dense<T>(int32_t, T, sparse_matrix_record*, const T*, uint64_t, \
                                                          T*, uint64_t);                                       \
    template alpha_mode choose_alpha_mode<T>(const T&, const T*, uint64_t, uint64_t, uint64_t);                   \
    template void compute_row_envelopes<T>(const compressed_view<T>&, uint64_t, uint64_t, uint64_t,             \
                                           row_envelope*);                                                       \
    template void csc_notrans_matrix_vector_product_dense<T>(const compressed_view<T>&, uint64_t, uint64_t,      \
                                                             const T*, uint64_t, const T&, alpha_mode, T*,       \
                                                             uint64_t, const column_envelopes*);                 \
    template void csc_trans_matrix_vector_product_dense<T>(const compressed_view<T>&, const T*, uint64_t, T*,    \
                                                           uint64_t, const T&);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_MV)
#undef TESSARY_INSTANTIATE_MV

#define TESSARY_INSTANTIATE_MV_CONJ(T)                                                                         \
    template void csc_conj_matrix_vector_product_dense<T>(const compressed_view<T>&, uint64_t, uint64_t,         \
                                                          const T*, uint64_t, const T&, alpha_mode, T*,          \
                                                          uint64_t, const column_envelopes*);                    \
    template void csc_conjtrans_matrix_vector_product_dense<T>(const compressed_view<T>&, const T*, uint64_t,    \
                                                               T*, uint64_t, const T&);
TESSARY_INSTANTIATE_MV_CONJ(std::complex<float>)
TESSARY_INSTANTIATE_MV_CONJ(std::complex<double>)
#undef TESSARY_INSTANTIATE_MV_CONJ

} // namespace tessary::level2
