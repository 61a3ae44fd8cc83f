#include "assembly/storage_convert.hpp"

#include <complex>

#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::assembly {
namespace {

// Compressed columns <-> compressed rows by a counting sort on the minor index: count the
// entries of every new major, place each entry at its new major's cursor while walking the
// old majors in order (so the new minor indices come out increasing), then shift the
// cursors back into offsets. The new starts array serves as the cursor array, so no
// scratch is needed. O(nnz + rows + cols).
template <class T> sparse_status transpose(uint64_t rows, uint64_t cols, sparse_storage* s, int32_t target)
{
    uint64_t old_major = s->kind == SPARSE_STORAGE_CSC ? cols : rows;
    uint64_t new_major = s->kind == SPARSE_STORAGE_CSC ? rows : cols;
    uint64_t nnz = uint64_t(s->starts[old_major]);
    if (new_major == UINT64_MAX) return SPARSE_STATUS_OUT_OF_MEMORY; // new_major + 1 starts do not fit
    memory::owner<T> values(memory::allocate_array<T>(nnz));
    if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> indices(memory::allocate_array<int64_t>(nnz));
    if (!indices) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> starts(memory::allocate_zeroed_array<int64_t>(new_major + 1));
    if (!starts) return SPARSE_STATUS_OUT_OF_MEMORY;

    const T* old_values = static_cast<const T*>(s->values);
    const int64_t* old_indices = s->indices;
    const int64_t* old_starts = s->starts;
    int64_t* cursor = starts.get();
    for (uint64_t p = 0; p < nnz; ++p) ++cursor[old_indices[p]];
    int64_t running = 0;
    for (uint64_t j = 0; j < new_major; ++j) {
        int64_t c = cursor[j];
        cursor[j] = running;
        running += c;
    }
    cursor[new_major] = running;
    T* new_values = values.get();
    int64_t* new_indices = indices.get();
    for (uint64_t i = 0; i < old_major; ++i) {
        for (int64_t p = old_starts[i]; p < old_starts[i + 1]; ++p) {
            int64_t q = cursor[old_indices[p]]++;
            new_indices[q] = int64_t(i);
            new_values[q] = old_values[p];
        }
    }
    // cursor[j] now ends new major j, which is where j + 1 starts.
    for (uint64_t j = new_major; j > 0; --j) cursor[j] = cursor[j - 1];
    cursor[0] = 0;

    memory::release(s->values);
    memory::release(s->indices);
    memory::release(s->starts);
    s->values = values.release();
    s->indices = indices.release();
    s->starts = starts.release();
    s->kind = target;
    s->count = nnz;
    return SPARSE_STATUS_OK;
}

// rows * cols elements, or false when the count or its byte size does not fit.
template <class T> bool dense_size(uint64_t rows, uint64_t cols, uint64_t* n)
{
    return !__builtin_mul_overflow(rows, cols, n) && *n <= SIZE_MAX / sizeof(T);
}

// Compressed -> dense: a zero-filled array, then every old major (column or row) is
// scattered into its line of the target layout.
template <class T> sparse_status compressed_to_dense(uint64_t rows, uint64_t cols, sparse_storage* s, int32_t target)
{
    uint64_t n;
    if (!dense_size<T>(rows, cols, &n)) return SPARSE_STATUS_OUT_OF_MEMORY;
    T* dense = memory::allocate_zeroed_array<T>(n);
    if (dense == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    bool by_col = s->kind == SPARSE_STORAGE_CSC;
    bool col_major = target == SPARSE_STORAGE_DENSE_COL_MAJOR;
    uint64_t major = by_col ? cols : rows;
    uint64_t minor = by_col ? rows : cols;
    // Element (major k, minor i) sits at base(k) + i * stride.
    uint64_t base_step = by_col == col_major ? minor : 1;
    uint64_t stride = by_col == col_major ? 1 : major;
    const T* values = static_cast<const T*>(s->values);
    for (uint64_t k = 0; k < major; ++k) {
        int64_t first = s->starts[k];
        uint64_t nz = uint64_t(s->starts[k + 1] - first);
        vector::unpack_vector<T>(minor, nz, 0, values + first, s->indices + first, dense + k * base_step, stride);
    }
    memory::release(s->values);
    memory::release(s->indices);
    memory::release(s->starts);
    s->values = dense;
    s->counter = &dense_nonzero_count<T>;
    s->starts = nullptr;
    s->count = 0;
    s->kind = target;
    return SPARSE_STATUS_OK;
}

// Dense -> dense of the other layout, one strided copy per target line.
template <class T> sparse_status dense_to_dense(uint64_t rows, uint64_t cols, sparse_storage* s, int32_t target)
{
    uint64_t n;
    if (!dense_size<T>(rows, cols, &n)) return SPARSE_STATUS_OUT_OF_MEMORY;
    T* dense = memory::allocate_array<T>(n);
    if (dense == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    const T* old = static_cast<const T*>(s->values);
    if (target == SPARSE_STORAGE_DENSE_COL_MAJOR) {
        for (uint64_t j = 0; j < cols; ++j) blas::copy<T>(rows, old + j, cols, dense + j * rows, 1);
    } else {
        for (uint64_t i = 0; i < rows; ++i) blas::copy<T>(cols, old + i, rows, dense + i * cols, 1);
    }
    memory::release(s->values);
    s->values = dense;
    s->kind = target;
    return SPARSE_STATUS_OK;
}

} // namespace

template <class T> sparse_status storage_convert(uint64_t rows, uint64_t cols, sparse_storage* s, int32_t target_kind)
{
    if (s->kind == target_kind) return SPARSE_STATUS_OK;
    if (is_compressed(s->kind) && is_compressed(target_kind)) return transpose<T>(rows, cols, s, target_kind);
    if (is_compressed(s->kind) && is_dense(target_kind)) return compressed_to_dense<T>(rows, cols, s, target_kind);
    if (is_dense(s->kind) && is_dense(target_kind)) return dense_to_dense<T>(rows, cols, s, target_kind);
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE(sfx, T) \
    template sparse_status storage_convert<T>(uint64_t, uint64_t, sparse_storage*, int32_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
