// Counting the non-zeros of a matrix of any element type, in whole, by row or by column.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::inspect {

// Non-zeros after committing: stored entries of compressed and coordinate storage,
// elements unequal to zero of dense storage. A failed commit's status is returned as the
// (negative) count; an index outside the matrix gives 0 without committing.
int64_t nonzero_count(sparse_matrix_record* A);
int64_t nonzero_count_for_row(sparse_matrix_record* A, uint64_t row);
int64_t nonzero_count_for_column(sparse_matrix_record* A, uint64_t col);

} // namespace tessary::inspect
