// How the NoTrans and Conj kernels of the matrix-vector product apply alpha: chosen once per
// product from alpha and the output vector.
#pragma once

#include <cstdint>

#include "level2/matrix_vector_kernels.hpp"

namespace tessary::level2 {

// The mode for alpha and the m elements of y: unit for alpha = 1; prescale for an infinite
// or NaN alpha; direct when 1/alpha is not finite, or some finite non-zero y element would
// leave the normal range once multiplied by 1/alpha (with a factor 4 of headroom); prescale
// otherwise. The scan over y is split into at most `chunks` pieces; min and max are exact,
// so the answer does not depend on the split. O(m) unless |alpha| = 1 exactly.
template <class T> alpha_mode choose_alpha_mode(const T& alpha, const T* y, uint64_t m, uint64_t incy, uint64_t chunks);

} // namespace tessary::level2
