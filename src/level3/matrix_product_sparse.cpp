#include "level3/matrix_product_sparse.hpp"

#include <atomic>
#include <complex>

#include "assembly/commit.hpp"
#include "assembly/storage_convert.hpp"
#include "frame/memory.hpp"
#include "frame/blas.hpp"
#include "vector/vector_arithmetic.hpp"

namespace tessary::level3 {
namespace {

// Sum of x-value * y-value over the indices both columns hold, from zero, in increasing
// index order: the sparse-vector dot product's merge, with the advance made without a branch
// (equal indices advance both sides, else the smaller one), which the m x n dot products of
// the Trans-CSC kernels spend most of their time in.
template <class T> T dot(const segment<T>& x, const segment<T>& y)
{
    T sum = T(0);
    uint64_t i = 0, j = 0;
    while (i < x.nz && j < y.nz) {
        int64_t a = x.indices[i], b = y.indices[j];
        if (a == b) sum += multiply(x.values[i], y.values[j]);
        i += a <= b;
        j += b <= a;
    }
    return sum;
}

template <class T> void add_scaled_dot(T& c, const segment<T>& x, const segment<T>& y, const T& alpha)
{
    c = c + multiply(dot(x, y), alpha);
}

// The Trans-CSC kernels without a merge per pair. For every column u of X (the outer view)
// and every column v of Y, the element (u, v) of C gets dot(column of S_A, column of S_B) *
// alpha added, the dot product summed from zero over the common indices in increasing order,
// each term the S_A value times the S_B value: exactly the merge's arithmetic. The columns of
// Y are first laid out by rows (a transpose into scratch); then each column u of X sums
// into one accumulator per column of Y, walking its entries in increasing index order.
// x_is_a tells which of X and Y is S_A. Element (u, v) of C is at C + u*outer_step +
// v*inner_step. Returns false, with C untouched, when the scratch cannot be allocated.
// O(nnz(X) + nnz(Y) + products + x_count * y_count).
template <class T>
bool dots_through_rows(bool x_is_a, const compressed_view<T>& X, uint64_t x_count, const compressed_view<T>& Y,
                       uint64_t y_count, T* C, uint64_t outer_step, uint64_t inner_step, const T& alpha)
{
    const int64_t first = Y.starts[0], last = Y.starts[y_count];
    const uint64_t nnz = uint64_t(last - first);
    uint64_t rows = 0;
    for (int64_t p = first; p < last; ++p)
        if (uint64_t(Y.indices[p]) >= rows) rows = uint64_t(Y.indices[p]) + 1;

    memory::owner<int64_t> row_starts(memory::allocate_array<int64_t>(rows + 1));
    memory::owner<uint64_t> row_columns(memory::allocate_array<uint64_t>(nnz));
    memory::owner<T> row_values(memory::allocate_array<T>(nnz));
    memory::owner<T> sums(memory::allocate_array<T>(y_count));
    if (!row_starts || !row_columns || !row_values || !sums) return false;

    // Counting sort of Y's entries by row; within a row the columns come out increasing.
    int64_t* rs = row_starts.get();
    for (uint64_t t = 0; t <= rows; ++t) rs[t] = 0;
    for (int64_t p = first; p < last; ++p) ++rs[Y.indices[p] + 1];
    for (uint64_t t = 0; t < rows; ++t) rs[t + 1] += rs[t];
    for (uint64_t v = 0; v < y_count; ++v)
        for (int64_t p = Y.starts[v], end = Y.starts[v + 1]; p < end; ++p) {
            int64_t q = rs[Y.indices[p]]++;
            row_columns.get()[q] = v;
            row_values.get()[q] = Y.values[p];
        }
    for (uint64_t t = rows; t > 0; --t) rs[t] = rs[t - 1];
    rs[0] = 0;

    T* sum = sums.get();
    for (uint64_t u = 0; u < x_count; ++u) {
        for (uint64_t v = 0; v < y_count; ++v) sum[v] = T(0);
        for (int64_t p = X.starts[u], end = X.starts[u + 1]; p < end; ++p) {
            uint64_t t = uint64_t(X.indices[p]);
            if (t >= rows) continue;
            const T x = X.values[p];
            for (int64_t q = rs[t]; q < rs[t + 1]; ++q) {
                const T& y = row_values.get()[q];
                sum[row_columns.get()[q]] += x_is_a ? multiply(x, y) : multiply(y, x);
            }
        }
        T* Cu = C + u * outer_step;
        for (uint64_t v = 0; v < y_count; ++v) Cu[v * inner_step] = Cu[v * inner_step] + multiply(sum[v], alpha);
    }
    return true;
}

bool has_products(int32_t kind) { return is_compressed(kind) || is_dense(kind); }

CBLAS_ORDER layout_of(int32_t dense_kind)
{
    return dense_kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? CblasColMajor : CblasRowMajor;
}

int32_t dense_kind_of(bool column_major)
{
    return column_major ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR;
}

// The sparse-times-dense kernel of a direction and layout.
template <class T> auto dense_kernel(bool notrans, bool column_major)
{
    if (notrans)
        return column_major ? csc_colmajor_matrix_product_dense<false, T> : csc_rowmajor_matrix_product_dense<false, T>;
    return column_major ? csc_colmajor_matrix_product_dense<true, T> : csc_rowmajor_matrix_product_dense<true, T>;
}

} // namespace

template <class T>
void csc_notrans_csc_matrix_product_dense(const compressed_view<T>& SA, uint64_t b_count, const compressed_view<T>& SB,
                                          T* C, uint64_t ldc, const T& alpha, bool column_major)
{
    // Column j of C: start C + j*ldc, step 1 (column-major); start C + j, step ldc (row-major).
    const uint64_t column_step = column_major ? ldc : 1, element_step = column_major ? 1 : ldc;
    for (uint64_t j = 0; j < b_count; ++j)
        for (int64_t p = SB.starts[j], end = SB.starts[j + 1]; p < end; ++p) {
            const segment<T> a = segment_of(SA, uint64_t(SB.indices[p]));
            vector::add_with_scale_dense<T>(a.nz, multiply(SB.values[p], alpha), a.values, a.indices,
                                            C + j * column_step, element_step);
        }
}

template <class T>
void csc_notrans_csr_matrix_product_dense(uint64_t count, const compressed_view<T>& SA, const compressed_view<T>& SB,
                                          T* C, uint64_t ldc, const T& alpha)
{
    // Row t of B scatters column t of S_A into the columns of C it touches.
    for (uint64_t t = 0; t < count; ++t) {
        segment<T> a = segment_of(SA, t);
        for (int64_t p = SB.starts[t], end = SB.starts[t + 1]; p < end; ++p)
            vector::add_with_scale_dense<T>(a.nz, multiply(SB.values[p], alpha), a.values, a.indices,
                                            C + uint64_t(SB.indices[p]) * ldc, 1);
    }
}

template <class T>
void csc_trans_csc_matrix_product_dense(uint64_t count, const compressed_view<T>& SA, uint64_t b_count,
                                        const compressed_view<T>& SB, T* C, uint64_t ldc, const T& alpha,
                                        bool column_major)
{
    // The outer loop runs over the columns of C's stored lines: those of S_B (column-major)
    // or of S_A (row-major); element (u, v) of those lines is at C + u*ldc + v.
    const bool x_is_a = !column_major;
    const compressed_view<T>& X = x_is_a ? SA : SB;
    const compressed_view<T>& Y = x_is_a ? SB : SA;
    const uint64_t x_count = x_is_a ? count : b_count, y_count = x_is_a ? b_count : count;
    if (dots_through_rows(x_is_a, X, x_count, Y, y_count, C, ldc, 1, alpha)) return;
    for (uint64_t u = 0; u < x_count; ++u) {
        segment<T> x = segment_of(X, u);
        for (uint64_t v = 0; v < y_count; ++v) {
            segment<T> y = segment_of(Y, v);
            if (x_is_a) add_scaled_dot(C[u * ldc + v], x, y, alpha);
            else add_scaled_dot(C[u * ldc + v], y, x, alpha);
        }
    }
}

template <class T>
sparse_status matrix_product_sparse(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, const T& alpha,
                                    sparse_matrix_record* A, sparse_matrix_record* B, T* C, uint64_t ldc)
{
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    status = assembly::commit_pending(B);
    if (status != SPARSE_STATUS_OK) return status;
    sparse_storage* sa = A->storage.load(std::memory_order_acquire);
    sparse_storage* sb = B->storage.load(std::memory_order_acquire);
    if (sa == nullptr || sb == nullptr) return SPARSE_STATUS_OK; // an empty factor adds nothing
    if (!has_products(sa->kind)) return SPARSE_STATUS_OK;
    if (transA != CblasNoTrans && transA != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if (!has_products(sb->kind)) return SPARSE_STATUS_OK;
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;

    const bool column_major = layout == CblasColMajor;
    const bool plain = transA == CblasNoTrans;

    // Both factors know their shapes: op(A) must have as many columns as B has rows, and C
    // room for its m x n elements at ldc. A misfit would read past the storage of A or B.
    const uint64_t m = plain ? A->rows : A->cols, k = plain ? A->cols : A->rows, n = B->cols;
    if (k != B->rows) return SPARSE_STATUS_BAD_ARGUMENT;
    if (m != 0 && n != 0 && ldc < (column_major ? m : n)) return SPARSE_STATUS_BAD_ARGUMENT;

    if (is_compressed(sa->kind) && is_compressed(sb->kind)) {
        compressed_view<T> SA = view_of<T>(A, sa), SB = view_of<T>(B, sb);
        uint64_t count = SA.columns, b_count = SB.columns;
        bool notrans = (sa->kind == SPARSE_STORAGE_CSC) == plain; // S_A itself, or its transpose, is op(A)
        bool b_csc = sb->kind == SPARSE_STORAGE_CSC;
        if (notrans && b_csc) {
            csc_notrans_csc_matrix_product_dense(SA, b_count, SB, C, ldc, alpha, column_major);
        } else if (notrans) {
            // Row-major C is the column-major C^T = alpha * S_B * S_A^T, with the same terms.
            if (column_major) csc_notrans_csr_matrix_product_dense(count, SA, SB, C, ldc, alpha);
            else csc_notrans_csr_matrix_product_dense(count, SB, SA, C, ldc, alpha);
        } else if (b_csc) {
            csc_trans_csc_matrix_product_dense(count, SA, b_count, SB, C, ldc, alpha, column_major);
        } else {
            // Trans-CSR: C = alpha * S_A^T * S_B^T is C^T = alpha * S_B * S_A in the other
            // layout, each term the S_A value times alpha, then times the S_B value, as before.
            csc_notrans_csc_matrix_product_dense(SB, count, SA, C, ldc, alpha, !column_major);
        }
        return SPARSE_STATUS_OK;
    }

    if (is_compressed(sa->kind)) {
        // B dense, read by the kernel of the caller's layout: converted to it once, for good.
        int32_t wanted = dense_kind_of(column_major);
        if (sb->kind != wanted) {
            status = assembly::rewrite_storage<T>(B, [&](sparse_storage* taken) {
                return assembly::storage_convert<T>(B->rows, B->cols, taken, wanted);
            });
            if (status != SPARSE_STATUS_OK) return status;
        }
        const compressed_view<T> SA = view_of<T>(A, sa);
        bool notrans = (sa->kind == SPARSE_STORAGE_CSC) == plain;
        uint64_t ldb = column_major ? B->rows : B->cols;
        dense_kernel<T>(notrans, column_major)(SA.columns, SA, B->cols,
                                               static_cast<const T*>(sb->values), ldb, C, alpha, ldc);
        return SPARSE_STATUS_OK;
    }

    if (is_compressed(sb->kind)) {
        // A dense: C^T += alpha * B^T * op(A)^T, with B the sparse operand and C^T read in the
        // other layout. op(A)^T in that layout is A's array in the caller's layout for NoTrans,
        // in the other layout for Trans.
        bool a_column_major = plain == column_major;
        int32_t wanted = dense_kind_of(a_column_major);
        if (sa->kind != wanted) {
            status = assembly::rewrite_storage<T>(A, [&](sparse_storage* taken) {
                return assembly::storage_convert<T>(A->rows, A->cols, taken, wanted);
            });
            if (status != SPARSE_STATUS_OK) return status;
        }
        const compressed_view<T> SB = view_of<T>(B, sb);
        uint64_t lda = a_column_major ? A->rows : A->cols;
        bool notrans = sb->kind == SPARSE_STORAGE_CSR; // S_B is B^T
        dense_kernel<T>(notrans, !column_major)(SB.columns, SB, m,
                                                static_cast<const T*>(sa->values), lda, C, alpha, ldc);
        return SPARSE_STATUS_OK;
    }

    // Both dense: one gemm, each transpose folded into the layout of its array.
    CBLAS_ORDER a_layout = layout_of(sa->kind), b_layout = layout_of(sb->kind);
    CBLAS_TRANSPOSE ta = a_layout == layout ? transA : plain ? CblasTrans : CblasNoTrans;
    CBLAS_TRANSPOSE tb = b_layout == layout ? CblasNoTrans : CblasTrans;
    uint64_t lda = a_layout == CblasColMajor ? A->rows : A->cols;
    uint64_t ldb = b_layout == CblasColMajor ? B->rows : B->cols;
    return blas::gemm_accumulate<T>(layout, ta, tb, m, n, k, alpha, static_cast<const T*>(sa->values), lda,
                                    static_cast<const T*>(sb->values), ldb, C, ldc);
}

// The kernels are instantiated with the operation, their only caller.
#define TESSARY_INSTANTIATE_PRODUCT_SPARSE(sfx, T)                                                                \
    template sparse_status matrix_product_sparse<T>(CBLAS_ORDER, CBLAS_TRANSPOSE, const T&, sparse_matrix_record*, \
                                                    sparse_matrix_record*, T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_PRODUCT_SPARSE)
#undef TESSARY_INSTANTIATE_PRODUCT_SPARSE

} // namespace tessary::level3
