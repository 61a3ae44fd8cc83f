#include "frame/storage.hpp"

#include <new>

#include "frame/memory.hpp"

namespace tessary {

namespace {

// A compressed storage record of kind with `majors`+1 zero-filled starts and no indices or
// values yet; null when out of memory (majors + 1 offsets that cannot be counted count as
// such), nothing leaked.
sparse_storage* compressed_record(int32_t kind, uint64_t majors)
{
    if (majors == UINT64_MAX) return nullptr; // majors + 1 offsets do not fit
    memory::owner<sparse_storage> s(static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage))));
    if (!s) return nullptr;
    int64_t* starts = memory::allocate_zeroed_array<int64_t>(majors + 1);
    if (starts == nullptr) return nullptr;
    s->kind = kind;
    s->starts = starts;
    return s.release();
}

} // namespace

template <class T> sparse_storage* make_compressed_storage(int32_t kind, uint64_t majors, uint64_t capacity)
{
    storage_owner s(compressed_record(kind, majors));
    if (!s) return nullptr;
    // Filled once by the builder (at most cut down to what it kept afterwards).
    s->indices = memory::allocate_filled_once_array<int64_t>(capacity);
    if (s->indices == nullptr) return nullptr;
    s->values = memory::allocate_filled_once_array<T>(capacity);
    if (s->values == nullptr) return nullptr;
    s->count = capacity;
    return s.release();
}

sparse_storage* make_compressed_shell(int32_t kind)
{
    auto* s = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
    if (s != nullptr) s->kind = kind;
    return s;
}

template <class T> sparse_storage* make_dense_storage(int32_t kind, uint64_t rows, uint64_t cols)
{
    uint64_t n;
    // 2^33 rows by 2^31 columns would wrap to 0 elements, hence the checked product.
    if (__builtin_mul_overflow(rows, cols, &n)) return nullptr;
    memory::owner<sparse_storage> s(static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage))));
    if (!s) return nullptr;
    T* values = memory::allocate_zeroed_array<T>(n);
    if (values == nullptr) return nullptr;
    s->kind = kind;
    s->values = values;
    // Lets code that does not know T, such as nonzero_count, count behind the untyped values
    // pointer.
    s->counter = &dense_nonzero_count<T>;
    return s.release();
}

template <class T> sparse_matrix_record* make_record(uint64_t rows, uint64_t cols)
{
    void* memory_of_record = memory::allocate_zeroed(1, sizeof(sparse_matrix_record));
    if (memory_of_record == nullptr) return nullptr;
    auto* A = new (memory_of_record) sparse_matrix_record{};
    // The tag starts at bit 1 and bit 0 stays clear: tag 3 gives flags 6.
    A->flags = uint8_t(element<T>::tag << 1);
    A->rows = rows;
    A->cols = cols;
    return A;
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template sparse_storage* make_compressed_storage<T>(int32_t, uint64_t, uint64_t);                   \
    template sparse_storage* make_dense_storage<T>(int32_t, uint64_t, uint64_t);                        \
    template sparse_matrix_record* make_record<T>(uint64_t, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary
