/*
 * Tessary Sparse: sparse basic linear algebra with a flat C interface.
 *
 * A matrix is created with a size, filled by queued insertions (from any number of
 * threads), and assembled into storage by the first operation that reads it. Every
 * typed family exists for four element types, named by suffix:
 *
 *   _float           float
 *   _double          double
 *   _float_complex   float _Complex        (std::complex<float> in C++)
 *   _double_complex  double _Complex       (std::complex<double> in C++)
 *
 * Indices are int64_t and zero-based; dimensions, counts, strides and leading
 * dimensions are uint64_t and count elements. Operations that accumulate have no beta:
 * y <- alpha*op(A)*x + y. Failures are reported by return value only.
 *
 * Threads: insertions and commits of one matrix may run at once; reading operations take
 * no lock. The functions that rewrite a matrix's storage must not run beside a reading
 * operation on the same matrix, nor those after sparse_commit beside any other operation on it:
 * sparse_commit with something queued (every reading operation commits first),
 * sparse_permute_rows_<t> and _cols_<t>, sparse_operator_norm_<t> with the one- or
 * infinity-norm and sparse_elementwise_norm_<t> with the L21 norm (they may convert
 * compressed storage to the other compressed kind), and sparse_matrix_product_sparse_<t>
 * (it may change the layout of a dense operand).
 *
 * Environment, read once per process:
 *   TESSARY_MAXIMUM_THREADS   lowers the number of threads a parallel loop may use
 *   BRELLIN_LAPACK_FILL_NAN   when present, scratch memory is pre-filled (debugging)
 */
#ifndef TESSARY_SPARSE_H
#define TESSARY_SPARSE_H

/* Version of this header and of the library built from it. The build reads the three parts
 * from here. TESSARY_SPARSE_VERSION is one number to compare, major*10000 + minor*100 + patch;
 * 0.x releases may change the interface between minor versions, from 1.0 on only between
 * major versions. */
#define TESSARY_SPARSE_VERSION_MAJOR 0
#define TESSARY_SPARSE_VERSION_MINOR 1
#define TESSARY_SPARSE_VERSION_PATCH 0
#define TESSARY_SPARSE_VERSION \
    (TESSARY_SPARSE_VERSION_MAJOR * 10000 + TESSARY_SPARSE_VERSION_MINOR * 100 + TESSARY_SPARSE_VERSION_PATCH)

#include <stdint.h>
#include <cblas.h>

#ifdef __cplusplus
#include <complex>
typedef std::complex<float> sparse_float_complex;
typedef std::complex<double> sparse_double_complex;
/* std::complex<R> has the layout and calling convention of the C complex type. */
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
#else
typedef float _Complex sparse_float_complex;
typedef double _Complex sparse_double_complex;
#endif

#if defined(__GNUC__)
#define TESSARY_API __attribute__((visibility("default")))
#else
#define TESSARY_API
#endif

/* An opaque matrix. The caller owns it from creation to sparse_matrix_destroy. */
typedef struct sparse_matrix_record* sparse_matrix_handle;

/* Status of every operation that can fail. */
typedef int32_t sparse_status;
enum {
    SPARSE_STATUS_OK = 0,
    SPARSE_STATUS_BAD_ARGUMENT = -1000,   /* out of range, unsupported code, not allowed here */
    SPARSE_STATUS_PROPERTY_LOCKED = -1001, /* property set after insertion or commit */
    SPARSE_STATUS_OUT_OF_MEMORY = -1002
};

/* Norm kinds. Every value other than ONE, TWO and L21 acts as INF. */
typedef int32_t sparse_norm_kind;
enum {
    SPARSE_NORM_KIND_ONE = 171,
    SPARSE_NORM_KIND_TWO = 173,
    SPARSE_NORM_KIND_INF = 175,
    SPARSE_NORM_KIND_L21 = 179 /* sum of the columns' Euclidean norms */
};

/* Matrix properties, set before the first insertion. Read by the triangular solves. */
typedef uint32_t sparse_matrix_property;
enum {
    SPARSE_PROP_UPPER_TRIANGLE = 1,
    SPARSE_PROP_LOWER_TRIANGLE = 2
};

/* ---------------------------------------------------------------------------------
 * Creation.
 *
 * sparse_matrix_create_<t>(rows, cols): a new rows x cols matrix without entries.
 * Returns null when the record cannot be allocated. O(1).
 *
 * sparse_matrix_block_create_<t>(block_rows, block_cols, block_row_size, block_col_size):
 * a block-structured matrix of block_rows x block_cols blocks, each
 * block_row_size x block_col_size. sparse_matrix_variable_block_create_<t> takes one size
 * per block row and per block column instead (sizes of 0 allowed). A block-structured
 * matrix is filled only through sparse_insert_block_<t>. Null when allocation fails or
 * when the total number of rows or columns does not fit 64 bits.
 * ------------------------------------------------------------------------------- */
TESSARY_API sparse_matrix_handle sparse_matrix_create_float(uint64_t rows, uint64_t cols);
TESSARY_API sparse_matrix_handle sparse_matrix_create_double(uint64_t rows, uint64_t cols);
TESSARY_API sparse_matrix_handle sparse_matrix_create_float_complex(uint64_t rows, uint64_t cols);
TESSARY_API sparse_matrix_handle sparse_matrix_create_double_complex(uint64_t rows, uint64_t cols);

TESSARY_API sparse_matrix_handle sparse_matrix_block_create_float(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_double(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_float_complex(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_double_complex(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);

TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_float(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_double(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_float_complex(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_double_complex(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);

/* ---------------------------------------------------------------------------------
 * Insertion. Every form copies its arguments into a queued record and returns; the
 * queue is assembled by the next commit. Safe from any number of threads at once, also
 * while another thread commits. The caller's arrays may be reused on return.
 *
 * sparse_insert_entry_<t>(A, value, row, col)          one element
 * sparse_insert_entries_<t>(A, count, values, rows, cols)  a list, any order, repeats allowed
 * sparse_insert_col_<t>(A, col, count, values, row indices)  part of one column
 * sparse_insert_row_<t>(A, row, count, values, col indices)  part of one row
 *
 * Column and row indices of the column and row forms must be strictly increasing.
 * Returns SPARSE_STATUS_BAD_ARGUMENT for a block-structured matrix, an index outside the
 * matrix (negative included) or unsorted column/row indices, nothing queued;
 * SPARSE_STATUS_OUT_OF_MEMORY when a copy cannot be allocated, nothing queued.
 * Where several insertions give one position, the newest wins in compressed storage and
 * the oldest in dense storage; within one list, the earlier (compressed) or the later
 * (dense) element. Cost: one allocation per array and one compare-and-swap.
 * ------------------------------------------------------------------------------- */
TESSARY_API sparse_status sparse_insert_entry_float(sparse_matrix_handle A, float value,
                                                    int64_t row, int64_t col);
TESSARY_API sparse_status sparse_insert_entry_double(sparse_matrix_handle A, double value,
                                                     int64_t row, int64_t col);
TESSARY_API sparse_status sparse_insert_entry_float_complex(sparse_matrix_handle A,
                                                            sparse_float_complex value,
                                                            int64_t row, int64_t col);
TESSARY_API sparse_status sparse_insert_entry_double_complex(sparse_matrix_handle A,
                                                             sparse_double_complex value,
                                                             int64_t row, int64_t col);

TESSARY_API sparse_status sparse_insert_entries_float(sparse_matrix_handle A, uint64_t count,
                                                      const float* values,
                                                      const int64_t* row_indices,
                                                      const int64_t* col_indices);
TESSARY_API sparse_status sparse_insert_entries_double(sparse_matrix_handle A, uint64_t count,
                                                       const double* values,
                                                       const int64_t* row_indices,
                                                       const int64_t* col_indices);
TESSARY_API sparse_status sparse_insert_entries_float_complex(
    sparse_matrix_handle A, uint64_t count, const sparse_float_complex* values,
    const int64_t* row_indices, const int64_t* col_indices);
TESSARY_API sparse_status sparse_insert_entries_double_complex(
    sparse_matrix_handle A, uint64_t count, const sparse_double_complex* values,
    const int64_t* row_indices, const int64_t* col_indices);

TESSARY_API sparse_status sparse_insert_col_float(sparse_matrix_handle A, int64_t col,
                                                  uint64_t count, const float* values,
                                                  const int64_t* indices);
TESSARY_API sparse_status sparse_insert_col_double(sparse_matrix_handle A, int64_t col,
                                                   uint64_t count, const double* values,
                                                   const int64_t* indices);
TESSARY_API sparse_status sparse_insert_col_float_complex(sparse_matrix_handle A, int64_t col,
                                                          uint64_t count,
                                                          const sparse_float_complex* values,
                                                          const int64_t* indices);
TESSARY_API sparse_status sparse_insert_col_double_complex(sparse_matrix_handle A, int64_t col,
                                                           uint64_t count,
                                                           const sparse_double_complex* values,
                                                           const int64_t* indices);

TESSARY_API sparse_status sparse_insert_row_float(sparse_matrix_handle A, int64_t row,
                                                  uint64_t count, const float* values,
                                                  const int64_t* indices);
TESSARY_API sparse_status sparse_insert_row_double(sparse_matrix_handle A, int64_t row,
                                                   uint64_t count, const double* values,
                                                   const int64_t* indices);
TESSARY_API sparse_status sparse_insert_row_float_complex(sparse_matrix_handle A, int64_t row,
                                                          uint64_t count,
                                                          const sparse_float_complex* values,
                                                          const int64_t* indices);
TESSARY_API sparse_status sparse_insert_row_double_complex(sparse_matrix_handle A, int64_t row,
                                                           uint64_t count,
                                                           const sparse_double_complex* values,
                                                           const int64_t* indices);

/* ---------------------------------------------------------------------------------
 * Blocks of a block-structured matrix.
 *
 * sparse_insert_block_<t>(A, val, row_stride, col_stride, bi, bj): queues the non-zero
 * elements of the dense block (bi, bj); element (i, j) of the block is read at
 * val[i*row_stride + j*col_stride]. Exact zeros are left out.
 * sparse_extract_block_<t>(A, bi, bj, row_stride, col_stride, val): commits, then writes
 * every element of block (bi, bj), zeros included, to val at the same strides. Works on
 * any block-structured matrix whatever its storage.
 * Both return SPARSE_STATUS_BAD_ARGUMENT when A is not block-structured or (bi, bj) is
 * outside it; insertion SPARSE_STATUS_OUT_OF_MEMORY when scratch or a copy cannot be
 * allocated (rows or columns queued before stay queued); extraction the commit's status,
 * val untouched.
 *
 * sparse_get_block_dimension_for_row(A, row) / _for_col(A, col): the size of the block
 * row (column) that holds row (col); 0 for a plain matrix or an index outside it.
 * ------------------------------------------------------------------------------- */
TESSARY_API sparse_status sparse_insert_block_float(sparse_matrix_handle A, const float* val,
                                                    uint64_t row_stride, uint64_t col_stride,
                                                    uint64_t bi, uint64_t bj);
TESSARY_API sparse_status sparse_insert_block_double(sparse_matrix_handle A, const double* val,
                                                     uint64_t row_stride, uint64_t col_stride,
                                                     uint64_t bi, uint64_t bj);
TESSARY_API sparse_status sparse_insert_block_float_complex(sparse_matrix_handle A,
                                                            const sparse_float_complex* val,
                                                            uint64_t row_stride,
                                                            uint64_t col_stride, uint64_t bi,
                                                            uint64_t bj);
TESSARY_API sparse_status sparse_insert_block_double_complex(sparse_matrix_handle A,
                                                             const sparse_double_complex* val,
                                                             uint64_t row_stride,
                                                             uint64_t col_stride, uint64_t bi,
                                                             uint64_t bj);

TESSARY_API sparse_status sparse_extract_block_float(sparse_matrix_handle A, uint64_t bi,
                                                     uint64_t bj, uint64_t row_stride,
                                                     uint64_t col_stride, float* val);
TESSARY_API sparse_status sparse_extract_block_double(sparse_matrix_handle A, uint64_t bi,
                                                      uint64_t bj, uint64_t row_stride,
                                                      uint64_t col_stride, double* val);
TESSARY_API sparse_status sparse_extract_block_float_complex(sparse_matrix_handle A,
                                                             uint64_t bi, uint64_t bj,
                                                             uint64_t row_stride,
                                                             uint64_t col_stride,
                                                             sparse_float_complex* val);
TESSARY_API sparse_status sparse_extract_block_double_complex(sparse_matrix_handle A,
                                                              uint64_t bi, uint64_t bj,
                                                              uint64_t row_stride,
                                                              uint64_t col_stride,
                                                              sparse_double_complex* val);

TESSARY_API uint64_t sparse_get_block_dimension_for_row(sparse_matrix_handle A, uint64_t index);
TESSARY_API uint64_t sparse_get_block_dimension_for_col(sparse_matrix_handle A, uint64_t index);

/* ---------------------------------------------------------------------------------
 * Commit, properties, dimensions, counts, destruction (any element type).
 *
 * sparse_commit(A): assembles the queued insertions into storage: dense when they fill
 * more than a quarter of the matrix, otherwise compressed columns (more column than row
 * insertions) or compressed rows; later commits merge into the existing storage, which
 * may change its kind. Every reading operation commits first. Returns
 * SPARSE_STATUS_OUT_OF_MEMORY on allocation failure, with nothing lost: the insertions
 * stay queued and the storage keeps its content. Safe against concurrent insertion and
 * against a second commit of the same matrix.
 *
 * sparse_set_matrix_property(A, property): ORs property into A's properties; returns
 * SPARSE_STATUS_PROPERTY_LOCKED once anything was inserted or committed.
 * sparse_get_matrix_property(A, property): A's properties AND property.
 * sparse_get_matrix_number_of_rows / _columns: the dimensions (no commit).
 * sparse_get_matrix_nonzero_count(A), _for_row(A, row), _for_column(A, col): stored
 * entries (compressed) or non-zero elements (dense), after committing; a failed commit's
 * status is returned as a negative count; an index outside the matrix gives 0.
 * sparse_matrix_destroy(A): releases A and everything it owns. SPARSE_STATUS_OK.
 * ------------------------------------------------------------------------------- */
TESSARY_API sparse_status sparse_commit(sparse_matrix_handle A);
TESSARY_API sparse_status sparse_set_matrix_property(sparse_matrix_handle A, uint32_t property);
TESSARY_API uint32_t sparse_get_matrix_property(sparse_matrix_handle A, uint32_t property);
TESSARY_API uint64_t sparse_get_matrix_number_of_rows(sparse_matrix_handle A);
TESSARY_API uint64_t sparse_get_matrix_number_of_columns(sparse_matrix_handle A);
TESSARY_API int64_t sparse_get_matrix_nonzero_count(sparse_matrix_handle A);
TESSARY_API int64_t sparse_get_matrix_nonzero_count_for_row(sparse_matrix_handle A,
                                                            uint64_t index);
TESSARY_API int64_t sparse_get_matrix_nonzero_count_for_column(sparse_matrix_handle A,
                                                               uint64_t index);
TESSARY_API sparse_status sparse_matrix_destroy(sparse_matrix_handle A);

/* ---------------------------------------------------------------------------------
 * Packed sparse vectors: nz values with their int64_t positions.
 *
 * sparse_get_vector_nonzero_count_<t>(n, x, incx): how many of x[0], x[incx], ... (n
 * elements) are non-zero; -0 is zero, NaN is not.
 * sparse_pack_vector_<t>(n, nz, x, incx, values, indices): writes up to nz non-zeros of x
 * with their logical positions, in increasing order; returns how many it wrote.
 * sparse_unpack_vector_<t>(n, nz, zero, values, indices, y, incy): scatters the entries
 * into y (clearing its n elements first when zero is non-zero); positions outside
 * 0 .. n-1 are skipped.
 * sparse_inner_product_dense_<t>(nz, values, indices, y, incy): sum of values[e] *
 * y[indices[e]*incy]; nothing is conjugated. Parallel for long vectors, reproducible for
 * a given thread limit.
 * sparse_inner_product_sparse_<t>(nzx, nzy, ...): the same over the positions both sorted
 * vectors hold.
 * sparse_vector_add_with_scale_dense_<t>(nz, alpha, values, indices, y, incy):
 * y[indices[e]*incy] += alpha * values[e]; does nothing when alpha is zero. The indices
 * must be distinct: long vectors are updated in parallel.
 * sparse_vector_norm_<t>(nz, values, indices, norm): ONE sum of magnitudes (|re|+|im|),
 * TWO and L21 Euclidean, anything else the magnitude of the largest element.
 * None of these allocates or reports a status.
 * ------------------------------------------------------------------------------- */
TESSARY_API uint64_t sparse_get_vector_nonzero_count_float(uint64_t n, const float* x,
                                                           uint64_t incx);
TESSARY_API uint64_t sparse_get_vector_nonzero_count_double(uint64_t n, const double* x,
                                                            uint64_t incx);
TESSARY_API uint64_t sparse_get_vector_nonzero_count_float_complex(
    uint64_t n, const sparse_float_complex* x, uint64_t incx);
TESSARY_API uint64_t sparse_get_vector_nonzero_count_double_complex(
    uint64_t n, const sparse_double_complex* x, uint64_t incx);

TESSARY_API uint64_t sparse_pack_vector_float(uint64_t n, uint64_t nz, const float* x,
                                              uint64_t incx, float* values, int64_t* indices);
TESSARY_API uint64_t sparse_pack_vector_double(uint64_t n, uint64_t nz, const double* x,
                                               uint64_t incx, double* values,
                                               int64_t* indices);
TESSARY_API uint64_t sparse_pack_vector_float_complex(uint64_t n, uint64_t nz,
                                                      const sparse_float_complex* x,
                                                      uint64_t incx,
                                                      sparse_float_complex* values,
                                                      int64_t* indices);
TESSARY_API uint64_t sparse_pack_vector_double_complex(uint64_t n, uint64_t nz,
                                                       const sparse_double_complex* x,
                                                       uint64_t incx,
                                                       sparse_double_complex* values,
                                                       int64_t* indices);

TESSARY_API void sparse_unpack_vector_float(uint64_t n, uint64_t nz, int32_t zero,
                                            const float* values, const int64_t* indices,
                                            float* y, uint64_t incy);
TESSARY_API void sparse_unpack_vector_double(uint64_t n, uint64_t nz, int32_t zero,
                                             const double* values, const int64_t* indices,
                                             double* y, uint64_t incy);
TESSARY_API void sparse_unpack_vector_float_complex(uint64_t n, uint64_t nz, int32_t zero,
                                                    const sparse_float_complex* values,
                                                    const int64_t* indices,
                                                    sparse_float_complex* y, uint64_t incy);
TESSARY_API void sparse_unpack_vector_double_complex(uint64_t n, uint64_t nz, int32_t zero,
                                                     const sparse_double_complex* values,
                                                     const int64_t* indices,
                                                     sparse_double_complex* y, uint64_t incy);

TESSARY_API float sparse_inner_product_dense_float(uint64_t nz, const float* values,
                                                   const int64_t* indices, const float* y,
                                                   uint64_t incy);
TESSARY_API double sparse_inner_product_dense_double(uint64_t nz, const double* values,
                                                     const int64_t* indices, const double* y,
                                                     uint64_t incy);
TESSARY_API sparse_float_complex sparse_inner_product_dense_float_complex(
    uint64_t nz, const sparse_float_complex* values, const int64_t* indices,
    const sparse_float_complex* y, uint64_t incy);
TESSARY_API sparse_double_complex sparse_inner_product_dense_double_complex(
    uint64_t nz, const sparse_double_complex* values, const int64_t* indices,
    const sparse_double_complex* y, uint64_t incy);

TESSARY_API float sparse_inner_product_sparse_float(uint64_t nzx, uint64_t nzy,
                                                    const float* x_values,
                                                    const int64_t* x_indices,
                                                    const float* y_values,
                                                    const int64_t* y_indices);
TESSARY_API double sparse_inner_product_sparse_double(uint64_t nzx, uint64_t nzy,
                                                      const double* x_values,
                                                      const int64_t* x_indices,
                                                      const double* y_values,
                                                      const int64_t* y_indices);
TESSARY_API sparse_float_complex sparse_inner_product_sparse_float_complex(
    uint64_t nzx, uint64_t nzy, const sparse_float_complex* x_values, const int64_t* x_indices,
    const sparse_float_complex* y_values, const int64_t* y_indices);
TESSARY_API sparse_double_complex sparse_inner_product_sparse_double_complex(
    uint64_t nzx, uint64_t nzy, const sparse_double_complex* x_values,
    const int64_t* x_indices, const sparse_double_complex* y_values, const int64_t* y_indices);

TESSARY_API void sparse_vector_add_with_scale_dense_float(uint64_t nz, float alpha,
                                                          const float* values,
                                                          const int64_t* indices, float* y,
                                                          uint64_t incy);
TESSARY_API void sparse_vector_add_with_scale_dense_double(uint64_t nz, double alpha,
                                                           const double* values,
                                                           const int64_t* indices, double* y,
                                                           uint64_t incy);
TESSARY_API void sparse_vector_add_with_scale_dense_float_complex(
    uint64_t nz, sparse_float_complex alpha, const sparse_float_complex* values,
    const int64_t* indices, sparse_float_complex* y, uint64_t incy);
TESSARY_API void sparse_vector_add_with_scale_dense_double_complex(
    uint64_t nz, sparse_double_complex alpha, const sparse_double_complex* values,
    const int64_t* indices, sparse_double_complex* y, uint64_t incy);

TESSARY_API float sparse_vector_norm_float(uint64_t nz, const float* values,
                                           const int64_t* indices, sparse_norm_kind norm);
TESSARY_API double sparse_vector_norm_double(uint64_t nz, const double* values,
                                             const int64_t* indices, sparse_norm_kind norm);
TESSARY_API float sparse_vector_norm_float_complex(uint64_t nz,
                                                   const sparse_float_complex* values,
                                                   const int64_t* indices,
                                                   sparse_norm_kind norm);
TESSARY_API double sparse_vector_norm_double_complex(uint64_t nz,
                                                     const sparse_double_complex* values,
                                                     const int64_t* indices,
                                                     sparse_norm_kind norm);

/* ---------------------------------------------------------------------------------
 * Matrix-vector operations.
 *
 * sparse_matrix_vector_product_dense_<t>(trans, alpha, A, x, incx, y, incy):
 * y <- alpha*op(A)*x + y with op = A (CblasNoTrans), A^T (CblasTrans) or, complex only,
 * A^H (CblasConjTrans). Parallel above a size threshold; the result does not depend on
 * the thread count. Returns SPARSE_STATUS_BAD_ARGUMENT for an unsupported code or a zero
 * stride, y untouched; the commit's status if it fails. A matrix without entries adds
 * nothing.
 *
 * sparse_vector_triangular_solve_dense_<t>(trans, alpha, A, x, incx): solves
 * alpha*op(A)*z = x in place (op = A or A^T), A marked upper or lower triangular by its
 * properties. SPARSE_STATUS_BAD_ARGUMENT, x untouched, for another code, no triangle
 * property, a zero stride, a non-square matrix, a matrix without entries, or compressed
 * storage missing a diagonal entry where the triangle puts it (checked in one O(n) pass).
 * A zero diagonal gives inf/NaN in x.
 *
 * sparse_outer_product_dense_<t>(M, N, nz, alpha, x, incx, y_values, y_indices, C):
 * creates in *C the M x N matrix alpha*x*y^T from a dense x and a packed sparse y (whose
 * indices must be strictly increasing, non-negative and below N, else
 * SPARSE_STATUS_BAD_ARGUMENT with *C not written). Built directly in compressed columns. On SPARSE_STATUS_OUT_OF_MEMORY after creation, *C is a valid empty
 * matrix the caller destroys.
 * ------------------------------------------------------------------------------- */
TESSARY_API sparse_status sparse_matrix_vector_product_dense_float(
    enum CBLAS_TRANSPOSE trans, float alpha, sparse_matrix_handle A, const float* x,
    uint64_t incx, float* y, uint64_t incy);
TESSARY_API sparse_status sparse_matrix_vector_product_dense_double(
    enum CBLAS_TRANSPOSE trans, double alpha, sparse_matrix_handle A, const double* x,
    uint64_t incx, double* y, uint64_t incy);
TESSARY_API sparse_status sparse_matrix_vector_product_dense_float_complex(
    enum CBLAS_TRANSPOSE trans, sparse_float_complex alpha, sparse_matrix_handle A,
    const sparse_float_complex* x, uint64_t incx, sparse_float_complex* y, uint64_t incy);
TESSARY_API sparse_status sparse_matrix_vector_product_dense_double_complex(
    enum CBLAS_TRANSPOSE trans, sparse_double_complex alpha, sparse_matrix_handle A,
    const sparse_double_complex* x, uint64_t incx, sparse_double_complex* y, uint64_t incy);

TESSARY_API sparse_status sparse_vector_triangular_solve_dense_float(
    enum CBLAS_TRANSPOSE trans, float alpha, sparse_matrix_handle A, float* x, uint64_t incx);
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_double(
    enum CBLAS_TRANSPOSE trans, double alpha, sparse_matrix_handle A, double* x,
    uint64_t incx);
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_float_complex(
    enum CBLAS_TRANSPOSE trans, sparse_float_complex alpha, sparse_matrix_handle A,
    sparse_float_complex* x, uint64_t incx);
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_double_complex(
    enum CBLAS_TRANSPOSE trans, sparse_double_complex alpha, sparse_matrix_handle A,
    sparse_double_complex* x, uint64_t incx);

TESSARY_API sparse_status sparse_outer_product_dense_float(
    uint64_t M, uint64_t N, uint64_t nz, float alpha, const float* x, uint64_t incx,
    const float* y_values, const int64_t* y_indices, sparse_matrix_handle* C);
TESSARY_API sparse_status sparse_outer_product_dense_double(
    uint64_t M, uint64_t N, uint64_t nz, double alpha, const double* x, uint64_t incx,
    const double* y_values, const int64_t* y_indices, sparse_matrix_handle* C);
TESSARY_API sparse_status sparse_outer_product_dense_float_complex(
    uint64_t M, uint64_t N, uint64_t nz, sparse_float_complex alpha,
    const sparse_float_complex* x, uint64_t incx, const sparse_float_complex* y_values,
    const int64_t* y_indices, sparse_matrix_handle* C);
TESSARY_API sparse_status sparse_outer_product_dense_double_complex(
    uint64_t M, uint64_t N, uint64_t nz, sparse_double_complex alpha,
    const sparse_double_complex* x, uint64_t incx, const sparse_double_complex* y_values,
    const int64_t* y_indices, sparse_matrix_handle* C);

/* ---------------------------------------------------------------------------------
 * Matrix-matrix operations. B and C are dense in one layout (CblasRowMajor or
 * CblasColMajor) with leading dimensions ldb and ldc.
 *
 * sparse_matrix_product_dense_<t>(layout, transA, n, alpha, A, B, ldb, C, ldc):
 * C <- alpha*op(A)*B + C for n columns of B and C. Parallel above a size threshold,
 * bitwise independent of the thread count.
 * sparse_matrix_product_sparse_<t>(layout, transA, alpha, A, B, C, ldc):
 * C <- alpha*op(A)*B + C for two matrix handles into a dense C. A dense operand may have
 * its layout changed in place (the change persists).
 * sparse_matrix_triangular_solve_dense_<t>(layout, trans, nrhs, alpha, A, B, ldb): solves
 * alpha*op(A)*X = B in place for nrhs right-hand sides.
 * All return SPARSE_STATUS_BAD_ARGUMENT for an unsupported layout or transpose code
 * (and the solve for the refusals of the single-vector solve), C or B untouched; the
 * commit's status if it fails. On dense storage a leading dimension too small for its
 * operand is SPARSE_STATUS_BAD_ARGUMENT as well.
 * ------------------------------------------------------------------------------- */
TESSARY_API sparse_status sparse_matrix_product_dense_float(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n, float alpha,
    sparse_matrix_handle A, const float* B, uint64_t ldb, float* C, uint64_t ldc);
TESSARY_API sparse_status sparse_matrix_product_dense_double(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n, double alpha,
    sparse_matrix_handle A, const double* B, uint64_t ldb, double* C, uint64_t ldc);
TESSARY_API sparse_status sparse_matrix_product_dense_float_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n,
    sparse_float_complex alpha, sparse_matrix_handle A, const sparse_float_complex* B,
    uint64_t ldb, sparse_float_complex* C, uint64_t ldc);
TESSARY_API sparse_status sparse_matrix_product_dense_double_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n,
    sparse_double_complex alpha, sparse_matrix_handle A, const sparse_double_complex* B,
    uint64_t ldb, sparse_double_complex* C, uint64_t ldc);

TESSARY_API sparse_status sparse_matrix_product_sparse_float(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, float alpha, sparse_matrix_handle A,
    sparse_matrix_handle B, float* C, uint64_t ldc);
TESSARY_API sparse_status sparse_matrix_product_sparse_double(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, double alpha,
    sparse_matrix_handle A, sparse_matrix_handle B, double* C, uint64_t ldc);
TESSARY_API sparse_status sparse_matrix_product_sparse_float_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, sparse_float_complex alpha,
    sparse_matrix_handle A, sparse_matrix_handle B, sparse_float_complex* C, uint64_t ldc);
TESSARY_API sparse_status sparse_matrix_product_sparse_double_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, sparse_double_complex alpha,
    sparse_matrix_handle A, sparse_matrix_handle B, sparse_double_complex* C, uint64_t ldc);

TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_float(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs, float alpha,
    sparse_matrix_handle A, float* B, uint64_t ldb);
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_double(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs, double alpha,
    sparse_matrix_handle A, double* B, uint64_t ldb);
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_float_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs,
    sparse_float_complex alpha, sparse_matrix_handle A, sparse_float_complex* B, uint64_t ldb);
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_double_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs,
    sparse_double_complex alpha, sparse_matrix_handle A, sparse_double_complex* B,
    uint64_t ldb);

/* ---------------------------------------------------------------------------------
 * Inspection and rearrangement.
 *
 * sparse_extract_sparse_row_<t>(A, row, col_start, &col_end, nz, values, indices): writes
 * up to nz stored entries of row `row` from column col_start on, as a packed vector;
 * returns how many (at most INT32_MAX) or a negative status; *col_end tells where to
 * resume. sparse_extract_sparse_column_<t> is the same for a column.
 * sparse_permute_rows_<t>(A, perm) / sparse_permute_cols_<t>(A, perm): interchanges row
 * (column) i with perm[i] for i = 0, 1, ... in place, in every storage kind;
 * SPARSE_STATUS_BAD_ARGUMENT, A unchanged, for an entry outside 0 .. n-1;
 * SPARSE_STATUS_OUT_OF_MEMORY, A unchanged, when scratch cannot be allocated.
 * sparse_elementwise_norm_<t>(A, norm) / sparse_operator_norm_<t>(A, norm): matrix norms;
 * a failure is returned as its status converted to the result type (e.g. -1002.0). May
 * convert A's storage in place.
 * sparse_matrix_trace_<t>(A, offset): sum of the diagonal `offset` (0 main, positive
 * above, negative below).
 * ------------------------------------------------------------------------------- */
TESSARY_API int32_t sparse_extract_sparse_row_float(sparse_matrix_handle A, uint64_t row,
                                                    uint64_t col_start, uint64_t* col_end,
                                                    uint64_t nz, float* values,
                                                    int64_t* indices);
TESSARY_API int32_t sparse_extract_sparse_row_double(sparse_matrix_handle A, uint64_t row,
                                                     uint64_t col_start, uint64_t* col_end,
                                                     uint64_t nz, double* values,
                                                     int64_t* indices);
TESSARY_API int32_t sparse_extract_sparse_row_float_complex(
    sparse_matrix_handle A, uint64_t row, uint64_t col_start, uint64_t* col_end, uint64_t nz,
    sparse_float_complex* values, int64_t* indices);
TESSARY_API int32_t sparse_extract_sparse_row_double_complex(
    sparse_matrix_handle A, uint64_t row, uint64_t col_start, uint64_t* col_end, uint64_t nz,
    sparse_double_complex* values, int64_t* indices);

TESSARY_API int32_t sparse_extract_sparse_column_float(sparse_matrix_handle A, uint64_t col,
                                                       uint64_t row_start, uint64_t* row_end,
                                                       uint64_t nz, float* values,
                                                       int64_t* indices);
TESSARY_API int32_t sparse_extract_sparse_column_double(sparse_matrix_handle A, uint64_t col,
                                                        uint64_t row_start, uint64_t* row_end,
                                                        uint64_t nz, double* values,
                                                        int64_t* indices);
TESSARY_API int32_t sparse_extract_sparse_column_float_complex(
    sparse_matrix_handle A, uint64_t col, uint64_t row_start, uint64_t* row_end, uint64_t nz,
    sparse_float_complex* values, int64_t* indices);
TESSARY_API int32_t sparse_extract_sparse_column_double_complex(
    sparse_matrix_handle A, uint64_t col, uint64_t row_start, uint64_t* row_end, uint64_t nz,
    sparse_double_complex* values, int64_t* indices);

TESSARY_API sparse_status sparse_permute_rows_float(sparse_matrix_handle A, const int64_t* perm);
TESSARY_API sparse_status sparse_permute_rows_double(sparse_matrix_handle A, const int64_t* perm);
TESSARY_API sparse_status sparse_permute_rows_float_complex(sparse_matrix_handle A,
                                                            const int64_t* perm);
TESSARY_API sparse_status sparse_permute_rows_double_complex(sparse_matrix_handle A,
                                                             const int64_t* perm);
TESSARY_API sparse_status sparse_permute_cols_float(sparse_matrix_handle A, const int64_t* perm);
TESSARY_API sparse_status sparse_permute_cols_double(sparse_matrix_handle A, const int64_t* perm);
TESSARY_API sparse_status sparse_permute_cols_float_complex(sparse_matrix_handle A,
                                                            const int64_t* perm);
TESSARY_API sparse_status sparse_permute_cols_double_complex(sparse_matrix_handle A,
                                                             const int64_t* perm);

TESSARY_API float sparse_elementwise_norm_float(sparse_matrix_handle A, sparse_norm_kind norm);
TESSARY_API double sparse_elementwise_norm_double(sparse_matrix_handle A, sparse_norm_kind norm);
TESSARY_API float sparse_elementwise_norm_float_complex(sparse_matrix_handle A,
                                                        sparse_norm_kind norm);
TESSARY_API double sparse_elementwise_norm_double_complex(sparse_matrix_handle A,
                                                          sparse_norm_kind norm);
TESSARY_API float sparse_operator_norm_float(sparse_matrix_handle A, sparse_norm_kind norm);
TESSARY_API double sparse_operator_norm_double(sparse_matrix_handle A, sparse_norm_kind norm);
TESSARY_API float sparse_operator_norm_float_complex(sparse_matrix_handle A,
                                                     sparse_norm_kind norm);
TESSARY_API double sparse_operator_norm_double_complex(sparse_matrix_handle A,
                                                       sparse_norm_kind norm);

TESSARY_API float sparse_matrix_trace_float(sparse_matrix_handle A, int64_t offset);
TESSARY_API double sparse_matrix_trace_double(sparse_matrix_handle A, int64_t offset);
TESSARY_API sparse_float_complex sparse_matrix_trace_float_complex(sparse_matrix_handle A,
                                                                   int64_t offset);
TESSARY_API sparse_double_complex sparse_matrix_trace_double_complex(sparse_matrix_handle A,
                                                                     int64_t offset);

#ifdef __cplusplus
} /* extern "C" */
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif

#endif /* TESSARY_SPARSE_H */
