#include "inspect/permute.hpp"

#include <algorithm>
#include <complex>
#include <cstring>

#include "assembly/commit.hpp"
#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"

namespace tessary::inspect {
namespace {

// A stored value with the new minor index of its entry.
template <class T> struct pair {
    T value;
    int64_t index;
};

// Whole segments move: segment i of the result is old segment source[i]. New arrays keep
// the old capacity `count`.
template <class T>
sparse_status gather_segments(sparse_storage* s, uint64_t majors, const uint64_t* source)
{
    const T* values = static_cast<const T*>(s->values);
    memory::owner<T> new_values(memory::allocate_array<T>(s->count));
    if (!new_values) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> new_indices(memory::allocate_array<int64_t>(s->count));
    if (!new_indices) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> new_starts(memory::allocate_array<int64_t>(majors + 1));
    if (!new_starts) return SPARSE_STATUS_OUT_OF_MEMORY;
    int64_t c = 0;
    for (uint64_t i = 0; i < majors; ++i) {
        const int64_t b = s->starts[source[i]], e = s->starts[source[i] + 1];
        new_starts.get()[i] = c;
        std::memcpy(static_cast<void*>(new_values.get() + c), values + b, size_t(e - b) * sizeof(T));
        std::memcpy(new_indices.get() + c, s->indices + b, size_t(e - b) * sizeof(int64_t));
        c += e - b;
    }
    new_starts.get()[majors] = c;
    memory::release(s->values);
    memory::release(s->indices);
    memory::release(s->starts);
    s->values = new_values.release();
    s->indices = new_indices.release();
    s->starts = new_starts.release();
    return SPARSE_STATUS_OK;
}

// Minor indices are relabelled through destination, then every segment is sorted again.
template <class T>
sparse_status relabel_segments(sparse_storage* s, uint64_t majors, uint64_t n, const uint64_t* source)
{
    memory::owner<uint64_t> destination(memory::allocate_array<uint64_t>(n));
    if (!destination) return SPARSE_STATUS_OUT_OF_MEMORY;
    const uint64_t stored = uint64_t(s->starts[majors]);
    memory::owner<pair<T>> pairs(memory::allocate_array<pair<T>>(stored));
    if (!pairs) return SPARSE_STATUS_OUT_OF_MEMORY;
    for (uint64_t i = 0; i < n; ++i) destination.get()[source[i]] = i;
    T* values = static_cast<T*>(s->values);
    pair<T>* p = pairs.get();
    for (uint64_t e = 0; e < stored; ++e) p[e] = {values[e], int64_t(destination.get()[s->indices[e]])};
    // The interchanges form a bijection, so a segment's new indices are distinct: no ties.
    for (uint64_t j = 0; j < majors; ++j)
        std::sort(p + s->starts[j], p + s->starts[j + 1],
                  [](const pair<T>& a, const pair<T>& b) { return a.index < b.index; });
    for (uint64_t e = 0; e < stored; ++e) {
        values[e] = p[e].value;
        s->indices[e] = p[e].index;
    }
    return SPARSE_STATUS_OK;
}

// Coordinate lists have no order to keep: the permuted index of every entry is relabelled.
sparse_status relabel_entries(int64_t* index_of_entry, uint64_t entries, uint64_t n, const uint64_t* source)
{
    memory::owner<uint64_t> destination(memory::allocate_array<uint64_t>(n));
    if (!destination) return SPARSE_STATUS_OUT_OF_MEMORY;
    for (uint64_t i = 0; i < n; ++i) destination.get()[source[i]] = i;
    for (uint64_t e = 0; e < entries; ++e) index_of_entry[e] = int64_t(destination.get()[index_of_entry[e]]);
    return SPARSE_STATUS_OK;
}

// Dense storage: row (column) i of the result is old row (column) source[i], written
// contiguously in the layout `target`. Lines that are already contiguous go by one block
// copy each, strided ones by one strided copy each.
template <class T>
sparse_status gather_dense(sparse_storage* s, uint64_t n, uint64_t length, bool contiguous, const uint64_t* source,
                           int32_t target)
{
    const T* values = static_cast<const T*>(s->values);
    // n * length elements are already allocated, so the product fits.
    memory::owner<T> new_values(memory::allocate_array<T>(n * length));
    if (!new_values) return SPARSE_STATUS_OUT_OF_MEMORY;
    for (uint64_t i = 0; i < n; ++i) {
        // Old line source[i]: contiguous at source[i] * length, or every n-th element from source[i].
        if (contiguous) blas::copy(length, values + source[i] * length, 1, new_values.get() + i * length, 1);
        else blas::copy(length, values + source[i], n, new_values.get() + i * length, 1);
    }
    memory::release(s->values);
    s->values = new_values.release();
    s->kind = target;
    return SPARSE_STATUS_OK;
}

// Permutes the lines of s (a rows x cols matrix, lines of `length` elements, n of them) in
// place; perm is already checked.
template <class T>
sparse_status permute_storage(sparse_storage* s, bool by_row, uint64_t n, uint64_t length, const int64_t* perm)
{
    // The contiguous kinds hold the permuted lines as segments or runs.
    const int32_t along = by_row ? SPARSE_STORAGE_CSR : SPARSE_STORAGE_CSC;
    const int32_t dense_along = by_row ? SPARSE_STORAGE_DENSE_ROW_MAJOR : SPARSE_STORAGE_DENSE_COL_MAJOR;
    const int32_t kind = s->kind;
    if (kind != along && kind != -along && kind != dense_along && kind != -dense_along &&
        kind != SPARSE_STORAGE_COO)
        return SPARSE_STATUS_BAD_ARGUMENT;

    // source[i]: the old line that ends up at line i, from the interchanges applied in order.
    memory::owner<uint64_t> source_map(memory::allocate_array<uint64_t>(n));
    if (!source_map) return SPARSE_STATUS_OUT_OF_MEMORY;
    uint64_t* source = source_map.get();
    for (uint64_t i = 0; i < n; ++i) source[i] = i;
    for (uint64_t i = 0; i < n; ++i) std::swap(source[i], source[perm[i]]);

    if (kind == along) return gather_segments<T>(s, n, source);
    if (kind == -along) return relabel_segments<T>(s, length, n, source);
    if (kind == dense_along) return gather_dense<T>(s, n, length, true, source, kind);
    if (kind == -dense_along) return gather_dense<T>(s, n, length, false, source, dense_along);
    return relabel_entries(by_row ? s->indices : s->starts, s->count, n, source);
}

} // namespace

template <class T> sparse_status permute(sparse_matrix_record* A, bool by_row, const int64_t* perm)
{
    if (A->storage.load(std::memory_order_acquire) == nullptr &&
        A->pending.load(std::memory_order_acquire) == nullptr)
        return SPARSE_STATUS_OK;
    const uint64_t n = by_row ? A->rows : A->cols;       // lines permuted
    const uint64_t length = by_row ? A->cols : A->rows;  // elements per line
    // Every entry is checked before anything is committed or moved.
    for (uint64_t i = 0; i < n; ++i)
        if (uint64_t(perm[i]) >= n) return SPARSE_STATUS_BAD_ARGUMENT;
    if (sparse_status status = assembly::commit_pending(A); status != SPARSE_STATUS_OK) return status;
    return assembly::rewrite_storage<T>(
        A, [&](sparse_storage* s) { return permute_storage<T>(s, by_row, n, length, perm); });
}

#define TESSARY_INSTANTIATE(sfx, T) template sparse_status permute<T>(sparse_matrix_record*, bool, const int64_t*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::inspect
