#include "level3/matrix_product_dense.hpp"

#include <algorithm>

#include <atomic>
#include <complex>

#include "assembly/commit.hpp"
#include "frame/parallel.hpp"
#include "frame/blas.hpp"

namespace tessary::level3 {
namespace {

// c <- s * b + c: the product rounded, then the sum.
template <class T> inline void update(T& c, const T& s, const T& b) { c = multiply(s, b) + c; }

// Columns B and C of width W, element (i, w) at i + w*ld (column-major blocks; row-major
// data with W = 1 passes ld as the row step and w never moves). The W columns share one
// walk over the view. NoTrans: entry p of view column c adds s * B(c, w) to C(row, w), the W
// elements of B held in registers. Trans: C(c, w) gathers s * B(row, w) over the entries of
// column c in a register, in entry order, starting from its current value; the same
// roundings as updating it in place.
template <bool trans, class T, int W>
void columns(uint64_t count, const compressed_view<T>& S, const T* B, uint64_t b_row, uint64_t ldb, T* C,
             uint64_t c_row, uint64_t ldc, const T& alpha)
{
    for (uint64_t c = 0; c < count; ++c) {
        T held[W];
        const T* first = trans ? C + c * c_row : B + c * b_row;
        const uint64_t step = trans ? ldc : ldb;
        for (int w = 0; w < W; ++w) held[w] = first[uint64_t(w) * step];
        for (int64_t p = S.starts[c], end = S.starts[c + 1]; p < end; ++p) {
            T s = multiply(S.values[p], alpha);
            const uint64_t r = uint64_t(S.indices[p]);
            if constexpr (trans) {
                const T* Br = B + r * b_row;
                for (int w = 0; w < W; ++w) update(held[w], s, Br[uint64_t(w) * ldb]);
            } else {
                T* Cr = C + r * c_row;
                for (int w = 0; w < W; ++w) update(Cr[uint64_t(w) * ldc], s, held[w]);
            }
        }
        if constexpr (trans)
            for (int w = 0; w < W; ++w) C[c * c_row + uint64_t(w) * ldc] = held[w];
    }
}

// Row-major data. Up to eight columns of B and C go with the width fixed, so that a row of
// B (NoTrans) or of C (Trans) stays in registers while a column of the view is walked;
// wider rows are updated in memory, the view walked once.
constexpr uint64_t row_block = 8;

// c[j] <- s * b[j] + c[j] for j < n, eight at a time; b and c never overlap.
template <class T> inline void update_row(T* __restrict c, const T& s, const T* __restrict b, uint64_t n)
{
    uint64_t j = 0;
    for (; j + row_block <= n; j += row_block)
        for (uint64_t w = 0; w < row_block; ++w) update(c[j + w], s, b[j + w]);
    for (; j < n; ++j) update(c[j], s, b[j]);
}

// Row-major data with n <= row_block columns, the width fixed.
template <bool trans, class T>
void narrow_rows(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B, uint64_t ldb, T* C,
                 const T& alpha, uint64_t ldc)
{
    switch (n) {
    case 0: break;
    case 1: columns<trans, T, 1>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    case 2: columns<trans, T, 2>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    case 3: columns<trans, T, 3>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    case 4: columns<trans, T, 4>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    case 5: columns<trans, T, 5>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    case 6: columns<trans, T, 6>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    case 7: columns<trans, T, 7>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    default: columns<trans, T, 8>(count, S, B, ldb, 1, C, ldc, 1, alpha); break;
    }
}

// Dense storage: one gemm on the stored array, the transpose folded into the layout when
// the storage and the caller's layout differ.
template <class T>
sparse_status dense_storage_product(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, uint64_t n, const T& alpha,
                                    const sparse_matrix_record* A, const sparse_storage* s, const T* B,
                                    uint64_t ldb, T* C, uint64_t ldc)
{
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;
    CBLAS_ORDER stored = s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? CblasColMajor : CblasRowMajor;
    CBLAS_TRANSPOSE t;
    if (stored == layout) {
        if (transA != CblasNoTrans && transA != CblasTrans && transA != CblasConjTrans)
            return SPARSE_STATUS_BAD_ARGUMENT;
        t = transA;
    } else if (transA == CblasNoTrans) {
        t = CblasTrans; // the array read in the other layout is A^T
    } else if (transA == CblasTrans) {
        t = CblasNoTrans;
    } else {
        return SPARSE_STATUS_BAD_ARGUMENT;
    }
    bool plain = transA == CblasNoTrans;
    uint64_t M = plain ? A->rows : A->cols, K = plain ? A->cols : A->rows;
    uint64_t lda = stored == CblasColMajor ? A->rows : A->cols;
    return blas::gemm_accumulate<T>(layout, t, CblasNoTrans, M, n, K, alpha, static_cast<const T*>(s->values), lda,
                                    B, ldb, C, ldc);
}

} // namespace

template <bool trans, class T>
void csc_colmajor_matrix_product_dense(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc)
{
    // Blocks of four columns, then the rest one by one.
    uint64_t j = 0;
    for (; j + 4 <= n; j += 4) columns<trans, T, 4>(count, S, B + j * ldb, 1, ldb, C + j * ldc, 1, ldc, alpha);
    for (; j < n; ++j) columns<trans, T, 1>(count, S, B + j * ldb, 1, ldb, C + j * ldc, 1, ldc, alpha);
}

template <bool trans, class T>
void csc_rowmajor_matrix_product_dense(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc)
{
    if (n <= row_block) return narrow_rows<trans>(count, S, n, B, ldb, C, alpha, ldc);
    // Each entry p of column c updates a row of C from a row of B: NoTrans row indices[p] of C
    // from row c of B, Trans row c of C from row indices[p] of B.
    for (uint64_t c = 0; c < count; ++c) {
        for (int64_t p = S.starts[c], end = S.starts[c + 1]; p < end; ++p) {
            T s = multiply(S.values[p], alpha);
            const uint64_t r = uint64_t(S.indices[p]);
            update_row(C + (trans ? c : r) * ldc, s, B + (trans ? r : c) * ldb, n);
        }
    }
}

template <class T>
sparse_status matrix_product_dense(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, uint64_t n, const T& alpha,
                                   sparse_matrix_record* A, const T* B, uint64_t ldb, T* C, uint64_t ldc)
{
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return SPARSE_STATUS_OK; // no entries: nothing to add
    if (is_dense(s->kind)) return dense_storage_product(layout, transA, n, alpha, A, s, B, ldb, C, ldc);
    if (!is_compressed(s->kind)) return SPARSE_STATUS_OK;
    if (transA != CblasNoTrans && transA != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;

    bool csc = s->kind == SPARSE_STORAGE_CSC;
    bool column_major = layout == CblasColMajor;
    bool notrans = csc == (transA == CblasNoTrans);
    uint64_t count = csc ? A->cols : A->rows;
    compressed_view<T> S = view_of<T>(A, s);
    uint64_t work = saturating_product(uint64_t(S.starts[count]), n);
    uint64_t chunks = parallel::chunk_count(work, element<T>::split_shift, parallel::thread_limit());

    if (notrans) {
        auto kernel = column_major ? csc_colmajor_matrix_product_dense<false, T>
                                   : csc_rowmajor_matrix_product_dense<false, T>;
        if (chunks > n) chunks = n;
        // Row-major C: a chunk's columns are a slice of every row. Slices narrower than a
        // cache line would have the chunks writing the same lines; the split does not change
        // any result, so take fewer, wider slices.
        constexpr uint64_t line = 64;
        if (!column_major) chunks = std::min(chunks, std::max<uint64_t>(1, n * sizeof(T) / line));
        if (chunks <= 1) {
            kernel(count, S, n, B, ldb, C, alpha, ldc);
            return SPARSE_STATUS_OK;
        }
        // Even split of the columns of B and C.
        parallel::parallel_for(chunks, [&](uint64_t i) {
            parallel::range r = parallel::even_split(n, chunks, i);
            uint64_t b_first = column_major ? r.first * ldb : r.first;
            uint64_t c_first = column_major ? r.first * ldc : r.first;
            kernel(count, S, r.count, B + b_first, ldb, C + c_first, alpha, ldc);
        });
        return SPARSE_STATUS_OK;
    }

    auto kernel =
        column_major ? csc_colmajor_matrix_product_dense<true, T> : csc_rowmajor_matrix_product_dense<true, T>;
    if (chunks <= 1) {
        kernel(count, S, n, B, ldb, C, alpha, ldc);
        return SPARSE_STATUS_OK;
    }
    // Balanced split of the view's columns, which are the rows of C.
    if (chunks > max_product_chunks) chunks = max_product_chunks;
    uint64_t bounds[max_product_chunks + 1];
    parallel::balanced_split(S.starts, count, chunks, bounds);
    parallel::parallel_for(chunks, [&](uint64_t i) {
        uint64_t first = bounds[i];
        compressed_view<T> V{bounds[i + 1] - first, S.values, S.indices, S.starts + first, S.rows};
        kernel(bounds[i + 1] - first, V, n, B, ldb, C + (column_major ? first : first * ldc), alpha, ldc);
    });
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_KERNELS(trans, T)                                                                  \
    template void csc_colmajor_matrix_product_dense<trans, T>(uint64_t, const compressed_view<T>&, uint64_t,       \
                                                              const T*, uint64_t, T*, const T&, uint64_t);         \
    template void csc_rowmajor_matrix_product_dense<trans, T>(uint64_t, const compressed_view<T>&, uint64_t,       \
                                                              const T*, uint64_t, T*, const T&, uint64_t);
#define TESSARY_INSTANTIATE_PRODUCT_DENSE(sfx, T)                                                                  \
    TESSARY_INSTANTIATE_KERNELS(false, T)                                                                          \
    TESSARY_INSTANTIATE_KERNELS(true, T)                                                                           \
    template sparse_status matrix_product_dense<T>(CBLAS_ORDER, CBLAS_TRANSPOSE, uint64_t, const T&,               \
                                                   sparse_matrix_record*, const T*, uint64_t, T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_PRODUCT_DENSE)
#undef TESSARY_INSTANTIATE_PRODUCT_DENSE
#undef TESSARY_INSTANTIATE_KERNELS

} // namespace tessary::level3
