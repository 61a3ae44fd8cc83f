/*
 * Gathers one line of a sparse matrix in parallel value and index arrays, from single elements or
 * from whole sorted runs. An insertion shifts the tail of V's own arrays, while a merge into a
 * non-empty V runs merge_sorted_runs into fresh arrays that then replace the old ones. Both change
 * count only after every allocation they need has succeeded, so V stays usable after an
 * out-of-memory status. A capacity of zero sends the next insertion down the first-allocation
 * path.
 */
#include "assembly/column_vector.hpp"

#include <complex>
#include <cstring>

#include "frame/element.hpp"
#include "frame/memory.hpp"

namespace tessary::assembly {

template <class T>
uint64_t merge_sorted_runs(const T* a_values, const int64_t* a_indices, uint64_t na, const T* b_values,
                           const int64_t* b_indices, uint64_t nb, T* out_values, int64_t* out_indices)
{
    uint64_t a = 0, b = 0, p = 0;
    while (a < na && b < nb) {
        if (b_indices[b] < a_indices[a]) {
            out_indices[p] = b_indices[b];
            out_values[p++] = b_values[b++];
        } else {
            // Steps past one equal entry only, so b must be strictly increasing: a = {4} with b =
            // {4, 4} would write 4 twice. With a = {1, 4} and b = {1, 3} the output is 1 (from a),
            // 3, 4, and 3 is returned.
            if (b_indices[b] == a_indices[a]) ++b;
            out_indices[p] = a_indices[a];
            out_values[p++] = a_values[a++];
        }
    }
    // One run is already used up here, so at most one of the two tail loops does any work.
    for (; a < na; ++a, ++p) {
        out_indices[p] = a_indices[a];
        out_values[p] = a_values[a];
    }
    for (; b < nb; ++b, ++p) {
        out_indices[p] = b_indices[b];
        out_values[p] = b_values[b];
    }
    return p;
}

template <class T> sparse_status csc_vector_insert_element(int64_t i, csc_vector* V, T v)
{
    constexpr uint64_t initial = 64;
    if (V->capacity == 0) {
        // Empty; a merge of nothing may have left zero-length arrays behind.
        memory::owner<T> values(memory::allocate_array<T>(initial));
        if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;
        int64_t* indices = memory::allocate_array<int64_t>(initial);
        // The owner frees the value array on this return; V has not been touched yet.
        if (indices == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        memory::release(V->values);
        memory::release(V->indices);
        V->values = values.release();
        V->indices = indices;
        V->capacity = initial;
    }
    if (V->count == V->capacity) {
        uint64_t old = V->capacity;
        T* values = memory::reallocate_array(static_cast<T*>(V->values), 2 * old);
        if (values == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        // Stored at once, because the reallocation has already given up the old block and V must
        // not keep pointing at it if the index array fails to grow.
        V->values = values;
        int64_t* indices = memory::reallocate_array(V->indices, 2 * old);
        if (indices == nullptr) {
            // Give the value array its former size back. Should even that fail, the larger
            // block stays, holding the same entries, and capacity is unchanged either way.
            T* back = memory::reallocate_array(values, old);
            if (back != nullptr) V->values = back;
            return SPARSE_STATUS_OUT_OF_MEMORY;
        }
        V->indices = indices;
        V->capacity = 2 * old;
    }
    T* values = static_cast<T*>(V->values);
    uint64_t k = 0;
    while (k < V->count && V->indices[k] < i) ++k;
    if (k < V->count && V->indices[k] == i) return SPARSE_STATUS_OK;
    uint64_t tail = V->count - k;
    if (tail != 0) {
        // The ranges overlap, hence memmove. Inserting 7 into {2, 5, 9} gives k = 2 and tail = 1:
        // 9 moves to slot 3 and 7 takes slot 2.
        std::memmove(static_cast<void*>(values + k + 1), values + k, size_t(tail) * sizeof(T));
        std::memmove(V->indices + k + 1, V->indices + k, size_t(tail) * sizeof(int64_t));
    }
    values[k] = v;
    V->indices[k] = i;
    ++V->count;
    return SPARSE_STATUS_OK;
}

template <class T> sparse_status csc_vector_merge(const csc_vector* S, csc_vector* V)
{
    const T* s_values = static_cast<const T*>(S->values);
    if (V->count == 0) {
        memory::owner<T> values(memory::allocate_array<T>(S->count));
        if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;
        int64_t* indices = memory::allocate_array<int64_t>(S->count);
        if (indices == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        // An empty source may have null arrays, which memcpy must not be given even for zero
        // bytes.
        if (S->count != 0) {
            std::memcpy(static_cast<void*>(values.get()), s_values, size_t(S->count) * sizeof(T));
            std::memcpy(indices, S->indices, size_t(S->count) * sizeof(int64_t));
        }
        memory::release(V->values);
        memory::release(V->indices);
        V->values = values.release();
        V->indices = indices;
        V->capacity = V->count = S->count;
        return SPARSE_STATUS_OK;
    }
    // An upper bound: each index held by both leaves one slot spare. Merging 3 and 2 entries with
    // one in common gives capacity 5 and count 4.
    uint64_t n = V->count + S->count;
    memory::owner<int64_t> indices(memory::allocate_array<int64_t>(n));
    if (!indices) return SPARSE_STATUS_OUT_OF_MEMORY;
    T* values = memory::allocate_array<T>(n);
    if (values == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    // V goes in as run a, which is what makes its values win over those of S.
    uint64_t written = merge_sorted_runs(static_cast<const T*>(V->values), V->indices, V->count, s_values,
                                         S->indices, S->count, values, indices.get());
    memory::release(V->values);
    memory::release(V->indices);
    V->values = values;
    V->indices = indices.release();
    V->capacity = n;
    V->count = written;
    return SPARSE_STATUS_OK;
}

void csc_vector_clear(csc_vector* V)
{
    memory::release(V->values);
    memory::release(V->indices);
    *V = csc_vector{};
}

// The template bodies are visible only in this source file, so other files can link only against
// the types instantiated here.
#define TESSARY_INSTANTIATE(T)                                                                             \
    template uint64_t merge_sorted_runs<T>(const T*, const int64_t*, uint64_t, const T*, const int64_t*,    \
                                           uint64_t, T*, int64_t*);                                        \
    template sparse_status csc_vector_insert_element<T>(int64_t, csc_vector*, T);                          \
    template sparse_status csc_vector_merge<T>(const csc_vector*, csc_vector*);
TESSARY_FOR_EACH_TYPE(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
