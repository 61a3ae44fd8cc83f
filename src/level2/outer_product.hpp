// Outer product of a dense and a packed sparse vector: C = alpha * x * y^T, as a new matrix
// whose compressed-columns storage is built directly, without the insertion queue.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::level2 {

// Creates the M x N matrix alpha * x * y^T in *C. x: M elements at stride incx; y: nz entries
// (y_values, y_indices). Nothing is conjugated. Column y_indices[e] holds x_r * (y_values[e] *
// alpha) at every row r where x is non-zero, also when that product is zero.
// Returns SPARSE_STATUS_BAD_ARGUMENT, *C not written, when nz > N or the indices of y are not
// strictly increasing and below N; SPARSE_STATUS_OUT_OF_MEMORY with *C null when the handle
// cannot be created, or with *C a valid matrix without storage when a later allocation fails
// (the caller destroys it); SPARSE_STATUS_OK otherwise. alpha = 0 gives a matrix without
// storage. O(M + N + k*nz) for k non-zeros of x; scratch of M elements and indices.
template <class T>
sparse_status outer_product_dense(uint64_t M, uint64_t N, uint64_t nz, T alpha, const T* x, uint64_t incx,
                                  const T* y_values, const int64_t* y_indices, sparse_matrix_handle* C);

} // namespace tessary::level2
