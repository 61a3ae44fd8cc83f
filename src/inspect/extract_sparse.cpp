#include "inspect/extract_sparse.hpp"

#include <climits>
#include <complex>
#include <cstring>

#include "assembly/commit.hpp"
#include "frame/element.hpp"
#include "frame/storage.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::inspect {
namespace {

// One compressed segment holds the vector (entries b .. e-1, strictly increasing minor
// indices): skip the indices below start, copy up to cap entries.
template <class T>
uint64_t extract_contiguous(const int64_t* idx, const T* val, int64_t b, int64_t e, uint64_t start,
                            uint64_t extent, uint64_t* end, uint64_t cap, T* values, int64_t* indices)
{
    const int64_t* p = first_not_below(idx + b, idx + e, start);
    const int64_t first = p - idx;
    const uint64_t available = uint64_t(e - first);
    const uint64_t written = available < cap ? available : cap;
    std::memcpy(static_cast<void*>(values), val + first, size_t(written) * sizeof(T));
    std::memcpy(indices, idx + first, size_t(written) * sizeof(int64_t));
    const int64_t next = first + int64_t(written);
    *end = next < e ? uint64_t(idx[next]) : extent;
    return written;
}

// The vector is minor position `target` of every segment: segments start .. majors-1 are
// searched in order; each holding target contributes one entry, until cap are written. The
// search then goes on to the next segment holding target, which is where to resume.
template <class T>
uint64_t extract_scattered(const int64_t* starts, const int64_t* idx, const T* val, uint64_t majors,
                           uint64_t target, uint64_t start, uint64_t* end, uint64_t cap, T* values,
                           int64_t* indices)
{
    uint64_t written = 0;
    for (uint64_t c = start; c < majors; ++c) {
        const int64_t* b = idx + starts[c];
        const int64_t* e = idx + starts[c + 1];
        const int64_t* p = first_not_below(b, e, target);
        if (p == e || uint64_t(*p) != target) continue;
        if (written == cap) {
            *end = c;
            return written;
        }
        values[written] = val[p - idx];
        indices[written] = int64_t(c);
        ++written;
    }
    *end = majors;
    return written;
}

// The vector is `length` dense elements x[0], x[stride], ...: pack up to cap non-zeros, then
// find the next non-zero after the last one written.
template <class T>
uint64_t extract_dense(const T* x, uint64_t length, uint64_t stride, uint64_t start, uint64_t* end, uint64_t cap,
                       T* values, int64_t* indices)
{
    const uint64_t written = vector::pack_vector(length, cap, x, stride, values, indices);
    for (uint64_t k = 0; k < written; ++k) indices[k] += int64_t(start);
    *end = start + length;
    if (written < cap) return written;
    for (uint64_t k = written == 0 ? 0 : uint64_t(indices[written - 1]) - start + 1; k < length; ++k) {
        if (!is_zero(x[k * stride])) {
            *end = start + k;
            break;
        }
    }
    return written;
}

} // namespace

template <class T>
int32_t extract_sparse(sparse_matrix_record* A, bool by_row, uint64_t index, uint64_t start, uint64_t* end,
                       uint64_t nz, T* values, int64_t* indices)
{
    // Extents along the vector (minor) and across it (major).
    const uint64_t majors = by_row ? A->rows : A->cols;
    const uint64_t extent = by_row ? A->cols : A->rows;
    if ((A->flags & flag_block) != 0 || index >= majors || start >= extent) return SPARSE_STATUS_BAD_ARGUMENT;
    if (sparse_status status = assembly::commit_pending(A); status != SPARSE_STATUS_OK) return status;

    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) {
        *end = extent;
        return 0;
    }
    // The count is returned as a 32-bit number, so a call writes at most INT32_MAX entries;
    // *end then points at the first one left for the next call.
    const uint64_t cap = nz < uint64_t(INT32_MAX) ? nz : uint64_t(INT32_MAX);
    const T* val = static_cast<const T*>(s->values);
    const int32_t along = by_row ? SPARSE_STORAGE_CSR : SPARSE_STORAGE_CSC;     // vector is one segment
    const int32_t dense_along = by_row ? SPARSE_STORAGE_DENSE_ROW_MAJOR : SPARSE_STORAGE_DENSE_COL_MAJOR;
    uint64_t written;
    if (s->kind == along) {
        written = extract_contiguous(s->indices, val, s->starts[index], s->starts[index + 1], start, extent, end,
                                     cap, values, indices);
    } else if (s->kind == -along) {
        written = extract_scattered(s->starts, s->indices, val, extent, index, start, end, cap, values, indices);
    } else if (s->kind == dense_along) {
        written = extract_dense(val + index * extent + start, extent - start, 1, start, end, cap, values, indices);
    } else if (s->kind == -dense_along) {
        written = extract_dense(val + start * majors + index, extent - start, majors, start, end, cap, values,
                                indices);
    } else {
        return SPARSE_STATUS_BAD_ARGUMENT;
    }
    return int32_t(written);
}

#define TESSARY_INSTANTIATE(sfx, T) \
    template int32_t extract_sparse<T>(sparse_matrix_record*, bool, uint64_t, uint64_t, uint64_t*, uint64_t, T*, int64_t*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::inspect
