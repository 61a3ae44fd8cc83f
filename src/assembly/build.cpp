#include "assembly/build.hpp"

#include <cstring>

#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/storage.hpp"

namespace tessary::assembly {
namespace {

template <class T>
sparse_status build_dense(uint64_t rows, uint64_t cols, const sparse_pending_insert* head, int32_t kind,
                          sparse_storage** out)
{
    storage_owner s(make_dense_storage<T>(kind, rows, cols));
    if (!s) return SPARSE_STATUS_OUT_OF_MEMORY;
    // Stores overwrite, so the queue is walked against walk order (oldest record first,
    // each record's elements last to first): the first element in walk order wins, as in
    // the compressed build.
    uint64_t records = 0;
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) ++records;
    memory::owner<const sparse_pending_insert*> order(
        memory::allocate_scratch_array<const sparse_pending_insert*>(records));
    if (!order) return SPARSE_STATUS_OUT_OF_MEMORY;
    uint64_t k = records;
    for (const sparse_pending_insert* r = head; r != nullptr; r = r->next) order.get()[--k] = r;
    T* dense = static_cast<T*>(s->values);
    const uint64_t row_step = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? 1 : cols;
    const uint64_t col_step = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? rows : 1;
    for (k = 0; k < records; ++k)
        for_each_in_record<true, T>(order.get()[k],
                                    [&](uint64_t r, uint64_t c, const T& v) { dense[r * row_step + c * col_step] = v; });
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

    // A matrix with 2^64 - 1 majors cannot be stored along them: the builder refuses it.
    storage_owner s(make_compressed_storage<T>(kind, n_major, queued));
    if (!s) return SPARSE_STATUS_OUT_OF_MEMORY;
    int64_t* st = s->starts;
    int64_t* out_indices = s->indices;
    T* out_values = static_cast<T*>(s->values);

    if (adopt_whole_vectors<T>(head, by_col ? SPARSE_PENDING_COLUMN : SPARSE_PENDING_ROW, n_major, st, out_indices,
                               out_values)) {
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
        int64_t* shrunk_indices = memory::reallocate_array(s->indices, stored);
        if (shrunk_indices == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        s->indices = shrunk_indices;
        T* shrunk_values = memory::reallocate_array(out_values, stored);
        if (shrunk_values == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
        s->values = shrunk_values;
    }

    s->count = stored;
    *out = s.release();
    return SPARSE_STATUS_OK;
}

} // namespace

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

#define TESSARY_INSTANTIATE(sfx, T)                                                                     \
    template sparse_status build_storage<T>(uint64_t, uint64_t, const sparse_pending_insert*,            \
                                            const queue_counts&, int32_t, sparse_storage**);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
