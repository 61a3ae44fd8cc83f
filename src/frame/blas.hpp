// Level-1 vector helpers on 64-bit lengths and strides.
//
// Copies go to CBLAS in pieces that fit its int parameters. Scaling and updates are our own
// loops: one rounded product per element (and one rounded sum for updates), built without
// contraction, so the result of an element never depends on the length or offset of the
// vector it sits in, nor on which CBLAS is loaded. CBLAS kernels may fuse multiply and add
// in their vector main loop but not in their tail, and some zero NaNs when scaling by 0;
// complex scaling here uses the Annex G product.
//
// Reductions (sums of magnitudes, Euclidean norms, the largest element) are our own loops
// with a fixed order, in frame/reduce.hpp.
#pragma once

#include <cblas.h>

#include <climits>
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

} // namespace tessary::blas
