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

template <> struct element<float> {
    using real = float;
    static constexpr bool is_complex = false;
    static constexpr uint8_t tag = tag_float;
    static constexpr unsigned split_shift = 13;

    static void copy(int n, const float* x, int incx, float* y, int incy) { cblas_scopy(n, x, incx, y, incy); }
    static void scal(int n, float a, float* x, int incx) { cblas_sscal(n, a, x, incx); }
    static real asum(int n, const float* x, int incx) { return cblas_sasum(n, x, incx); }
    static real nrm2(int n, const float* x, int incx) { return cblas_snrm2(n, x, incx); }
    static size_t iamax(int n, const float* x, int incx) { return size_t(cblas_isamax(n, x, incx)); }
    static void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, float alpha, const float* A, int lda,
                     const float* x, int incx, float beta, float* y, int incy)
    { cblas_sgemv(o, t, m, n, alpha, A, lda, x, incx, beta, y, incy); }
    static void gemm(CBLAS_ORDER o, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, float alpha,
                     const float* A, int lda, const float* B, int ldb, float beta, float* C, int ldc)
    { cblas_sgemm(o, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc); }
    static void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const float* A, int lda,
                     float* x, int incx)
    { cblas_strsv(o, u, t, d, n, A, lda, x, incx); }
    static void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int m, int n,
                     float alpha, const float* A, int lda, float* B, int ldb)
    { cblas_strsm(o, s, u, t, d, m, n, alpha, A, lda, B, ldb); }
};

template <> struct element<double> {
    using real = double;
    static constexpr bool is_complex = false;
    static constexpr uint8_t tag = tag_double;
    static constexpr unsigned split_shift = 12;

    static void copy(int n, const double* x, int incx, double* y, int incy) { cblas_dcopy(n, x, incx, y, incy); }
    static void scal(int n, double a, double* x, int incx) { cblas_dscal(n, a, x, incx); }
    static real asum(int n, const double* x, int incx) { return cblas_dasum(n, x, incx); }
    static real nrm2(int n, const double* x, int incx) { return cblas_dnrm2(n, x, incx); }
    static size_t iamax(int n, const double* x, int incx) { return size_t(cblas_idamax(n, x, incx)); }
    static void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, double alpha, const double* A, int lda,
                     const double* x, int incx, double beta, double* y, int incy)
    { cblas_dgemv(o, t, m, n, alpha, A, lda, x, incx, beta, y, incy); }
    static void gemm(CBLAS_ORDER o, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, double alpha,
                     const double* A, int lda, const double* B, int ldb, double beta, double* C, int ldc)
    { cblas_dgemm(o, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc); }
    static void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const double* A,
                     int lda, double* x, int incx)
    { cblas_dtrsv(o, u, t, d, n, A, lda, x, incx); }
    static void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int m, int n,
                     double alpha, const double* A, int lda, double* B, int ldb)
    { cblas_dtrsm(o, s, u, t, d, m, n, alpha, A, lda, B, ldb); }
};

template <> struct element<std::complex<float>> {
    using T = std::complex<float>;
    using real = float;
    static constexpr bool is_complex = true;
    static constexpr uint8_t tag = tag_float_complex;
    static constexpr unsigned split_shift = 11;

    static void copy(int n, const T* x, int incx, T* y, int incy) { cblas_ccopy(n, x, incx, y, incy); }
    static real asum(int n, const T* x, int incx) { return cblas_scasum(n, x, incx); }
    static real nrm2(int n, const T* x, int incx) { return cblas_scnrm2(n, x, incx); }
    static size_t iamax(int n, const T* x, int incx) { return size_t(cblas_icamax(n, x, incx)); }
    static void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, T alpha, const T* A, int lda, const T* x,
                     int incx, T beta, T* y, int incy)
    { cblas_cgemv(o, t, m, n, &alpha, A, lda, x, incx, &beta, y, incy); }
    static void gemm(CBLAS_ORDER o, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, T alpha,
                     const T* A, int lda, const T* B, int ldb, T beta, T* C, int ldc)
    { cblas_cgemm(o, ta, tb, m, n, k, &alpha, A, lda, B, ldb, &beta, C, ldc); }
    static void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const T* A, int lda,
                     T* x, int incx)
    { cblas_ctrsv(o, u, t, d, n, A, lda, x, incx); }
    static void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int m, int n,
                     T alpha, const T* A, int lda, T* B, int ldb)
    { cblas_ctrsm(o, s, u, t, d, m, n, &alpha, A, lda, B, ldb); }
};

template <> struct element<std::complex<double>> {
    using T = std::complex<double>;
    using real = double;
    static constexpr bool is_complex = true;
    static constexpr uint8_t tag = tag_double_complex;
    static constexpr unsigned split_shift = 10;

    static void copy(int n, const T* x, int incx, T* y, int incy) { cblas_zcopy(n, x, incx, y, incy); }
    static real asum(int n, const T* x, int incx) { return cblas_dzasum(n, x, incx); }
    static real nrm2(int n, const T* x, int incx) { return cblas_dznrm2(n, x, incx); }
    static size_t iamax(int n, const T* x, int incx) { return size_t(cblas_izamax(n, x, incx)); }
    static void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, T alpha, const T* A, int lda, const T* x,
                     int incx, T beta, T* y, int incy)
    { cblas_zgemv(o, t, m, n, &alpha, A, lda, x, incx, &beta, y, incy); }
    static void gemm(CBLAS_ORDER o, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, T alpha,
                     const T* A, int lda, const T* B, int ldb, T beta, T* C, int ldc)
    { cblas_zgemm(o, ta, tb, m, n, k, &alpha, A, lda, B, ldb, &beta, C, ldc); }
    static void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const T* A, int lda,
                     T* x, int incx)
    { cblas_ztrsv(o, u, t, d, n, A, lda, x, incx); }
    static void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int m, int n,
                     T alpha, const T* A, int lda, T* B, int ldb)
    { cblas_ztrsm(o, s, u, t, d, m, n, &alpha, A, lda, B, ldb); }
};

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
