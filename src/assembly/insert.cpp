#include "assembly/insert.hpp"

#include <complex>
#include <cstring>

#include "assembly/queue.hpp"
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

// Copies count elements of type E into a new array; null when it cannot be allocated.
// A count of 0 still allocates, so the record's arrays are never null.
template <class E> E* copy_of(const E* source, uint64_t count)
{
    E* copy = memory::allocate_array<E>(count);
    if (copy != nullptr && count != 0) std::memcpy(static_cast<void*>(copy), source, size_t(count) * sizeof(E));
    return copy;
}

} // namespace

template <class T> sparse_status insert_entry(sparse_matrix_record* A, T value, int64_t row, int64_t col)
{
    if (A->flags & flag_block) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_position(row, A->rows) || !is_position(col, A->cols)) return SPARSE_STATUS_BAD_ARGUMENT;
    auto* record = static_cast<pending_entry*>(memory::allocate_zeroed(1, sizeof(pending_entry)));
    if (record == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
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
    memory::owner<pending_entry_list> record(
        static_cast<pending_entry_list*>(memory::allocate_zeroed(1, sizeof(pending_entry_list))));
    if (!record) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<T> v(copy_of(values, count));
    if (!v) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> r(copy_of(row_indices, count));
    if (!r) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> c(copy_of(col_indices, count));
    if (!c) return SPARSE_STATUS_OUT_OF_MEMORY;
    record->kind = SPARSE_PENDING_ENTRY_LIST;
    record->values = v.release();
    record->row_indices = r.release();
    record->col_indices = c.release();
    record->count = count;
    push_pending(A, record.release());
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
    memory::owner<pending_vector> record(
        static_cast<pending_vector*>(memory::allocate_zeroed(1, sizeof(pending_vector))));
    if (!record) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<T> v(copy_of(values, count));
    if (!v) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> i(copy_of(indices, count));
    if (!i) return SPARSE_STATUS_OUT_OF_MEMORY;
    record->kind = column ? SPARSE_PENDING_COLUMN : SPARSE_PENDING_ROW;
    record->values = v.release();
    record->indices = i.release();
    record->index = uint64_t(index);
    record->count = count;
    push_pending(A, record.release());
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
