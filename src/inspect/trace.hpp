// Sum along one diagonal of a matrix.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::inspect {

// Sum of the stored values at (i, i + offset), in increasing i, in the element type from
// +0 (0 main diagonal, positive above, negative below; any int64_t offset, an empty
// diagonal gives 0). Commits first; a failed commit, or coordinate storage, gives its
// status (for complex: as the real part) in place of the sum. Allocates nothing; dense
// storage is one strided walk, compressed storage a search of one line per position.
template <class T> T trace(sparse_matrix_record* A, int64_t offset);

} // namespace tessary::inspect
