#include "assembly/insert.hpp"

#include "assembly/queue.hpp"

#include <complex>
#include <cstring>
#include <new>

#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/storage.hpp"

namespace tessary::assembly {
namespace {

// True when every index is below bound.
bool all_below(const int64_t* indices, uint64_t count, uint64_t bound)
{
    for (uint64_t k = 0; k < count; ++k)
        if (!is_position(indices[k], bound)) return false;
    return true;
}

constexpr size_t round_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

// One allocation for a record of type R followed by `arrays` index arrays of count entries
// and one array of count elements of T; null when it cannot be allocated (or its size not
// counted). *indices and *values point into it.
template <class R, class T>
R* allocate_record(sparse_matrix_record* A, uint64_t count, unsigned arrays, int64_t** indices, T** values)
{
    constexpr size_t align = alignof(T) > alignof(int64_t) ? alignof(T) : alignof(int64_t);
    const size_t head = round_up(sizeof(R), align);
    const uint64_t limit = (SIZE_MAX - head - 64) / (arrays * sizeof(int64_t) + sizeof(T));
    if (count > limit) return nullptr;
    const size_t index_bytes = size_t(count) * arrays * sizeof(int64_t);
    const size_t values_at = head + round_up(index_bytes, align);
    pending_block* block;
    auto* bytes = static_cast<unsigned char*>(allocate_pending(A, values_at + size_t(count) * sizeof(T), &block));
    if (bytes == nullptr) return nullptr;
    R* record = new (bytes) R{};
    record->block = block;
    *indices = reinterpret_cast<int64_t*>(bytes + head);
    *values = reinterpret_cast<T*>(bytes + values_at);
    return record;
}

template <class E> void copy_into(E* to, const E* from, uint64_t count)
{
    if (count != 0) std::memcpy(static_cast<void*>(to), from, size_t(count) * sizeof(E));
}

} // namespace

template <class T> sparse_status insert_entry(sparse_matrix_record* A, T value, int64_t row, int64_t col)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_position(row, A->rows) || !is_position(col, A->cols)) return SPARSE_STATUS_BAD_ARGUMENT;
    pending_block* block;
    void* bytes = allocate_pending(A, sizeof(pending_entry), &block);
    if (bytes == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    auto* record = new (bytes) pending_entry{};
    record->block = block;
    static_assert(sizeof(T) <= sizeof(record->value));
    record->kind = SPARSE_PENDING_ENTRY;
    std::memcpy(record->value, &value, sizeof(T));
    record->row = row;
    record->col = col;
    push_pending(A, record);
    return SPARSE_STATUS_OK;
}

template <class T>
sparse_status insert_entries(sparse_matrix_record* A, uint64_t count, const T* values, const int64_t* row_indices,
                             const int64_t* col_indices)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!all_below(row_indices, count, A->rows) || !all_below(col_indices, count, A->cols))
        return SPARSE_STATUS_BAD_ARGUMENT;
    int64_t* indices;
    T* v;
    auto* record = allocate_record<pending_entry_list>(A, count, 2, &indices, &v);
    if (record == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    record->kind = SPARSE_PENDING_ENTRY_LIST;
    record->values = v;
    record->row_indices = indices;
    record->col_indices = indices + count;
    record->count = count;
    copy_into(v, values, count);
    copy_into(record->row_indices, row_indices, count);
    copy_into(record->col_indices, col_indices, count);
    push_pending(A, record);
    return SPARSE_STATUS_OK;
}

template <class T>
sparse_status queue_vector(sparse_matrix_record* A, int32_t kind, int64_t index, uint64_t count, const T* values,
                           const int64_t* indices)
{
    bool column = kind == SPARSE_PENDING_COLUMN;
    uint64_t major = column ? A->cols : A->rows;
    uint64_t minor = column ? A->rows : A->cols;
    if (!is_position(index, major)) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_segment(indices, count, minor)) return SPARSE_STATUS_BAD_ARGUMENT;
    if (queue_line_in_run(A, kind, uint64_t(index), count, values, sizeof(T), indices)) return SPARSE_STATUS_OK;
    int64_t* i;
    T* v;
    auto* record = allocate_record<pending_vector>(A, count, 1, &i, &v);
    if (record == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    record->kind = column ? SPARSE_PENDING_COLUMN : SPARSE_PENDING_ROW;
    record->values = v;
    record->indices = i;
    record->index = uint64_t(index);
    record->count = count;
    copy_into(v, values, count);
    copy_into(i, indices, count);
    push_pending(A, record);
    note_line_queued(A, record, kind, uint64_t(index));
    return SPARSE_STATUS_OK;
}

template <class T>
sparse_status insert_col(sparse_matrix_record* A, int64_t col, uint64_t count, const T* values,
                         const int64_t* indices)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    return queue_vector<T>(A, SPARSE_PENDING_COLUMN, col, count, values, indices);
}

template <class T>
sparse_status insert_row(sparse_matrix_record* A, int64_t row, uint64_t count, const T* values,
                         const int64_t* indices)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    return queue_vector<T>(A, SPARSE_PENDING_ROW, row, count, values, indices);
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template sparse_status insert_entry<T>(sparse_matrix_record*, T, int64_t, int64_t);                 \
    template sparse_status insert_entries<T>(sparse_matrix_record*, uint64_t, const T*, const int64_t*, \
                                             const int64_t*);                                           \
    template sparse_status insert_col<T>(sparse_matrix_record*, int64_t, uint64_t, const T*, const int64_t*); \
    template sparse_status insert_row<T>(sparse_matrix_record*, int64_t, uint64_t, const T*, const int64_t*); \
    template sparse_status queue_vector<T>(sparse_matrix_record*, int32_t, int64_t, uint64_t, const T*,  \
                                           const int64_t*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
