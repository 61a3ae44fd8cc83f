// Properties, dimensions, counts and destruction of a matrix of any element type.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::frame {

// ORs property into A's properties; SPARSE_STATUS_PROPERTY_LOCKED, nothing changed, once
// anything is queued or committed.
sparse_status set_property(sparse_matrix_record* A, uint32_t property);
uint32_t get_property(const sparse_matrix_record* A, uint32_t property);

// Non-zeros after committing: stored entries of compressed and coordinate storage,
// elements unequal to zero of dense storage. A failed commit's status is returned as the
// (negative) count; an index outside the matrix gives 0 without committing.
int64_t nonzero_count(sparse_matrix_record* A);
int64_t nonzero_count_for_row(sparse_matrix_record* A, uint64_t row);
int64_t nonzero_count_for_column(sparse_matrix_record* A, uint64_t col);

// Releases A with its block offsets, queued insertions and storage.
sparse_status destroy(sparse_matrix_record* A);

} // namespace tessary::frame
