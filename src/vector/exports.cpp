// Exported sparse-vector functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "vector/pack_vector.hpp"

extern "C" {

#define DEFINE_PACKING(sfx, T)                                                                 \
    uint64_t sparse_get_vector_nonzero_count_##sfx(uint64_t n, const T* x, uint64_t incx)        \
    { return tessary::vector::get_vector_nonzero_count<T>(n, x, incx); }                         \
    uint64_t sparse_pack_vector_##sfx(uint64_t n, uint64_t nz, const T* x, uint64_t incx,        \
                                      T* values, int64_t* indices)                               \
    { return tessary::vector::pack_vector<T>(n, nz, x, incx, values, indices); }                 \
    void sparse_unpack_vector_##sfx(uint64_t n, uint64_t nz, int32_t zero, const T* values,      \
                                    const int64_t* indices, T* y, uint64_t incy)                 \
    { tessary::vector::unpack_vector<T>(n, nz, zero, values, indices, y, incy); }
TESSARY_FOR_EACH_ELEMENT(DEFINE_PACKING)

} // extern "C"
