#include "assembly/build.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "assembly/sort_line.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/parallel.hpp"
#include "frame/storage.hpp"

namespace tessary::assembly {
namespace {

// Elements per chunk below which a pass stays on the calling thread: 2^14.
constexpr unsigned element_shift = 14;

uint64_t chunks_for(uint64_t work) { return parallel::chunk_count(work, element_shift, parallel::thread_limit()); }

// Stores overwrite, so the queue is walked against walk order (oldest record first, each
// record's elements last to first): the first element in walk order wins, as in the
// compressed build.
template <class T>
sparse_status build_dense(uint64_t rows, uint64_t cols, const queue_view& q, int32_t kind, sparse_storage** out)
{
    sparse_storage* s = make_dense_storage<T>(kind, rows, cols);
    if (s == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    T* dense = static_cast<T*>(s->values);
    const uint64_t row_step = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? 1 : cols;
    const uint64_t col_step = kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? rows : 1;
    auto store = [&](uint64_t r, uint64_t c, const T& v) { dense[r * row_step + c * col_step] = v; };
    for (uint64_t i = q.records; i-- > 0;)
        for (uint64_t k = elements_of(q.record[i]); k-- > 0;) for_each_in_record<T>(q.record[i], k, k + 1, store);
    *out = s;
    return SPARSE_STATUS_OK;
}

// a[0 .. n-1] <- its inclusive prefix sums, on the pool for long arrays.
void prefix_sums(int64_t* a, uint64_t n)
{
    constexpr uint64_t most = 64;
    uint64_t k = chunks_for(n);
    if (k > most) k = most;
    if (k == 1) {
        for (uint64_t j = 1; j < n; ++j) a[j] += a[j - 1];
        return;
    }
    int64_t partial[most];
    parallel::parallel_for(k, [&](uint64_t c) {
        const parallel::range r = parallel::even_split(n, k, c);
        int64_t sum = 0;
        for (uint64_t j = r.first; j < r.first + r.count; ++j) sum += a[j];
        partial[c] = sum;
    });
    int64_t running = 0;
    for (uint64_t c = 0; c < k; ++c) {
        const int64_t sum = partial[c];
        partial[c] = running;
        running += sum;
    }
    parallel::parallel_for(k, [&](uint64_t c) {
        const parallel::range r = parallel::even_split(n, k, c);
        int64_t running = partial[c];
        for (uint64_t j = r.first; j < r.first + r.count; ++j) a[j] = running += a[j];
    });
}

// Calls f(index, at, count, indices, values) for each line of a line record or sealed run
// that holds elements at positions from .. to-1 of the record: its major index, the position
// of its first element within the record, and its arrays.
template <class T, class F> void for_each_line(const sparse_pending_insert* r, uint64_t from, uint64_t to, F&& f)
{
    if (!is_run(r->kind)) {
        auto* v = static_cast<const pending_vector*>(r);
        if (from < v->count && from < to) f(v->index, uint64_t(0), v->count, v->indices, static_cast<const T*>(v->values));
        return;
    }
    auto* run = static_cast<const pending_run*>(r);
    const T* values = static_cast<const T*>(run->values);
    const uint64_t lines = lines_of(run);
    for (uint64_t k = line_ending_past(run, from); k < lines && run->bounds[k] < to; ++k) {
        const uint64_t at = run->bounds[k];
        f(run->index[k], at, run->bounds[k + 1] - at, run->indices + at, values + at);
    }
}

// Arrays of `capacity` values and indices cut down to the `held` in use, returning their
// capacity now: the smaller of the two lengths should only one shrink, the old one should
// neither (a failed shrink leaves an array as it was).
template <class T> uint64_t shrink_arrays(T*& values, int64_t*& indices, uint64_t held, uint64_t capacity)
{
    if (held == 0 || held >= capacity) return capacity;
    T* v = memory::reallocate_array(values, held);
    int64_t* i = memory::reallocate_array(indices, held);
    if (v != nullptr) values = v;
    if (i != nullptr) indices = i;
    return v != nullptr || i != nullptr ? held : capacity;
}

// A single run of the storage's orientation, taken over: its arrays become those of s (a
// shell without arrays), with no copy of the elements. A run that holds every major once
// (its lines strictly increase, so then line j is major j) hands over its bounds as the
// starts too, and the commit costs O(1); otherwise the starts are filled from its lines,
// O(lines + majors). False, the run as it was, when the starts cannot be allocated.
template <class T> bool take_run(const queue_view& q, uint64_t n_major, sparse_storage* s)
{
    auto* run = const_cast<pending_run*>(static_cast<const pending_run*>(q.record[0]));
    const uint64_t held = q.elements;
    const uint64_t lines = lines_of(run);
    if (lines == n_major) {
        // Cut down to the majors' starts, as a storage built otherwise holds them.
        uint64_t* bounds = run->bounds;
        if (run->line_capacity > lines)
            if (uint64_t* cut = memory::reallocate_array(bounds, lines + 1); cut != nullptr) bounds = cut;
        s->starts = reinterpret_cast<int64_t*>(bounds);
        run->bounds = nullptr;
        run->line_capacity = 0;
    } else {
        if (n_major == UINT64_MAX) return false; // n_major + 1 starts cannot be counted
        int64_t* st = memory::allocate_array<int64_t>(n_major + 1);
        if (st == nullptr) return false;
        s->starts = st;
        // Each line's start is known, so the starts are filled forward from line to line:
        // every major up to a line's own starts where the line begins. Chunks of lines fill
        // disjoint stretches, from the major after the line before their first through their
        // last line's major; the last chunk also fills the rest with the end of the elements.
        const uint64_t k = chunks_for(std::max(lines, n_major));
        parallel::parallel_for(k, [&](uint64_t c) {
            const parallel::range r = parallel::even_split(lines, k, c);
            uint64_t j = r.first == 0 ? 0 : run->index[r.first - 1] + 1;
            for (uint64_t line = r.first; line < r.first + r.count; ++line) {
                const int64_t begin = int64_t(run->bounds[line]);
                for (; j <= run->index[line]; ++j) st[j] = begin;
            }
            if (c + 1 == k)
                for (const int64_t end = int64_t(held); j <= n_major; ++j) st[j] = end;
        });
    }
    // The run grew by doubling or was sized by a guess: give back what it did not use, so
    // that the storage is the one the same lines queued as records give.
    T* values = static_cast<T*>(run->values);
    int64_t* indices = run->indices;
    s->count = shrink_arrays(values, indices, held, run->capacity);
    s->values = values;
    s->indices = indices;
    run->values = nullptr;
    run->indices = nullptr;
    return true;
}

// Whole lines of the storage's orientation, each line given by at most one non-empty
// record (the view's vector_kind; the common "reserve, then insert every line" pattern, from
// any number of threads): every line is already sorted and nothing repeats, so the lines are
// copied straight into place. Returns false, with starts cleared again, when a line is given
// twice. O(records + majors + queued), on the pool.
template <class T> bool adopt_whole_lines(const queue_view& q, uint64_t n_major, sparse_storage* s)
{
    int64_t* st = s->starts;
    const uint64_t kr = chunks_for(q.records);
    std::atomic<bool> repeated{false};
    parallel::parallel_for(kr, [&](uint64_t c) {
        const parallel::range r = parallel::even_split(q.records, kr, c);
        for (uint64_t i = r.first; i < r.first + r.count; ++i)
            for_each_line<T>(q.record[i], 0, UINT64_MAX, [&](uint64_t index, uint64_t, uint64_t count, const int64_t*, const T*) {
                if (count == 0) return;
                if (std::atomic_ref<int64_t>(st[index + 1]).exchange(int64_t(count), std::memory_order_relaxed) != 0)
                    repeated.store(true, std::memory_order_relaxed);
            });
    });
    if (repeated.load(std::memory_order_relaxed)) {
        std::memset(st, 0, size_t(n_major + 1) * sizeof(int64_t));
        return false;
    }
    prefix_sums(st + 1, n_major);
    const uint64_t ke = chunks_for(q.elements);
    parallel::parallel_for(ke, [&](uint64_t c) {
        const parallel::range e = parallel::even_split(q.elements, ke, c);
        if (e.count == 0) return;
        // The parts of lines whose elements fall in this chunk's range.
        const uint64_t end = e.first + e.count;
        for (record_cursor cur(q, record_of(q, e.first)); cur.i < q.records && cur.at < end; cur.advance()) {
            const uint64_t i = cur.i, base = cur.at;
            const uint64_t from = e.first > base ? e.first - base : 0;
            for_each_line<T>(q.record[i], from, end - base, [&](uint64_t index, uint64_t at, uint64_t count, const int64_t* idx, const T* v) {
                // This line's elements in the chunk: lo .. hi-1.
                const uint64_t lo = base + at < e.first ? e.first - base - at : 0;
                const uint64_t hi = base + at + count > end ? end - base - at : count;
                if (lo >= hi) return;
                const int64_t to = st[index] + int64_t(lo);
                std::memcpy(s->indices + to, idx + lo, size_t(hi - lo) * sizeof(int64_t));
                std::memcpy(static_cast<void*>(static_cast<T*>(s->values) + to), v + lo, size_t(hi - lo) * sizeof(T));
            });
        }
    });
    return true;
}

// Whether a bucket of `elements` entries sorts its lines by a counting deal over the minor
// indices: while the counters (one per minor index) stay cache-resident and their pass is
// short beside the elements dealt. Past that, lines are sorted one by one. The deal keeps
// positions, line numbers and counts in 32 bits.
constexpr uint64_t deal_most_minor = uint64_t(1) << 16;
bool deal_pays(uint64_t elements, uint64_t n_minor) { return n_minor <= deal_most_minor && 2 * n_minor <= elements; }
bool deal_fits(uint64_t queued, uint64_t n_major) { return queued < UINT32_MAX && n_major <= UINT32_MAX; }

// Per line of a counting deal, two slots: the next place (from cur[j], where line j
// starts) and the last minor index placed there plus one.
inline void start_lines(uint64_t j0, uint64_t j1, const uint64_t* cur, uint32_t* state)
{
    for (uint64_t j = j0; j < j1; ++j) {
        state[2 * j] = uint32_t(cur[j]);
        state[2 * j + 1] = 0;
    }
}

// Minor index m's element of line state[2 * line] takes the line's next place, returned;
// a repeat of the entry placed before it (met right after it, minor indices coming in
// order) takes none: the place it is given is the one after the line's entries.
inline uint32_t take_place(uint32_t* state, uint64_t line, uint64_t m, bool& repeat)
{
    uint32_t* s = state + 2 * line;
    const uint32_t at = s[0];
    repeat = s[1] == uint32_t(m + 1);
    s[0] = at + !repeat;
    s[1] = uint32_t(m + 1);
    return at;
}

// After a counting deal: st[j+1] = entries kept in line j, returning their total.
inline uint64_t end_lines(uint64_t j0, uint64_t j1, const uint64_t* cur, const uint32_t* state, int64_t* st)
{
    uint64_t total = 0;
    for (uint64_t j = j0; j < j1; ++j) {
        const uint64_t n_kept = state[2 * j] - cur[j];
        st[j + 1] = int64_t(n_kept);
        total += n_kept;
    }
    return total;
}

// The counting deals below sort lines by a stable deal by minor index and then by major
// index. walk(f) calls f(major, minor, value) for a bucket's elements in walk order. On
// entry cm[m+1] counts minor index m, st[j+1] counts line j and cur[j] is where line j
// starts; state holds two slots per line. The kept entries of a line are left from its
// start; they leave st[j+1] = entries kept, cur[j] as it was, and return the entries kept.

// The lines j0 .. j1-1 of a bucket holding positions e0 .. , on positions only: each
// element's place in its line is found first, then the elements move there straight from
// where they are, so that the elements are read three times but the values move once.
// dest holds one slot per element of the bucket.
template <class T, class W>
uint64_t deal_lines(W&& walk, uint64_t e0, uint64_t j0, uint64_t j1, uint64_t n_minor, uint32_t* cm,
                    const uint64_t* cur, uint32_t* state, int64_t* st, uint32_t* dest, int64_t* out_indices,
                    T* out_values)
{
    constexpr uint32_t dropped = UINT32_MAX;
    start_lines(j0, j1, cur, state);
    // Each element's walk position and line by minor index, in the storage's index array
    // (written over only in the last pass); cm[m] becomes the end of minor index m.
    uint64_t* const by_minor = reinterpret_cast<uint64_t*>(out_indices + e0);
    for (uint64_t m = 1; m <= n_minor; ++m) cm[m] += cm[m - 1];
    // (The position is counted by a pointer, which the stores here cannot alias.)
    const uint32_t* at_p = dest;
    walk([&](uint64_t j, uint64_t m, const T&) __attribute__((always_inline)) {
        by_minor[cm[m]++] = j << 32 | uint64_t(at_p++ - dest);
    });
    uint64_t a = 0;
    for (uint64_t m = 0; m < n_minor; ++m)
        for (const uint64_t end = cm[m]; a < end; ++a) {
            const uint64_t x = by_minor[a];
            bool repeat;
            const uint32_t at = take_place(state, x >> 32, m, repeat);
            dest[uint32_t(x)] = repeat ? dropped : at;
        }
    const uint32_t* to = dest;
    walk([&](uint64_t, uint64_t m, const T& v) __attribute__((always_inline)) {
        const uint32_t at = *to++;
        if (at == dropped) return;
        out_indices[at] = int64_t(m);
        out_values[at] = v;
    });
    return end_lines(j0, j1, cur, state, st);
}

// A value of at most 8 bytes as the bits of an index slot, and back.
template <class T> int64_t value_bits(const T& v)
{
    if constexpr (sizeof(T) == sizeof(int64_t)) return std::bit_cast<int64_t>(v);
    else return int64_t(std::bit_cast<uint32_t>(v));
}
template <class T> T bits_value(int64_t b)
{
    if constexpr (sizeof(T) == sizeof(int64_t)) return std::bit_cast<T>(b);
    else return std::bit_cast<T>(uint32_t(b));
}

// All lines, reading the elements twice only (once to count their minor indices, once
// here), for values of at most 8 bytes: the elements go by minor index into the storage's
// arrays (the values' bits in the index array, major indices in `place`), the lines are
// counted from there, the values go into their lines, each element's place kept in
// `place`, and last the minor indices into those places. A repeat is written after its
// line's entries, where a later entry or nothing goes, the same way in both arrays. As
// deal_lines, but st[j+1] is zero on entry and cur[j] is set here.
template <class T, class W>
uint64_t deal_elements(W&& walk, uint64_t n_major, uint64_t n_minor, uint32_t* cm, uint64_t* cur, uint32_t* state,
                       int64_t* st, uint32_t* place, int64_t* out_indices, T* out_values)
{
    static_assert(sizeof(T) == sizeof(int64_t) || sizeof(T) == sizeof(uint32_t));
    for (uint64_t m = 1; m <= n_minor; ++m) cm[m] += cm[m - 1];
    walk([&](uint64_t j, uint64_t m, const T& v) __attribute__((always_inline)) {
        const uint32_t a = cm[m]++;
        place[a] = uint32_t(j);
        out_indices[a] = value_bits(v);
    });
    const uint64_t n = n_minor == 0 ? 0 : cm[n_minor - 1];
    for (uint64_t a = 0; a < n; ++a) ++st[place[a] + 1];
    uint64_t running = 0;
    for (uint64_t j = 0; j < n_major; ++j) {
        cur[j] = running;
        running += uint64_t(st[j + 1]);
    }
    start_lines(0, n_major, cur, state);
    uint64_t a = 0;
    for (uint64_t m = 0; m < n_minor; ++m)
        for (const uint64_t end = cm[m]; a < end; ++a) {
            bool repeat;
            const uint32_t at = take_place(state, place[a], m, repeat);
            out_values[at] = bits_value<T>(out_indices[a]);
            place[a] = at;
        }
    a = 0;
    for (uint64_t m = 0; m < n_minor; ++m)
        for (const uint64_t end = cm[m]; a < end; ++a) out_indices[place[a]] = int64_t(m);
    return end_lines(0, n_major, cur, state, st);
}

// The end of bucket b's lines, which start at b << shift, among `buckets` buckets of 2^shift
// lines over n_major lines.
inline uint64_t bucket_end(uint64_t b, uint64_t buckets, unsigned shift, uint64_t n_major)
{
    return b + 1 == buckets ? n_major : (b + 1) << shift;
}

// Moves the kept entries of lines j0 .. j1-1 (line j's st[j+1] entries at cur[j] of the
// `from` arrays) end to end into the `to` arrays from to_at on, and sets st[j+1] to where
// line j ends among all kept entries, counting from `start`. The arrays may be the same,
// with to_at at or before cur[j0].
template <class T>
void move_lines(int64_t* st, const uint64_t* cur, uint64_t j0, uint64_t j1, const int64_t* from_indices,
                const T* from_values, int64_t* to_indices, T* to_values, uint64_t to_at, uint64_t start)
{
    uint64_t w = to_at;
    for (uint64_t j = j0; j < j1; ++j) {
        const uint64_t n = uint64_t(st[j + 1]);
        if (n != 0 && (to_indices != from_indices || w != cur[j])) {
            std::memmove(to_indices + w, from_indices + cur[j], size_t(n) * sizeof(int64_t));
            std::memmove(static_cast<void*>(to_values + w), from_values + cur[j], size_t(n) * sizeof(T));
        }
        w += n;
        start += n;
        st[j + 1] = int64_t(start);
    }
}

// The close-up of dealt buckets that kept fewer entries than were queued. Bucket b holds
// its elements from bf[b] on, line j (of its lines) at cur[j] with st[j+1] entries kept, and
// takes the `kept` entries from kept[b] on (kept[b] at most bf[b]); afterwards st holds the
// final starts and s the `stored` entries. First each bucket closes up its own lines from
// bf[b] and copies aside the entries that the next buckets' places will cover (those from
// kept[b+1] on); then each moves its entries down and the copies after them. With many
// repeats nearly everything would be copied aside, so the entries move to other arrays
// instead: the indices into the dealt major indices' array (as large as the queue and free
// now), the values into an exact array.
template <class T>
sparse_status close_up_dealt(sparse_storage* s, uint64_t buckets, unsigned shift, uint64_t n_major, const uint64_t* bf,
                             const uint64_t* kept, const uint64_t* cur, uint64_t stored,
                             memory::owner<int64_t>& dealt_major)
{
    int64_t* st = s->starts;
    int64_t* indices = s->indices;
    T* values = static_cast<T*>(s->values);
    const uint64_t queued = bf[buckets];
    auto kept_in = [&](uint64_t b) { return (b + 1 < buckets ? kept[b + 1] : stored) - kept[b]; };
    // Moves bucket b's lines to `to` from to_at on, setting the final starts from kept[b].
    auto move_bucket = [&](uint64_t b, int64_t* to_indices, T* to_values, uint64_t to_at) {
        move_lines(st, cur, b << shift, bucket_end(b, buckets, shift, n_major), indices, values, to_indices, to_values,
                   to_at, kept[b]);
    };
    memory::owner<uint64_t> aside_at(memory::allocate_scratch_array<uint64_t>(buckets + 1));
    if (!aside_at) return SPARSE_STATUS_OUT_OF_MEMORY;
    uint64_t* at = aside_at.get();
    uint64_t aside = 0;
    for (uint64_t b = 0; b < buckets; ++b) {
        at[b] = aside;
        aside += std::min(kept_in(b), bf[b] - kept[b]);
    }
    at[buckets] = aside;
    if (aside <= queued / 8) {
        memory::owner<int64_t> aside_indices(memory::allocate_scratch_array<int64_t>(aside));
        memory::owner<T> aside_values(memory::allocate_scratch_array<T>(aside));
        if (!aside_indices || !aside_values) return SPARSE_STATUS_OUT_OF_MEMORY;
        int64_t* ai = aside_indices.get();
        T* av = aside_values.get();
        parallel::parallel_for(buckets, [&](uint64_t b) {
            move_bucket(b, indices, values, bf[b]);
            const uint64_t n = kept_in(b), later = at[b + 1] - at[b];
            std::memcpy(ai + at[b], indices + bf[b] + n - later, size_t(later) * sizeof(int64_t));
            std::memcpy(static_cast<void*>(av + at[b]), values + bf[b] + n - later, size_t(later) * sizeof(T));
        });
        parallel::parallel_for(buckets, [&](uint64_t b) {
            const uint64_t n = kept_in(b), later = at[b + 1] - at[b];
            if (kept[b] != bf[b]) {
                std::memmove(indices + kept[b], indices + bf[b], size_t(n - later) * sizeof(int64_t));
                std::memmove(static_cast<void*>(values + kept[b]), values + bf[b], size_t(n - later) * sizeof(T));
            }
            std::memcpy(indices + kept[b] + n - later, ai + at[b], size_t(later) * sizeof(int64_t));
            std::memcpy(static_cast<void*>(values + kept[b] + n - later), av + at[b], size_t(later) * sizeof(T));
        });
        s->count = shrink_arrays(values, s->indices, stored, queued);
        s->values = values;
        return SPARSE_STATUS_OK;
    }
    memory::owner<T> exact_values(memory::allocate_filled_once_array<T>(stored));
    if (!exact_values) return SPARSE_STATUS_OUT_OF_MEMORY;
    int64_t* to_indices = dealt_major.get();
    T* to_values = exact_values.get();
    parallel::parallel_for(buckets, [&](uint64_t b) { move_bucket(b, to_indices, to_values, kept[b]); });
    memory::release(s->indices);
    memory::release(s->values);
    int64_t* moved = dealt_major.release();
    if (int64_t* cut = memory::reallocate_array(moved, stored); cut != nullptr) moved = cut;
    s->indices = moved;
    s->values = exact_values.release();
    s->count = stored;
    return SPARSE_STATUS_OK;
}

// Compressed build. The queued elements are dealt, in walk order, into buckets of
// consecutive major lines (on the pool, split by elements; each bucket receives the
// chunks' elements in chunk order, so it holds its elements in walk order). Each bucket
// then, on its own, counts its lines and puts its elements into their lines, each line
// sorted by minor index with walk order kept among equal ones, and keeps the first of each
// run of equal positions: exactly the result of inserting every element in walk order into
// a sorted line that keeps the value already present. Where deal_pays, the bucket is dealt
// stably by minor index and then by major index, which leaves every line sorted; otherwise
// its elements are placed into their lines in walk order and each line that came out of
// order is sorted (stably). With one chunk there is one bucket, read straight from the
// queue.
template <class T>
sparse_status build_compressed(uint64_t rows, uint64_t cols, const queue_view& q, int32_t kind, sparse_storage** out)
{
    const bool by_col = kind == SPARSE_STORAGE_CSC;
    const uint64_t n_major = by_col ? cols : rows;
    const uint64_t n_minor = by_col ? rows : cols;
    const uint64_t queued = q.elements;

    const bool whole_lines = queued != 0 && q.vector_kind == (by_col ? SPARSE_PENDING_COLUMN : SPARSE_PENDING_ROW);
    if (whole_lines && q.records == 1 && is_run(q.record[0]->kind)) {
        // A single run is taken over as it is: nothing to zero, nothing to allocate for it.
        storage_owner s(make_compressed_shell(kind));
        if (!s) return SPARSE_STATUS_OUT_OF_MEMORY;
        if (!take_run<T>(q, n_major, s.get())) return SPARSE_STATUS_OUT_OF_MEMORY;
        *out = s.release();
        return SPARSE_STATUS_OK;
    }
    // A matrix with 2^64 - 1 majors cannot be stored along them: the builder refuses it.
    storage_owner s(make_compressed_storage<T>(kind, n_major, queued));
    if (!s) return SPARSE_STATUS_OUT_OF_MEMORY;
    if (queued == 0) {
        *out = s.release();
        return SPARSE_STATUS_OK;
    }
    if (whole_lines && adopt_whole_lines<T>(q, n_major, s.get())) {
        *out = s.release();
        return SPARSE_STATUS_OK;
    }
    int64_t* st = s->starts;
    int64_t* out_indices = s->indices;
    T* out_values = static_cast<T*>(s->values);

    // Calls f(major, minor, value) for the queued elements at positions from .. to-1.
    auto each = [&](uint64_t from, uint64_t to, auto&& f) {
        if (by_col) for_each_queued<T>(q, from, to, [&](uint64_t r, uint64_t c, const T& v) { f(c, r, v); });
        else for_each_queued<T>(q, from, to, [&](uint64_t r, uint64_t c, const T& v) { f(r, c, v); });
    };

    const uint64_t k = chunks_for(queued);
    // Buckets of 2^shift lines, about 16 per chunk, so that the pool balances uneven ones.
    unsigned shift = 0;
    while (n_major != 0 && ((n_major - 1) >> shift) + 1 > 16 * k) ++shift;
    const uint64_t buckets = n_major == 0 ? 0 : ((n_major - 1) >> shift) + 1;

    memory::owner<uint64_t> cursor(memory::allocate_scratch_array<uint64_t>(n_major));
    memory::owner<uint64_t> bucket_first(memory::allocate_scratch_array<uint64_t>(buckets + 1));
    memory::owner<uint64_t> bucket_kept(memory::allocate_scratch_array<uint64_t>(buckets));
    if (!cursor || !bucket_first || !bucket_kept) return SPARSE_STATUS_OUT_OF_MEMORY;
    uint64_t* cur = cursor.get();
    uint64_t* bf = bucket_first.get();
    uint64_t* kept = bucket_kept.get();

    // Dealt, each element's major index; its minor index and value go straight into the
    // storage's arrays, at its place in the bucket, which each bucket copies out before it
    // puts its elements into their lines there. With one bucket, dealt_minor and dealt_values
    // are the scratch for sorting lines.
    memory::owner<int64_t> dealt_major;
    memory::owner<int64_t> dealt_minor;
    memory::owner<T> dealt_values;
    // For the counting deal: minor counters, `sets` sets of n_minor + 1, each claimed by one
    // bucket at a time through its flag (the buckets run on at most `sets` threads); two
    // slots per line and one per element (see deal_lines).
    memory::owner<uint32_t> minor_counters, counter_taken, line_state, deal_dest;
    uint64_t sets = 0;
    const bool dealt = k > 1;
    if (dealt) {
        dealt_major.reset(memory::allocate_scratch_array<int64_t>(queued));
        memory::owner<uint64_t> histogram(memory::allocate_zeroed_array<uint64_t>(k * buckets));
        if (!dealt_major || !histogram) return SPARSE_STATUS_OUT_OF_MEMORY;
        uint64_t* h = histogram.get();
        parallel::parallel_for(k, [&](uint64_t c) {
            const parallel::range e = parallel::even_split(queued, k, c);
            uint64_t* hc = h + c * buckets;
            each(e.first, e.first + e.count, [&](uint64_t j, uint64_t, const T&) { ++hc[j >> shift]; });
        });
        uint64_t running = 0;
        for (uint64_t b = 0; b < buckets; ++b) {
            bf[b] = running;
            for (uint64_t c = 0; c < k; ++c) {
                const uint64_t n = h[c * buckets + b];
                h[c * buckets + b] = running;
                running += n;
            }
        }
        bf[buckets] = running;
        for (uint64_t b = 0; b < buckets && sets == 0 && deal_fits(queued, n_major); ++b)
            if (deal_pays(bf[b + 1] - bf[b], n_minor)) sets = k;
        if (sets != 0) {
            minor_counters.reset(memory::allocate_scratch_array<uint32_t>(sets * (n_minor + 1)));
            counter_taken.reset(memory::allocate_zeroed_array<uint32_t>(sets));
            line_state.reset(memory::allocate_scratch_array<uint32_t>(2 * n_major));
            deal_dest.reset(memory::allocate_scratch_array<uint32_t>(queued));
            if (!minor_counters || !counter_taken || !line_state || !deal_dest) return SPARSE_STATUS_OUT_OF_MEMORY;
        }
        int64_t* dm = dealt_major.get();
        parallel::parallel_for(k, [&](uint64_t c) {
            const parallel::range e = parallel::even_split(queued, k, c);
            uint64_t* hc = h + c * buckets;
            each(e.first, e.first + e.count, [&](uint64_t j, uint64_t m, const T& v) {
                const uint64_t p = hc[j >> shift]++;
                dm[p] = int64_t(j);
                out_indices[p] = int64_t(m);
                out_values[p] = v;
            });
        });
    } else if (deal_pays(queued, n_minor) && deal_fits(queued, n_major)) {
        // One bucket of all lines, dealt: count its lines and minor indices here.
        bf[0] = 0;
        bf[buckets] = queued;
        sets = 1;
        minor_counters.reset(memory::allocate_zeroed_array<uint32_t>(n_minor + 1));
        line_state.reset(memory::allocate_scratch_array<uint32_t>(2 * n_major));
        deal_dest.reset(memory::allocate_scratch_array<uint32_t>(queued));
        if (!minor_counters || !line_state || !deal_dest) return SPARSE_STATUS_OUT_OF_MEMORY;
        uint32_t* cm = minor_counters.get();
        // Values of at most 8 bytes take deal_elements, which counts the lines itself.
        each(0, queued, [&](uint64_t j, uint64_t m, const T&) {
            if constexpr (sizeof(T) > sizeof(int64_t)) ++st[j + 1];
            ++cm[m + 1];
        });
    } else {
        // One bucket of all lines: count them here, to size the scratch for sorting.
        bf[0] = 0;
        bf[buckets] = queued;
        each(0, queued, [&](uint64_t j, uint64_t, const T&) { ++st[j + 1]; });
        uint64_t longest = 0;
        for (uint64_t j = 0; j < n_major; ++j)
            if (uint64_t(st[j + 1]) > longest) longest = uint64_t(st[j + 1]);
        dealt_minor.reset(memory::allocate_scratch_array<int64_t>(longest));
        dealt_values.reset(memory::allocate_scratch_array<T>(longest));
        if (!dealt_minor || !dealt_values) return SPARSE_STATUS_OUT_OF_MEMORY;
    }

    // Each bucket: count its lines (st[j+1], raw), put its elements into their lines sorted,
    // and thin each line, leaving st[j+1] = entries kept and cur[j] = where line j starts.
    // A dealt bucket first copies its minor indices and values out of the storage's arrays
    // (a copy small enough to stay in the thread's cache), which also serves to sort lines.
    std::atomic<bool> out_of_memory{false};
    auto bucket = [&](uint64_t b, bool deal, uint32_t* cm) {
        const uint64_t j0 = dealt ? b << shift : 0;
        const uint64_t j1 = dealt ? bucket_end(b, buckets, shift, n_major) : n_major;
        const uint64_t e0 = bf[dealt ? b : 0], e1 = bf[dealt ? b + 1 : buckets];
        memory::owner<int64_t> own_minor;
        memory::owner<T> own_values;
        if (dealt && e1 > e0) {
            own_minor.reset(memory::allocate_array<int64_t>(e1 - e0));
            own_values.reset(memory::allocate_array<T>(e1 - e0));
            if (!own_minor || !own_values) {
                out_of_memory.store(true, std::memory_order_relaxed);
                return;
            }
            std::memcpy(own_minor.get(), out_indices + e0, size_t(e1 - e0) * sizeof(int64_t));
            std::memcpy(static_cast<void*>(own_values.get()), out_values + e0, size_t(e1 - e0) * sizeof(T));
        }
        // Calls f(major, minor, value) for the bucket's elements in walk order.
        auto walk = [&](auto&& f) __attribute__((always_inline)) {
            if (!dealt) return each(0, queued, f);
            const int64_t* dm = dealt_major.get() + e0;
            const int64_t* dn = own_minor.get();
            const T* dv = own_values.get();
            for (uint64_t p = 0; p < e1 - e0; ++p) f(uint64_t(dm[p]), uint64_t(dn[p]), dv[p]);
        };
        if (dealt) {
            const int64_t* dm = dealt_major.get() + e0;
            const int64_t* dn = own_minor.get();
            if (deal) {
                std::memset(cm, 0, size_t(n_minor + 1) * sizeof(uint32_t));
                for (uint64_t p = 0; p < e1 - e0; ++p) {
                    ++st[dm[p] + 1];
                    ++cm[dn[p] + 1];
                }
            } else {
                for (uint64_t p = 0; p < e1 - e0; ++p) ++st[dm[p] + 1];
            }
        }
        uint64_t running = e0;
        for (uint64_t j = j0; j < j1; ++j) {
            cur[j] = running;
            running += uint64_t(st[j + 1]);
        }
        uint64_t total = 0;
        if (deal) {
            // The one bucket reads the queue, mostly not cache-resident: twice where the
            // values fit the index array, rather than three times.
            bool read_twice = false;
            if constexpr (sizeof(T) <= sizeof(int64_t)) {
                if (!dealt) {
                    total = deal_elements<T>(walk, n_major, n_minor, minor_counters.get(), cur, line_state.get(), st,
                                             deal_dest.get(), out_indices, out_values);
                    read_twice = true;
                }
            }
            if (!read_twice)
                total = deal_lines<T>(walk, e0, j0, j1, n_minor, dealt ? cm : minor_counters.get(), cur,
                                      line_state.get(), st, deal_dest.get() + e0, out_indices, out_values);
        } else {
            walk([&](uint64_t j, uint64_t m, const T& v) {
                const uint64_t p = cur[j]++;
                out_indices[p] = int64_t(m);
                out_values[p] = v;
            });
            // Scratch: the bucket's copy at the line's own place, or the one-bucket scratch.
            for (uint64_t j = j0; j < j1; ++j) {
                const uint64_t n = uint64_t(st[j + 1]);
                const uint64_t first = cur[j] - n;
                cur[j] = first;
                int64_t* si = dealt ? own_minor.get() + (first - e0) : dealt_minor.get();
                T* sv = dealt ? own_values.get() + (first - e0) : dealt_values.get();
                const uint64_t n_kept = sort_line<T>(out_indices + first, out_values + first, n, si, sv);
                st[j + 1] = int64_t(n_kept);
                total += n_kept;
            }
        }
        kept[b] = total;
    };
    if (!dealt) {
        bucket(0, sets != 0, nullptr);
    } else if (sets == 0) {
        parallel::parallel_for(buckets, [&](uint64_t b) { bucket(b, false, nullptr); });
    } else {
        uint32_t* counters = minor_counters.get();
        uint32_t* taken = counter_taken.get();
        parallel::parallel_for(buckets, sets, [&](uint64_t b) {
            if (!deal_pays(bf[b + 1] - bf[b], n_minor)) return bucket(b, false, nullptr);
            // A free set: at most `sets` buckets run at once, so one is found; were none
            // free, the bucket would sort its lines one by one, to the same result.
            for (uint64_t i = 0; i < sets; ++i) {
                const uint64_t c = (b + i) % sets;
                if (std::atomic_ref<uint32_t>(taken[c]).exchange(1, std::memory_order_acquire) != 0) continue;
                bucket(b, true, counters + c * (n_minor + 1));
                std::atomic_ref<uint32_t>(taken[c]).store(0, std::memory_order_release);
                return;
            }
            bucket(b, false, nullptr);
        });
    }
    if (out_of_memory.load(std::memory_order_relaxed)) return SPARSE_STATUS_OUT_OF_MEMORY;
    dealt_minor.reset();
    dealt_values.reset();

    // Close up: each bucket's lines end to end from the bucket's place among the kept
    // entries. Without repeats every line is already in place. Otherwise one bucket moves
    // its lines down in place, each to a place at or before its own. Buckets on the pool
    // would write over lines of the bucket before them still to be read; close_up_dealt
    // handles that.
    const uint64_t used_buckets = dealt ? buckets : 1;
    uint64_t stored = 0;
    for (uint64_t b = 0; b < used_buckets; ++b) {
        const uint64_t n = kept[b];
        kept[b] = stored;
        stored += n;
    }
    if (dealt && stored < queued) {
        const sparse_status status = close_up_dealt<T>(s.get(), buckets, shift, n_major, bf, kept, cur, stored,
                                                       dealt_major);
        if (status != SPARSE_STATUS_OK) return status;
    } else {
        parallel::parallel_for(used_buckets, [&](uint64_t b) {
            const uint64_t j0 = dealt ? b << shift : 0;
            const uint64_t j1 = dealt ? bucket_end(b, buckets, shift, n_major) : n_major;
            move_lines(st, cur, j0, j1, out_indices, out_values, out_indices, out_values, kept[b], kept[b]);
        });
        dealt_major.reset();
        T* values = out_values;
        s->count = shrink_arrays(values, s->indices, stored, queued);
        s->values = values;
    }
    *out = s.release();
    return SPARSE_STATUS_OK;
}

} // namespace

bool took_run_over(const queue_view& q)
{
    return q.records == 1 && is_run(q.record[0]->kind) &&
           static_cast<const pending_run*>(q.record[0])->values == nullptr;
}

bool give_back_run(const queue_view& q, sparse_storage* s)
{
    if (!took_run_over(q)) return true;
    auto* run = const_cast<pending_run*>(static_cast<const pending_run*>(q.record[0]));
    const int32_t kind = run->kind == SPARSE_PENDING_ROW_RUN ? SPARSE_STORAGE_CSR : SPARSE_STORAGE_CSC;
    if (s->kind != kind) return false; // converted: its arrays are no longer the run's
    run->values = s->values;
    run->indices = s->indices;
    run->capacity = s->count;
    s->values = nullptr;
    s->indices = nullptr;
    s->count = 0;
    if (run->bounds == nullptr) {
        run->bounds = reinterpret_cast<uint64_t*>(s->starts);
        run->line_capacity = lines_of(run);
        s->starts = nullptr;
    }
    return true;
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
sparse_status build_storage(uint64_t rows, uint64_t cols, const queue_view& queue, int32_t kind,
                            sparse_storage** out)
{
    if (is_dense(kind)) return build_dense<T>(rows, cols, queue, kind, out);
    return build_compressed<T>(rows, cols, queue, kind, out);
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                     \
    template sparse_status build_storage<T>(uint64_t, uint64_t, const queue_view&, int32_t, sparse_storage**);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::assembly
