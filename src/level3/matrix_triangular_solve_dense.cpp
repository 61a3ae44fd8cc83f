#include "level3/matrix_triangular_solve_dense.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <complex>
#include <cstring>

#include "assembly/commit.hpp"
#include "frame/blas.hpp"
#include "frame/memory.hpp"
#include "frame/parallel.hpp"
#include "level2/inspection.hpp"
#include "level2/triangular_solve.hpp"

namespace tessary::level3 {
namespace {

// Threshold shift of the split, the same for every element type.
constexpr unsigned solve_split_shift = 13;

// Right-hand sides of a column-major B solved together: the entries of A are read once per
// group, and a group's elements of one row stay in registers.
constexpr uint64_t column_group = 4;

// The rows of B as the variables of the substitution. Two forms with the same arithmetic:
//   x_i <- f * x_i                          (a diagonal d, f = 1/d)
//   x_r <- (-a) * x_j + x_r                 (an off-diagonal entry a; product rounded, then added)
// The second is a row update that, like a CBLAS axpy, does nothing for a = 0: a stored zero
// lets no infinity or NaN of x_j into x_r, and leaves its -0.
// A row segment gathers into x_i (begin, gather, finish); a column segment solves x_j and
// scatters it (solve, scatter).

// W right-hand sides, element (i, w) at B[i*row_step + w*column_step]; a row is carried in
// registers.
template <class T, int W> struct fixed_rows {
    T* B;
    uint64_t row_step;
    uint64_t column_step;
    using row = std::array<T, W>;

    T& at(uint64_t i, int w) const { return B[i * row_step + uint64_t(w) * column_step]; }

    row begin(uint64_t i) const
    {
        row x;
        for (int w = 0; w < W; ++w) x[w] = at(i, w);
        return x;
    }
    void gather(row& x, const T& a, uint64_t j) const
    {
        if (is_zero(a)) return;
        T minus_a = -a;
        for (int w = 0; w < W; ++w) x[w] = multiply(minus_a, at(j, w)) + x[w];
    }
    void finish(uint64_t i, const row& x, const T& f) const
    {
        for (int w = 0; w < W; ++w) at(i, w) = multiply(f, x[w]);
    }
    row solve(uint64_t j, const T& f) const
    {
        row x;
        for (int w = 0; w < W; ++w) at(j, w) = x[w] = multiply(f, at(j, w));
        return x;
    }
    void scatter(uint64_t r, const T& a, const row& x) const
    {
        if (is_zero(a)) return;
        T minus_a = -a;
        for (int w = 0; w < W; ++w) at(r, w) = multiply(minus_a, x[w]) + at(r, w);
    }
};

// Contiguous rows of any width (row-major B): the row operations run in memory.
template <class T> struct wide_rows {
    T* B;
    uint64_t row_step;
    uint64_t width;
    using row = uint64_t; // the row itself stands for its values

    T* at(uint64_t i) const { return B + i * row_step; }

    void update(uint64_t r, const T& a, uint64_t j) const
    {
        if (is_zero(a)) return;
        T minus_a = -a;
        T* __restrict y = at(r);
        const T* __restrict x = at(j);
        for (uint64_t w = 0; w < width; ++w) y[w] = multiply(minus_a, x[w]) + y[w];
    }
    void scale(uint64_t i, const T& f) const
    {
        T* y = at(i);
        for (uint64_t w = 0; w < width; ++w) y[w] = multiply(f, y[w]);
    }
    row begin(uint64_t i) const { return i; }
    void gather(row i, const T& a, uint64_t j) const { update(i, a, j); }
    void finish(uint64_t i, row, const T& f) const { scale(i, f); }
    row solve(uint64_t j, const T& f) const
    {
        scale(j, f);
        return j;
    }
    void scatter(uint64_t r, const T& a, row j) const { update(r, a, j); }
};

// The substitution over the n segments of op(A) (columns when by_columns, else rows). The
// diagonal is the first entry of column segments of a lower triangle and of row segments of
// an upper one, the last entry otherwise.
template <class T, class Rows>
void substitute(const T* values, const int64_t* indices, const int64_t* starts, uint64_t n, bool by_columns,
                bool lower, const Rows& x)
{
    if (by_columns && lower) { // forward: each solved row updates the rows below it
        for (uint64_t j = 0; j < n; ++j) {
            int64_t d = starts[j];
            auto xj = x.solve(j, reciprocal(values[d]));
            for (int64_t p = d + 1, end = starts[j + 1]; p < end; ++p) x.scatter(uint64_t(indices[p]), values[p], xj);
        }
    } else if (by_columns) { // backward: each solved row updates the rows above it
        for (uint64_t j = n; j-- > 0;) {
            int64_t d = starts[j + 1] - 1;
            auto xj = x.solve(j, reciprocal(values[d]));
            for (int64_t p = d - 1; p >= starts[j]; --p) x.scatter(uint64_t(indices[p]), values[p], xj);
        }
    } else if (lower) { // forward: each row gathers the solved rows to its left
        for (uint64_t i = 0; i < n; ++i) {
            int64_t d = starts[i + 1] - 1;
            auto xi = x.begin(i);
            for (int64_t p = starts[i]; p < d; ++p) x.gather(xi, values[p], uint64_t(indices[p]));
            x.finish(i, xi, reciprocal(values[d]));
        }
    } else { // backward: each row gathers the solved rows to its right
        for (uint64_t i = n; i-- > 0;) {
            int64_t d = starts[i];
            auto xi = x.begin(i);
            for (int64_t p = starts[i + 1] - 1; p > d; --p) x.gather(xi, values[p], uint64_t(indices[p]));
            x.finish(i, xi, reciprocal(values[d]));
        }
    }
}

// The substitution for w <= column_group right-hand sides, with the width fixed.
template <class T>
void substitute_narrow(const sparse_storage* s, uint64_t n, bool by_columns, bool lower, T* B, uint64_t row_step,
                       uint64_t column_step, uint64_t w)
{
    const T* values = static_cast<const T*>(s->values);
    const int64_t* indices = s->indices;
    const int64_t* starts = s->starts;
    const uint64_t step = column_step;
    switch (w) {
    case 1: return substitute(values, indices, starts, n, by_columns, lower, fixed_rows<T, 1>{B, row_step, step});
    case 2: return substitute(values, indices, starts, n, by_columns, lower, fixed_rows<T, 2>{B, row_step, step});
    case 3: return substitute(values, indices, starts, n, by_columns, lower, fixed_rows<T, 3>{B, row_step, step});
    default: return substitute(values, indices, starts, n, by_columns, lower, fixed_rows<T, 4>{B, row_step, step});
    }
}

// The substitution level by level over the level rows inspection prepared (see
// level2/inspection.hpp), for all nrhs right-hand sides: the rows of one level are solved
// side by side, every element of B with the serial operations in the serial order (the
// updates x_i <- (-a) * x_j + x_i of its row in the order the serial solve applies them,
// whether it gathers by rows or scatters by columns, then x_i <- (1/d) * x_i). B has been
// scaled by 1/alpha. Levels too small to split run on the calling thread.
template <class T>
void solve_levels(const level2::level_rows<T>& R, uint64_t nrhs, T* B, uint64_t row_step, uint64_t column_step,
                  uint64_t threads)
{
    auto rows = [&](uint64_t q0, uint64_t q1) {
        constexpr uint64_t block = 8;
        for (uint64_t q = q0; q < q1; ++q) {
            T* out = B + uint64_t(R.lines[q]) * row_step;
            const T f = reciprocal(R.diagonal[q]);
            for (uint64_t w0 = 0; w0 < nrhs; w0 += block) {
                const uint64_t width = std::min(block, nrhs - w0);
                T x[block];
                for (uint64_t w = 0; w < width; ++w) x[w] = out[(w0 + w) * column_step];
                for (uint32_t p = R.starts[q], e = R.starts[q + 1]; p < e; ++p) {
                    if (is_zero(R.values[p])) continue;
                    const T minus_a = -R.values[p];
                    const T* in = B + uint64_t(R.indices[p]) * row_step;
                    for (uint64_t w = 0; w < width; ++w) x[w] = multiply(minus_a, in[(w0 + w) * column_step]) + x[w];
                }
                for (uint64_t w = 0; w < width; ++w) out[(w0 + w) * column_step] = multiply(f, x[w]);
            }
        }
    };
    for (uint64_t l = 0; l < R.count; ++l) {
        const uint64_t q0 = R.levels[l], q1 = R.levels[l + 1];
        const uint64_t k = std::min<uint64_t>(threads, (q1 - q0) / (level2::level_split_rows / 2));
        if (k < 2) {
            rows(q0, q1);
            continue;
        }
        const uint64_t e0 = R.starts[q0], per = (uint64_t(R.starts[q1]) - e0) / k;
        auto bound = [&](uint64_t c) -> uint64_t {
            if (c >= k) return q1;
            return uint64_t(std::lower_bound(R.starts + q0, R.starts + q1, uint32_t(e0 + c * per)) - R.starts);
        };
        parallel::parallel_for(k, [&](uint64_t c) { rows(bound(c), bound(c + 1)); });
    }
}

// Solves by levels when the split of the right-hand sides leaves threads idle and
// inspection has prepared level rows; false: the plain path.
template <class T>
bool solve_prepared(CBLAS_ORDER layout, int32_t folded_kind, uint32_t triangle, uint64_t nrhs,
                    sparse_matrix_record* A, T* B, const T& alpha, uint64_t ldb, uint64_t chunks, uint64_t threads)
{
    if (!is_compressed(folded_kind) || nrhs == 0 || chunks >= threads || threads < 2) return false;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (parallel::chunk_count(uint64_t(s->starts[A->rows]), element<T>::split_shift, threads) < 2) return false;
    level2::level_rows<T> plan;
    if (!level2::triangular_plan<T>(A, s, folded_kind == SPARSE_STORAGE_CSC, (triangle & 2u) != 0, &plan))
        return false;
    const T inv = reciprocal(alpha);
    const uint64_t n = A->cols;
    const bool column_major = layout == CblasColMajor;
    if (column_major) {
        for (uint64_t k = 0; k < nrhs; ++k) blas::scal(n, inv, B + k * ldb, 1);
        solve_levels(plan, nrhs, B, 1, ldb, threads);
    } else {
        for (uint64_t i = 0; i < n; ++i) blas::scal(nrhs, inv, B + i * ldb, 1);
        solve_levels(plan, nrhs, B, ldb, 1, threads);
    }
    return true;
}

} // namespace

template <class T>
void matrix_triangular_solve_dense_serial(CBLAS_ORDER layout, int32_t folded_kind, uint32_t triangle,
                                          uint64_t nrhs, const sparse_matrix_record* A, T* B, const T& alpha,
                                          uint64_t ldb)
{
    const T inv = reciprocal(alpha);
    const uint64_t n = A->cols;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    const bool lower = (triangle & 2u) != 0;
    const bool column_major = layout == CblasColMajor;

    if (folded_kind == SPARSE_STORAGE_CSC || folded_kind == SPARSE_STORAGE_CSR) {
        bool by_columns = folded_kind == SPARSE_STORAGE_CSC;
        if (column_major) {
            for (uint64_t k = 0; k < nrhs; k += column_group) {
                uint64_t w = nrhs - k < column_group ? nrhs - k : column_group;
                for (uint64_t c = k; c < k + w; ++c) blas::scal(n, inv, B + c * ldb, 1);
                substitute_narrow(s, n, by_columns, lower, B + k * ldb, 1, ldb, w);
            }
            return;
        }
        for (uint64_t i = 0; i < n; ++i) blas::scal(nrhs, inv, B + i * ldb, 1);
        if (nrhs == 0) return;
        if (nrhs <= column_group) return substitute_narrow(s, n, by_columns, lower, B, ldb, 1, nrhs);
        substitute(static_cast<const T*>(s->values), s->indices, s->starts, n, by_columns, lower,
                   wide_rows<T>{B, ldb, nrhs});
        return;
    }

    if (column_major) {
        for (uint64_t k = 0; k < nrhs; ++k) blas::scal(n, inv, B + k * ldb, 1);
    } else {
        for (uint64_t i = 0; i < n; ++i) blas::scal(nrhs, inv, B + i * ldb, 1);
    }
    if (folded_kind != SPARSE_STORAGE_DENSE_COL_MAJOR && folded_kind != SPARSE_STORAGE_DENSE_ROW_MAJOR) return;

    // The array read in B's layout is op(A) when the folded kind matches it, else op(A)^T.
    bool direct = (folded_kind == SPARSE_STORAGE_DENSE_COL_MAJOR) == column_major;
    CBLAS_UPLO uplo = lower == direct ? CblasLower : CblasUpper;
    blas::trsm_left<T>(layout, uplo, direct ? CblasNoTrans : CblasTrans, A->rows, nrhs,
                       static_cast<const T*>(s->values), A->rows, B, ldb);
}

template <class T>
sparse_status matrix_triangular_solve_dense(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans, uint64_t nrhs,
                                            const T& alpha, sparse_matrix_record* A, T* B, uint64_t ldb)
{
    if (trans != CblasNoTrans && trans != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;
    uint32_t triangle = A->properties & (SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE);
    if (triangle == 0) return SPARSE_STATUS_BAD_ARGUMENT;
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    // Square, with storage, and compressed segments holding their diagonals: the same
    // refusals as the single-vector solve.
    status = level2::check_triangular_storage(A, trans);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);

    // Transposing swaps the triangle and the direction of the segments.
    const bool transposed = trans == CblasTrans;
    if (transposed) triangle ^= SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE;
    const int32_t folded_kind = transposed ? -s->kind : s->kind;
    const uint64_t n = A->rows;

    uint64_t nnz = 0;
    if (is_compressed(s->kind)) {
        nnz = uint64_t(s->starts[n]);
    } else if (is_dense(s->kind) && layout == CblasRowMajor && n > 1 && nrhs != 0 && nrhs <= blas::int_limit &&
               ldb > blas::int_limit) {
        // Rows of B further apart than CBLAS's int can carry: solve a tight copy, so that
        // dense storage takes the leading dimensions compressed storage takes.
        memory::owner<T> tight(memory::allocate_scratch_array<T>(saturating_product(n, nrhs)));
        if (!tight) return SPARSE_STATUS_OUT_OF_MEMORY;
        for (uint64_t i = 0; i < n; ++i)
            std::memcpy(static_cast<void*>(tight.get() + i * nrhs), B + i * ldb, size_t(nrhs) * sizeof(T));
        status = matrix_triangular_solve_dense<T>(layout, trans, nrhs, alpha, A, tight.get(), nrhs);
        if (status != SPARSE_STATUS_OK) return status;
        for (uint64_t i = 0; i < n; ++i)
            std::memcpy(static_cast<void*>(B + i * ldb), tight.get() + i * nrhs, size_t(nrhs) * sizeof(T));
        return SPARSE_STATUS_OK;
    } else if (is_dense(s->kind) && !blas::trsm_left_accepts(layout, n, nrhs, n, ldb)) {
        return SPARSE_STATUS_BAD_ARGUMENT;
    }

    const uint64_t work = saturating_product(nnz, nrhs);
    uint64_t chunks = parallel::chunk_count(work, solve_split_shift, parallel::thread_limit());
    if (chunks > nrhs) chunks = nrhs;
    const uint64_t threads = parallel::thread_limit();
    if (solve_prepared(layout, folded_kind, triangle, nrhs, A, B, alpha, ldb, chunks, threads)) return SPARSE_STATUS_OK;
    if (chunks <= 1) {
        matrix_triangular_solve_dense_serial<T>(layout, folded_kind, triangle, nrhs, A, B, alpha, ldb);
        return SPARSE_STATUS_OK;
    }
    // Even split of the right-hand sides; in finer slices where each is a column of its own
    // (row-major slices would share cache lines).
    const uint64_t slices =
        layout == CblasColMajor ? parallel::slice_count(chunks, nrhs, work, solve_split_shift) : chunks;
    parallel::parallel_for(slices, chunks, [&](uint64_t i) {
        parallel::range r = parallel::even_split(nrhs, slices, i);
        T* Bi = B + (layout == CblasColMajor ? r.first * ldb : r.first);
        matrix_triangular_solve_dense_serial<T>(layout, folded_kind, triangle, r.count, A, Bi, alpha, ldb);
    });
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE(sfx, T)                                                              \
    template void matrix_triangular_solve_dense_serial<T>(CBLAS_ORDER, int32_t, uint32_t, uint64_t,                \
                                                          const sparse_matrix_record*, T*, const T&, uint64_t);    \
    template sparse_status matrix_triangular_solve_dense<T>(CBLAS_ORDER, CBLAS_TRANSPOSE, uint64_t, const T&,      \
                                                            sparse_matrix_record*, T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE)
#undef TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE

} // namespace tessary::level3
