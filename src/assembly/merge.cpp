#include "assembly/merge.hpp"

#include <thread>

#include "assembly/storage_convert.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"

namespace tessary::assembly {
namespace {

// Merges two sorted runs into out (room for na + nb entries) in index order; where both
// hold an index, a's entry is taken and b's dropped. Returns the number written. O(na + nb).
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
            if (b_indices[b] == a_indices[a]) ++b;
            out_indices[p] = a_indices[a];
            out_values[p++] = a_values[a++];
        }
    }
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

// Stored entries for choosing which side of a merge to convert; dense storage counts as
// more than any compressed storage.
uint64_t merge_weight(uint64_t rows, uint64_t cols, const sparse_storage* s)
{
    if (s->kind == SPARSE_STORAGE_CSC) return uint64_t(s->starts[cols]);
    if (s->kind == SPARSE_STORAGE_CSR) return uint64_t(s->starts[rows]);
    return UINT64_MAX;
}

bool mergeable(int32_t kind) { return is_compressed(kind) || is_dense(kind); }

// Same compressed kind: new arrays with capacity doubled from X's until both fit, then
// one merge per major; N's entry wins where both hold an index.
template <class T> sparse_status merge_compressed(uint64_t rows, uint64_t cols, sparse_storage* X, const sparse_storage* N)
{
    uint64_t n_major = X->kind == SPARSE_STORAGE_CSC ? cols : rows;
    uint64_t total = uint64_t(X->starts[n_major]) + uint64_t(N->starts[n_major]);
    uint64_t capacity = X->count == 0 ? total : X->count;
    while (capacity < total) capacity = capacity > UINT64_MAX / 2 ? total : 2 * capacity;
    memory::owner<T> values(memory::allocate_array<T>(capacity));
    if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;
    int64_t* indices = memory::allocate_array<int64_t>(capacity);
    if (indices == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    const T* x_values = static_cast<const T*>(X->values);
    const T* n_values = static_cast<const T*>(N->values);
    uint64_t written = 0;
    int64_t x_first = 0;
    for (uint64_t j = 0; j < n_major; ++j) {
        int64_t x_end = X->starts[j + 1];
        int64_t n_first = N->starts[j];
        written += merge_sorted_runs<T>(n_values + n_first, N->indices + n_first, uint64_t(N->starts[j + 1] - n_first),
                                        x_values + x_first, X->indices + x_first, uint64_t(x_end - x_first),
                                        values.get() + written, indices + written);
        X->starts[j + 1] = int64_t(written);
        x_first = x_end;
    }
    memory::release(X->values);
    memory::release(X->indices);
    X->values = values.release();
    X->indices = indices;
    X->count = capacity;
    return SPARSE_STATUS_OK;
}

// Same dense layout: N's non-zero elements replace X's; N's zeros leave X as it is.
template <class T> void merge_dense(uint64_t rows, uint64_t cols, sparse_storage* X, const sparse_storage* N)
{
    uint64_t n = rows * cols;
    T* x = static_cast<T*>(X->values);
    const T* v = static_cast<const T*>(N->values);
    for (uint64_t p = 0; p < n; ++p)
        if (!is_zero(v[p])) x[p] = v[p];
}

} // namespace

template <class T>
sparse_status merge_storage(uint64_t rows, uint64_t cols, sparse_storage* X, sparse_storage* N, bool keep_n_kind)
{
    if (X->kind != N->kind) {
        if (!mergeable(X->kind) || !mergeable(N->kind)) return SPARSE_STATUS_BAD_ARGUMENT;
        const bool convert_x = keep_n_kind && is_compressed(X->kind) && is_compressed(N->kind);
        sparse_status status = convert_x || merge_weight(rows, cols, X) < merge_weight(rows, cols, N)
                                   ? storage_convert<T>(rows, cols, X, N->kind)
                                   : storage_convert<T>(rows, cols, N, X->kind);
        if (status != SPARSE_STATUS_OK) return status;
    }
    if (is_compressed(X->kind)) return merge_compressed<T>(rows, cols, X, N);
    if (is_dense(X->kind)) {
        merge_dense<T>(rows, cols, X, N);
        return SPARSE_STATUS_OK;
    }
    return SPARSE_STATUS_BAD_ARGUMENT;
}

template <class T>
sparse_status merge_keeping_both(uint64_t rows, uint64_t cols, sparse_storage* existing, sparse_storage* newer)
{
    for (;;) {
        sparse_status status = merge_storage<T>(rows, cols, existing, newer);
        if (status != SPARSE_STATUS_OUT_OF_MEMORY) return status;
        std::this_thread::yield();
    }
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                     \
    template sparse_status merge_storage<T>(uint64_t, uint64_t, sparse_storage*, sparse_storage*, bool); \
    template sparse_status merge_keeping_both<T>(uint64_t, uint64_t, sparse_storage*, sparse_storage*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
