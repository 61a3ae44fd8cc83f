// Commit: assembling a matrix's queued insertions into storage.
//
// Commit detaches the whole queue at once, chooses dense or compressed form and its
// orientation from the queue alone, builds a new storage and installs it, merging into the
// storage the matrix already has. Lock-free against concurrent insertions and against a
// second commit of the same matrix. A failed commit loses nothing: the detached insertions
// go back on the queue (as older than anything queued meanwhile) and the existing storage
// keeps its content.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::assembly {

// Entries queued by single-entry and list insertions (E), by column insertions (C) and by
// row insertions (R).
struct queue_counts {
    uint64_t entries;
    uint64_t column_values;
    uint64_t row_values;
};
queue_counts count_queue(const sparse_pending_insert* head);

// The storage kind commit builds for a queue with these counts:
//   dense when 4 * (E + C + R) > rows * cols, evaluated exactly (a product that does not fit
//   64 bits is never dense); column-oriented when C > R.
int32_t choose_kind(uint64_t rows, uint64_t cols, const queue_counts& counts);

// Builds storage of `kind` (dense or compressed) from a detached list, newest record first,
// whose counts are `counts` (count_queue of the same list).
// Compressed: where several queued elements give one position, the first in walk order
// (newest record first, array order within a record) is kept; count = stored entries.
// Dense: every element is stored in walk order, so the last in that order remains.
// Returns SPARSE_STATUS_OUT_OF_MEMORY, nothing allocated, when memory runs out.
// O(queued elements + rows + cols) for compressed kinds, O(rows * cols) for dense ones.
template <class T>
sparse_status build_storage(uint64_t rows, uint64_t cols, const sparse_pending_insert* head,
                            const queue_counts& counts, int32_t kind, sparse_storage** out);

// Merges N into X so that X holds every position of both, N's value where both have one.
// Different kinds are first reconciled by converting the side with fewer stored entries
// (dense counts as more than any compressed storage; on a tie N is converted). X keeps its
// address; N is left for the caller to release. Returns SPARSE_STATUS_BAD_ARGUMENT for
// kinds that cannot be merged (coordinate lists, unknown kinds) and
// SPARSE_STATUS_OUT_OF_MEMORY; then X and N hold their former content, possibly converted.
template <class T> sparse_status merge_storage(uint64_t rows, uint64_t cols, sparse_storage* X, sparse_storage* N);

// Puts storage X back into A after a failed commit. Storage another commit installed
// meanwhile is merged into X, its values winning where both hold a position; nothing is
// dropped (a shortage of memory is waited out).
template <class T> void restore_storage(sparse_matrix_record* A, sparse_storage* X);

// sparse_commit for a matrix of any element type.
sparse_status commit(sparse_matrix_record* A);

} // namespace tessary::assembly
