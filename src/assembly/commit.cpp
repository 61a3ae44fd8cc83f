#include "assembly/commit.hpp"

#include "assembly/build.hpp"
#include "assembly/merge.hpp"
#include "assembly/queue.hpp"
#include "frame/element.hpp"
#include "frame/parallel.hpp"

namespace tessary::assembly {
namespace {

// Releases every record of a detached queue and the view's arrays, on the pool for long
// queues. Records carved from one block lie next to each other in the walk when one thread
// queued them, so each run gives its block back at once.
void release_queue(queue_view* view)
{
    const uint64_t k = parallel::chunk_count(view->records, 12, parallel::thread_limit());
    parallel::parallel_for(k, [&](uint64_t c) {
        const parallel::range r = parallel::even_split(view->records, k, c);
        pending_block* run = nullptr;
        int64_t n = 0;
        for (uint64_t i = r.first; i < r.first + r.count; ++i) {
            auto* record = const_cast<sparse_pending_insert*>(view->record[i]);
            if (record->block == nullptr) {
                pending_insert_free(record);
                continue;
            }
            if (record->block != run) {
                if (run != nullptr) pending_block_release(run, n);
                run = record->block;
                n = 0;
            }
            ++n;
        }
        if (run != nullptr) pending_block_release(run, n);
    });
    release_view(view);
}

template <class T> sparse_status commit_typed(sparse_matrix_record* A)
{
    sparse_pending_insert* queue = detach_pending(A);
    if (queue == nullptr) return SPARSE_STATUS_OK;
    const uint64_t rows = A->rows, cols = A->cols;
    queue_view view;
    sparse_status status = view_queue(queue, &view);
    if (status != SPARSE_STATUS_OK) {
        requeue_oldest(A, queue);
        return status;
    }
    int32_t kind = choose_kind(rows, cols, view.counts);
    sparse_storage* N = nullptr;
    status = build_storage<T>(rows, cols, view, kind, &N);
    if (status != SPARSE_STATUS_OK) {
        release_view(&view);
        requeue_oldest(A, queue);
        return status;
    }
    // N holds this commit's queue. Once merged, the merged storage plays N's part: when
    // another commit installs storage before it, this one is merged into that in turn.
    bool merged = false;
    for (;;) {
        sparse_storage* X = take_storage(A);
        if (X == nullptr) {
            if (install_if_empty(A, N)) break;
            continue;
        }
        if (!merged) {
            // A run taken over keeps its kind where the merge can convert X instead, so that
            // a failed merge can give it back to the queue. Converted after all (into dense
            // storage, which cannot fail to merge), it lives only in N: like committed content,
            // it is merged once memory allows.
            status = merge_storage<T>(rows, cols, X, N, took_run_over(view));
            if (status != SPARSE_STATUS_OK && !give_back_run(view, N))
                status = merge_keeping_both<T>(rows, cols, X, N);
            if (status != SPARSE_STATUS_OK) {
                sparse_storage_free(N);
                release_view(&view);
                requeue_oldest(A, queue);
                restore_storage<T>(A, X);
                return status;
            }
        } else {
            // Both hold committed content; only their combination may be installed. X holds
            // the commits that installed storage after this one took the matrix's, so its
            // values replace what N holds from before, as they did when they were installed
            // (where this commit's queue holds a position too, either may win).
            status = merge_keeping_both<T>(rows, cols, N, X);
            if (status != SPARSE_STATUS_OK) {
                // Unmergeable kinds (a coordinate list put in place by hand): keep X.
                sparse_storage_free(N);
                restore_storage<T>(A, X);
                release_queue(&view);
                return status;
            }
            sparse_storage_free(X);
            continue;
        }
        sparse_storage_free(N);
        N = X;
        merged = true;
    }
    release_queue(&view);
    return SPARSE_STATUS_OK;
}

} // namespace

template <class T> void restore_storage(sparse_matrix_record* A, sparse_storage* X)
{
    while (!install_if_empty(A, X)) {
        sparse_storage* Y = take_storage(A);
        if (Y == nullptr) continue;
        // A coordinate-list X cannot absorb anything (the library never builds one); it
        // stays and the other storage goes.
        (void)merge_keeping_both<T>(A->rows, A->cols, X, Y);
        sparse_storage_free(Y);
    }
}

sparse_status commit(sparse_matrix_record* A)
{
    return dispatch_element(element_tag_of(A), [&](auto zero) { return commit_typed<decltype(zero)>(A); });
}

sparse_status commit_pending(sparse_matrix_record* A)
{
    if (A->pending.load(std::memory_order_acquire) == nullptr) return SPARSE_STATUS_OK;
    return commit(A);
}

#define TESSARY_INSTANTIATE(sfx, T) template void restore_storage<T>(sparse_matrix_record*, sparse_storage*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
