// Exported sparse-vector functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "vector/pack_vector.hpp"
#include "vector/vector_arithmetic.hpp"

extern "C" {

// The three functions are meant to be used in sequence: the count gives the room that values and
// indices need, packing fills them, and unpacking scatters them back. For x = 0, 3, 0, 7, 0 with n
// = 5 and incx = 1, the count is 2, and packing with nz = 2 writes values 3, 7 and indices 1, 3.
// Packing with nz = 1 stops after the 3 and returns 1. Unpacking with a non-zero zero argument
// rebuilds x; with zero = 0 the other elements of y keep what they held.
#define DEFINE_PACKING(sfx, T)                                                                 \
    uint64_t sparse_get_vector_nonzero_count_##sfx(uint64_t n, const T* x, uint64_t incx)        \
    { return tessary::vector::get_vector_nonzero_count<T>(n, x, incx); }                         \
    uint64_t sparse_pack_vector_##sfx(uint64_t n, uint64_t nz, const T* x, uint64_t incx,        \
                                      T* values, int64_t* indices)                               \
    { return tessary::vector::pack_vector<T>(n, nz, x, incx, values, indices); }                 \
    void sparse_unpack_vector_##sfx(uint64_t n, uint64_t nz, int32_t zero, const T* values,      \
                                    const int64_t* indices, T* y, uint64_t incy)                 \
    { tessary::vector::unpack_vector<T>(n, nz, zero, values, indices, y, incy); }
// Functions with C linkage cannot be overloaded on their parameter types, so the pasted suffix
// must differ for each element type. The packing templates are defined in their header and are
// instantiated by these calls, whereas the arithmetic ones below link to the explicit
// instantiations in vector_arithmetic.cpp.
TESSARY_FOR_EACH_ELEMENT(DEFINE_PACKING)

#define DEFINE_ARITHMETIC(sfx, T)                                                              \
    T sparse_inner_product_dense_##sfx(uint64_t nz, const T* values, const int64_t* indices,     \
                                       const T* y, uint64_t incy)                                \
    { return tessary::vector::inner_product_dense<T>(nz, values, indices, y, incy); }            \
    T sparse_inner_product_sparse_##sfx(uint64_t nzx, uint64_t nzy, const T* x_values,           \
                                        const int64_t* x_indices, const T* y_values,             \
                                        const int64_t* y_indices)                                \
    {                                                                                            \
        return tessary::vector::inner_product_sparse<T>(nzx, nzy, x_values, x_indices, y_values, \
                                                        y_indices);                              \
    }                                                                                            \
    void sparse_vector_add_with_scale_dense_##sfx(uint64_t nz, T alpha, const T* values,         \
                                                  const int64_t* indices, T* y, uint64_t incy)   \
    { tessary::vector::add_with_scale_dense<T>(nz, alpha, values, indices, y, incy); }           \
    tessary::element<T>::real sparse_vector_norm_##sfx(uint64_t nz, const T* values,             \
                                                       const int64_t* indices,                   \
                                                       sparse_norm_kind norm)                    \
    { return tessary::vector::vector_norm<T>(nz, values, indices, norm); }
TESSARY_FOR_EACH_ELEMENT(DEFINE_ARITHMETIC)

} // extern "C"
