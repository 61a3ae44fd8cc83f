// The storage commit builds from a detached queue: its kind and its content.
#pragma once

#include <cstdint>

#include "assembly/queue.hpp"

namespace tessary::assembly {

// The storage kind commit builds for a queue with these counts:
//   dense when 4 * (E + C + R) > rows * cols, evaluated exactly (a product that does not fit
//   64 bits is never dense); column-oriented when C > R.
int32_t choose_kind(uint64_t rows, uint64_t cols, const queue_counts& counts);

// Builds storage of `kind` (dense or compressed) from a detached queue laid out as a view.
// Where several queued elements give one position, the first in walk order (newest record
// first, array order within a record) is kept, whatever the kind; compressed storage has
// count = stored entries. The result depends only on the queue, not on the thread limit:
// the compressed build runs on the pool, split by elements and then by ranges of major
// lines. Whole lines of the storage's orientation, each line queued at most once, go straight
// into place. Returns SPARSE_STATUS_OUT_OF_MEMORY, nothing allocated, when memory
// runs out. O(queued elements + rows + cols) for compressed kinds (plus the sort of lines
// whose elements came out of order), O(rows * cols) for dense ones.
template <class T>
sparse_status build_storage(uint64_t rows, uint64_t cols, const queue_view& queue, int32_t kind,
                            sparse_storage** out);

// A build that took a single run over (its arrays are the storage's) gives them back to the
// run from s, which keeps no arrays of the run's, so that the queue can be put back whole.
// False when s no longer holds them as the run had them (it was converted to another kind):
// then the queue's content lives only in s. True, nothing done, for any other queue.
bool give_back_run(const queue_view& queue, sparse_storage* s);

// Whether a build from this queue took a single run over: its storage then holds the run's
// arrays until give_back_run.
bool took_run_over(const queue_view& queue);

} // namespace tessary::assembly
