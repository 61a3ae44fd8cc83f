// Drawing the inputs of the matrix harness from the fuzzer's bytes: values (mostly small,
// sometimes extreme), indices (mostly inside, sometimes just or far outside), codes
// (mostly known, sometimes not) and strides (sometimes zero).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "check.hpp"
#include "tessary/sparse.h"

namespace matrix_fuzz {

template <class R> R draw_part(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 200) return R(int(b % 9) - 4) / (b % 2 ? R(1) : R(2)); // small: -4 .. 4 and halves
    using L = std::numeric_limits<R>;
    const R extremes[] = {R(0), -R(0), L::quiet_NaN(), L::infinity(), -L::infinity(), L::max(), -L::max(),
                          L::min(), L::denorm_min(), R(1e30), R(-1e-30), R(0.5), R(3)};
    return extremes[b % (sizeof extremes / sizeof extremes[0])];
}
template <class T> T draw_value(FuzzedDataProvider& in)
{
    const real_t<T> a = draw_part<real_t<T>>(in);
    if constexpr (is_complex<T>) return T(a, in.ConsumeBool() ? draw_part<real_t<T>>(in) : real_t<T>(0));
    else return a;
}
// Mostly inside 0 .. n-1, sometimes just outside or far outside.
inline int64_t draw_index(FuzzedDataProvider& in, uint64_t n)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 224 && n > 0) return int64_t(b % n);
    const int64_t hostile[] = {-1, int64_t(n), int64_t(n) + 1, INT64_MAX, INT64_MIN, -int64_t(n)};
    return hostile[b % 6];
}
inline int32_t draw_transpose(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    const int32_t codes[] = {CblasNoTrans, CblasTrans, CblasConjTrans, 0, 110, 114, -1, CblasRowMajor};
    return b < 240 ? codes[b % 3] : codes[b % 8];
}
inline int32_t draw_layout(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    const int32_t codes[] = {CblasRowMajor, CblasColMajor, 0, 100, 103, -1, CblasNoTrans, INT32_MAX};
    return b < 240 ? codes[b % 2] : codes[b % 8];
}
inline uint64_t draw_stride(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    return b < 240 ? 1 + b % 3 : 0;
}


template <class T> std::vector<T> draw_values(FuzzedDataProvider& in, uint64_t n)
{
    std::vector<T> v(n);
    for (auto& e : v) e = draw_value<T>(in);
    return v;
}

// Indices for a column (row) insertion: usually a strictly increasing subset of
// 0 .. n-1, sometimes arbitrary.
inline std::vector<int64_t> draw_vector_indices(FuzzedDataProvider& in, uint64_t n, uint64_t count)
{
    std::vector<int64_t> idx;
    if (in.ConsumeIntegral<uint8_t>() < 220) {
        for (uint64_t i = 0; i < n && idx.size() < count; ++i)
            if (in.ConsumeBool()) idx.push_back(int64_t(i));
    } else {
        for (uint64_t k = 0; k < count; ++k) idx.push_back(draw_index(in, n));
    }
    return idx;
}

} // namespace matrix_fuzz
