/*
 * Sums one diagonal of a matrix by turning the offset into a start position and a length, then
 * reading one element per step. Pending insertions are committed before the storage is examined.
 * Dense layouts compute each position directly, while compressed ones search the line that holds
 * it and skip absent entries.
 */
#include "inspect/trace.hpp"

#include <algorithm>
#include <complex>

#include "assembly/commit.hpp"
#include "frame/element.hpp"
#include "frame/storage.hpp"

namespace tessary::inspect {
namespace {

// The stored value at minor position `target` of a compressed segment, or null.
template <class T>
const T* stored_at(const int64_t* indices, const T* values, int64_t b, int64_t e, uint64_t target)
{
    // The scan stops at the first index not below target, which may be a later one or the end, so
    // both are ruled out. With indices 1, 4, 7 and target 5 it stops at 7 and the result is null.
    const int64_t* p = first_not_below(indices + b, indices + e, target);
    return p != indices + e && uint64_t(*p) == target ? values + (p - indices) : nullptr;
}

} // namespace

template <class T> T trace(sparse_matrix_record* A, int64_t offset)
{
    if (sparse_status status = assembly::commit_pending(A); status != SPARSE_STATUS_OK)
        return T(typename element<T>::real(status));
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return T(0);
    if (!is_compressed(s->kind) && !is_dense(s->kind)) return T(typename element<T>::real(SPARSE_STATUS_BAD_ARGUMENT));

    // The diagonal is (i0 + t, j0 + t) for t = 0 .. length-1. The offset's magnitude is taken
    // in unsigned arithmetic, so every int64_t value, INT64_MIN included, is exact.
    const uint64_t rows = A->rows, cols = A->cols;
    // For offset -3 this is 2 + 1 = 3.
    const uint64_t k = offset >= 0 ? uint64_t(offset) : uint64_t(-(offset + 1)) + 1;
    uint64_t i0 = 0, j0 = 0, length;
    if (offset >= 0) {
        // Besides catching an empty diagonal, this keeps cols - k from wrapping below zero.
        if (k >= cols) return T(0);
        j0 = k;
        // With 3 rows, 5 columns and offset 4, the length is min(3, 1) = 1, the single element (0,
        // 4).
        length = std::min(rows, cols - k);
    } else {
        if (k >= rows) return T(0);
        i0 = k;
        length = std::min(rows - k, cols);
    }

    const T* values = static_cast<const T*>(s->values);
    T sum = T(0);
    switch (s->kind) {
    case SPARSE_STORAGE_DENSE_ROW_MAJOR:
        for (uint64_t t = 0; t < length; ++t) sum = sum + values[(i0 + t) * cols + j0 + t];
        break;
    case SPARSE_STORAGE_DENSE_COL_MAJOR:
        for (uint64_t t = 0; t < length; ++t) sum = sum + values[(j0 + t) * rows + i0 + t];
        break;
    case SPARSE_STORAGE_CSR:
        for (uint64_t t = 0; t < length; ++t)
            if (const T* v = stored_at(s->indices, values, s->starts[i0 + t], s->starts[i0 + t + 1], j0 + t))
                sum = sum + *v;
        break;
    default: // SPARSE_STORAGE_CSC
        // Rows and columns swap roles: column j0 + t is searched for row i0 + t.
        for (uint64_t t = 0; t < length; ++t)
            if (const T* v = stored_at(s->indices, values, s->starts[j0 + t], s->starts[j0 + t + 1], i0 + t))
                sum = sum + *v;
        break;
    }
    return sum;
}

#define TESSARY_INSTANTIATE(sfx, T) template T trace<T>(sparse_matrix_record*, int64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::inspect
