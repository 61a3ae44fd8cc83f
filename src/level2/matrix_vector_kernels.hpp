// The matrix-vector kernels on a compressed-columns view, one per direction.
//
// The NoTrans kernel (with conj: Conj) scatters the view's columns into a range of y, the
// Trans kernel (with conj: ConjTrans) forms one sum per view column. Each reads and writes
// only its own part of y, so the driver can split the work into chunks with results that do
// not depend on the split. Nothing here allocates or reports a status.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <type_traits>

#include "frame/blas.hpp"
#include "frame/parallel.hpp"
#include "frame/storage.hpp"

namespace tessary::level2 {

// How the NoTrans and Conj kernels apply alpha over their output range.
enum class alpha_mode {
    unit,     // alpha = 1: y[r] <- v*x + y[r], no scaling
    prescale, // y <- alpha * (alpha^-1 * y + S*x): scale by 1/alpha, accumulate, scale by alpha
    direct,   // y[r] <- alpha*(v*x) + y[r], where pre-scaling would overflow or underflow
};

// Rows held by consecutive blocks of view columns: block b covers columns b*width up to
// min((b+1)*width, columns) - 1, whose stored rows all lie in lo .. hi (lo > hi: none). A
// chunk of the even split skips the blocks without a row in its output range instead of
// testing each of their columns.
struct row_envelope {
    uint64_t lo, hi;
};
struct column_envelopes {
    const row_envelope* block;
    uint64_t count, width;
};

namespace kernel_detail {

// The arithmetic of the conjugating kernels. Single complex accumulates conj(v)*x in
// double precision and rounds back after every addition; the other types stay in T.
template <class T> struct conj_wide { using type = T; };
template <> struct conj_wide<std::complex<float>> { using type = std::complex<double>; };

template <class W, class T> inline W widen(const T& v) { return W(v); }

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
        *lo = first >= s ? begin : search_not_below(indices + begin + 1, indices + end, s) - indices;
        *hi = last < e ? end : search_not_below(indices + *lo, indices + end - 1, e) - indices;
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
        auto column = [&](uint64_t j) __attribute__((always_inline)) {
            const int64_t end = starts[j + 1];
            const T xj = x[j * incx];
            for (; p < end; ++p) {
                T& yr = unit_stride ? y[indices[p]] : y[uint64_t(indices[p]) * incy];
                yr = update(values[p], xj, yr);
            }
        };
        // Fetching the entries ahead pays where each column's outputs stay near those of the
        // column before (banded matrices: first and last rows close). Where they are spread,
        // the output lines in flight limit the walk and the fetches only compete with them.
        if (streams_from_memory<T, int64_t>(uint64_t(starts[j1] - starts[j0])) &&
            columns_stay_near(compressed_view<T>{j1 - j0, values, indices, starts + j0, S.rows}, j1 - j0, true)) {
            auto start = [starts](uint64_t j) __attribute__((always_inline)) { return starts[j]; };
            fetching_walk(values, indices, j0, j1, start, column);
        } else {
            for (uint64_t j = j0; j < j1; ++j) column(j);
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

template <bool conj, bool unit_stride, class T, class I>
void trans_columns(const compressed_view<T, I>& S, const T* __restrict x, uint64_t incx, T* __restrict y,
                   uint64_t incy, const T& alpha, uint64_t stored)
{
    using W = typename std::conditional<conj, typename conj_wide<T>::type, T>::type;
    const int64_t* __restrict starts = S.starts;
    const I* __restrict indices = S.indices;
    const T* __restrict values = S.values;
    const T a = alpha;
    int64_t p = starts[0];
    auto start = [starts](uint64_t j) __attribute__((always_inline)) { return starts[j]; };
    fetching_walk(values, indices, 0, S.columns, start, [&](uint64_t j) __attribute__((always_inline)) {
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
    }, stored);
}

} // namespace kernel_detail

// NoTrans: y[i] <- alpha*(S x)[i] + y[i] for s <= i < s+c, S the matrix the view describes.
// Reads and writes only y[s*incy] .. y[(s+c-1)*incy]; leaves them unchanged when alpha is 0.
// With envelopes, blocks of columns without a row in the range are skipped whole.
// conj: Conj (complex types), the same with conj(S).
template <bool conj, class T>
void csc_notrans_matrix_vector_product_dense(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x,
                                             uint64_t incx, const T& alpha, alpha_mode mode, T* y, uint64_t incy,
                                             const column_envelopes* env = nullptr)
{
    using namespace kernel_detail;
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

// Trans: y[j] <- alpha*(S^T x)[j] + y[j] for every view column j; y points at the output of
// the view's first column. The column sum is formed first in storage order, so alpha is
// applied and y written once per column.
// conj: ConjTrans (complex types), the same with S^H. The indices may be the storage's or
// their 32-bit copy: the arithmetic is the same. A view that is a slice of a matrix of
// `stored` entries fetches ahead as that matrix would (see fetching_walk).
template <bool conj, class T, class I>
void csc_trans_matrix_vector_product_dense(const compressed_view<T, I>& S, const T* x, uint64_t incx, T* y,
                                           uint64_t incy, const T& alpha, uint64_t stored = 0)
{
    using namespace kernel_detail;
    if (incx == 1) trans_columns<conj, true>(S, x, incx, y, incy, alpha, stored);
    else trans_columns<conj, false>(S, x, incx, y, incy, alpha, stored);
}

// The envelopes of blocks first .. last-1 of width `width`. O(columns covered).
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

// The envelopes of a view's column blocks, for splitting a scatter over its output rows: at
// most max_blocks blocks (32 KiB, held by the caller).
struct row_envelope_table {
    static constexpr uint64_t max_blocks = 2048;
    row_envelope block[max_blocks];
    column_envelopes env;
};

// The number of (block, range) pairs where a block of t reaches one of `pieces` even ranges
// of m output rows. O(blocks).
inline uint64_t ranges_reached(const row_envelope_table& t, uint64_t m, uint64_t pieces)
{
    const uint64_t q = m / pieces, rem = m % pieces;
    auto range_of = [&](uint64_t row) {
        return row < rem * (q + 1) ? row / (q + 1) : rem + (row - rem * (q + 1)) / q;
    };
    uint64_t reach = 0;
    for (uint64_t b = 0; b < t.env.count; ++b) {
        const row_envelope& r = t.block[b];
        if (r.lo <= r.hi && r.lo < m) reach += range_of(std::min(r.hi, m - 1)) - range_of(r.lo) + 1;
    }
    return reach;
}

// Fills t for S with k chunks in parallel, and says whether an even split of S's m output
// rows into k ranges pays: each range then scans only the blocks that reach it, which is
// worth it while a block reaches at most half of the ranges on average. When entries are
// scattered over all rows every range would read nearly the whole view. O(columns / k) per
// chunk, then O(blocks).
template <class T> bool row_split_pays(const compressed_view<T>& S, uint64_t m, uint64_t k, row_envelope_table& t)
{
    const uint64_t width = std::max<uint64_t>(1, (S.columns + t.max_blocks - 1) / t.max_blocks);
    t.env = column_envelopes{t.block, (S.columns + width - 1) / width, width};
    parallel::parallel_for(k, [&](uint64_t i) {
        const parallel::range r = parallel::even_split(t.env.count, k, i);
        compute_row_envelopes(S, width, r.first, r.first + r.count, t.block + r.first);
    });
    return 2 * ranges_reached(t, m, k) <= k * t.env.count;
}

} // namespace tessary::level2
