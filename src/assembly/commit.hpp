// The commit protocol: detaching a matrix's queue, building storage from it (build.hpp),
// and installing that storage lock-free, merging it (merge.hpp) into the storage the matrix
// already has.
//
// Lock-free against a second commit of the same matrix; against concurrent insertions it
// waits at most for an insertion that has exchanged its record in to link it (queue.hpp).
// The build runs on the pool and gives the same storage whatever the thread limit. A failed
// commit loses nothing: the detached insertions go back on the queue (as older than
// anything queued meanwhile) and the existing storage keeps its content. The same take and
// install serve every other operation that rewrites storage (rewrite_storage).
#pragma once

#include <cstdint>

#include "frame/storage.hpp"

namespace tessary::assembly {

// Puts storage X back into A after a failed commit. Storage another commit installed
// meanwhile is merged into X, its values winning where both hold a position; nothing is
// dropped (a shortage of memory is waited out).
template <class T> void restore_storage(sparse_matrix_record* A, sparse_storage* X);

// sparse_commit for a matrix of any element type.
sparse_status commit(sparse_matrix_record* A);

// Commits A when it has queued insertions; returns SPARSE_STATUS_OK when nothing is queued.
// Every reading operation calls this first and returns a non-zero status unchanged.
sparse_status commit_pending(sparse_matrix_record* A);

// Runs f(s), which may rewrite s in place (convert or permute it), on A's storage s with
// exclusive access: s is taken off A for the call and put back after it with
// restore_storage. Returns f's status; SPARSE_STATUS_OK, f not called, when A has no storage.
template <class T, class F> sparse_status rewrite_storage(sparse_matrix_record* A, F&& f)
{
    sparse_storage* s = take_storage(A);
    if (s == nullptr) return SPARSE_STATUS_OK;
    const sparse_status status = f(s);
    restore_storage<T>(A, s);
    return status;
}

} // namespace tessary::assembly
