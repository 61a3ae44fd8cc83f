// Properties, dimensions and destruction of a matrix of any element type.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::frame {

// ORs property into A's properties; SPARSE_STATUS_PROPERTY_LOCKED, nothing changed, once
// anything is queued or committed.
sparse_status set_property(sparse_matrix_record* A, uint32_t property);
uint32_t get_property(const sparse_matrix_record* A, uint32_t property);

// Releases A with its block offsets, queued insertions and storage.
sparse_status destroy(sparse_matrix_record* A);

} // namespace tessary::frame
