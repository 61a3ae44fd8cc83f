// Growable sorted sparse vectors: one column (or row) gathered during assembly.
//
// indices[0 .. count-1] are strictly increasing and count <= capacity. An all-zero record
// is the empty vector. Both operations keep the value already present when an index is
// inserted again, and leave the vector exactly as it was when an allocation fails.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::assembly {

// Field order matches the tail of a column or row pending record (values, indices,
// index, count), so such a record reads as a source vector whose capacity is not used.
struct csc_vector {
    void* values;
    int64_t* indices;
    uint64_t capacity;
    uint64_t count;
};

// Merges two sorted runs into out (room for na + nb entries) in index order; where both
// hold an index, a's entry is taken and b's dropped. Returns the number written. O(na + nb).
template <class T>
uint64_t merge_sorted_runs(const T* a_values, const int64_t* a_indices, uint64_t na, const T* b_values,
                           const int64_t* b_indices, uint64_t nb, T* out_values, int64_t* out_indices);

// Inserts (i, v) at its sorted place; an index already present keeps its value. The first
// insertion allocates 64 entries; a full vector doubles before the search. Returns
// SPARSE_STATUS_OK or SPARSE_STATUS_OUT_OF_MEMORY. O(count).
template <class T> sparse_status csc_vector_insert_element(int64_t i, csc_vector* V, T v);

// Merges the sorted source S into V; where both hold an index, V's value stays. Into an
// empty V the source is copied as it is (it must be strictly increasing); otherwise V
// gets new arrays of exactly V.count + S.count entries. Returns SPARSE_STATUS_OK or
// SPARSE_STATUS_OUT_OF_MEMORY. O(V.count + S.count).
template <class T> sparse_status csc_vector_merge(const csc_vector* S, csc_vector* V);

// Releases V's arrays and leaves it empty.
void csc_vector_clear(csc_vector* V);

} // namespace tessary::assembly
