// Reading one row or one column of a matrix as a packed sparse vector, in resumable pieces.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::inspect {

// Writes the entries of row `row` (by_row) or column `row` (otherwise, with the roles of
// rows and columns exchanged) from minor position `start` on, in increasing order, until
// min(nz, INT32_MAX) are written; *end receives the position of the first entry at or after
// `start` that was not written, or the minor extent when there is none. An entry is a stored
// entry of compressed storage, or a non-zero element (+0 and -0 are zero, NaN is not) of
// dense storage. Returns the count written, or SPARSE_STATUS_BAD_ARGUMENT (A block-structured,
// index or start outside A, coordinate storage) or the commit's status, with nothing written.
// Allocates nothing. The contiguous direction (rows of compressed rows) costs the skipped
// prefix plus the entries returned; the scattered one a search of every column visited.
template <class T>
int32_t extract_sparse(sparse_matrix_record* A, bool by_row, uint64_t index, uint64_t start, uint64_t* end,
                       uint64_t nz, T* values, int64_t* indices);

} // namespace tessary::inspect
