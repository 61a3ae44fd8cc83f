// Reductions over dense vectors of 64-bit length and any stride: sums of magnitudes, sums
// of squares, Euclidean norms and the largest magnitude. Every norm of the library and the
// squared norm of the power iteration come from here.
//
// These are our own loops with one fixed order of operations, so a result depends only on
// the values and their order: not on which CBLAS is loaded, the thread count, the alignment
// of the data or the vector width the compiler picks. They run on the calling thread.
//
// The order ("lane order"): the terms t_0 .. t_{m-1} of a vector are dealt to W lanes, W = 16
// when the sum is accumulated in double and W = 32 when it is accumulated in float (eight
// 16-byte registers either way); lane j starts from +0 and adds t_j, t_{j+W}, t_{j+2W}, ...
// in that order, and the result is (((L_0 + L_1) + L_2) + ...) + L_{W-1}. Nothing in it
// depends on the alignment or on the vector width of the instruction set. The lanes are
// independent chains, which lets the compiler keep several vector accumulators busy without
// reassociating anything (there is no fast-math and no contraction). Every term is >= +0 or NaN, so the lanes
// beyond the last term add exact zeros: fewer than W terms are simply summed left to right,
// which is how the short path computes them.
//
// Terms: a real element gives one term, a complex element two, its real then its imaginary
// part (m = 2n; for contiguous data this is the memory order of the parts). A sum of
// magnitudes adds |part| in the real type, so a complex element contributes |re| and |im|
// as separate terms. A sum of squares adds part * part in the real type; the double
// accumulation of single-precision data (sum_squares) adds the exact double square.
//
// Maxima do not depend on any order (frame/reduce.cpp takes them in wide vectors).
// Contiguous vectors of at least W terms run in the loops of frame/reduce.cpp, built per
// instruction set; strided and short ones run in the same templates inline.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame/element.hpp"

namespace tessary::reduce {

// W for accumulator type A.
template <class A> inline constexpr unsigned lanes = unsigned(128 / sizeof(A));

// The contiguous loops, compiled once per instruction set the processor may offer and picked
// at load time (frame/reduce.cpp); each gives bitwise the result of the templates below, as
// the order is fixed and every operation is a correctly rounded IEEE one.
namespace kernel {
float sum_abs(uint64_t m, const float* x);
double sum_abs(uint64_t m, const double* x);
float sum_squares(uint64_t m, const float* x);
double sum_squares(uint64_t m, const double* x);
double sum_squares_wide(uint64_t m, const float* x);
float max_abs(uint64_t m, const float* x);
double max_abs(uint64_t m, const double* x);
uint64_t first_max_abs1(uint64_t n, const std::complex<float>* x);
uint64_t first_max_abs1(uint64_t n, const std::complex<double>* x);
} // namespace kernel

// |x| for real types, |re| + |im| for complex types: the measure by which the largest
// element is chosen.
template <class T> inline typename element<T>::real abs1(const T& v) { return std::abs(v); }
template <class R> inline R abs1(const std::complex<R>& v) { return std::abs(v.real()) + std::abs(v.imag()); }

namespace detail {

template <class T> struct parts_of { using type = T; static constexpr unsigned count = 1; };
template <class R> struct parts_of<std::complex<R>> { using type = R; static constexpr unsigned count = 2; };

template <class R> R magnitude_term(R v) { return std::abs(v); }
template <class R> R square_term(R v) { return v * v; }
inline double wide_square_term(float v)
{
    const double d = v;
    return d * d;
}

struct add {
    template <class A> A operator()(A a, A t) const { return a + t; }
};
// NaN terms never replace the running maximum.
struct max {
    template <class A> A operator()(A a, A t) const { return t > a ? t : a; }
};

template <class A, unsigned W> A combine(const A (&acc)[W], add)
{
    A s = acc[0];
    for (unsigned j = 1; j < W; ++j) s += acc[j];
    return s;
}
template <class A, unsigned W> A combine(const A (&acc)[W], max)
{
    A s = acc[0];
    for (unsigned j = 1; j < W; ++j) s = acc[j] > s ? acc[j] : s;
    return s;
}

// How far ahead the contiguous loops fetch, in bytes, on vectors of at least
// fetch_from_bytes. One thread streaming a long vector from memory waits on every line the
// hardware has not fetched yet; asking for the line this far ahead keeps enough in flight
// (measured best at 8-16 KiB). Shorter vectors are mostly in the caches already, where the
// fetches only take issue slots. Nothing is fetched past the end, where the address may not
// be mapped and a fetch costs a page walk. Fetching changes no arithmetic. These loops keep
// __builtin_prefetch (GCC leaves it in them), not the written-out instruction of the
// products' walks (frame/storage.hpp), which measured a third slower in the vector maximum.
constexpr uint64_t fetch_ahead_bytes = 16384, fetch_from_bytes = uint64_t(1) << 20;

// Calls step(p) for p = 0, W, 2W, .. below full (a multiple of W): on a long vector, while
// the block fetch_ahead_bytes further on is still among the full ones, with its lines
// fetched.
template <uint64_t W, class R, class Step>
[[gnu::always_inline]] inline void fetched_blocks(uint64_t full, const R* x, Step step)
{
    constexpr uint64_t ahead = fetch_ahead_bytes / sizeof(R), block_bytes = W * sizeof(R);
    uint64_t p = 0;
    if (full >= fetch_from_bytes / sizeof(R))
        for (; p < full - ahead; p += W) {
            const char* line = reinterpret_cast<const char*>(x + p + ahead);
            for (uint64_t b = 0; b < block_bytes; b += 64) __builtin_prefetch(line + b);
            step(p);
        }
    for (; p < full; p += W) step(p);
}

// Lane order over the m real terms term(x[p * stride]), p = 0 .. m-1.
template <class A, class R, class F, class Op>
[[gnu::always_inline]] inline A lanes_real(uint64_t m, const R* x, uint64_t stride, F term, Op op)
{
    constexpr unsigned W = lanes<A>;
    if (m < W) {
        A s = 0;
        for (uint64_t p = 0; p < m; ++p) s = op(s, term(x[p * stride]));
        return s;
    }
    A acc[W] = {};
    const uint64_t full = m / W * W;
    if (stride == 1) {
        fetched_blocks<W>(full, x, [&](uint64_t p) __attribute__((always_inline)) {
            for (unsigned j = 0; j < W; ++j) acc[j] = op(acc[j], term(x[p + j]));
        });
    } else {
        for (uint64_t p = 0; p < full; p += W)
            for (unsigned j = 0; j < W; ++j) acc[j] = op(acc[j], term(x[(p + j) * stride]));
    }
    for (unsigned j = 0; full + j < m; ++j) acc[j] = op(acc[j], term(x[(full + j) * stride]));
    return combine(acc, op);
}

// Lane order over the parts of n elements x[k * stride]: real and imaginary part of a
// complex element are consecutive terms.
template <class A, class T, class F, class Op> A lanes_parts(uint64_t n, const T* x, uint64_t stride, F term, Op op)
{
    using R = typename parts_of<T>::type;
    if constexpr (parts_of<T>::count == 1) {
        return lanes_real<A>(n, x, stride, term, op);
    } else {
        const R* r = reinterpret_cast<const R*>(x); // complex values are arrays of two parts
        if (stride == 1) return lanes_real<A>(2 * n, r, 1, term, op);
        constexpr unsigned W = lanes<A>;
        const uint64_t step = 2 * stride;
        if (2 * n < W) {
            A s = 0;
            for (uint64_t k = 0; k < n; ++k) {
                s = op(s, term(r[k * step]));
                s = op(s, term(r[k * step + 1]));
            }
            return s;
        }
        constexpr unsigned per_block = W / 2;
        A acc[W] = {};
        const uint64_t full = n / per_block * per_block;
        for (uint64_t k = 0; k < full; k += per_block)
            for (unsigned i = 0; i < per_block; ++i) {
                acc[2 * i] = op(acc[2 * i], term(r[(k + i) * step]));
                acc[2 * i + 1] = op(acc[2 * i + 1], term(r[(k + i) * step + 1]));
            }
        for (unsigned i = 0; full + i < n; ++i) {
            acc[2 * i] = op(acc[2 * i], term(r[(full + i) * step]));
            acc[2 * i + 1] = op(acc[2 * i + 1], term(r[(full + i) * step + 1]));
        }
        return combine(acc, op);
    }
}

// Below this sum of squares some squares may have lost accuracy to underflow: each square
// is off by at most half the smallest subnormal, so a sum at least 2^64 times the smallest
// normal bounds their total error by one rounding for any length.
template <class R> constexpr R squares_floor() { return std::numeric_limits<R>::min() * R(0x1p64); }

// Euclidean norm of x with a scale that no square can overflow or underflow: the parts are
// multiplied by 2^k, exactly, with 2^k close to 1 / max |part|, summed in lane order, and
// the root is scaled back by 2^-k. NaN parts are absent here.
template <class T> typename element<T>::real scaled_nrm2(uint64_t n, const T* x, uint64_t stride)
{
    using R = typename element<T>::real;
    const R largest = stride == 1 ? kernel::max_abs(n * parts_of<T>::count, reinterpret_cast<const R*>(x))
                                  : lanes_parts<R>(n, x, stride, magnitude_term<R>, max{});
    if (largest == 0 || std::isinf(largest)) return largest;
    const int limit = -std::numeric_limits<R>::min_exponent; // 2^+-limit are normal
    int k = -std::ilogb(largest);
    k = k < -limit ? -limit : k > limit ? limit : k;
    const R scale = std::ldexp(R(1), k);
    const R sum = lanes_parts<R>(
        n, x, stride,
        [scale](R v) {
            const R t = v * scale;
            return t * t;
        },
        add{});
    return std::ldexp(std::sqrt(sum), -k);
}

} // namespace detail

// A contiguous vector of at least W parts goes to the kernel compiled for the processor; the
// short ones are summed here, left to right, which is the same order.
template <class A, class T, class F, class K>
A contiguous_or_strided(uint64_t n, const T* x, uint64_t stride, F term, K kernel_of)
{
    using R = typename detail::parts_of<T>::type;
    const uint64_t m = n * detail::parts_of<T>::count;
    if (stride == 1 && m >= lanes<A>) return kernel_of(m, reinterpret_cast<const R*>(x));
    return detail::lanes_parts<A>(n, x, stride, term, detail::add{});
}

// Sum of magnitudes in the real type, lane order: sum |x| for real, sum |re| + |im| for
// complex vectors. n elements x[k * stride]; 0 for n = 0.
template <class T> typename element<T>::real asum(uint64_t n, const T* x, uint64_t stride = 1)
{
    using R = typename element<T>::real;
    return contiguous_or_strided<R>(n, x, stride, detail::magnitude_term<R>,
                                    [](uint64_t m, const R* r) { return kernel::sum_abs(m, r); });
}

// Sum of the squared parts of single-precision data, accumulated in double in lane order:
// every square is exact and nothing overflows or underflows.
template <class T> double sum_squares(uint64_t n, const T* x, uint64_t stride = 1)
{
    static_assert(std::is_same_v<typename element<T>::real, float>);
    return contiguous_or_strided<double>(n, x, stride, detail::wide_square_term,
                                         [](uint64_t m, const float* r) { return kernel::sum_squares_wide(m, r); });
}

// Euclidean norm of n elements x[k * stride]; 0 for n = 0. NaN in, NaN out; an infinite
// part (and no NaN) gives infinity; huge and tiny values give the correctly scaled result.
// One pass sums the squares in the real type in lane order; its root is the result whenever
// that sum is finite and large enough that underflowed squares cannot matter. Otherwise
// single precision takes the root of sum_squares, rounded to float, and double precision a
// max pass and a scaled pass (detail::scaled_nrm2). Which path runs depends on the values
// alone.
template <class T> typename element<T>::real nrm2(uint64_t n, const T* x, uint64_t stride = 1)
{
    using R = typename element<T>::real;
    const R sum = contiguous_or_strided<R>(n, x, stride, detail::square_term<R>,
                                           [](uint64_t m, const R* r) { return kernel::sum_squares(m, r); });
    if (sum >= detail::squares_floor<R>() && sum <= std::numeric_limits<R>::max()) return std::sqrt(sum);
    if (std::isnan(sum)) return sum; // squares are never NaN but for a NaN part
    if constexpr (std::is_same_v<R, float>) return R(std::sqrt(sum_squares(n, x, stride)));
    else return detail::scaled_nrm2(n, x, stride);
}

// Modulus of the first of n contiguous elements with the largest abs1, compared by ">" from
// element 0 on: a NaN measure never wins, except at element 0, which then is the answer.
// 0 for n = 0. For real types that modulus is the largest |x| itself.
template <class T> typename element<T>::real amax(uint64_t n, const T* x)
{
    if (n == 0) return 0;
    if (std::isnan(abs1(x[0]))) return magnitude(x[0]);
    if constexpr (element<T>::is_complex) return magnitude(x[kernel::first_max_abs1(n, x)]);
    else return kernel::max_abs(n, x);
}

} // namespace tessary::reduce
