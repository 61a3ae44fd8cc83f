// Every CBLAS call of the library, on 64-bit lengths, strides and sizes.
//
// Level 1 (templates, below): copies go to CBLAS in pieces that fit its int parameters.
// Scaling is our own loop: one rounded product per element, built without contraction, so
// the result of an element never depends on the length or offset of the vector it sits in,
// nor on which CBLAS is loaded. CBLAS kernels may fuse multiply and add in their vector main
// loop but not in their tail, and some zero NaNs when scaling by 0; complex scaling here
// uses the Annex G product.
//
// Reductions (sums of magnitudes, Euclidean norms, the largest element) are our own loops
// with a fixed order, in frame/reduce.hpp.
#pragma once

#include <cblas.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "frame/element.hpp"

namespace tessary::blas {

// y[k*incy] <- x[k*incx] for k = 0 .. n-1.
template <class T> void copy(uint64_t n, const T* x, uint64_t incx, T* y, uint64_t incy)
{
    if (n == 0) return;
    if (incx == 1 && incy == 1) {
        std::memcpy(y, x, size_t(n) * sizeof(T));
        return;
    }
    if (incx != 0 && fits_int(incx) && fits_int(incy)) {
        // The reference BLAS steps a 32-bit position by the stride, so one call may span at
        // most INT_MAX elements of either vector.
        const uint64_t piece = uint64_t(INT_MAX) / (incx > incy ? incx : incy);
        for (uint64_t done = 0; done < n; done += piece) {
            uint64_t len = n - done < piece ? n - done : piece;
            element<T>::copy(int(len), x + done * incx, int(incx), y + done * incy, int(incy));
        }
        return;
    }
    for (uint64_t k = 0; k < n; ++k) y[k * incy] = x[k * incx];
}

// x[k*incx] <- a * x[k*incx].
template <class T> void scal(uint64_t n, const T& a, T* x, uint64_t incx)
{
    if (incx == 1) {
        for (uint64_t k = 0; k < n; ++k) x[k] = multiply(a, x[k]);
        return;
    }
    for (uint64_t k = 0; k < n; ++k) x[k * incx] = multiply(a, x[k * incx]);
}

// ---- dense matrix-vector and matrix-matrix calls ----------------------------------------
//
// CBLAS takes int sizes and leading dimensions and rejects (the reference build by ending
// the process) a leading dimension below the length of the vectors it separates. These
// wrappers never hand it such a value:
// - an operand with a zero dimension is finished without a call;
// - a leading dimension that separates nothing (the array holds a single column in
//   column-major layout, a single row in row-major layout) is replaced by the smallest
//   value CBLAS accepts, which addresses exactly the same elements;
// - sizes above the int range are cut into pieces of at most `limit`;
// - a leading dimension that matters and is too small for its operand, or too large for an
//   int, is refused with SPARSE_STATUS_BAD_ARGUMENT before anything is written.
// - gemv and trsv go in one call where everything fits; gemv cuts a matrix whose dimension,
//   leading dimension or vector stride does not fit into blocks that do.

// y <- alpha * op(A) * x + y (beta = 1) for a rows x cols array A, row-major or
// column-major with the leading dimension of its layout, trans CblasNoTrans, CblasTrans or
// CblasConjTrans. Where a dimension, the leading dimension or a stride does not fit an int,
// the matrix is cut into blocks that do: at most INT_MAX rows and columns each, a single
// column (row) where the leading dimension of column-major (row-major) storage is too large,
// since lda is then unused, and a single element of a vector whose stride is too large. Every
// block call accumulates into y; when nothing is too large there is exactly one call. The
// caller has made sure that rows and cols are not 0 and that neither stride is 0.
// Row-major storage with the conjugate transpose of a complex matrix is not handed to CBLAS
// as such: an implementation may form conj(x) in memory of its own that it cannot report
// running out of (the reference one does). The array is read as the column-major B = A^T
// instead, conj(x) goes to scratch of ours and y is conjugated in place before and after
// (exact). Returns SPARSE_STATUS_OUT_OF_MEMORY, y untouched, when that scratch cannot be
// had; SPARSE_STATUS_OK otherwise.
// The common case, one call with everything in int range, is inline: a tiny matrix pays
// for CBLAS alone; gemv_accumulate_pieces does the rest.
template <class T>
sparse_status gemv_accumulate_pieces(bool row_major, uint64_t rows, uint64_t cols, int32_t trans, const T& alpha,
                                     const T* A, const T* x, uint64_t incx, T* y, uint64_t incy);
template <class T>
inline sparse_status gemv_accumulate(bool row_major, uint64_t rows, uint64_t cols, int32_t trans, const T& alpha,
                                     const T* A, const T* x, uint64_t incx, T* y, uint64_t incy)
{
    const bool notrans = trans == CblasNoTrans;
    if ((!element<T>::is_complex || !row_major || trans != CblasConjTrans) && fits_int(rows) && fits_int(cols) &&
        fits_int(incx) && fits_int(incy)) {
        // A single row or column separates no vectors: its stride may be anything.
        const uint64_t inc_by_row = notrans ? incy : incx, inc_by_col = notrans ? incx : incy;
        const uint64_t ir = rows == 1 ? 1 : inc_by_row, ic = cols == 1 ? 1 : inc_by_col;
        element<T>::gemv(row_major ? CblasRowMajor : CblasColMajor, CBLAS_TRANSPOSE(trans), int(rows), int(cols),
                         alpha, A, int(row_major ? cols : rows), x, int(notrans ? ic : ir), T(1), y,
                         int(notrans ? ir : ic));
        return SPARSE_STATUS_OK;
    }
    return gemv_accumulate_pieces(row_major, rows, cols, trans, alpha, A, x, incx, y, incy);
}

// x <- A^-1 x for the non-unit triangle (lower or upper) of the n x n array A in `order`,
// leading dimension n. n and, unless n is 1, incx fit an int (the caller's obligation).
// n = 0 makes no call.
template <class T> void trsv(CBLAS_ORDER order, bool lower, uint64_t n, const T* A, T* x, uint64_t incx);

constexpr uint64_t int_limit = uint64_t(INT_MAX);

// C <- alpha * op(A) * op(B) + C with op(A) M x K, op(B) K x N, C M x N in `layout`.
// trans_a may be 113 (conjugate transpose; the plain transpose for real types).
// Pieces of at most `limit` rows, columns and inner terms; tests pass a small limit.
template <class T>
sparse_status gemm_accumulate(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans_a, CBLAS_TRANSPOSE trans_b, uint64_t M,
                              uint64_t N, uint64_t K, const T& alpha, const T* A, uint64_t lda, const T* B,
                              uint64_t ldb, T* C, uint64_t ldc, uint64_t limit = int_limit);

// Whether trsm_left would accept the arguments (same rules as above; nothing is touched).
bool trsm_left_accepts(CBLAS_ORDER layout, uint64_t M, uint64_t N, uint64_t lda, uint64_t ldb,
                       uint64_t limit = int_limit);

// B <- op(A)^-1 * B with the non-unit triangle `uplo` of the M x M array A in `layout`,
// B M x N. The N right-hand sides go in pieces of at most `limit`. The caller has checked
// the arguments with trsm_left_accepts.
template <class T>
void trsm_left(CBLAS_ORDER layout, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans_a, uint64_t M, uint64_t N, const T* A,
               uint64_t lda, T* B, uint64_t ldb, uint64_t limit = int_limit);

} // namespace tessary::blas
