// In-place conversion of a storage record between kinds.
//
// The record keeps its address; its kind changes and its arrays are replaced. The caller
// must hold the only access to the record.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::assembly {

// Converts s, the storage of a rows x cols matrix of element type T, to target_kind:
//   compressed columns <-> compressed rows   transpose by counting sort, O(nnz + rows + cols)
//   compressed -> dense (either layout)      O(rows * cols)
//   dense -> dense of the other layout       O(rows * cols)
// Every other combination (same kind, dense or coordinate source to a compressed target,
// coordinate target, unknown kinds) returns SPARSE_STATUS_OK and leaves s untouched.
// Returns SPARSE_STATUS_OUT_OF_MEMORY, s unchanged, when the new arrays cannot be
// allocated (a dense size whose byte count overflows counts as such).
template <class T> sparse_status storage_convert(uint64_t rows, uint64_t cols, sparse_storage* s, int32_t target_kind);

} // namespace tessary::assembly
