// The scattering direction of the product with a dense matrix (compressed columns times B,
// compressed rows transposed times B) as a gather over the transposed copy that inspection
// keeps (level2/inspection.hpp).
#pragma once

#include <cstdint>

#include "frame/storage.hpp"

namespace tessary::level3 {

// C <- alpha * S * B + C for the view S of A's compressed storage st, B and C n columns in
// column-major (element (i, j) at i + j*ld) or row-major (i*ld + j) layout, split over the
// rows of C by their entries into up to `chunks` chunks. Every element of C receives the
// updates of the kernels' serial call (s = values * alpha rounded once, each product rounded
// and then added) in the same order: increasing view column. Counts the use; false, C
// untouched, when inspection has no copy for A (yet): then the caller takes its plain path.
template <class T>
bool gathered_matrix_product_dense(sparse_matrix_record* A, const sparse_storage* st, bool column_major, uint64_t n,
                                   const T* B, uint64_t ldb, T* C, const T& alpha, uint64_t ldc, uint64_t chunks);

} // namespace tessary::level3
