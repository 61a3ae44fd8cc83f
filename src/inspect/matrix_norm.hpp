// Element-wise and operator norms of a matrix.
#pragma once

#include <cstdint>

#include "frame/element.hpp"
#include "frame/record.hpp"

namespace tessary::inspect {

// Norms of the stored values taken as one vector: ONE the sum of magnitudes (|re| + |im|
// for complex), TWO the Frobenius norm, L21 the sum of the columns' Euclidean norms, any
// other kind the largest modulus. L21 turns compressed-row storage into compressed columns
// for good. 0 for a matrix without storage. A failed commit or conversion, or coordinate
// storage, gives its status (OUT_OF_MEMORY, BAD_ARGUMENT) converted to the result type.
template <class T> typename element<T>::real elementwise_norm(sparse_matrix_record* A, sparse_norm_kind norm);

// Induced norms: ONE the largest column sum of magnitudes (compressed rows become
// compressed columns), TWO an estimate of the largest singular value by power iteration
// on A^H A (at most max(rows, cols) + 1 steps, a workspace of rows + cols elements), L21
// NaN, any other kind the largest row sum (compressed columns become compressed rows). 0
// for a matrix without storage or whose stored values are all zero. Failures as above.
template <class T> typename element<T>::real operator_norm(sparse_matrix_record* A, sparse_norm_kind norm);

} // namespace tessary::inspect
