/*
 * Runs the two dense-vector operations on one pattern: a chunk count of one sends the whole range
 * to a serial helper, and a larger one sends equal pieces to that same helper in parallel, leaving
 * the tail to the caller. The inner product must keep its partial sums apart and add them in
 * order, whereas the scaled add writes straight into y. The sparse-sparse product is a serial
 * merge, and the norm is handed to the shared reductions.
 */
#include "vector/vector_arithmetic.hpp"

#include <cmath>
#include <complex>
#include <new>

#include "frame/parallel.hpp"
#include "frame/reduce.hpp"

namespace tessary::vector {
namespace {

// Sum of values[e] * y[indices[e] * incy] for e in [first, last), in order, from zero.
template <class T>
T partial_inner_product(uint64_t first, uint64_t last, const T* values, const int64_t* indices, const T* y,
                        uint64_t incy)
{
    T sum = T(0);
    // Indices are not checked, so each must land inside y; a repeated one is harmless because y is
    // only read.
    for (uint64_t e = first; e < last; ++e) sum += multiply(values[e], y[uint64_t(indices[e]) * incy]);
    return sum;
}

template <class T>
void partial_add_with_scale(uint64_t first, uint64_t last, const T& alpha, const T* values, const int64_t* indices,
                            T* y, uint64_t incy)
{
    for (uint64_t e = first; e < last; ++e) y[uint64_t(indices[e]) * incy] += multiply(alpha, values[e]);
}

} // namespace

template <class T> uint64_t vector_chunk_count(uint64_t nz)
{
    return parallel::chunk_count(nz, element<T>::split_shift, parallel::thread_limit());
}

template <class T>
T inner_product_dense(uint64_t nz, const T* values, const int64_t* indices, const T* y, uint64_t incy)
{
    uint64_t C = vector_chunk_count<T>(nz);
    if (C == 1) return partial_inner_product(0, nz, values, indices, y, incy);
    if (C > max_inner_product_chunks) C = max_inner_product_chunks;

    // One slot per chunk; each chunk constructs only its own slot.
    alignas(T) unsigned char storage[max_inner_product_chunks * sizeof(T)];
    // The slots are raw bytes until a chunk builds its sum there, so the chunks must finish before
    // the slots are read.
    T* partial = reinterpret_cast<T*>(storage);
    parallel::parallel_for(C, [&](uint64_t k) {
        parallel::range r = parallel::tail_split(nz, C, k);
        ::new (static_cast<void*>(&partial[k])) T(
            partial_inner_product(r.first, r.first + r.count, values, indices, y, incy));
    });

    // The remainder first, then the chunks in order: this fixes the rounding for a given C.
    uint64_t L = nz / C;
    // With nz = 1003 and C = 4, L is 250: the chunks cover entries 0 to 999 and this call sums
    // 1000 to 1002. If C divides nz, the range is empty and gives zero.
    T sum = partial_inner_product(C * L, nz, values, indices, y, incy);
    for (uint64_t k = 0; k < C; ++k) sum += partial[k];
    return sum;
}

template <class T>
T inner_product_sparse(uint64_t nzx, uint64_t nzy, const T* x_values, const int64_t* x_indices, const T* y_values,
                       const int64_t* y_indices)
{
    T sum = T(0);
    if (nzx == 0 || nzy == 0) return sum;
    uint64_t i = 0, j = 0;
    // With x positions 1, 4, 7 and y positions 4, 7, 9, the 1 is passed over, 4 and 7 each add a
    // product, and the loop ends as x runs out. Unsorted indices could make it step past matches.
    while (i < nzx && j < nzy) {
        if (x_indices[i] == y_indices[j]) {
            sum += multiply(x_values[i], y_values[j]);
            ++i;
            ++j;
        } else if (x_indices[i] < y_indices[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return sum;
}

template <class T>
void add_with_scale_dense(uint64_t nz, const T& alpha, const T* values, const int64_t* indices, T* y, uint64_t incy)
{
    // Returning before values is read keeps a NaN or infinity there out of y when alpha is zero.
    if (nz == 0 || is_zero(alpha)) return;
    uint64_t C = vector_chunk_count<T>(nz);
    if (C == 1) {
        partial_add_with_scale(0, nz, alpha, values, indices, y, incy);
        return;
    }
    // Each entry is updated once whatever the split: finer slices than chunks.
    const uint64_t slices = parallel::slice_count(C, nz, nz, element<T>::split_shift);
    parallel::parallel_for(slices, C, [&](uint64_t k) {
        parallel::range r = parallel::tail_split(nz, slices, k);
        partial_add_with_scale(r.first, r.first + r.count, alpha, values, indices, y, incy);
    });
    // The tail follows from slices, not C: 1003 entries in 8 slices of 125 leave 1000 to 1002.
    uint64_t L = nz / slices;
    partial_add_with_scale(slices * L, nz, alpha, values, indices, y, incy);
}

template <class T>
typename element<T>::real vector_norm(uint64_t nz, const T* values, const int64_t*, sparse_norm_kind norm)
{
    if (norm == SPARSE_NORM_KIND_ONE) return reduce::asum(nz, values);
    if (norm == SPARSE_NORM_KIND_TWO || norm == SPARSE_NORM_KIND_L21) return reduce::nrm2(nz, values);
    return reduce::amax(nz, values); // every other kind
}

// These templates are defined only in this file, so other files can link to them just for the
// types instantiated here.
#define TESSARY_INSTANTIATE_VECTOR_ARITHMETIC(sfx, T)                                                            \
    template uint64_t vector_chunk_count<T>(uint64_t);                                                     \
    template T inner_product_dense<T>(uint64_t, const T*, const int64_t*, const T*, uint64_t);             \
    template T inner_product_sparse<T>(uint64_t, uint64_t, const T*, const int64_t*, const T*,             \
                                       const int64_t*);                                                    \
    template void add_with_scale_dense<T>(uint64_t, const T&, const T*, const int64_t*, T*, uint64_t);     \
    template element<T>::real vector_norm<T>(uint64_t, const T*, const int64_t*, sparse_norm_kind);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_VECTOR_ARITHMETIC)
#undef TESSARY_INSTANTIATE_VECTOR_ARITHMETIC

} // namespace tessary::vector
