// Dense <-> packed sparse vectors, and counting the non-zeros of a dense vector.
//
// A dense vector is a base and a stride in elements; logical element i lives at x[i*incx].
// A packed vector is nz values with their logical positions. The zero test is IEEE
// equality with zero: -0 is zero, NaN is not; a complex value is zero when both parts are.
// None of these allocates, splits work or reports a status.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/element.hpp"
#include "frame/storage.hpp"

namespace tessary::vector {

// How many of x[0], x[incx], ..., x[(n-1)*incx] are non-zero. O(n).
template <class T> uint64_t get_vector_nonzero_count(uint64_t n, const T* x, uint64_t incx)
{
    return dense_nonzero_count<T>(n, 0, x, incx);
}

// Writes the non-zeros of x, bit for bit, with their logical positions, until n positions
// are visited or nz entries written; returns how many were written. Elements after the
// point where the output is full are not read. O(min(n, position of the nz-th non-zero)).
template <class T>
uint64_t pack_vector(uint64_t n, uint64_t nz, const T* x, uint64_t incx, T* values, int64_t* indices)
{
    uint64_t written = 0;
    for (uint64_t i = 0; i < n && written < nz; ++i) {
        const T& v = x[i * incx];
        if (is_zero(v)) continue;
        std::memcpy(&values[written], &v, sizeof(T)); // keeps NaN payloads
        indices[written] = int64_t(i);
        ++written;
    }
    return written;
}

// Scatters the entries into y: when zero is non-zero the n elements of y are cleared first;
// an entry whose index, read unsigned, is not below n is skipped; a later entry for the
// same position overwrites an earlier one. O(n + nz).
template <class T>
void unpack_vector(uint64_t n, uint64_t nz, int32_t zero, const T* values, const int64_t* indices, T* y,
                   uint64_t incy)
{
    if (zero != 0 && n != 0) {
        if (incy == 1) std::memset(static_cast<void*>(y), 0, size_t(n) * sizeof(T));
        else for (uint64_t i = 0; i < n; ++i) y[i * incy] = T(0);
    }
    for (uint64_t e = 0; e < nz; ++e) {
        uint64_t k = uint64_t(indices[e]);
        if (k < n) y[k * incy] = values[e];
    }
}

} // namespace tessary::vector
