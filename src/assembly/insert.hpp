// Creating plain matrices and queuing insertions.
//
// An insertion copies its arguments into one pending record (a single allocation) and links
// it into the matrix's pending list; storage is built only at commit. Every queued index is
// inside the matrix and the indices of a column or row record are strictly increasing, so
// commit may index memory with them and adopt a record as a sorted column or row.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::assembly {

// The four insertion forms. Each returns SPARSE_STATUS_BAD_ARGUMENT, nothing queued, for a
// block-structured matrix, an index outside the matrix (negative, or not below the
// dimension) or column/row indices that are not strictly increasing, and
// SPARSE_STATUS_OUT_OF_MEMORY, nothing queued, when the record cannot be allocated. One
// allocation (the record with its copies), O(count) copying and one compare-and-swap.
template <class T> sparse_status insert_entry(sparse_matrix_record* A, T value, int64_t row, int64_t col);
template <class T>
sparse_status insert_entries(sparse_matrix_record* A, uint64_t count, const T* values, const int64_t* row_indices,
                             const int64_t* col_indices);
template <class T>
sparse_status insert_col(sparse_matrix_record* A, int64_t col, uint64_t count, const T* values,
                         const int64_t* indices);
template <class T>
sparse_status insert_row(sparse_matrix_record* A, int64_t row, uint64_t count, const T* values,
                         const int64_t* indices);

// insert_col / insert_row without the block-mode refusal, for block insertion, which
// queues the rows or columns of a block into a block-structured matrix. kind is
// SPARSE_PENDING_COLUMN or SPARSE_PENDING_ROW; the other checks apply.
template <class T>
sparse_status queue_vector(sparse_matrix_record* A, int32_t kind, int64_t index, uint64_t count, const T* values,
                           const int64_t* indices);

// Test seam: entry lists of at least n entries (0: the built-in length) are sorted into rows
// as they are queued.
void set_shortest_sorted_list_override(uint64_t n);

} // namespace tessary::assembly
