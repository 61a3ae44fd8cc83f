#include "level2/alpha_mode.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "frame/parallel.hpp"

namespace tessary::level2 {
namespace {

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

} // namespace

template <class T> alpha_mode choose_alpha_mode(const T& alpha, const T* y, uint64_t m, uint64_t incy, uint64_t chunks)
{
    using R = typename element<T>::real;
    if (is_one(alpha)) return alpha_mode::unit;
    // An infinite or NaN alpha leaves no result finite, so the scaling has nothing to lose;
    // through it, outputs without entries become alpha*0 + y as the row-wise kernels make
    // them, and both orientations of a matrix give the same y.
    if (!is_finite(alpha)) return alpha_mode::prescale;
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

#define TESSARY_INSTANTIATE(sfx, T) \
    template alpha_mode choose_alpha_mode<T>(const T&, const T*, uint64_t, uint64_t, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::level2
