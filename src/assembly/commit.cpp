#include "assembly/commit.hpp"

#include <complex>
#include <cstring>
#include <thread>

#include "assembly/column_vector.hpp"
#include "assembly/insert.hpp"
#include "assembly/storage_convert.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::assembly {
namespace {

// Calls f(row, col, value) for the elements of the one record r: in array order, or last
// array element first when reversed.
template <bool reversed, class T, class F> void for_each_in_record(const sparse_pending_insert* r, F&& f)
{
    auto at = [](uint64_t count, uint64_t k) { return reversed ? count - 1 - k : k; };
    switch (r->kind) {
    case SPARSE_PENDING_ENTRY: {
        auto* e = static_cast<const pending_entry*>(r);
        T v;
        std::memcpy(static_cast<void*>(&v), e->value, sizeof(T));
        f(uint64_t(e->row), uint64_t(e->col), v);
        break;
    }
    case SPARSE_PENDING_COLUMN: {
        auto* c = static_cast<const pending_vector*>(r);
        auto* values = static_cast<const T*>(c->values);
        for (uint64_t q = 0; q < c->count; ++q) {
            const uint64_t k = at(c->count, q);
            f(uint64_t(c->indices[k]), c->index, values[k]);
        }
        break;
    }
    case SPARSE_PENDING_ROW: {
        auto* w = static_cast<const pending_vector*>(r);
        auto* values = static_cast<const T*>(w->values);
        for (uint64_t q = 0; q < w->count; ++q) {
            const uint64_t k = at(w->count, q);
            f(w->index, uint64_t(w->indices[k]), values[k]);
        }
        break;
    }
    case SPARSE_PENDING_ENTRY_LIST: {
        auto* l = static_cast<const pending_entry_list*>(r);
        auto* values = static_cast<const T*>(l->values);
        for (uint64_t q = 0; q < l->count; ++q) {
            const uint64_t k = at(l->count, q);
            f(uint64_t(l->row_indices[k]), uint64_t(l->col_indices[k]), values[k]);
        }
        break;
    }
    default:
        break;
    }
}

// Calls f(row, col, value) for every queued element in walk order: newest record first,
// array order within a record.
template <class T, class F> void for_each_queued(const sparse_pending_insert* head, F&& f)
{
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) for_each_in_record<false, T>(r, f);
}

template <class T>
sparse_status build_dense(uint64_t rows, uint64_t cols, const sparse_pending_insert* head, int32_t kind,
                          sparse_storage** out)
{
    uint64_t n;
    if (__builtin_mul_overflow(rows, cols, &n)) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<sparse_storage> s(static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage))));
    if (!s) return SPARSE_STATUS_OUT_OF_MEMORY;
    // Stores overwrite, so the queue is walked against walk order (oldest record first,
    // each record's elements last to first): the first element in walk order wins, as in
    // the compressed build.
    uint64_t records = 0;
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) ++records;
    memory::owner<const sparse_pending_insert*> order(
        memory::allocate_scratch_array<const sparse_pending_insert*>(records));
    if (!order) return SPARSE_STATUS_OUT_OF_MEMORY;
    T* dense = memory::allocate_zeroed_array<T>(n);
    if (dense == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    uint64_t k = records;
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) order.get()[--k] = r;
    const uint64_t row_step = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? 1 : cols;
    const uint64_t col_step = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? rows : 1;
    for (k = 0; k < records; ++k)
        for_each_in_record<true, T>(order.get()[k],
                                    [&](uint64_t r, uint64_t c, const T& v) { dense[r * row_step + c * col_step] = v; });
    s->kind = kind;
    s->values = dense;
    s->counter = &vector::dense_get_nonzero_count<T>;
    *out = s.release();
    return SPARSE_STATUS_OK;
}

// Stable LSD radix sort of (major, minor, value) triples by minor, 16 bits per pass, for
// minor ranges too large for one counting pass. The sorted triples end in the arrays
// returned through the pointers (either the first or the second set).
template <class T>
sparse_status radix_sort_by_minor(uint64_t n, uint64_t minor_bound, uint64_t** major, uint64_t** minor, T** values,
                                  uint64_t* major2, uint64_t* minor2, T* values2)
{
    constexpr unsigned digit = 16;
    constexpr uint64_t buckets = uint64_t(1) << digit;
    memory::owner<uint64_t> count(memory::allocate_scratch_array<uint64_t>(buckets));
    if (!count) return SPARSE_STATUS_OUT_OF_MEMORY;
    unsigned bits = minor_bound <= 1 ? 0 : 64 - unsigned(__builtin_clzll(minor_bound - 1));
    uint64_t *a_maj = *major, *a_min = *minor, *b_maj = major2, *b_min = minor2;
    T *a_val = *values, *b_val = values2;
    for (unsigned shift = 0; shift < bits; shift += digit) {
        uint64_t* c = count.get();
        std::memset(c, 0, buckets * sizeof(uint64_t));
        for (uint64_t q = 0; q < n; ++q) ++c[(a_min[q] >> shift) & (buckets - 1)];
        uint64_t running = 0;
        for (uint64_t d = 0; d < buckets; ++d) {
            uint64_t k = c[d];
            c[d] = running;
            running += k;
        }
        for (uint64_t q = 0; q < n; ++q) {
            uint64_t p = c[(a_min[q] >> shift) & (buckets - 1)]++;
            b_maj[p] = a_maj[q];
            b_min[p] = a_min[q];
            b_val[p] = a_val[q];
        }
        std::swap(a_maj, b_maj);
        std::swap(a_min, b_min);
        std::swap(a_val, b_val);
    }
    *major = a_maj;
    *minor = a_min;
    *values = a_val;
    return SPARSE_STATUS_OK;
}

// The common case of whole columns (rows) queued once each: when every record is a vector
// of the storage's orientation and no major receives two non-empty ones, nothing can repeat
// and every record is already sorted, so the records are copied into place in major order.
// Returns false, with starts cleared again, when the queue is not of that form. O(records
// + queued + majors).
template <class T>
bool adopt_whole_vectors(const sparse_pending_insert* head, int32_t vector_kind, uint64_t n_major, int64_t* starts,
                         int64_t* indices, T* values)
{
    bool whole = true;
    for (const sparse_pending_insert* r = head; r != nullptr && whole; r = r->next) {
        if (r->kind != vector_kind) {
            whole = false;
            break;
        }
        auto* v = static_cast<const pending_vector*>(r);
        if (v->count == 0) continue;
        if (starts[v->index + 1] != 0) whole = false;
        starts[v->index + 1] = int64_t(v->count);
    }
    if (!whole) {
        std::memset(starts, 0, size_t(n_major + 1) * sizeof(int64_t));
        return false;
    }
    for (uint64_t j = 0; j < n_major; ++j) starts[j + 1] += starts[j];
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) {
        auto* v = static_cast<const pending_vector*>(r);
        if (v->count == 0) continue;
        int64_t at = starts[v->index];
        std::memcpy(indices + at, v->indices, size_t(v->count) * sizeof(int64_t));
        std::memcpy(static_cast<void*>(values + at), v->values, size_t(v->count) * sizeof(T));
    }
    return true;
}

// Compressed build by two stable counting sorts: the queued elements, numbered in walk
// order, are sorted by minor index and then by major index, so each major's run holds its
// minors in increasing order and, for equal minors, in walk order; the first of each run of
// equal positions is kept. This is exactly the result of inserting every element in walk
// order into a sorted vector that keeps the value already present, in
// O(queued + rows + cols) instead of a scan per insertion.
template <class T>
sparse_status build_compressed(uint64_t rows, uint64_t cols, const sparse_pending_insert* head, uint64_t queued,
                               int32_t kind, sparse_storage** out)
{
    const bool by_col = kind == SPARSE_STORAGE_CSC;
    const uint64_t n_major = by_col ? cols : rows;
    const uint64_t n_minor = by_col ? rows : cols;
    auto each = [&](auto&& f) {
        if (by_col) for_each_queued<T>(head, [&](uint64_t r, uint64_t c, const T& v) { f(c, r, v); });
        else for_each_queued<T>(head, [&](uint64_t r, uint64_t c, const T& v) { f(r, c, v); });
    };

    // n_major + 1 offsets must be countable: a matrix with 2^64 - 1 majors cannot be stored
    // along them.
    if (n_major == UINT64_MAX) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<sparse_storage> s(static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage))));
    if (!s) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> starts(memory::allocate_zeroed_array<int64_t>(n_major + 1));
    if (!starts) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> indices(memory::allocate_array<int64_t>(queued));
    if (!indices) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<T> values(memory::allocate_array<T>(queued));
    if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;

    int64_t* st = starts.get();
    int64_t* out_indices = indices.get();
    T* out_values = values.get();

    if (adopt_whole_vectors<T>(head, by_col ? SPARSE_PENDING_COLUMN : SPARSE_PENDING_ROW, n_major, st, out_indices,
                               out_values)) {
        s->kind = kind;
        s->values = values.release();
        s->indices = indices.release();
        s->starts = starts.release();
        s->count = queued;
        *out = s.release();
        return SPARSE_STATUS_OK;
    }

    memory::owner<uint64_t> cursor(memory::allocate_scratch_array<uint64_t>(n_major));
    if (!cursor) return SPARSE_STATUS_OUT_OF_MEMORY;
    uint64_t* cur = cursor.get();

    // Second sort, by major: elements arrive in minor order; a position already written
    // last in its major's run is a later duplicate and is dropped.
    auto place = [&](uint64_t j, uint64_t m, const T& v) {
        uint64_t c = cur[j];
        if (c > uint64_t(st[j]) && out_indices[c - 1] == int64_t(m)) return;
        out_indices[c] = int64_t(m);
        out_values[c] = v;
        cur[j] = c + 1;
    };
    auto open_major_runs = [&] {
        for (uint64_t j = 0; j < n_major; ++j) st[j + 1] += st[j];
        for (uint64_t j = 0; j < n_major; ++j) cur[j] = uint64_t(st[j]);
    };

    // One counting pass over the minor range when its counters cost no more than the
    // elements themselves; otherwise a radix sort keeps memory proportional to the queue.
    bool direct = n_minor <= (uint64_t(1) << 20) || n_minor / 8 <= queued;
    if (direct) {
        struct slot {
            uint64_t major;
            T value;
        };
        memory::owner<slot> slots(memory::allocate_scratch_array<slot>(queued));
        memory::owner<uint64_t> minor_end(memory::allocate_zeroed_array<uint64_t>(n_minor));
        if (!slots || !minor_end) return SPARSE_STATUS_OUT_OF_MEMORY;
        uint64_t* me = minor_end.get();
        each([&](uint64_t j, uint64_t m, const T&) {
            ++me[m];
            ++st[j + 1];
        });
        uint64_t running = 0;
        for (uint64_t m = 0; m < n_minor; ++m) {
            uint64_t k = me[m];
            me[m] = running;
            running += k;
        }
        slot* sl = slots.get();
        each([&](uint64_t j, uint64_t m, const T& v) { sl[me[m]++] = slot{j, v}; });
        // me[m] now ends minor m's bucket.
        open_major_runs();
        uint64_t q = 0;
        for (uint64_t m = 0; m < n_minor; ++m)
            for (; q < me[m]; ++q) place(sl[q].major, m, sl[q].value);
    } else {
        memory::owner<uint64_t> walk_major(memory::allocate_scratch_array<uint64_t>(queued));
        memory::owner<uint64_t> walk_minor(memory::allocate_scratch_array<uint64_t>(queued));
        memory::owner<T> walk_values(memory::allocate_scratch_array<T>(queued));
        memory::owner<uint64_t> other_major(memory::allocate_scratch_array<uint64_t>(queued));
        memory::owner<uint64_t> other_minor(memory::allocate_scratch_array<uint64_t>(queued));
        memory::owner<T> other_values(memory::allocate_scratch_array<T>(queued));
        if (!walk_major || !walk_minor || !walk_values || !other_major || !other_minor || !other_values)
            return SPARSE_STATUS_OUT_OF_MEMORY;
        uint64_t* wm = walk_major.get();
        uint64_t* wn = walk_minor.get();
        T* wv = walk_values.get();
        uint64_t q = 0;
        each([&](uint64_t j, uint64_t m, const T& v) {
            wm[q] = j;
            wn[q] = m;
            wv[q] = v;
            ++q;
            ++st[j + 1];
        });
        sparse_status status = radix_sort_by_minor<T>(queued, n_minor, &wm, &wn, &wv, other_major.get(),
                                                      other_minor.get(), other_values.get());
        if (status != SPARSE_STATUS_OK) return status;
        open_major_runs();
        for (q = 0; q < queued; ++q) place(wm[q], wn[q], wv[q]);
    }

    // Close the gaps that dropped duplicates left at the ends of the runs.
    uint64_t stored = 0;
    for (uint64_t j = 0; j < n_major; ++j) stored += cur[j] - uint64_t(st[j]);
    if (stored < queued) {
        uint64_t w = 0;
        for (uint64_t j = 0; j < n_major; ++j) {
            uint64_t first = uint64_t(st[j]), len = cur[j] - first;
            st[j] = int64_t(w);
            if (len != 0 && w != first) {
                std::memmove(out_indices + w, out_indices + first, size_t(len) * sizeof(int64_t));
                std::memmove(static_cast<void*>(out_values + w), out_values + first, size_t(len) * sizeof(T));
            }
            w += len;
        }
        st[n_major] = int64_t(w);
        int64_t* shrunk_indices = memory::reallocate_array(indices.get(), stored);
        if (shrunk_indices == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        (void)indices.release();
        indices.reset(shrunk_indices);
        T* shrunk_values = memory::reallocate_array(values.get(), stored);
        if (shrunk_values == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        (void)values.release();
        values.reset(shrunk_values);
    }

    s->kind = kind;
    s->values = values.release();
    s->indices = indices.release();
    s->starts = starts.release();
    s->count = stored;
    *out = s.release();
    return SPARSE_STATUS_OK;
}

// Stored entries for choosing which side of a merge to convert; dense storage counts as
// more than any compressed storage.
uint64_t merge_weight(uint64_t rows, uint64_t cols, const sparse_storage* s)
{
    if (s->kind == SPARSE_STORAGE_CSC) return uint64_t(s->starts[cols]);
    if (s->kind == SPARSE_STORAGE_CSR) return uint64_t(s->starts[rows]);
    return UINT64_MAX;
}

bool mergeable(int32_t kind) { return is_compressed(kind) || is_dense(kind); }

// Same compressed kind: new arrays with capacity doubled from X's until both fit, then
// one merge per major; N's entry wins where both hold an index.
template <class T> sparse_status merge_compressed(uint64_t rows, uint64_t cols, sparse_storage* X, const sparse_storage* N)
{
    uint64_t n_major = X->kind == SPARSE_STORAGE_CSC ? cols : rows;
    uint64_t total = uint64_t(X->starts[n_major]) + uint64_t(N->starts[n_major]);
    uint64_t capacity = X->count == 0 ? total : X->count;
    while (capacity < total) capacity = capacity > UINT64_MAX / 2 ? total : 2 * capacity;
    memory::owner<T> values(memory::allocate_array<T>(capacity));
    if (!values) return SPARSE_STATUS_OUT_OF_MEMORY;
    int64_t* indices = memory::allocate_array<int64_t>(capacity);
    if (indices == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    const T* x_values = static_cast<const T*>(X->values);
    const T* n_values = static_cast<const T*>(N->values);
    uint64_t written = 0;
    int64_t x_first = 0;
    for (uint64_t j = 0; j < n_major; ++j) {
        int64_t x_end = X->starts[j + 1];
        int64_t n_first = N->starts[j];
        written += merge_sorted_runs<T>(n_values + n_first, N->indices + n_first, uint64_t(N->starts[j + 1] - n_first),
                                        x_values + x_first, X->indices + x_first, uint64_t(x_end - x_first),
                                        values.get() + written, indices + written);
        X->starts[j + 1] = int64_t(written);
        x_first = x_end;
    }
    memory::release(X->values);
    memory::release(X->indices);
    X->values = values.release();
    X->indices = indices;
    X->count = capacity;
    return SPARSE_STATUS_OK;
}

// Same dense layout: N's non-zero elements replace X's; N's zeros leave X as it is.
template <class T> void merge_dense(uint64_t rows, uint64_t cols, sparse_storage* X, const sparse_storage* N)
{
    uint64_t n = rows * cols;
    T* x = static_cast<T*>(X->values);
    const T* v = static_cast<const T*>(N->values);
    for (uint64_t p = 0; p < n; ++p)
        if (!is_zero(v[p])) x[p] = v[p];
}

sparse_storage* take_storage(sparse_matrix_record* A) { return A->storage.exchange(nullptr, std::memory_order_acq_rel); }

bool install_if_empty(sparse_matrix_record* A, sparse_storage* s)
{
    sparse_storage* expected = nullptr;
    return A->storage.compare_exchange_strong(expected, s, std::memory_order_acq_rel, std::memory_order_acquire);
}

// Merges newer into existing, waiting out a shortage of memory: used where both storages
// hold content that must not be dropped. Returns SPARSE_STATUS_OK or the merge's
// SPARSE_STATUS_BAD_ARGUMENT.
template <class T>
sparse_status merge_keeping_both(uint64_t rows, uint64_t cols, sparse_storage* existing, sparse_storage* newer)
{
    for (;;) {
        sparse_status status = merge_storage<T>(rows, cols, existing, newer);
        if (status != SPARSE_STATUS_OUT_OF_MEMORY) return status;
        std::this_thread::yield();
    }
}

template <class T> sparse_status commit_typed(sparse_matrix_record* A)
{
    sparse_pending_insert* queue = A->pending.exchange(nullptr, std::memory_order_acq_rel);
    if (queue == nullptr) return SPARSE_STATUS_OK;
    const uint64_t rows = A->rows, cols = A->cols;
    queue_counts counts = count_queue(queue);
    int32_t kind = choose_kind(rows, cols, counts);
    sparse_storage* N = nullptr;
    sparse_status status = build_storage<T>(rows, cols, queue, counts, kind, &N);
    if (status != SPARSE_STATUS_OK) {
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
            status = merge_storage<T>(rows, cols, X, N);
            if (status != SPARSE_STATUS_OK) {
                sparse_storage_free(N);
                requeue_oldest(A, queue);
                restore_storage<T>(A, X);
                return status;
            }
        } else {
            // Both hold committed content; only their combination may be installed.
            status = merge_keeping_both<T>(rows, cols, X, N);
            if (status != SPARSE_STATUS_OK) {
                // Unmergeable kinds (a coordinate list put in place by hand): keep X.
                sparse_storage_free(N);
                restore_storage<T>(A, X);
                pending_list_free(queue);
                return status;
            }
        }
        sparse_storage_free(N);
        N = X;
        merged = true;
    }
    pending_list_free(queue);
    return SPARSE_STATUS_OK;
}

} // namespace

queue_counts count_queue(const sparse_pending_insert* head)
{
    queue_counts c{0, 0, 0};
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) {
        switch (r->kind) {
        case SPARSE_PENDING_ENTRY: ++c.entries; break;
        case SPARSE_PENDING_ENTRY_LIST: c.entries += static_cast<const pending_entry_list*>(r)->count; break;
        case SPARSE_PENDING_COLUMN: c.column_values += static_cast<const pending_vector*>(r)->count; break;
        case SPARSE_PENDING_ROW: c.row_values += static_cast<const pending_vector*>(r)->count; break;
        default: break;
        }
    }
    return c;
}

int32_t choose_kind(uint64_t rows, uint64_t cols, const queue_counts& counts)
{
    __extension__ typedef unsigned __int128 wide;
    bool by_col = counts.column_values > counts.row_values;
    wide cells = wide(rows) * wide(cols);
    wide queued = wide(counts.entries) + wide(counts.column_values) + wide(counts.row_values);
    bool dense = cells <= wide(UINT64_MAX) && 4 * queued > cells;
    if (dense) return by_col ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR;
    return by_col ? SPARSE_STORAGE_CSC : SPARSE_STORAGE_CSR;
}

template <class T>
sparse_status build_storage(uint64_t rows, uint64_t cols, const sparse_pending_insert* head,
                            const queue_counts& counts, int32_t kind, sparse_storage** out)
{
    if (is_dense(kind)) return build_dense<T>(rows, cols, head, kind, out);
    return build_compressed<T>(rows, cols, head, counts.entries + counts.column_values + counts.row_values, kind,
                               out);
}

template <class T> sparse_status merge_storage(uint64_t rows, uint64_t cols, sparse_storage* X, sparse_storage* N)
{
    if (X->kind != N->kind) {
        if (!mergeable(X->kind) || !mergeable(N->kind)) return SPARSE_STATUS_BAD_ARGUMENT;
        sparse_status status = merge_weight(rows, cols, X) < merge_weight(rows, cols, N)
                                   ? storage_convert<T>(rows, cols, X, N->kind)
                                   : storage_convert<T>(rows, cols, N, X->kind);
        if (status != SPARSE_STATUS_OK) return status;
    }
    if (is_compressed(X->kind)) return merge_compressed<T>(rows, cols, X, N);
    if (is_dense(X->kind)) {
        merge_dense<T>(rows, cols, X, N);
        return SPARSE_STATUS_OK;
    }
    return SPARSE_STATUS_BAD_ARGUMENT;
}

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

#define TESSARY_INSTANTIATE(T)                                                                          \
    template sparse_status build_storage<T>(uint64_t, uint64_t, const sparse_pending_insert*,            \
                                            const queue_counts&, int32_t,                                \
                                            sparse_storage**);                                          \
    template sparse_status merge_storage<T>(uint64_t, uint64_t, sparse_storage*, sparse_storage*);  \
    template void restore_storage<T>(sparse_matrix_record*, sparse_storage*);
TESSARY_FOR_EACH_TYPE(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly

namespace tessary {

sparse_status commit_pending(sparse_matrix_record* A)
{
    if (A->pending.load(std::memory_order_acquire) == nullptr) return SPARSE_STATUS_OK;
    return assembly::commit(A);
}

} // namespace tessary
