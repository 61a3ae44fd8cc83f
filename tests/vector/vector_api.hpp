// The exported sparse-vector functions of one element type, picked by T, so that typed tests
// go through the public entry points.
#pragma once

#include <complex>
#include <cstdint>
#include <type_traits>

#include "tessary/sparse.h"

namespace tessary::test {

// Routes a call made with element type T to the function exported for that type, so that one typed
// test body can serve float, double and both complex types. The macro pastes a family name and a
// type suffix into a function name, and each static member is one use of it. It reads T from the
// enclosing template and is undefined again after the struct.
#define TESSARY_TEST_PICK(family, ...)                                                        \
    if constexpr (std::is_same_v<T, float>) return sparse_##family##_float(__VA_ARGS__);       \
    else if constexpr (std::is_same_v<T, double>) return sparse_##family##_double(__VA_ARGS__); \
    else if constexpr (std::is_same_v<T, std::complex<float>>)                                 \
        return sparse_##family##_float_complex(__VA_ARGS__);                                   \
    else return sparse_##family##_double_complex(__VA_ARGS__);

// The branches for other types are discarded at instantiation, which is needed because their
// pointer parameters would not accept a T*. A type that matches none of the three tests ends in
// the double_complex branch.
template <class T> struct vector_api {
    static uint64_t count(uint64_t n, const T* x, uint64_t incx)
    { TESSARY_TEST_PICK(get_vector_nonzero_count, n, x, incx) }
    static uint64_t pack(uint64_t n, uint64_t nz, const T* x, uint64_t incx, T* values, int64_t* indices)
    { TESSARY_TEST_PICK(pack_vector, n, nz, x, incx, values, indices) }
    static void unpack(uint64_t n, uint64_t nz, int32_t zero, const T* values, const int64_t* indices, T* y,
                       uint64_t incy)
    { TESSARY_TEST_PICK(unpack_vector, n, nz, zero, values, indices, y, incy) }
    static T dot(uint64_t nz, const T* values, const int64_t* indices, const T* y, uint64_t incy)
    { TESSARY_TEST_PICK(inner_product_dense, nz, values, indices, y, incy) }
    static T dot_sparse(uint64_t nzx, uint64_t nzy, const T* xv, const int64_t* xi, const T* yv, const int64_t* yi)
    { TESSARY_TEST_PICK(inner_product_sparse, nzx, nzy, xv, xi, yv, yi) }
    static void add(uint64_t nz, T alpha, const T* values, const int64_t* indices, T* y, uint64_t incy)
    { TESSARY_TEST_PICK(vector_add_with_scale_dense, nz, alpha, values, indices, y, incy) }
    // The return type is deduced from the one branch that is kept, so it can differ from T.
    static auto norm(uint64_t nz, const T* values, const int64_t* indices, sparse_norm_kind kind)
    { TESSARY_TEST_PICK(vector_norm, nz, values, indices, kind) }
};

#undef TESSARY_TEST_PICK

} // namespace tessary::test
