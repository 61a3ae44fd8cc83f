#include "frame/reduce.hpp"

#include <cstring>

// Each loop is built for the baseline instruction set and, where the compiler can dispatch
// at load time, for AVX2 and AVX-512 as well. The versions differ only in vector width: the
// lanes, their order and every rounding are those of the source, and contraction into fused
// multiply-adds stays off for all of them. The helpers are forced inline so that each
// version compiles them for its own instruction set.
// Sanitizer builds keep the baseline only: a load-time resolver runs before the sanitizer's
// runtime is ready, and an instrumented one crashes there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TESSARY_REDUCE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TESSARY_REDUCE_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute) && !defined(TESSARY_REDUCE_SANITIZED)
#if __has_attribute(target_clones) && __has_attribute(target)
#define TESSARY_REDUCE_DISPATCH 1
#endif
#endif
#ifdef TESSARY_REDUCE_DISPATCH
#define TESSARY_REDUCE_CLONES __attribute__((target_clones("default", "avx2", "avx512f")))
#define TESSARY_REDUCE_TARGET(isa) __attribute__((target(isa)))
#else
#define TESSARY_REDUCE_CLONES
#endif
#define TESSARY_REDUCE_INLINE [[gnu::always_inline]] inline

namespace tessary::reduce::kernel {
namespace {

template <class A, class R, class F> TESSARY_REDUCE_INLINE A lane_sum(uint64_t m, const R* x, F term)
{
    return detail::lanes_real<A>(m, x, 1, term, detail::add{});
}

template <class R> struct bits_of;
template <> struct bits_of<float> { using type = int32_t; };
template <> struct bits_of<double> { using type = int64_t; };

// Largest |x[k]| of m contiguous reals, NaN skipped, +0 for none. A maximum does not depend on
// the order, so it is taken in 128 bytes of registers of the compiler's vector extension, in
// vectors of `bytes` (the loop vectoriser cannot form a maximum that must skip NaN).
template <unsigned bytes, class R> TESSARY_REDUCE_INLINE R max_of_magnitudes(uint64_t m, const R* x)
{
    using I = typename bits_of<R>::type;
    typedef R vec __attribute__((vector_size(bytes)));
    typedef I ivec __attribute__((vector_size(bytes)));
    constexpr unsigned per = bytes / sizeof(R), regs = 128 / bytes, step = per * regs;
    const ivec magnitude_bits = ivec{} + I(~(uint64_t(1) << (8 * sizeof(R) - 1)));
    vec acc[regs] = {};
    const uint64_t full = m / step * step;
    detail::fetched_blocks<step>(full, x, [&](uint64_t p) __attribute__((always_inline)) {
        for (unsigned j = 0; j < regs; ++j) {
            vec v;
            std::memcpy(&v, x + p + j * per, sizeof v);
            v = (vec)((ivec)v & magnitude_bits);
            acc[j] = v > acc[j] ? v : acc[j];
        }
    });
    uint64_t k = full;
    R best = 0;
    for (unsigned j = 0; j < regs; ++j)
        for (unsigned i = 0; i < per; ++i) best = acc[j][i] > best ? acc[j][i] : best;
    for (; k < m; ++k) {
        const R t = std::abs(x[k]);
        best = t > best ? t : best;
    }
    return best;
}

// Index of the first of n >= 1 contiguous complex elements with the largest |re| + |im|,
// NaN measures skipped; element 0 has none. The largest measure of each block of 512
// elements comes from max_of_magnitudes; the first block that holds the overall largest is
// searched.
template <unsigned bytes, class R>
TESSARY_REDUCE_INLINE uint64_t first_of_largest_measure(uint64_t n, const std::complex<R>* x)
{
    constexpr uint64_t block = 512;
    const R* r = reinterpret_cast<const R*>(x);
    R measure[block];
    R best = -1;
    uint64_t first = 0;
    for (uint64_t b = 0; b < n; b += block) {
        const uint64_t len = n - b < block ? n - b : block;
        for (uint64_t k = 0; k < len; ++k) measure[k] = std::abs(r[2 * (b + k)]) + std::abs(r[2 * (b + k) + 1]);
        const R m = max_of_magnitudes<bytes>(len, measure);
        if (m > best) {
            best = m;
            first = b;
        }
    }
    for (uint64_t k = first; k < n; ++k)
        if (abs1(x[k]) == best) return k;
    return 0; // not reached: that block holds an element of measure best
}

} // namespace

TESSARY_REDUCE_CLONES float sum_abs(uint64_t m, const float* x)
{
    return lane_sum<float>(m, x, detail::magnitude_term<float>);
}
TESSARY_REDUCE_CLONES double sum_abs(uint64_t m, const double* x)
{
    return lane_sum<double>(m, x, detail::magnitude_term<double>);
}
TESSARY_REDUCE_CLONES float sum_squares(uint64_t m, const float* x)
{
    return lane_sum<float>(m, x, detail::square_term<float>);
}
TESSARY_REDUCE_CLONES double sum_squares(uint64_t m, const double* x)
{
    return lane_sum<double>(m, x, detail::square_term<double>);
}
TESSARY_REDUCE_CLONES double sum_squares_wide(uint64_t m, const float* x)
{
    return lane_sum<double>(m, x, detail::wide_square_term);
}
// The maxima, once per vector width (the baseline lowers wider vectors element by element),
// chosen at load time by the calls below.
namespace {
#define TESSARY_REDUCE_MAXIMA(attributes, bytes)                                                              \
    attributes float versioned_max_abs(uint64_t m, const float* x) { return max_of_magnitudes<bytes>(m, x); }  \
    attributes double versioned_max_abs(uint64_t m, const double* x) { return max_of_magnitudes<bytes>(m, x); } \
    attributes uint64_t versioned_first_max_abs1(uint64_t n, const std::complex<float>* x)                    \
    { return first_of_largest_measure<bytes>(n, x); }                                                        \
    attributes uint64_t versioned_first_max_abs1(uint64_t n, const std::complex<double>* x)                   \
    { return first_of_largest_measure<bytes>(n, x); }
#ifdef TESSARY_REDUCE_DISPATCH
TESSARY_REDUCE_MAXIMA(TESSARY_REDUCE_TARGET("default"), 16)
TESSARY_REDUCE_MAXIMA(TESSARY_REDUCE_TARGET("avx2"), 32)
TESSARY_REDUCE_MAXIMA(TESSARY_REDUCE_TARGET("avx512f"), 64)
#else
TESSARY_REDUCE_MAXIMA(, 16)
#endif
#undef TESSARY_REDUCE_MAXIMA
} // namespace

float max_abs(uint64_t m, const float* x) { return versioned_max_abs(m, x); }
double max_abs(uint64_t m, const double* x) { return versioned_max_abs(m, x); }
uint64_t first_max_abs1(uint64_t n, const std::complex<float>* x) { return versioned_first_max_abs1(n, x); }
uint64_t first_max_abs1(uint64_t n, const std::complex<double>* x) { return versioned_first_max_abs1(n, x); }

} // namespace tessary::reduce::kernel
