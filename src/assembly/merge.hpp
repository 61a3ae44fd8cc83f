// Merging committed storage: the storage a commit built into the storage a matrix holds.
#pragma once

#include <cstdint>

#include "frame/record.hpp"

namespace tessary::assembly {

// Merges N into X so that X holds every position of both, N's value where both have one.
// Different kinds are first reconciled by converting the side with fewer stored entries
// (dense counts as more than any compressed storage; on a tie N is converted), or, with
// keep_n_kind, X whenever X is compressed, so that N's arrays stay as they are. X keeps its
// address; N is left for the caller to release. Returns SPARSE_STATUS_BAD_ARGUMENT for
// kinds that cannot be merged (coordinate lists, unknown kinds) and
// SPARSE_STATUS_OUT_OF_MEMORY; then X and N hold their former content, possibly converted.
template <class T>
sparse_status merge_storage(uint64_t rows, uint64_t cols, sparse_storage* X, sparse_storage* N, bool keep_n_kind = false);

// merge_storage, waiting out a shortage of memory: used where both storages hold committed
// content that must not be dropped. Returns SPARSE_STATUS_OK or the merge's
// SPARSE_STATUS_BAD_ARGUMENT.
template <class T>
sparse_status merge_keeping_both(uint64_t rows, uint64_t cols, sparse_storage* existing, sparse_storage* newer);

} // namespace tessary::assembly
