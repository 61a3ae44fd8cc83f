#include "level2/triangular_solve.hpp"

#include <complex>

#include "frame/blas.hpp"
#include "frame/element.hpp"

namespace tessary::level2 {
namespace {

// Substitution over the columns of op(A): each solved x_j is divided by its diagonal, then
// pushed into the rows below (lower) or above (upper) it.
template <class T>
void solve_by_columns(bool lower, uint64_t n, const T* values, const int64_t* indices, const int64_t* starts, T* x,
                      uint64_t incx)
{
    if (lower) {
        for (uint64_t j = 0; j < n; ++j) {
            const int64_t d = starts[j];
            const T xj = x[j * incx] / values[d];
            x[j * incx] = xj;
            for (int64_t p = d + 1; p < starts[j + 1]; ++p) {
                T& xr = x[uint64_t(indices[p]) * incx];
                xr = xr - multiply(values[p], xj);
            }
        }
        return;
    }
    for (uint64_t j = n; j-- > 0;) {
        const int64_t d = starts[j + 1] - 1;
        const T xj = x[j * incx] / values[d];
        x[j * incx] = xj;
        for (int64_t p = d - 1; p >= starts[j]; --p) {
            T& xr = x[uint64_t(indices[p]) * incx];
            xr = xr - multiply(values[p], xj);
        }
    }
}

// Substitution over the rows of op(A): each x_i gathers the solved values left (lower) or
// right (upper) of the diagonal, then is divided by it.
template <class T>
void solve_by_rows(bool lower, uint64_t n, const T* values, const int64_t* indices, const int64_t* starts, T* x,
                   uint64_t incx)
{
    if (lower) {
        for (uint64_t i = 0; i < n; ++i) {
            const int64_t d = starts[i + 1] - 1;
            T xi = x[i * incx];
            for (int64_t p = starts[i]; p < d; ++p) xi = xi - multiply(values[p], x[uint64_t(indices[p]) * incx]);
            x[i * incx] = xi / values[d];
        }
        return;
    }
    for (uint64_t i = n; i-- > 0;) {
        const int64_t d = starts[i];
        T xi = x[i * incx];
        for (int64_t p = starts[i + 1] - 1; p > d; --p) xi = xi - multiply(values[p], x[uint64_t(indices[p]) * incx]);
        x[i * incx] = xi / values[d];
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

sparse_status check_triangular_storage(const sparse_matrix_record* A, int32_t trans)
{
    if (A->rows != A->cols) return SPARSE_STATUS_BAD_ARGUMENT;
    const sparse_storage* st = A->storage.load(std::memory_order_acquire);
    if (st == nullptr) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!is_compressed(st->kind)) return SPARSE_STATUS_OK;
    const bool by_columns = folded_kind(st->kind, trans) == SPARSE_STORAGE_CSC;
    const bool lower = op_is_lower(A->properties, trans);
    if (!segments_hold_diagonal(st->starts, st->indices, A->rows, by_columns == lower))
        return SPARSE_STATUS_BAD_ARGUMENT;
    return SPARSE_STATUS_OK;
}

template <class T> sparse_status vector_triangular_solve_dense(int32_t trans, T alpha, sparse_matrix_record* A, T* x, uint64_t incx)
{
    if (trans != CblasNoTrans && trans != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if ((A->properties & (SPARSE_PROP_UPPER_TRIANGLE | SPARSE_PROP_LOWER_TRIANGLE)) == 0)
        return SPARSE_STATUS_BAD_ARGUMENT;
    // A zero stride is refused on every storage kind alike: CBLAS rejects it.
    if (incx == 0) return SPARSE_STATUS_BAD_ARGUMENT;
    const sparse_status committed = commit_pending(A);
    if (committed != SPARSE_STATUS_OK) return committed;
    const sparse_status usable = check_triangular_storage(A, trans);
    if (usable != SPARSE_STATUS_OK) return usable;

    const sparse_storage* st = A->storage.load(std::memory_order_acquire);
    const uint64_t n = A->rows;
    const bool lower = op_is_lower(A->properties, trans);
    // CBLAS takes n, lda and incx as int; only a single element makes the stride unused.
    if (is_dense(st->kind) && (!fits_int(n) || (n > 1 && !fits_int(incx)))) return SPARSE_STATUS_BAD_ARGUMENT;

    blas::scal(n, reciprocal(alpha), x, incx);

    const T* values = static_cast<const T*>(st->values);
    const int32_t folded = folded_kind(st->kind, trans);
    if (folded == SPARSE_STORAGE_CSC) {
        solve_by_columns(lower, n, values, st->indices, st->starts, x, incx);
    } else if (folded == SPARSE_STORAGE_CSR) {
        solve_by_rows(lower, n, values, st->indices, st->starts, x, incx);
    } else if (is_dense(folded) && n > 0) {
        // The array read in the other layout is the transpose, so the folded kind names the
        // layout in which the array is op(A).
        const CBLAS_ORDER order = folded == SPARSE_STORAGE_DENSE_ROW_MAJOR ? CblasRowMajor : CblasColMajor;
        element<T>::trsv(order, lower ? CblasLower : CblasUpper, CblasNoTrans, CblasNonUnit, int(n), values, int(n),
                         x, n == 1 ? 1 : int(incx));
    }
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_TRSV(T)                                                                             \
    template sparse_status vector_triangular_solve_dense<T>(int32_t, T, sparse_matrix_record*, T*, uint64_t);
TESSARY_INSTANTIATE_TRSV(float)
TESSARY_INSTANTIATE_TRSV(double)
TESSARY_INSTANTIATE_TRSV(std::complex<float>)
TESSARY_INSTANTIATE_TRSV(std::complex<double>)
#undef TESSARY_INSTANTIATE_TRSV

} // namespace tessary::level2
