#include "level3/matrix_triangular_solve_dense.hpp"

#include <atomic>
#include <complex>

#include "frame/blas.hpp"
#include "frame/parallel.hpp"
#include "level3/dense_calls.hpp"

namespace tessary::level3 {
namespace {

// Threshold shift of the split, the same for every element type.
constexpr unsigned solve_split_shift = 13;

// Right-hand sides of a column-major B solved together: the entries of A are read once per
// group.
constexpr uint64_t column_group = 4;

// `width` right-hand sides of B; element (i, w) at B[i*row_step + w*column_step], where
// column_step is 1 when Unit.
template <class T, bool Unit> struct rows_of {
    T* B;
    uint64_t row_step;
    uint64_t column_step;
    uint64_t width;

    T& at(uint64_t i, uint64_t w) const { return B[i * row_step + w * (Unit ? 1 : column_step)]; }

    // row i <- f * row i
    void scale(uint64_t i, const T& f) const
    {
        for (uint64_t w = 0; w < width; ++w) at(i, w) = multiply(f, at(i, w));
    }

    // row r <- (-a) * row j + row r: the product rounded, then added.
    void update(uint64_t r, const T& a, uint64_t j) const
    {
        T minus_a = -a;
        for (uint64_t w = 0; w < width; ++w) at(r, w) = multiply(minus_a, at(j, w)) + at(r, w);
    }
};

// The substitution over the n segments of op(A) (columns when by_columns, else rows). The
// diagonal is the first entry of column segments of a lower triangle and of row segments of
// an upper one, the last entry otherwise.
template <class T, bool Unit>
void substitute(const T* values, const int64_t* indices, const int64_t* starts, uint64_t n, bool by_columns,
                bool lower, const rows_of<T, Unit>& x)
{
    if (by_columns && lower) { // forward: each solved row updates the rows below it
        for (uint64_t j = 0; j < n; ++j) {
            int64_t d = starts[j];
            x.scale(j, reciprocal(values[d]));
            for (int64_t p = d + 1, end = starts[j + 1]; p < end; ++p) x.update(uint64_t(indices[p]), values[p], j);
        }
    } else if (by_columns) { // backward: each solved row updates the rows above it
        for (uint64_t j = n; j-- > 0;) {
            int64_t d = starts[j + 1] - 1;
            x.scale(j, reciprocal(values[d]));
            for (int64_t p = d - 1; p >= starts[j]; --p) x.update(uint64_t(indices[p]), values[p], j);
        }
    } else if (lower) { // forward: each row gathers the solved rows to its left
        for (uint64_t i = 0; i < n; ++i) {
            int64_t d = starts[i + 1] - 1;
            for (int64_t p = starts[i]; p < d; ++p) x.update(i, values[p], uint64_t(indices[p]));
            x.scale(i, reciprocal(values[d]));
        }
    } else { // backward: each row gathers the solved rows to its right
        for (uint64_t i = n; i-- > 0;) {
            int64_t d = starts[i];
            for (int64_t p = starts[i + 1] - 1; p > d; --p) x.update(i, values[p], uint64_t(indices[p]));
            x.scale(i, reciprocal(values[d]));
        }
    }
}

uint64_t saturating_product(uint64_t a, uint64_t b)
{
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

} // namespace

bool segments_hold_diagonal(const int64_t* starts, const int64_t* indices, uint64_t n, bool first)
{
    for (uint64_t s = 0; s < n; ++s) {
        if (starts[s] >= starts[s + 1]) return false;
        int64_t p = first ? starts[s] : starts[s + 1] - 1;
        if (indices[p] != int64_t(s)) return false;
    }
    return true;
}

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
        const T* values = static_cast<const T*>(s->values);
        bool by_columns = folded_kind == SPARSE_STORAGE_CSC;
        if (column_major) {
            for (uint64_t k = 0; k < nrhs; k += column_group) {
                uint64_t w = nrhs - k < column_group ? nrhs - k : column_group;
                for (uint64_t c = k; c < k + w; ++c) blas::scal(n, inv, B + c * ldb, 1);
                substitute(values, s->indices, s->starts, n, by_columns, lower,
                           rows_of<T, false>{B + k * ldb, 1, ldb, w});
            }
        } else {
            for (uint64_t i = 0; i < n; ++i) blas::scal(nrhs, inv, B + i * ldb, 1);
            substitute(values, s->indices, s->starts, n, by_columns, lower, rows_of<T, true>{B, ldb, 1, nrhs});
        }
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
    trsm_left<T>(layout, uplo, direct ? CblasNoTrans : CblasTrans, A->rows, nrhs, static_cast<const T*>(s->values),
                 A->rows, B, ldb);
}

template <class T>
sparse_status matrix_triangular_solve_dense(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans, uint64_t nrhs,
                                            const T& alpha, sparse_matrix_record* A, T* B, uint64_t ldb)
{
    if (trans != CblasNoTrans && trans != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;
    uint32_t triangle = A->properties & (SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE);
    if (triangle == 0) return SPARSE_STATUS_BAD_ARGUMENT;
    if (A->rows != A->cols) return SPARSE_STATUS_BAD_ARGUMENT;
    sparse_status status = commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return SPARSE_STATUS_BAD_ARGUMENT; // nothing to solve with

    // Transposing swaps the triangle and the direction of the segments.
    const bool transposed = trans == CblasTrans;
    if (transposed) triangle ^= SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE;
    const bool lower = (triangle & SPARSE_PROP_LOWER_TRIANGLE) != 0;
    const int32_t folded_kind = transposed ? -s->kind : s->kind;
    const uint64_t n = A->rows;

    uint64_t nnz = 0;
    if (is_compressed(s->kind)) {
        bool by_columns = folded_kind == SPARSE_STORAGE_CSC;
        if (!segments_hold_diagonal(s->starts, s->indices, n, by_columns == lower))
            return SPARSE_STATUS_BAD_ARGUMENT;
        nnz = uint64_t(s->starts[n]);
    } else if (is_dense(s->kind)) {
        if (!trsm_left_accepts(layout, n, nrhs, n, ldb)) return SPARSE_STATUS_BAD_ARGUMENT;
    }

    const uint64_t work = saturating_product(nnz, nrhs);
    uint64_t chunks = parallel::chunk_count(work, solve_split_shift, parallel::thread_limit());
    if (chunks > nrhs) chunks = nrhs;
    if (chunks <= 1) {
        matrix_triangular_solve_dense_serial<T>(layout, folded_kind, triangle, nrhs, A, B, alpha, ldb);
        return SPARSE_STATUS_OK;
    }
    // Even split of the right-hand sides.
    parallel::parallel_for(chunks, [&](uint64_t i) {
        parallel::range r = parallel::even_split(nrhs, chunks, i);
        T* Bi = B + (layout == CblasColMajor ? r.first * ldb : r.first);
        matrix_triangular_solve_dense_serial<T>(layout, folded_kind, triangle, r.count, A, Bi, alpha, ldb);
    });
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE(T)                                                              \
    template void matrix_triangular_solve_dense_serial<T>(CBLAS_ORDER, int32_t, uint32_t, uint64_t,                \
                                                          const sparse_matrix_record*, T*, const T&, uint64_t);    \
    template sparse_status matrix_triangular_solve_dense<T>(CBLAS_ORDER, CBLAS_TRANSPOSE, uint64_t, const T&,      \
                                                            sparse_matrix_record*, T*, uint64_t);
TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE(float)
TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE(double)
TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE(std::complex<float>)
TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE(std::complex<double>)
#undef TESSARY_INSTANTIATE_TRIANGULAR_SOLVE_DENSE

} // namespace tessary::level3
