#include "frame/blas.hpp"

#include "frame/memory.hpp"

namespace tessary::blas {
namespace {

uint64_t at_most(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Offset of element (i, j) of op(X) in an array of `layout` with leading dimension ld.
uint64_t offset(CBLAS_ORDER layout, bool transposed, uint64_t i, uint64_t j, uint64_t ld)
{
    if (transposed) {
        uint64_t t = i;
        i = j;
        j = t;
    }
    return layout == CblasColMajor ? i + j * ld : i * ld + j;
}

// The array behind op(X) (r x c) as CBLAS walks it: `vectors` stored columns (column-major)
// or rows (row-major) of `length` elements, ld apart.
struct stored_shape {
    uint64_t length;
    uint64_t vectors;
};

stored_shape shape_of(CBLAS_ORDER layout, bool transposed, uint64_t r, uint64_t c)
{
    uint64_t sr = transposed ? c : r, sc = transposed ? r : c;
    return layout == CblasColMajor ? stored_shape{sr, sc} : stored_shape{sc, sr};
}

// The leading dimension handed over for a piece: the caller's, unless the piece holds a
// single vector, where any value from max(1, length) on addresses the same elements.
int piece_leading_dimension(stored_shape s, uint64_t ld)
{
    if (s.vectors <= 1) return int(s.length == 0 ? 1 : s.length);
    return int(ld);
}

} // namespace

template <class T>
sparse_status gemv_accumulate_pieces(bool row_major, uint64_t rows, uint64_t cols, int32_t trans, const T& alpha,
                                     const T* values, const T* x, uint64_t incx, T* y, uint64_t incy)
{
    if (element<T>::is_complex && row_major && trans == CblasConjTrans) {
        // The array read as the column-major B = A^T: A^H x = conj(B conj(x)), so
        // y + alpha A^H x = conj(conj(y) + conj(alpha) B conj(x)).
        memory::owner<T> conj_x(memory::allocate_scratch_array<T>(rows));
        if (!conj_x) return SPARSE_STATUS_OUT_OF_MEMORY;
        for (uint64_t i = 0; i < rows; ++i) conj_x.get()[i] = conjugate(x[i * incx]);
        for (uint64_t j = 0; j < cols; ++j) y[j * incy] = conjugate(y[j * incy]);
        (void)gemv_accumulate(false, cols, rows, CblasNoTrans, conjugate(alpha), values, conj_x.get(), 1, y, incy);
        for (uint64_t j = 0; j < cols; ++j) y[j * incy] = conjugate(y[j * incy]);
        return SPARSE_STATUS_OK;
    }
    const CBLAS_ORDER order = row_major ? CblasRowMajor : CblasColMajor;
    const uint64_t ld = row_major ? cols : rows;
    const bool notrans = trans == CblasNoTrans;
    const uint64_t inc_by_row = notrans ? incy : incx; // the vector indexed by A's rows
    const uint64_t inc_by_col = notrans ? incx : incy; // the vector indexed by A's columns
    uint64_t bi = uint64_t(INT_MAX), bj = uint64_t(INT_MAX);
    if ((row_major && !fits_int(ld)) || !fits_int(inc_by_row)) bi = 1;
    if ((!row_major && !fits_int(ld)) || !fits_int(inc_by_col)) bj = 1;
    for (uint64_t i0 = 0; i0 < rows; i0 += bi) {
        const uint64_t ni = at_most(bi, rows - i0);
        for (uint64_t j0 = 0; j0 < cols; j0 += bj) {
            const uint64_t nj = at_most(bj, cols - j0);
            const T* a = values + (row_major ? i0 * ld + j0 : j0 * ld + i0);
            uint64_t lda = ld;
            if (!fits_int(lda)) lda = row_major ? nj : ni; // one row (column): lda unused
            const uint64_t ir = ni == 1 ? 1 : inc_by_row;
            const uint64_t ic = nj == 1 ? 1 : inc_by_col;
            const T* xb = notrans ? x + j0 * incx : x + i0 * incx;
            T* yb = notrans ? y + i0 * incy : y + j0 * incy;
            element<T>::gemv(order, CBLAS_TRANSPOSE(trans), int(ni), int(nj), alpha, a, int(lda), xb,
                             int(notrans ? ic : ir), T(1), yb, int(notrans ? ir : ic));
        }
    }
    return SPARSE_STATUS_OK;
}

template <class T>
sparse_status gemm_accumulate(CBLAS_ORDER layout, CBLAS_TRANSPOSE trans_a, CBLAS_TRANSPOSE trans_b, uint64_t M,
                              uint64_t N, uint64_t K, const T& alpha, const T* A, uint64_t lda, const T* B,
                              uint64_t ldb, T* C, uint64_t ldc, uint64_t limit)
{
    if (M == 0 || N == 0 || K == 0) return SPARSE_STATUS_OK; // C += alpha * (empty) leaves C as it is

    enum { dim_m, dim_n, dim_k };
    struct operand {
        bool transposed;
        int dim_r, dim_c; // which of M, N, K are the rows and columns of op(X)
        uint64_t ld;
    };
    const operand ops[3] = {{trans_a != CblasNoTrans, dim_m, dim_k, lda},
                            {trans_b != CblasNoTrans, dim_k, dim_n, ldb},
                            {false, dim_m, dim_n, ldc}};
    const uint64_t full[3] = {M, N, K};

    // A leading dimension that separates vectors must cover them; one beyond the int range
    // makes its vectors go one per piece, where it no longer matters.
    uint64_t piece[3] = {limit, limit, limit};
    for (const operand& x : ops) {
        bool column_major = layout == CblasColMajor;
        int stored_r = x.transposed ? x.dim_c : x.dim_r, stored_c = x.transposed ? x.dim_r : x.dim_c;
        uint64_t length = full[column_major ? stored_r : stored_c];
        int vector_dim = column_major ? stored_c : stored_r;
        if (full[vector_dim] <= 1) continue;
        if (x.ld < length) return SPARSE_STATUS_BAD_ARGUMENT;
        if (x.ld > limit) piece[vector_dim] = 1;
    }

    for (uint64_t i0 = 0; i0 < M; i0 += piece[dim_m]) {
        uint64_t m = at_most(piece[dim_m], M - i0);
        for (uint64_t j0 = 0; j0 < N; j0 += piece[dim_n]) {
            uint64_t n = at_most(piece[dim_n], N - j0);
            for (uint64_t k0 = 0; k0 < K; k0 += piece[dim_k]) {
                uint64_t k = at_most(piece[dim_k], K - k0);
                const T* Ap = A + offset(layout, ops[0].transposed, i0, k0, lda);
                const T* Bp = B + offset(layout, ops[1].transposed, k0, j0, ldb);
                T* Cp = C + offset(layout, false, i0, j0, ldc);
                int la = piece_leading_dimension(shape_of(layout, ops[0].transposed, m, k), lda);
                int lb = piece_leading_dimension(shape_of(layout, ops[1].transposed, k, n), ldb);
                int lc = piece_leading_dimension(shape_of(layout, false, m, n), ldc);
                element<T>::gemm(layout, trans_a, trans_b, int(m), int(n), int(k), alpha, Ap, la, Bp, lb, T(1), Cp,
                                 lc);
            }
        }
    }
    return SPARSE_STATUS_OK;
}

bool trsm_left_accepts(CBLAS_ORDER layout, uint64_t M, uint64_t N, uint64_t lda, uint64_t ldb, uint64_t limit)
{
    if (M == 0 || N == 0) return true;
    if (M > limit || lda < M) return false; // the triangle is solved whole
    bool column_major = layout == CblasColMajor;
    uint64_t length = column_major ? M : N, vectors = column_major ? N : M;
    if (vectors <= 1) return true;
    if (ldb < length) return false;
    // Column-major right-hand sides can go one per call; row-major rows cannot.
    return ldb <= limit || column_major;
}

template <class T>
void trsm_left(CBLAS_ORDER layout, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans_a, uint64_t M, uint64_t N, const T* A,
               uint64_t lda, T* B, uint64_t ldb, uint64_t limit)
{
    if (M == 0 || N == 0) return;
    bool column_major = layout == CblasColMajor;
    uint64_t step = column_major && N > 1 && ldb > limit ? 1 : limit;
    for (uint64_t j0 = 0; j0 < N; j0 += step) {
        uint64_t n = at_most(step, N - j0);
        T* Bp = B + (column_major ? j0 * ldb : j0);
        int lb = piece_leading_dimension(shape_of(layout, false, M, n), ldb);
        element<T>::trsm(layout, CblasLeft, uplo, trans_a, CblasNonUnit, int(M), int(n), T(1), A, int(lda), Bp, lb);
    }
}

template <class T>
void trsv(CBLAS_ORDER order, bool lower, uint64_t n, const T* A, T* x, uint64_t incx)
{
    if (n == 0) return;
    element<T>::trsv(order, lower ? CblasLower : CblasUpper, CblasNoTrans, CblasNonUnit, int(n), A, int(n), x,
                     n == 1 ? 1 : int(incx));
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template sparse_status gemv_accumulate_pieces<T>(bool, uint64_t, uint64_t, int32_t, const T&, const T*,       \
                                                     const T*, uint64_t, T*, uint64_t);                           \
    template sparse_status gemm_accumulate<T>(CBLAS_ORDER, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, uint64_t, uint64_t, \
                                              uint64_t, const T&, const T*, uint64_t, const T*, uint64_t, T*,    \
                                              uint64_t, uint64_t);                                               \
    template void trsm_left<T>(CBLAS_ORDER, CBLAS_UPLO, CBLAS_TRANSPOSE, uint64_t, uint64_t, const T*, uint64_t, \
                               T*, uint64_t, uint64_t);                                                          \
    template void trsv<T>(CBLAS_ORDER, bool, uint64_t, const T*, T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::blas
