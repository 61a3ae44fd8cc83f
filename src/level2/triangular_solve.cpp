#include "level2/triangular_solve.hpp"

#include <algorithm>
#include <atomic>
#include <complex>

#include <sched.h>

#include "assembly/commit.hpp"
#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/parallel.hpp"
#include "level2/inspection.hpp"

namespace tessary::level2 {
namespace {

// The substitutions run on a dependency chain: each solved value feeds the next one through
// one product, one subtraction and one division. The value just solved (rows), or the last
// update of the next value to solve (columns), is also kept in a register and used in place
// of its copy in x: the same number, without a store and reload on the chain.

// Substitution over the columns of op(A): each solved x_j is divided by its diagonal, then
// pushed into the rows below (lower) or above (upper) it.
template <bool unit_stride, class T>
void solve_by_columns(bool lower, uint64_t n, const T* __restrict values, const int64_t* __restrict indices,
                      const int64_t* __restrict starts, T* __restrict x, uint64_t incx)
{
    auto at = [&](uint64_t i) -> T& { return unit_stride ? x[i] : x[i * incx]; };
    bool held = false; // `next` holds the current value of the next x to solve
    T next = T(0);
    // The update of the next x to solve can only come first after the diagonal, where row
    // j + 1 (lower) or j - 1 (upper) is nearest to it: it is made first, as in the order of
    // the entries, and kept.
    if (lower) {
        for (uint64_t j = 0; j < n; ++j) {
            const int64_t d = starts[j], e = starts[j + 1];
            const T xj = (held ? next : at(j)) / values[d];
            at(j) = xj;
            int64_t p = d + 1;
            held = p < e && uint64_t(indices[p]) == j + 1;
            if (held) {
                next = at(j + 1) - multiply(values[p], xj);
                at(j + 1) = next;
                ++p;
            }
            for (; p < e; ++p) {
                T& xr = at(uint64_t(indices[p]));
                xr = xr - multiply(values[p], xj);
            }
        }
        return;
    }
    for (uint64_t j = n; j-- > 0;) {
        const int64_t d = starts[j + 1] - 1, b = starts[j];
        const T xj = (held ? next : at(j)) / values[d];
        at(j) = xj;
        int64_t p = d - 1;
        held = p >= b && uint64_t(indices[p]) + 1 == j;
        if (held) {
            next = at(j - 1) - multiply(values[p], xj);
            at(j - 1) = next;
            --p;
        }
        for (; p >= b; --p) {
            T& xr = at(uint64_t(indices[p]));
            xr = xr - multiply(values[p], xj);
        }
    }
}

// Substitution over the rows of op(A): each x_i gathers the solved values left (lower) or
// right (upper) of the diagonal, then is divided by it.
template <bool unit_stride, class T>
void solve_by_rows(bool lower, uint64_t n, const T* __restrict values, const int64_t* __restrict indices,
                   const int64_t* __restrict starts, T* __restrict x, uint64_t incx)
{
    auto at = [&](uint64_t i) -> T& { return unit_stride ? x[i] : x[i * incx]; };
    T last = T(0); // the value solved just before, x_{i-1} (lower) or x_{i+1} (upper)
    if (lower) {
        // A forward gather: its entries are fetched ahead as in the products.
        auto start = [starts](uint64_t i) __attribute__((always_inline)) { return starts[i]; };
        fetching_walk(values, indices, 0, n, start, [&](uint64_t i) __attribute__((always_inline)) {
            const int64_t d = starts[i + 1] - 1;
            // An entry in column i - 1 can only be the last before the diagonal: it takes
            // x_{i-1} from the register, after the others in their order.
            const bool next_to = d > starts[i] && uint64_t(indices[d - 1]) + 1 == i;
            const int64_t end = next_to ? d - 1 : d;
            T xi = at(i);
            for (int64_t p = starts[i]; p < end; ++p) xi = xi - multiply(values[p], at(uint64_t(indices[p])));
            if (next_to) xi = xi - multiply(values[end], last);
            last = xi / values[d];
            at(i) = last;
        });
        return;
    }
    for (uint64_t i = n; i-- > 0;) {
        const int64_t d = starts[i];
        // Likewise an entry in column i + 1 can only be the first after the diagonal.
        const bool next_to = d + 1 < starts[i + 1] && uint64_t(indices[d + 1]) == i + 1;
        const int64_t end = next_to ? d + 1 : d;
        T xi = at(i);
        for (int64_t p = starts[i + 1] - 1; p > end; --p) xi = xi - multiply(values[p], at(uint64_t(indices[p])));
        if (next_to) xi = xi - multiply(values[end], last);
        last = xi / values[d];
        at(i) = last;
    }
}

// A part of a solve by levels: one level cut into slices of its rows balanced by their
// entries, or a run of consecutive levels too narrow to cut, solved in order as one slice.
struct stage {
    uint64_t q0, q1;  // positions of its rows
    uint64_t first;   // its first slice in the numbering of the whole solve
    uint64_t slices;  // 1 for a run of narrow levels
    uint64_t e0, per; // slice c begins with the first row whose entries begin at e0 + c * per or later
    uint64_t done;    // slices finished
};

// The fewest rows a slice of one level holds: a level of fewer than twice as many is not cut.
constexpr uint64_t slice_rows = 128;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The substitution level by level: a level's rows depend only on rows of earlier levels,
// so they are solved side by side, each x_i with the operations and the order of the serial
// loop. By rows that is solve_by_rows itself; by columns, x_i receives its updates
// x_i - a * x_j in the order of the columns j (increasing below the diagonal, decreasing
// above it), then its division, and the level rows hold the entries in that order. Each x_i
// is first scaled by `scale` (1/alpha) as it is read, the product scal would have made.
//
// The whole solve is one parallel call: the caller solves the first slice, and then every
// thread that joins claims the slices in order, each once the stage before its own has
// finished (which it did only after the one before it, and so on). A thread waits before it
// claims, holding nothing, so a thread that is preempted holds up only the slice it is
// solving; a caller left alone solves everything in order. Levels each wait for one counter,
// not for a parallel call to return, and a level whose work is too small for a call of its
// own still runs on all the threads already there. Without scratch for the stages, each
// level that is cut is a parallel call of its own.
template <bool unit_stride, class T>
void solve_rows(const level_rows<T>& R, T scale, T* __restrict x, uint64_t incx, uint64_t threads)
{
    auto at = [&](uint64_t i) -> T& { return unit_stride ? x[i] : x[i * incx]; };
    const uint32_t* __restrict lines = R.lines;
    const uint32_t* __restrict starts = R.starts;
    const uint32_t* __restrict indices = R.indices;
    const T* __restrict values = R.values;
    const T* __restrict diagonal = R.diagonal;
    auto rows = [&](uint64_t q0, uint64_t q1) {
        for (uint64_t q = q0; q < q1; ++q) {
            T& out = at(lines[q]);
            T xi = multiply(scale, out);
            for (uint32_t p = starts[q], e = starts[q + 1]; p < e; ++p) xi = xi - multiply(values[p], at(indices[p]));
            out = xi / diagonal[q];
        }
    };
    auto cut = [&](uint64_t l) { return std::min<uint64_t>(threads, (R.levels[l + 1] - R.levels[l]) / slice_rows); };
    // make(l0, l1, k) for each stage, levels l0 .. l1-1, cut for k >= 2 threads.
    auto each_stage = [&](auto make) {
        for (uint64_t l = 0; l < R.count;) {
            const uint64_t l0 = l, k = cut(l);
            if (k >= 2) ++l;
            else while (l < R.count && cut(l) < 2) ++l;
            make(l0, l, k);
        }
    };
    auto fill = [&](stage& g, uint64_t l0, uint64_t l1, uint64_t k) {
        g.q0 = R.levels[l0];
        g.q1 = R.levels[l1];
        g.e0 = starts[g.q0];
        const uint64_t entries = uint64_t(starts[g.q1]) - g.e0;
        g.slices = k < 2 ? 1 : parallel::slice_count(k, g.q1 - g.q0, entries, element<T>::split_shift);
        g.per = entries / g.slices;
        g.done = 0;
    };
    auto solve_slice = [&](stage& g, uint64_t c) {
        auto bound = [&](uint64_t b) -> uint64_t {
            if (b >= g.slices) return g.q1;
            return uint64_t(std::lower_bound(starts + g.q0, starts + g.q1, uint32_t(g.e0 + b * g.per)) - starts);
        };
        rows(bound(c), bound(c + 1));
    };

    uint64_t count = 0;
    each_stage([&](uint64_t, uint64_t, uint64_t) { ++count; });
    if (count == 1 && cut(0) < 2) return rows(0, R.levels[R.count]); // no level to cut
    memory::owner<stage> staged(memory::allocate_scratch_array<stage>(count));
    if (!staged) {
        each_stage([&](uint64_t l0, uint64_t l1, uint64_t k) {
            stage g;
            fill(g, l0, l1, k);
            parallel::parallel_for(g.slices, k, [&](uint64_t c) { solve_slice(g, c); });
        });
        return;
    }
    stage* const G = staged.get();
    uint64_t total = 0, s = 0;
    each_stage([&](uint64_t l0, uint64_t l1, uint64_t k) {
        fill(G[s], l0, l1, k);
        G[s].first = total;
        total += G[s++].slices;
    });
    auto stage_of = [&](uint64_t i) {
        return std::upper_bound(G, G + count, i, [](uint64_t v, const stage& g) { return v < g.first; }) - 1;
    };
    auto finish = [&](uint64_t i) {
        stage* g = stage_of(i);
        solve_slice(*g, i - g->first);
        std::atomic_ref<uint64_t>(g->done).fetch_add(1, std::memory_order_release);
    };
    auto ready = [&](uint64_t i) {
        stage* g = stage_of(i);
        return g == G || std::atomic_ref<uint64_t>(g[-1].done).load(std::memory_order_acquire) == g[-1].slices;
    };
    struct alignas(64) counter {
        std::atomic<uint64_t> value{1}; // the next slice to claim; the caller has the first
    } next;
    // Piece 0 is the first slice, which the pool times before it hands the others out; each
    // further piece claims slices until none is left.
    parallel::parallel_for(1 + threads, threads, [&](uint64_t piece) {
        if (piece == 0) return finish(0);
        for (unsigned spins = 0;;) {
            uint64_t i = next.value.load(std::memory_order_relaxed);
            if (i >= total) return;
            if (!ready(i)) {
                if (++spins < 4096) relax();
                else sched_yield();
                continue;
            }
            if (!next.value.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) continue;
            finish(i);
            spins = 0;
        }
    });
}

// Solves in parallel by levels when the matrix is large enough to split, inspection has
// prepared its level rows, and they leave enough rows side by side; false: solve serially.
template <class T>
bool solve_prepared(sparse_matrix_record* A, const sparse_storage* st, bool by_columns, bool lower, T scale, T* x,
                    uint64_t incx)
{
    const uint64_t threads = parallel::thread_limit();
    if (parallel::chunk_count(uint64_t(st->starts[A->rows]), element<T>::split_shift, threads) < 2) return false;
    level_rows<T> plan;
    if (!triangular_plan<T>(A, st, by_columns, lower, &plan)) return false;
    if (incx == 1) solve_rows<true>(plan, scale, x, incx, threads);
    else solve_rows<false>(plan, scale, x, incx, threads);
    return true;
}

template <class T>
void solve_compressed(bool by_columns, bool lower, uint64_t n, const T* values, const int64_t* indices,
                      const int64_t* starts, T* x, uint64_t incx)
{
    if (by_columns) {
        if (incx == 1) solve_by_columns<true>(lower, n, values, indices, starts, x, incx);
        else solve_by_columns<false>(lower, n, values, indices, starts, x, incx);
    } else {
        if (incx == 1) solve_by_rows<true>(lower, n, values, indices, starts, x, incx);
        else solve_by_rows<false>(lower, n, values, indices, starts, x, incx);
    }
}

} // namespace

bool segments_hold_diagonal(const int64_t* starts, const int64_t* indices, uint64_t n, bool diagonal_first)
{
    for (uint64_t s = 0; s < n; ++s) {
        const int64_t b = starts[s], e = starts[s + 1];
        if (b >= e) return false;
        if (uint64_t(indices[diagonal_first ? b : e - 1]) != s) return false;
    }
    return true;
}

sparse_status check_triangular_storage(sparse_matrix_record* A, int32_t trans)
{
    if (A->rows != A->cols) return SPARSE_STATUS_BAD_ARGUMENT;
    const sparse_storage* st = A->storage.load(std::memory_order_acquire);
    if (st == nullptr) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_compressed(st->kind)) return SPARSE_STATUS_OK;
    // The pass touches a line of indices per segment: on large matrices it costs a good part
    // of a solve, so its success is kept with the storage.
    if (diagonal_known(A, st)) return SPARSE_STATUS_OK;
    const bool by_columns = folded_kind(st->kind, trans) == SPARSE_STORAGE_CSC;
    const bool lower = op_is_lower(A->properties, trans);
    if (!segments_hold_diagonal(st->starts, st->indices, A->rows, by_columns == lower))
        return SPARSE_STATUS_BAD_ARGUMENT;
    note_diagonal(A, st);
    return SPARSE_STATUS_OK;
}

template <class T> sparse_status vector_triangular_solve_dense(int32_t trans, T alpha, sparse_matrix_record* A, T* x, uint64_t incx)
{
    if (trans != CblasNoTrans && trans != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if ((A->properties & (SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE)) == 0)
        return SPARSE_STATUS_BAD_ARGUMENT;
    // A zero stride is refused on every storage kind alike: CBLAS rejects it.
    if (incx == 0) return SPARSE_STATUS_BAD_ARGUMENT;
    const sparse_status committed = assembly::commit_pending(A);
    if (committed != SPARSE_STATUS_OK) return committed;
    const sparse_status usable = check_triangular_storage(A, trans);
    if (usable != SPARSE_STATUS_OK) return usable;

    const sparse_storage* st = A->storage.load(std::memory_order_acquire);
    const uint64_t n = A->rows;
    const bool lower = op_is_lower(A->properties, trans);
    // CBLAS takes n and lda as int (dense storage beyond that cannot be allocated) and incx
    // too: a stride it cannot carry solves a contiguous copy of x, so that every storage kind
    // takes the same strides. Only a single element makes the stride unused.
    if (is_dense(st->kind) && !fits_int(n)) return SPARSE_STATUS_BAD_ARGUMENT;
    memory::owner<T> packed;
    T* const x_given = x;
    const uint64_t inc_given = incx;
    if (is_dense(st->kind) && n > 1 && !fits_int(incx)) {
        packed.reset(memory::allocate_scratch_array<T>(n));
        if (!packed) return SPARSE_STATUS_OUT_OF_MEMORY;
        blas::copy(n, x, incx, packed.get(), 1);
        x = packed.get();
        incx = 1;
    }

    const T* values = static_cast<const T*>(st->values);
    const int32_t folded = folded_kind(st->kind, trans);
    // The solve by levels scales each x_i as it first reads it, with the product scal uses.
    const bool by_levels =
        is_compressed(folded) && solve_prepared(A, st, folded == SPARSE_STORAGE_CSC, lower, reciprocal(alpha), x, incx);
    if (!by_levels) blas::scal(n, reciprocal(alpha), x, incx);
    if (!by_levels && is_compressed(folded)) {
        solve_compressed(folded == SPARSE_STORAGE_CSC, lower, n, values, st->indices, st->starts, x, incx);
    } else if (is_dense(folded)) {
        // The array read in the other layout is the transpose, so the folded kind names the
        // layout in which the array is op(A).
        const CBLAS_ORDER order = folded == SPARSE_STORAGE_DENSE_ROW_MAJOR ? CblasRowMajor : CblasColMajor;
        blas::trsv(order, lower, n, values, x, incx);
    }
    if (packed) blas::copy(n, x, 1, x_given, inc_given);
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_TRSV(sfx, T)                                                                             \
    template sparse_status vector_triangular_solve_dense<T>(int32_t, T, sparse_matrix_record*, T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_TRSV)
#undef TESSARY_INSTANTIATE_TRSV

} // namespace tessary::level2
