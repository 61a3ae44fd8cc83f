// Level-1 vector helpers on 64-bit lengths and strides.
//
// Copies go to CBLAS in pieces that fit its int parameters. Scaling and updates are our own
// loops: one rounded product per element (and one rounded sum for updates), built without
// contraction, so the result of an element never depends on the length or offset of the
// vector it sits in, nor on which CBLAS is loaded. CBLAS kernels may fuse multiply and add
// in their vector main loop but not in their tail, and some zero NaNs when scaling by 0;
// complex scaling here uses the Annex G product.
//
// Reductions (sums of magnitudes, Euclidean norms, the largest element) go to CBLAS. Some
// implementations form length * stride in an int, so a vector goes in pieces of at most
// INT_MAX / stride elements, combined exactly where possible (sums in order, the index search
// by comparison) and by hypot for norms. A stride that does not fit an int is reduced by a
// plain loop. A length of 0 makes no call.
#pragma once

#include <cblas.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "frame/element.hpp"

namespace tessary::blas {

// y[k*incy] <- x[k*incx] for k = 0 .. n-1.
template <class T> void copy(uint64_t n, const T* x, uint64_t incx, T* y, uint64_t incy)
{
    if (n == 0) return;
    if (incx == 1 && incy == 1) {
        std::memcpy(y, x, size_t(n) * sizeof(T));
        return;
    }
    if (incx != 0 && fits_int(incx) && fits_int(incy)) {
        // The reference BLAS steps a 32-bit position by the stride, so one call may span at
        // most INT_MAX elements of either vector.
        const uint64_t piece = uint64_t(INT_MAX) / (incx > incy ? incx : incy);
        for (uint64_t done = 0; done < n; done += piece) {
            uint64_t len = n - done < piece ? n - done : piece;
            element<T>::copy(int(len), x + done * incx, int(incx), y + done * incy, int(incy));
        }
        return;
    }
    for (uint64_t k = 0; k < n; ++k) y[k * incy] = x[k * incx];
}

// x[k*incx] <- a * x[k*incx].
template <class T> void scal(uint64_t n, const T& a, T* x, uint64_t incx)
{
    if (incx == 1) {
        for (uint64_t k = 0; k < n; ++k) x[k] = multiply(a, x[k]);
        return;
    }
    for (uint64_t k = 0; k < n; ++k) x[k * incx] = multiply(a, x[k * incx]);
}

// y[k*incy] <- a * x[k*incx] + y[k*incy]: the product is rounded, then added.
template <class T> void axpy(uint64_t n, const T& a, const T* x, uint64_t incx, T* y, uint64_t incy)
{
    if (incx == 1 && incy == 1) {
        for (uint64_t k = 0; k < n; ++k) y[k] = multiply(a, x[k]) + y[k];
        return;
    }
    for (uint64_t k = 0; k < n; ++k) y[k * incy] = multiply(a, x[k * incx]) + y[k * incy];
}

// Elements per CBLAS call for a stride that fits an int, at most `cap`.
inline uint64_t piece_length(uint64_t stride, uint64_t cap)
{
    const uint64_t fits = uint64_t(INT_MAX) / (stride == 0 ? 1 : stride);
    return cap != 0 && cap < fits ? cap : fits;
}

// |x| for real types, |re| + |im| for complex types: what CBLAS sums and what its index
// search compares.
template <class T> inline typename element<T>::real abs1(const T& v) { return std::abs(v); }
template <class R> inline R abs1(const std::complex<R>& v) { return std::abs(v.real()) + std::abs(v.imag()); }

// Sum of abs1 over x[0], x[stride], ..., n elements.
template <class T> typename element<T>::real asum(uint64_t n, const T* x, uint64_t stride, uint64_t cap = 0)
{
    typename element<T>::real sum = 0;
    if (!fits_int(stride)) {
        for (uint64_t k = 0; k < n; ++k) sum += abs1(x[k * stride]);
        return sum;
    }
    const uint64_t piece = piece_length(stride, cap);
    for (uint64_t done = 0; done < n; done += piece) {
        const uint64_t len = n - done < piece ? n - done : piece;
        sum += element<T>::asum(int(len), x + done * stride, int(stride));
    }
    return sum;
}

// Euclidean norm of x[0], x[stride], ..., n elements; pieces are combined by hypot.
template <class T> typename element<T>::real nrm2(uint64_t n, const T* x, uint64_t stride, uint64_t cap = 0)
{
    using R = typename element<T>::real;
    if (!fits_int(stride)) {
        // Scaled sum of squares, so that no square overflows or underflows.
        R scale = 0, ssq = 1;
        auto add = [&](R a) {
            a = std::abs(a);
            if (a == 0) return;
            if (scale < a) {
                ssq = 1 + ssq * (scale / a) * (scale / a);
                scale = a;
            } else {
                ssq += (a / scale) * (a / scale);
            }
        };
        for (uint64_t k = 0; k < n; ++k) {
            if constexpr (element<T>::is_complex) {
                add(x[k * stride].real());
                add(x[k * stride].imag());
            } else {
                add(x[k * stride]);
            }
        }
        return scale * std::sqrt(ssq);
    }
    const uint64_t piece = piece_length(stride, cap);
    R norm = 0;
    for (uint64_t done = 0; done < n; done += piece) {
        const uint64_t len = n - done < piece ? n - done : piece;
        const R part = element<T>::nrm2(int(len), x + done * stride, int(stride));
        norm = done == 0 ? part : std::hypot(norm, part);
    }
    return norm;
}

// Modulus of the contiguous element that CBLAS's index search picks (the first largest
// abs1); 0 for n = 0.
template <class T> typename element<T>::real amax(uint64_t n, const T* x, uint64_t cap = 0)
{
    const uint64_t piece = piece_length(1, cap);
    uint64_t best = 0;
    for (uint64_t done = 0; done < n; done += piece) {
        const uint64_t len = n - done < piece ? n - done : piece;
        const uint64_t k = done + element<T>::iamax(int(len), x + done, 1);
        if (done == 0 || abs1(x[k]) > abs1(x[best])) best = k;
    }
    return n == 0 ? typename element<T>::real(0) : std::abs(x[best]);
}

// x . x accumulated in double, for single precision.
inline double dsdot(uint64_t n, const float* x)
{
    const uint64_t piece = uint64_t(INT_MAX);
    double sum = 0;
    for (uint64_t done = 0; done < n; done += piece) {
        const uint64_t len = n - done < piece ? n - done : piece;
        sum += cblas_dsdot(int(len), x + done, 1, x + done, 1);
    }
    return sum;
}

} // namespace tessary::blas
