// Helpers of the inspection tests: a copy of a matrix's storage that also knows where its
// values lived, to check that a call left the storage alone, and the queueing of a dense
// reference as single entries.
#pragma once

#include <cstdint>

#include "frame/record.hpp"
#include "support/stored_matrix.hpp"

namespace tessary::test {

// The storage byte for byte and the address of its values: equal snapshots mean the call
// neither rewrote nor replaced the storage.
struct storage_snapshot : storage_image {
    const void* values_address = nullptr;
    bool operator==(const storage_snapshot&) const = default;
};

inline storage_snapshot snapshot(const sparse_matrix_record* A)
{
    storage_snapshot r;
    static_cast<storage_image&>(r) = storage_image_of(A);
    const sparse_storage* s = A->storage.load();
    r.values_address = s == nullptr ? nullptr : s->values;
    return r;
}

// Queues every non-zero element of d as single entries, so that the next commit builds
// the storage that its count and the matrix size select.
template <class T> void insert_all(sparse_matrix_handle A, const dense_matrix<T>& d)
{
    for (uint64_t i = 0; i < d.rows; ++i)
        for (uint64_t j = 0; j < d.cols; ++j)
            if (!is_zero(d(i, j))) ASSERT_EQ(api<T>::insert_entry(A, d(i, j), int64_t(i), int64_t(j)), 0);
}

} // namespace tessary::test
