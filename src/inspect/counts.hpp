// Counting the non-zeros of a matrix of any element type, in whole, by row or by column.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::inspect {

// Non-zeros after committing: stored entries of compressed and coordinate storage,
// elements unequal to zero of dense storage. A failed commit's status is returned as the
// (negative) count; an index outside the matrix gives 0 without committing.
int64_t nonzero_count(sparse_matrix_record* A);
// The same for one row (by_row) or column.
int64_t nonzero_count_of_line(sparse_matrix_record* A, uint64_t index, bool by_row);

} // namespace tessary::inspect
