#include "level2/matrix_vector_product.hpp"

#include <algorithm>
#include <complex>

#include "assembly/commit.hpp"
#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/parallel.hpp"
#include "level2/alpha_mode.hpp"
#include "level2/inspection.hpp"
#include "level2/matrix_vector_kernels.hpp"

namespace tessary::level2 {
namespace {

enum class kernel_kind { notrans, conj, trans, conjtrans };

// y[r] for r0 <= r < r1 over the transposed copy: what the NoTrans (conj: Conj) kernel's
// scatter computes for those outputs, as a gather. The serial scatter visits the view's
// columns in increasing order, so y[r] receives the entries of row r in increasing column;
// the copy holds them in that order, and every output goes through the same roundings:
// the scaling by 1/alpha (the element-wise product of blas::scal), the same update per
// entry, the scaling by alpha.
template <bool conj, bool unit_stride, class T>
void gather_rows(const transposed_copy<T>& C, uint64_t r0, uint64_t r1, const T* __restrict x, uint64_t incx,
                 const T& alpha, alpha_mode mode, T* __restrict y, uint64_t incy)
{
    using W = typename std::conditional<conj, typename kernel_detail::conj_wide<T>::type, T>::type;
    using kernel_detail::widen;
    const uint32_t* __restrict starts = C.starts;
    const uint32_t* __restrict indices = C.indices;
    const T* __restrict values = C.values;
    const T inverse = reciprocal(alpha);
    const W a = widen<W>(alpha);
    auto xj = [&](uint32_t j) -> const T& { return unit_stride ? x[j] : x[uint64_t(j) * incx]; };
    auto start = [starts](uint64_t r) __attribute__((always_inline)) { return starts[r]; };
    // Rows come in order, so each starts where the one before ended.
    uint64_t p = starts[r0];
    fetching_walk(values, indices, r0, r1, start, [&](uint64_t r) __attribute__((always_inline)) {
        T& out = unit_stride ? y[r] : y[r * incy];
        T acc = mode == alpha_mode::prescale ? multiply(inverse, out) : out;
        const uint64_t end = starts[r + 1];
        if (mode == alpha_mode::direct) {
            for (; p < end; ++p) {
                if constexpr (conj)
                    acc = T(multiply(a, multiply(conjugate(widen<W>(values[p])), widen<W>(xj(indices[p])))) + widen<W>(acc));
                else
                    acc = multiply(alpha, multiply(values[p], xj(indices[p]))) + acc;
            }
        } else {
            for (; p < end; ++p) {
                if constexpr (conj)
                    acc = T(multiply(conjugate(widen<W>(values[p])), widen<W>(xj(indices[p]))) + widen<W>(acc));
                else
                    acc = multiply(values[p], xj(indices[p])) + acc;
            }
        }
        out = mode == alpha_mode::prescale ? multiply(alpha, acc) : acc;
    }, starts[C.rows]);
}

// The threads and slices of an output-split product of nnz entries over n outputs.
template <class T> parallel::output_split split_of(uint64_t k, uint64_t n, uint64_t nnz)
{
    return parallel::split_output(k, n, nnz, element<T>::split_shift, parallel::thread_limit());
}

// The NoTrans (conj: Conj) product over the transposed copy, its rows split by entries into
// slices (split_output) that each own their outputs.
template <bool conj, class T>
void run_gather(const transposed_copy<T>& C, uint64_t chunks, const T* x, uint64_t incx, const T& alpha,
                alpha_mode mode, T* y, uint64_t incy)
{
    const uint64_t nnz = C.starts[C.rows];
    const parallel::output_split split = split_of<T>(chunks, C.rows, nnz);
    const uint64_t k = split.slices;
    // Captured by value, so that a worker finds the whole call in the closure instead of
    // reaching through it for the caller's variables, one more line away.
    const uint32_t* first = split_of_copy(C, k);
    parallel::parallel_for(k, split.threads, [C, k, first, x, incx, alpha, mode, y, incy](uint64_t i) {
        auto bound = [&](uint64_t c) -> uint64_t {
            return first != nullptr ? first[c] : entry_bound(C.starts, C.rows, k, c);
        };
        const uint64_t r0 = bound(i), r1 = bound(i + 1);
        if (r0 >= r1) return;
        if (incx == 1 && incy == 1) gather_rows<conj, true>(C, r0, r1, x, incx, alpha, mode, y, incy);
        else gather_rows<conj, false>(C, r0, r1, x, incx, alpha, mode, y, incy);
    });
}

template <bool conj, class T>
void run_notrans(sparse_matrix_record* A, const sparse_storage* st, const compressed_view<T>& S, uint64_t m,
                 uint64_t k, const T* x, uint64_t incx, const T& alpha, T* y, uint64_t incy)
{
    if (is_zero(alpha)) return;
    const alpha_mode mode = choose_alpha_mode(alpha, y, m, incy, k);
    if (k > 1) {
        transposed_copy<T> C;
        if (scatter_copy<T>(A, st, &C)) {
            run_gather<conj>(C, k, x, incx, alpha, mode, y, incy);
            return;
        }
    }
    auto kernel = [&](uint64_t s, uint64_t c, const column_envelopes* env) {
        csc_notrans_matrix_vector_product_dense<conj>(S, s, c, x, incx, alpha, mode, y, incy, env);
    };
    if (k == 1) {
        kernel(0, m, nullptr);
        return;
    }
    // Every chunk would otherwise test every column; one parallel pass first records which
    // rows each block of columns reaches (32 KiB on the stack), and every chunk then scans
    // only the blocks that reach its rows. When entries are scattered over all rows, every
    // chunk would read nearly the whole matrix, and one pass on the calling thread is
    // faster. The result is the same either way: each row receives its entries in column
    // order whatever the chunk count.
    row_envelope_table t;
    if (!row_split_pays(S, m, k, t)) {
        kernel(0, m, nullptr);
        return;
    }
    // Finer slices, claimed dynamically, where each block still reaches about two of them.
    uint64_t slices = parallel::slice_count(k, m, uint64_t(S.starts[S.columns]), element<T>::split_shift);
    if (slices > k && ranges_reached(t, m, slices) > 2 * t.env.count) slices = k;
    parallel::parallel_for(slices, k, [&](uint64_t i) {
        const parallel::range r = parallel::even_split(m, slices, i);
        kernel(r.first, r.count, &t.env);
    });
}

template <bool conj, class T, class I>
void run_trans_on(const compressed_view<T, I>& S, uint64_t k, const T* x, uint64_t incx, const T& alpha,
                  T* y, uint64_t incy)
{
    if (k == 1) {
        csc_trans_matrix_vector_product_dense<conj>(S, x, incx, y, incy, alpha);
        return;
    }
    const uint64_t stored = uint64_t(S.starts[S.columns]);
    const parallel::output_split split = split_of<T>(k, S.columns, stored);
    const uint64_t slices = split.slices;
    // Captured by value, so that a worker finds the whole call in the closure instead of
    // reaching through it for the caller's variables, one more line away.
    parallel::parallel_for(slices, split.threads, [S, slices, x, incx, y, incy, alpha, stored](uint64_t i) {
        const uint64_t b0 = balanced_bound(S.starts, S.columns, slices, i);
        const uint64_t b1 = balanced_bound(S.starts, S.columns, slices, i + 1);
        if (b0 >= b1) return;
        compressed_view<T, I> V{b1 - b0, S.values, S.indices, S.starts + b0, S.rows};
        csc_trans_matrix_vector_product_dense<conj>(V, x, incx, y + b0 * incy, incy, alpha, stored);
    });
}

// The gather along the storage's orientation, over the narrow indices when inspection keeps
// them: a quarter less to stream, the same arithmetic.
template <bool conj, class T>
void run_trans(sparse_matrix_record* A, const sparse_storage* st, const compressed_view<T>& S, uint64_t k,
               const T* x, uint64_t incx, const T& alpha, T* y, uint64_t incy)
{
    compressed_view<T, uint32_t> N;
    if (narrow_indices<T>(A, st, S, &N))
        run_trans_on<conj>(N, k, x, incx, alpha, y, incy);
    else
        run_trans_on<conj>(S, k, x, incx, alpha, y, incy);
}

} // namespace

uint64_t balanced_bound(const int64_t* starts, uint64_t columns, uint64_t k, uint64_t i)
{
    if (i >= k) return columns;
    const uint64_t target = i * (uint64_t(starts[columns]) / k);
    // starts is non-decreasing: the first column whose start reaches the target.
    const int64_t* p = std::lower_bound(starts, starts + columns, int64_t(target));
    return uint64_t(p - starts);
}

template <class T>
sparse_status matrix_vector_product_dense(int32_t trans, T alpha, sparse_matrix_record* A, const T* x,
                                          uint64_t incx, T* y, uint64_t incy)
{
    // A zero stride is refused on every storage kind: CBLAS rejects it, and on compressed
    // storage a zero incy would make every output the same element, written by every chunk.
    if (incx == 0 || incy == 0) return SPARSE_STATUS_BAD_ARGUMENT;
    // Nothing queued costs one load here; the thread limit is read only for work that can split.
    if (A->pending.load(std::memory_order_acquire) != nullptr) {
        const sparse_status committed = assembly::commit_pending(A);
        if (committed != SPARSE_STATUS_OK) return committed;
    }
    const sparse_storage* st = A->storage.load(std::memory_order_acquire);
    if (st == nullptr) return SPARSE_STATUS_OK;

    if (is_dense(st->kind)) {
        // Only the three codes CBLAS knows get there; empty operands need no call (CBLAS
        // would reject their leading dimension of 0).
        if (trans != CblasNoTrans && trans != CblasTrans && trans != CblasConjTrans)
            return SPARSE_STATUS_BAD_ARGUMENT;
        if (A->rows == 0 || A->cols == 0) return SPARSE_STATUS_OK;
        return blas::gemv_accumulate(st->kind == SPARSE_STORAGE_DENSE_ROW_MAJOR, A->rows, A->cols, trans, alpha,
                                     static_cast<const T*>(st->values), x, incx, y, incy);
    }
    if (!is_compressed(st->kind)) return SPARSE_STATUS_OK;

    const bool csr = st->kind == SPARSE_STORAGE_CSR;
    const compressed_view<T> S = view_of<T>(A, st);
    kernel_kind kind;
    uint64_t m;
    if (trans == CblasNoTrans) {
        kind = csr ? kernel_kind::trans : kernel_kind::notrans;
        m = A->rows;
    } else if (trans == CblasTrans) {
        kind = csr ? kernel_kind::notrans : kernel_kind::trans;
        m = A->cols;
    } else if (trans == CblasConjTrans && element<T>::is_complex) {
        kind = csr ? kernel_kind::conj : kernel_kind::conjtrans;
        m = A->cols;
    } else {
        return SPARSE_STATUS_BAD_ARGUMENT;
    }

    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    constexpr unsigned shift = element<T>::split_shift;
    const uint64_t k = nnz <= (uint64_t(2) << shift) ? 1 : parallel::chunk_count(nnz, shift, parallel::thread_limit());
    if (kind == kernel_kind::notrans) run_notrans<false>(A, st, S, m, k, x, incx, alpha, y, incy);
    else if (kind == kernel_kind::trans) run_trans<false>(A, st, S, k, x, incx, alpha, y, incy);
    if constexpr (element<T>::is_complex) {
        if (kind == kernel_kind::conj) run_notrans<true>(A, st, S, m, k, x, incx, alpha, y, incy);
        else if (kind == kernel_kind::conjtrans) run_trans<true>(A, st, S, k, x, incx, alpha, y, incy);
    }
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                            \
    template sparse_status matrix_vector_product_dense<T>(int32_t, T, sparse_matrix_record*, const T*, uint64_t, \
                                                          T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::level2
