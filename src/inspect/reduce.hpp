// Reductions of dense vectors with 64-bit lengths and strides, by CBLAS.
//
// CBLAS takes int lengths and strides, and some implementations also form
// length * stride in an int, so a vector goes in pieces of at most INT_MAX / stride
// elements. A stride that does not fit an int is reduced by a plain loop. A length of 0
// makes no call.
#pragma once

#include <cblas.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>

#include "frame/element.hpp"

namespace tessary::inspect {

template <class T> using real_of = typename element<T>::real;

// Elements per CBLAS call for a stride that fits an int.
inline uint64_t piece_length(uint64_t stride) { return uint64_t(INT_MAX) / (stride == 0 ? 1 : stride); }

// |x| for real types, |re| + |im| for complex types: what CBLAS sums and what its index
// search compares.
template <class T> inline real_of<T> abs1(const T& v) { return std::abs(v); }
template <class R> inline R abs1(const std::complex<R>& v) { return std::abs(v.real()) + std::abs(v.imag()); }

// Sum of abs1 over x[0], x[stride], ..., n elements.
template <class T> real_of<T> asum(uint64_t n, const T* x, uint64_t stride)
{
    real_of<T> sum = 0;
    if (!fits_int(stride)) {
        for (uint64_t k = 0; k < n; ++k) sum += abs1(x[k * stride]);
        return sum;
    }
    const uint64_t piece = piece_length(stride);
    for (uint64_t done = 0; done < n; done += piece) {
        const uint64_t len = n - done < piece ? n - done : piece;
        sum += element<T>::asum(int(len), x + done * stride, int(stride));
    }
    return sum;
}

// Euclidean norm of x[0], x[stride], ..., n elements; pieces are combined by hypot.
template <class T> real_of<T> nrm2(uint64_t n, const T* x, uint64_t stride)
{
    using R = real_of<T>;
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
    const uint64_t piece = piece_length(stride);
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
template <class T> real_of<T> amax(uint64_t n, const T* x)
{
    const uint64_t piece = uint64_t(INT_MAX);
    uint64_t best = 0;
    for (uint64_t done = 0; done < n; done += piece) {
        const uint64_t len = n - done < piece ? n - done : piece;
        const uint64_t k = done + element<T>::iamax(int(len), x + done, 1);
        if (done == 0 || abs1(x[k]) > abs1(x[best])) best = k;
    }
    return n == 0 ? real_of<T>(0) : std::abs(x[best]);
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

} // namespace tessary::inspect
