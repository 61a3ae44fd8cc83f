// Interchanging rows or columns of a matrix in place.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::inspect {

// For i = 0, 1, ..., n-1 in order, exchanges row i with row perm[i] (by_row; otherwise
// columns), n = rows (cols). Commits first; the storage keeps its kind, except that dense
// storage whose permuted direction is strided ends in the other dense layout.
// SPARSE_STATUS_BAD_ARGUMENT when an entry of perm lies outside 0 .. n-1 or the storage kind
// is unknown; SPARSE_STATUS_OUT_OF_MEMORY when scratch or a new array cannot be allocated;
// the commit's status. A is unchanged on every failure. Nothing is read from perm when A
// has neither storage nor queued insertions.
// Contiguous direction: one block copy per segment into new arrays. Scattered direction:
// new indices in place and a sort per segment.
template <class T> sparse_status permute(sparse_matrix_record* A, bool by_row, const int64_t* perm);

} // namespace tessary::inspect
