// Arithmetic on packed sparse vectors: inner products with dense and sparse vectors,
// scaled addition into a dense vector, and vector norms.
//
// Nothing is conjugated; complex products use the Annex G product (tessary::multiply).
// The sparse-dense inner product and the scaled addition split long vectors into chunks
// by the tail split; the others run on the calling thread. None of these allocates or
// reports a status.
#pragma once

#include <cstdint>

#include "frame/element.hpp"
#include "tessary/sparse.h"

namespace tessary::vector {

// Most partial sums the sparse-dense inner product keeps; the chunk count is capped here so
// that the partial results fit a small local array (16 KiB for double complex).
constexpr uint64_t max_inner_product_chunks = 1024;

// Chunk count of the parallel operations for nz entries under the current thread limit.
template <class T> uint64_t vector_chunk_count(uint64_t nz);

// Sum of values[e] * y[indices[e] * incy] over e = 0 .. nz-1. Serial: summed in entry order
// from zero. Split into C chunks: each chunk sums its entries in order from zero, then the
// caller sums the remainder entries from zero and adds the partial sums of chunks 0 .. C-1 in
// that order, so the result depends only on the inputs and on C. O(nz).
template <class T> T inner_product_dense(uint64_t nz, const T* values, const int64_t* indices, const T* y,
                                         uint64_t incy);

// Sum of x-value * y-value over the positions both vectors hold, found by one merge of the
// two index arrays (increasing, compared as signed). Each entry pairs at most once.
// O(nzx + nzy).
template <class T> T inner_product_sparse(uint64_t nzx, uint64_t nzy, const T* x_values, const int64_t* x_indices,
                                          const T* y_values, const int64_t* y_indices);

// y[indices[e] * incy] += alpha * values[e], the product rounded first. Does nothing when nz
// is 0 or alpha is zero (a NaN part is not zero). In parallel each chunk writes the elements
// of its own entries, so the indices must be distinct. O(nz).
template <class T> void add_with_scale_dense(uint64_t nz, const T& alpha, const T* values, const int64_t* indices,
                                             T* y, uint64_t incy);

// ONE: the sum of magnitudes (|re| + |im| for complex); TWO and L21: the Euclidean norm;
// any other kind: the modulus of the first element with the largest |x| (|re| + |im| for
// complex). The reductions of frame/reduce.hpp, in their fixed order. 0 for nz = 0.
// indices is not read.
template <class T>
typename element<T>::real vector_norm(uint64_t nz, const T* values, const int64_t* indices, sparse_norm_kind norm);

} // namespace tessary::vector
