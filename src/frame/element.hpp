// What differs between the four element types, in one traits template.
//
// Kernels are written once against element<T>. The CBLAS members take CBLAS's own int
// parameters; callers make sure every value fits (see fits_int) and never hand CBLAS a
// parameter it would reject: the reference implementation ends the process on one.
#pragma once

#include <cblas.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>

#include "frame/record.hpp"
#include "frame/types.hpp"

namespace tessary {

template <class T> struct element;

// What every element<T> holds besides its CBLAS members: the type, its real counterpart,
// whether it is complex, its type tag and the shift parallel::chunk_count applies to the
// work of this type.
template <class T_, class R, bool complex_, uint8_t tag_, unsigned shift> struct element_traits {
    using T = T_;
    using real = R;
    static constexpr bool is_complex = complex_;
    static constexpr uint8_t tag = tag_;
    static constexpr unsigned split_shift = shift;
};

// The CBLAS members of element<T>, for the routines with prefix p (s, d, c, z). Complex
// scalars go to CBLAS by address: ref is & for them and empty for real types.
#define TESSARY_ELEMENT_CBLAS(p, ref)                                                                         \
    static void copy(int n, const T* x, int incx, T* y, int incy) { cblas_##p##copy(n, x, incx, y, incy); }   \
    static void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, T alpha, const T* A, int lda, const T* x, \
                     int incx, T beta, T* y, int incy)                                                       \
    { cblas_##p##gemv(o, t, m, n, ref alpha, A, lda, x, incx, ref beta, y, incy); }                          \
    static void gemm(CBLAS_ORDER o, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, T alpha,      \
                     const T* A, int lda, const T* B, int ldb, T beta, T* C, int ldc)                        \
    { cblas_##p##gemm(o, ta, tb, m, n, k, ref alpha, A, lda, B, ldb, ref beta, C, ldc); }                    \
    static void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const T* A, int lda, \
                     T* x, int incx)                                                                         \
    { cblas_##p##trsv(o, u, t, d, n, A, lda, x, incx); }                                                     \
    static void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int m, int n, \
                     T alpha, const T* A, int lda, T* B, int ldb)                                            \
    { cblas_##p##trsm(o, s, u, t, d, m, n, ref alpha, A, lda, B, ldb); }

template <> struct element<float> : element_traits<float, float, false, tag_float, 13> {
    TESSARY_ELEMENT_CBLAS(s, )
};

template <> struct element<double> : element_traits<double, double, false, tag_double, 12> {
    TESSARY_ELEMENT_CBLAS(d, )
};

template <>
struct element<std::complex<float>> : element_traits<std::complex<float>, float, true, tag_float_complex, 11> {
    TESSARY_ELEMENT_CBLAS(c, &)
};

template <>
struct element<std::complex<double>> : element_traits<std::complex<double>, double, true, tag_double_complex, 10> {
    TESSARY_ELEMENT_CBLAS(z, &)
};

#undef TESSARY_ELEMENT_CBLAS

// ---- arithmetic shared by every kernel ------------------------------------------------

// Zero test: +0 and -0 are zero, NaN is not; a complex value is zero when both parts are.
template <class T> inline bool is_zero(const T& v) { return v == T(0); }
template <class R> inline bool is_zero(const std::complex<R>& v) { return v.real() == R(0) && v.imag() == R(0); }

template <class T> inline T conjugate(const T& v) { return v; }
template <class R> inline std::complex<R> conjugate(const std::complex<R>& v) { return std::conj(v); }

// 1/alpha; complex: (1 + 0i)/alpha by full complex division (infinities and NaNs handled).
template <class T> inline T reciprocal(const T& v) { return T(1) / v; }
template <class R> inline std::complex<R> reciprocal(const std::complex<R>& v)
{
    return std::complex<R>(R(1), R(0)) / v;
}

// Modulus: |x| for real types, the complex absolute value for complex types.
template <class T> inline typename element<T>::real magnitude(const T& v) { return std::abs(v); }

// The complex product with infinities and NaNs handled as ISO C Annex G requires. GCC and
// Clang compile std::complex multiplication to the runtime's checked product unless the
// build relaxes complex semantics, which this project never does.
template <class T> inline T multiply(const T& a, const T& b) { return a * b; }

inline bool fits_int(uint64_t v) { return v <= uint64_t(INT_MAX); }

// a * b, or UINT64_MAX where the product does not fit: a measure of work, or a size that
// then fails to allocate.
inline uint64_t saturating_product(uint64_t a, uint64_t b)
{
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

// Calls f with a value of the element type whose tag is `tag` (0 .. 3), for dispatch in
// untyped code.
template <class F> inline auto dispatch_element(uint8_t tag, F&& f)
{
    switch (tag) {
#define TESSARY_DISPATCH_CASE(sfx, T)                                                                   \
    case element<T>::tag: return f(T());
        TESSARY_FOR_EACH_ELEMENT(TESSARY_DISPATCH_CASE)
#undef TESSARY_DISPATCH_CASE
    }
    __builtin_unreachable();
}

} // namespace tessary
