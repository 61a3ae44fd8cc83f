// Sparse matrix times dense vector: y <- alpha * op(A) * x + y.
//
// Compressed storage goes to kernels written for a compressed-columns view in each
// direction; a compressed-rows matrix is the compressed-columns view of its transpose.
// Dense storage goes to CBLAS gemv. Above a per-type size the work is split into chunks
// that each own a disjoint part of y, so the result is bitwise the same for every thread
// count.
#pragma once

#include <cstdint>

#include "frame/storage.hpp"

namespace tessary::level2 {

// y <- alpha * op(A) * x + y, op(A) = A (CblasNoTrans), A^T (CblasTrans) or A^H
// (CblasConjTrans; on compressed storage complex types only, on dense storage CBLAS's
// meaning, which is A^T for real types). Commits A first.
// Returns the commit's status; SPARSE_STATUS_BAD_ARGUMENT, y untouched, for a zero stride,
// an unsupported code, or a dense operand larger than CBLAS can take in a split call;
// SPARSE_STATUS_OK otherwise (a matrix without storage adds nothing). Allocates nothing.
// Cost: O(nnz) (compressed, plus one binary search per column and chunk on the
// NoTrans/Conj path when split) or one or more gemv calls (dense).
template <class T>
sparse_status matrix_vector_product_dense(int32_t trans, T alpha, sparse_matrix_record* A, const T* x,
                                          uint64_t incx, T* y, uint64_t incy);

// How the NoTrans and Conj kernels apply alpha over their output range.
enum class alpha_mode {
    unit,     // alpha = 1: y[r] <- v*x + y[r], no scaling
    prescale, // y <- alpha * (alpha^-1 * y + S*x): scale by 1/alpha, accumulate, scale by alpha
    direct,   // y[r] <- alpha*(v*x) + y[r], where pre-scaling would overflow or underflow
};

// The mode for alpha and the m elements of y: unit for alpha = 1; direct when 1/alpha is
// not finite or zero, or some finite non-zero y element would leave the normal range once
// multiplied by 1/alpha (with a factor 4 of headroom); prescale otherwise. The scan over y
// is split into at most `chunks` pieces; min and max are exact, so the answer does not
// depend on the split. O(m) unless |alpha| = 1 exactly.
template <class T> alpha_mode choose_alpha_mode(const T& alpha, const T* y, uint64_t m, uint64_t incy, uint64_t chunks);

// Rows held by consecutive blocks of view columns: block b covers columns b*width up to
// min((b+1)*width, columns) - 1, whose stored rows all lie in lo .. hi (lo > hi: none). A
// chunk of the even split skips the blocks without a row in its output range instead of
// testing each of their columns.
struct row_envelope {
    uint64_t lo, hi;
};
struct column_envelopes {
    const row_envelope* block;
    uint64_t count, width;
};

// The envelopes of blocks first .. last-1 of width `width`. O(columns covered).
template <class T>
void compute_row_envelopes(const compressed_view<T>& S, uint64_t width, uint64_t first, uint64_t last,
                           row_envelope* out);

// NoTrans: y[i] <- alpha*(S x)[i] + y[i] for s <= i < s+c, S the matrix the view describes.
// Reads and writes only y[s*incy] .. y[(s+c-1)*incy]; leaves them unchanged when alpha is 0.
// With envelopes, blocks of columns without a row in the range are skipped whole.
template <class T>
void csc_notrans_matrix_vector_product_dense(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x,
                                             uint64_t incx, const T& alpha, alpha_mode mode, T* y, uint64_t incy,
                                             const column_envelopes* envelopes = nullptr);

// Conj (complex types): the same with conj(S).
template <class T>
void csc_conj_matrix_vector_product_dense(const compressed_view<T>& S, uint64_t s, uint64_t c, const T* x,
                                          uint64_t incx, const T& alpha, alpha_mode mode, T* y, uint64_t incy,
                                          const column_envelopes* envelopes = nullptr);

// Trans: y[j] <- alpha*(S^T x)[j] + y[j] for every view column j; y points at the output of
// the view's first column. The column sum is formed first in storage order, so alpha is
// applied and y written once per column.
template <class T>
void csc_trans_matrix_vector_product_dense(const compressed_view<T>& S, const T* x, uint64_t incx, T* y,
                                           uint64_t incy, const T& alpha);

// ConjTrans (complex types): the same with S^H.
template <class T>
void csc_conjtrans_matrix_vector_product_dense(const compressed_view<T>& S, const T* x, uint64_t incx, T* y,
                                               uint64_t incy, const T& alpha);

// First column of chunk i (0 <= i <= k) of the balanced split of the view's columns: the
// smallest column j with starts[j] >= i * (nnz / k), or the column count; columns for i = k.
// The same boundaries as one forward pass over starts, found by binary search. O(log columns).
uint64_t balanced_bound(const int64_t* starts, uint64_t columns, uint64_t k, uint64_t i);

} // namespace tessary::level2
