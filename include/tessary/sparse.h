/**
 * @file tessary/sparse.h
 * @brief Tessary Sparse: sparse basic linear algebra with a flat C interface.
 *
 * A matrix is created with a size, filled by queued insertions (from any number of
 * threads), and assembled into storage by the first operation that reads it. Every
 * typed family exists for four element types, named by suffix:
 *
 *   Suffix            | Element type @c T         | Real type @c R | C++
 *   ----------------- | ------------------------- | -------------- | ----------------------
 *   @c _float          | @c float                  | @c float       | @c float
 *   @c _double         | @c double                 | @c double      | @c double
 *   @c _float_complex  | @c float @c _Complex      | @c float       | @c std::complex<float>
 *   @c _double_complex | @c double @c _Complex     | @c double      | @c std::complex<double>
 *
 * Indices are @c int64_t and zero-based; dimensions, counts, strides and leading
 * dimensions are @c uint64_t and count elements. Operations that accumulate have no beta:
 * y <- alpha*op(A)*x + y. Failures are reported by return value only.
 *
 * Environment, read once per process:
 *   - @c TESSARY_MAXIMUM_THREADS lowers the number of threads a parallel loop may use;
 *   - @c TESSARY_INSPECTION=0 turns off the transposed copies and level sets prepared
 *     for repeated scattering products and solves, and the 32-bit copies of the indices
 *     for repeated gathering products (all bounded by the storage's own size);
 *   - @c BRELLIN_LAPACK_FILL_NAN, when present, pre-fills scratch memory (debugging).
 *
 * The manual's @ref conventions "conventions page" gathers the rules every function
 * follows; each function below states its own arguments, statuses and thread safety.
 */
#ifndef TESSARY_SPARSE_H
#define TESSARY_SPARSE_H

/**
 * @defgroup version Version
 * @brief Version of this header and of the library built from it.
 *
 * The build reads the three parts from here; they match the shared library's soname, the
 * pkg-config file and the CMake package version. TESSARY_SPARSE_VERSION is one number to
 * compare, major*10000 + minor*100 + patch; 0.x releases may change the interface between
 * minor versions, from 1.0 on only between major versions.
 * @{
 */
/** Major version. */
#define TESSARY_SPARSE_VERSION_MAJOR 0
/** Minor version. */
#define TESSARY_SPARSE_VERSION_MINOR 1
/** Patch version. */
#define TESSARY_SPARSE_VERSION_PATCH 0
/** The version as one number to compare: major*10000 + minor*100 + patch. */
#define TESSARY_SPARSE_VERSION \
    (TESSARY_SPARSE_VERSION_MAJOR * 10000 + TESSARY_SPARSE_VERSION_MINOR * 100 + TESSARY_SPARSE_VERSION_PATCH)
/** @} */

#include <stdint.h>
#include <cblas.h>

/**
 * @defgroup types Types, status codes and constants
 * @brief The handle, the status codes, the norm kinds and the property bits.
 *
 * CBLAS codes (@c CBLAS_ORDER, @c CBLAS_TRANSPOSE) come from @c cblas.h, which this header
 * includes: layouts @c CblasRowMajor (101) and @c CblasColMajor (102), transposes
 * @c CblasNoTrans (111), @c CblasTrans (112) and @c CblasConjTrans (113).
 * @{
 */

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
/** Single-precision complex element: two @c float, real part first
 *  (@c std::complex<float> in C++, with the same layout and calling convention). */
typedef float _Complex sparse_float_complex;
/** Double-precision complex element: two @c double, real part first
 *  (@c std::complex<double> in C++, with the same layout and calling convention). */
typedef double _Complex sparse_double_complex;
#endif

/** @cond TESSARY_INTERNAL */
#if defined(__GNUC__)
#define TESSARY_API __attribute__((visibility("default")))
#else
#define TESSARY_API
#endif
/** @endcond */

/**
 * An opaque matrix. The caller owns it from creation (or from the outer product, which
 * creates one) to sparse_matrix_destroy(). One handle type serves all four element types;
 * a typed function refuses a matrix of another element type.
 */
typedef struct sparse_matrix_record* sparse_matrix_handle;

/** Status of every operation that can fail; see @ref conventions_errors. */
typedef int32_t sparse_status;
/** The values of ::sparse_status. */
enum {
    SPARSE_STATUS_OK = 0,                 /**< Success. */
    SPARSE_STATUS_BAD_ARGUMENT = -1000,   /**< Out of range, unsupported code, not allowed here; also a null handle or a matrix of another element type. */
    SPARSE_STATUS_PROPERTY_LOCKED = -1001, /**< Property set after insertion or commit. */
    SPARSE_STATUS_OUT_OF_MEMORY = -1002   /**< An allocation failed; nothing is lost or leaked. */
};

/** Norm kinds. Every value other than ONE, TWO and L21 acts as INF. */
typedef int32_t sparse_norm_kind;
/** The values of ::sparse_norm_kind. */
enum {
    SPARSE_NORM_KIND_ONE = 171, /**< One-norm: sum of magnitudes, or largest column sum. */
    SPARSE_NORM_KIND_TWO = 173, /**< Two-norm: Euclidean or Frobenius, or the largest singular value (estimated). */
    SPARSE_NORM_KIND_INF = 175, /**< Infinity norm: largest magnitude, or largest row sum. */
    SPARSE_NORM_KIND_L21 = 179 /**< Sum of the columns' Euclidean norms. */
};

/** Matrix properties, set before the first insertion. Read by the triangular solves. */
typedef uint32_t sparse_matrix_property;
/** The values of ::sparse_matrix_property, bits that may be combined. */
enum {
    SPARSE_PROP_UPPER_TRIANGLE = 1, /**< A is upper triangular (diagonal included). */
    SPARSE_PROP_LOWER_TRIANGLE = 2  /**< A is lower triangular (diagonal included); wins when both bits are set. */
};

/** @} */

/**
 * @defgroup creation Creation
 * @brief New plain and block-structured matrices.
 *
 * A new matrix has no storage and no queued insertions; it reads as all zeros. Creation
 * allocates only the record (and, for block structure, its block boundaries): storage is
 * built by the first commit. The caller releases the matrix with sparse_matrix_destroy().
 *
 * A block-structured matrix is filled only through sparse_insert_block_float() and its
 * variants; the plain insertion functions and the sparse row and column extraction refuse
 * it. Every other operation treats it as the plain matrix it spans.
 *
 * @par Thread safety
 * Creation touches no shared state; any number of threads may create matrices at once.
 * @{
 */

/**
 * @brief Creates an empty @p rows x @p cols matrix of element type @c T. O(1).
 *
 * @param rows Number of rows (0 allowed).
 * @param cols Number of columns (0 allowed).
 * @return The new matrix; null when the record cannot be allocated.
 */
TESSARY_API sparse_matrix_handle sparse_matrix_create_float(uint64_t rows, uint64_t cols);
/** @copydoc sparse_matrix_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_create_double(uint64_t rows, uint64_t cols);
/** @copydoc sparse_matrix_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_create_float_complex(uint64_t rows, uint64_t cols);
/** @copydoc sparse_matrix_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_create_double_complex(uint64_t rows, uint64_t cols);

/**
 * @brief Creates an empty block-structured matrix of equal blocks: @p block_rows x
 * @p block_cols blocks, each @p block_row_size x @p block_col_size elements.
 *
 * The matrix has block_rows * block_row_size rows and block_cols * block_col_size
 * columns. O(block_rows + block_cols).
 *
 * @param block_rows     Number of block rows.
 * @param block_cols     Number of block columns.
 * @param block_row_size Rows of every block.
 * @param block_col_size Columns of every block.
 * @return The new matrix; null when an allocation fails or when the total number of
 *         rows or columns does not fit 64 bits.
 */
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_float(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);
/** @copydoc sparse_matrix_block_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_double(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);
/** @copydoc sparse_matrix_block_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_float_complex(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);
/** @copydoc sparse_matrix_block_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_block_create_double_complex(
    uint64_t block_rows, uint64_t block_cols, uint64_t block_row_size, uint64_t block_col_size);

/**
 * @brief Creates an empty block-structured matrix with one size per block row and per
 * block column.
 *
 * The matrix has the sum of @p block_row_sizes as rows and the sum of
 * @p block_col_sizes as columns. Sizes of 0 are allowed (an empty block row or column).
 * The arrays are only read, and not referenced after the call.
 * O(block_rows + block_cols).
 *
 * @param block_rows      Number of block rows.
 * @param block_cols      Number of block columns.
 * @param block_row_sizes Rows of each block row, @p block_rows entries.
 * @param block_col_sizes Columns of each block column, @p block_cols entries.
 * @return The new matrix; null when an allocation fails or when a total does not fit 64
 *         bits.
 */
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_float(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);
/** @copydoc sparse_matrix_variable_block_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_double(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);
/** @copydoc sparse_matrix_variable_block_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_float_complex(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);
/** @copydoc sparse_matrix_variable_block_create_float */
TESSARY_API sparse_matrix_handle sparse_matrix_variable_block_create_double_complex(
    uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,
    const uint64_t* block_col_sizes);

/** @} */

/**
 * @defgroup insertion Insertion
 * @brief Queuing entries, lists, parts of rows and parts of columns.
 *
 * Every form checks its arguments, copies them into a queued record and returns; the
 * queue is assembled by the next commit (sparse_commit(), or any operation that reads
 * the matrix). The caller's arrays may be reused on return. Nothing is queued when a
 * form fails. Cost: the copy, one compare-and-swap, and at most one allocation (records
 * are carved from blocks of the inserting thread's own, so threads inserting at once do
 * not wait for each other).
 *
 * Whole rows (columns) queued in increasing order into a matrix with nothing queued go
 * straight into compressed form: each is appended to the previous one while nothing else
 * was queued in between, and a commit with nothing else queued takes the result over as
 * the storage without copying it (for streams whose arrays would take at least 1 MiB).
 * Single entries join such a stream too when each comes after the one before in row order
 * (in column order, after whole columns), and a stream can start with one. A commit of a
 * stream that gave every row (column) once costs O(1). An insertion into a stream makes no
 * allocation of its own: setting the stream up allocates its four arrays, and they grow by
 * doubling. Long entry lists (from two million entries, and at least twice as many as the matrix has
 * rows) are sorted into rows as they are queued. Neither changes what a commit builds.
 *
 * Where several insertions give one position, the @ref conventions_duplicates
 * "duplicates rule" decides: the value of the newest insertion call wins; within one
 * entry list the earlier element wins; a later commit's value replaces a committed one.
 * Explicit zeros are queued like any value.
 *
 * @par Thread safety
 * Safe from any number of threads at once on the same matrix, also while another thread
 * commits it. The order of calls made at the same time from different threads, and so
 * which of their values wins, is the order in which they reach the queue. An insertion
 * queues work for the next commit, and a commit rewrites storage: see
 * @ref conventions_threads for what may run beside readers of the matrix.
 * @{
 */

/**
 * @brief Queues one element: A(row, col) = value.
 *
 * @param A     The matrix, plain (not block-structured), of element type @c T.
 * @param value The element.
 * @param row   Row index, 0 <= row < rows.
 * @param col   Column index, 0 <= col < cols.
 * @retval SPARSE_STATUS_OK           Queued.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null, of another element type or
 *                                    block-structured, or an index lies outside the
 *                                    matrix (negative included); nothing queued.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The record cannot be allocated; nothing queued.
 */
TESSARY_API sparse_status sparse_insert_entry_float(sparse_matrix_handle A, float value,
                                                    int64_t row, int64_t col);
/** @copydoc sparse_insert_entry_float */
TESSARY_API sparse_status sparse_insert_entry_double(sparse_matrix_handle A, double value,
                                                     int64_t row, int64_t col);
/** @copydoc sparse_insert_entry_float */
TESSARY_API sparse_status sparse_insert_entry_float_complex(sparse_matrix_handle A,
                                                            sparse_float_complex value,
                                                            int64_t row, int64_t col);
/** @copydoc sparse_insert_entry_float */
TESSARY_API sparse_status sparse_insert_entry_double_complex(sparse_matrix_handle A,
                                                             sparse_double_complex value,
                                                             int64_t row, int64_t col);

/**
 * @brief Queues a list of elements: A(row_indices[k], col_indices[k]) = values[k] for
 * k = 0 .. count-1, in any order.
 *
 * Positions may repeat; within the list the earlier element wins. Every index is checked
 * before anything is copied.
 *
 * @param A           The matrix, plain (not block-structured), of element type @c T.
 * @param count       Number of elements (0 queues an empty list).
 * @param values      @p count values.
 * @param row_indices @p count row indices, each 0 <= row < rows.
 * @param col_indices @p count column indices, each 0 <= col < cols.
 * @retval SPARSE_STATUS_OK           Queued.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null, of another element type or
 *                                    block-structured, or an index lies outside the
 *                                    matrix (negative included); nothing queued.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY A copy cannot be allocated; nothing queued.
 */
TESSARY_API sparse_status sparse_insert_entries_float(sparse_matrix_handle A, uint64_t count,
                                                      const float* values,
                                                      const int64_t* row_indices,
                                                      const int64_t* col_indices);
/** @copydoc sparse_insert_entries_float */
TESSARY_API sparse_status sparse_insert_entries_double(sparse_matrix_handle A, uint64_t count,
                                                       const double* values,
                                                       const int64_t* row_indices,
                                                       const int64_t* col_indices);
/** @copydoc sparse_insert_entries_float */
TESSARY_API sparse_status sparse_insert_entries_float_complex(
    sparse_matrix_handle A, uint64_t count, const sparse_float_complex* values,
    const int64_t* row_indices, const int64_t* col_indices);
/** @copydoc sparse_insert_entries_float */
TESSARY_API sparse_status sparse_insert_entries_double_complex(
    sparse_matrix_handle A, uint64_t count, const sparse_double_complex* values,
    const int64_t* row_indices, const int64_t* col_indices);

/**
 * @brief Queues part of one column: A(indices[k], col) = values[k] for k = 0 .. count-1.
 *
 * Column insertions count towards compressed-column storage when commit chooses the
 * orientation (see sparse_commit()).
 *
 * @param A       The matrix, plain (not block-structured), of element type @c T.
 * @param col     Column index, 0 <= col < cols.
 * @param count   Number of elements.
 * @param values  @p count values.
 * @param indices @p count row indices, strictly increasing, each below rows.
 * @retval SPARSE_STATUS_OK           Queued.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null, of another element type or
 *                                    block-structured, an index lies outside the matrix
 *                                    (negative included), or the row indices are not
 *                                    strictly increasing; nothing queued.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY A copy cannot be allocated; nothing queued.
 */
TESSARY_API sparse_status sparse_insert_col_float(sparse_matrix_handle A, int64_t col,
                                                  uint64_t count, const float* values,
                                                  const int64_t* indices);
/** @copydoc sparse_insert_col_float */
TESSARY_API sparse_status sparse_insert_col_double(sparse_matrix_handle A, int64_t col,
                                                   uint64_t count, const double* values,
                                                   const int64_t* indices);
/** @copydoc sparse_insert_col_float */
TESSARY_API sparse_status sparse_insert_col_float_complex(sparse_matrix_handle A, int64_t col,
                                                          uint64_t count,
                                                          const sparse_float_complex* values,
                                                          const int64_t* indices);
/** @copydoc sparse_insert_col_float */
TESSARY_API sparse_status sparse_insert_col_double_complex(sparse_matrix_handle A, int64_t col,
                                                           uint64_t count,
                                                           const sparse_double_complex* values,
                                                           const int64_t* indices);

/**
 * @brief Queues part of one row: A(row, indices[k]) = values[k] for k = 0 .. count-1.
 *
 * Row insertions count towards compressed-row storage when commit chooses the
 * orientation (see sparse_commit()).
 *
 * @param A       The matrix, plain (not block-structured), of element type @c T.
 * @param row     Row index, 0 <= row < rows.
 * @param count   Number of elements.
 * @param values  @p count values.
 * @param indices @p count column indices, strictly increasing, each below cols.
 * @retval SPARSE_STATUS_OK           Queued.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null, of another element type or
 *                                    block-structured, an index lies outside the matrix
 *                                    (negative included), or the column indices are not
 *                                    strictly increasing; nothing queued.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY A copy cannot be allocated; nothing queued.
 */
TESSARY_API sparse_status sparse_insert_row_float(sparse_matrix_handle A, int64_t row,
                                                  uint64_t count, const float* values,
                                                  const int64_t* indices);
/** @copydoc sparse_insert_row_float */
TESSARY_API sparse_status sparse_insert_row_double(sparse_matrix_handle A, int64_t row,
                                                   uint64_t count, const double* values,
                                                   const int64_t* indices);
/** @copydoc sparse_insert_row_float */
TESSARY_API sparse_status sparse_insert_row_float_complex(sparse_matrix_handle A, int64_t row,
                                                          uint64_t count,
                                                          const sparse_float_complex* values,
                                                          const int64_t* indices);
/** @copydoc sparse_insert_row_float */
TESSARY_API sparse_status sparse_insert_row_double_complex(sparse_matrix_handle A, int64_t row,
                                                           uint64_t count,
                                                           const sparse_double_complex* values,
                                                           const int64_t* indices);

/** @} */

/**
 * @defgroup blocks Block-structured matrices
 * @brief Inserting and extracting dense blocks, and the block sizes.
 *
 * A block is addressed by its block row @p bi and block column @p bj. Element (i, j) of
 * the block, 0 <= i < its rows, 0 <= j < its columns, is read from or written to
 * <tt>val[i*row_stride + j*col_stride]</tt>: row_stride = 1, col_stride = ld gives a
 * column-major array, row_stride = ld, col_stride = 1 a row-major one. Blocks are
 * created by sparse_matrix_block_create_float() and
 * sparse_matrix_variable_block_create_float() and their variants.
 * @{
 */

/**
 * @brief Queues the non-zero elements of the dense block (@p bi, @p bj).
 *
 * Exact zeros (+0 and -0) are left out, so a block insertion never replaces a value with
 * zero; NaN is kept. The block is queued as one column insertion per block column, or one
 * row insertion per block row when A's storage is compressed rows at the time of the
 * call; the @ref conventions_duplicates "duplicates rule" applies as to those insertions.
 *
 * @param A          A block-structured matrix of element type @c T.
 * @param val        The block, read at the strides below; only read.
 * @param row_stride Distance in elements between rows of the block in @p val.
 * @param col_stride Distance in elements between columns of the block in @p val.
 * @param bi         Block row, below the number of block rows.
 * @param bj         Block column, below the number of block columns.
 * @retval SPARSE_STATUS_OK           Queued.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null, of another element type or not
 *                                    block-structured, or (bi, bj) lies outside it;
 *                                    nothing queued.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY Scratch or a copy cannot be allocated. The block
 *                                    columns (rows) queued before the failure stay queued.
 *
 * @par Thread safety
 * As the other insertions: safe from any number of threads at once, also while another
 * thread commits.
 */
TESSARY_API sparse_status sparse_insert_block_float(sparse_matrix_handle A, const float* val,
                                                    uint64_t row_stride, uint64_t col_stride,
                                                    uint64_t bi, uint64_t bj);
/** @copydoc sparse_insert_block_float */
TESSARY_API sparse_status sparse_insert_block_double(sparse_matrix_handle A, const double* val,
                                                     uint64_t row_stride, uint64_t col_stride,
                                                     uint64_t bi, uint64_t bj);
/** @copydoc sparse_insert_block_float */
TESSARY_API sparse_status sparse_insert_block_float_complex(sparse_matrix_handle A,
                                                            const sparse_float_complex* val,
                                                            uint64_t row_stride,
                                                            uint64_t col_stride, uint64_t bi,
                                                            uint64_t bj);
/** @copydoc sparse_insert_block_float */
TESSARY_API sparse_status sparse_insert_block_double_complex(sparse_matrix_handle A,
                                                             const sparse_double_complex* val,
                                                             uint64_t row_stride,
                                                             uint64_t col_stride, uint64_t bi,
                                                             uint64_t bj);

/**
 * @brief Commits A, then writes every element of block (@p bi, @p bj), zeros included,
 * to @p val.
 *
 * Works on any storage kind; nothing outside the block's elements is written. Allocates
 * nothing. O(block elements + stored entries of the block's columns or rows).
 *
 * @param A          A block-structured matrix of element type @c T.
 * @param bi         Block row, below the number of block rows.
 * @param bj         Block column, below the number of block columns.
 * @param row_stride Distance in elements between rows of the block in @p val.
 * @param col_stride Distance in elements between columns of the block in @p val.
 * @param[out] val   The block, written at the strides above.
 * @retval SPARSE_STATUS_OK           Written.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null, of another element type or not
 *                                    block-structured, or (bi, bj) lies outside it; val
 *                                    untouched.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit failed; val untouched.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API sparse_status sparse_extract_block_float(sparse_matrix_handle A, uint64_t bi,
                                                     uint64_t bj, uint64_t row_stride,
                                                     uint64_t col_stride, float* val);
/** @copydoc sparse_extract_block_float */
TESSARY_API sparse_status sparse_extract_block_double(sparse_matrix_handle A, uint64_t bi,
                                                      uint64_t bj, uint64_t row_stride,
                                                      uint64_t col_stride, double* val);
/** @copydoc sparse_extract_block_float */
TESSARY_API sparse_status sparse_extract_block_float_complex(sparse_matrix_handle A,
                                                             uint64_t bi, uint64_t bj,
                                                             uint64_t row_stride,
                                                             uint64_t col_stride,
                                                             sparse_float_complex* val);
/** @copydoc sparse_extract_block_float */
TESSARY_API sparse_status sparse_extract_block_double_complex(sparse_matrix_handle A,
                                                              uint64_t bi, uint64_t bj,
                                                              uint64_t row_stride,
                                                              uint64_t col_stride,
                                                              sparse_double_complex* val);

/**
 * @brief The number of rows of the block row that holds row @p index.
 *
 * Empty block rows are passed over: the block row reported is the one whose rows include
 * @p index. Does not commit. O(block rows).
 *
 * @param A     A matrix of any element type.
 * @param index Row index.
 * @return The block row's size; 0 when A is null or not block-structured, or @p index is
 *         not below the number of rows.
 *
 * @par Thread safety
 * Reads only the block structure, which never changes: safe beside every call except
 * sparse_matrix_destroy().
 */
TESSARY_API uint64_t sparse_get_block_dimension_for_row(sparse_matrix_handle A, uint64_t index);
/**
 * @brief The number of columns of the block column that holds column @p index.
 *
 * Empty block columns are passed over: the block column reported is the one whose
 * columns include @p index. Does not commit. O(block columns).
 *
 * @param A     A matrix of any element type.
 * @param index Column index.
 * @return The block column's size; 0 when A is null or not block-structured, or @p index
 *         is not below the number of columns.
 *
 * @par Thread safety
 * Reads only the block structure, which never changes: safe beside every call except
 * sparse_matrix_destroy().
 */
TESSARY_API uint64_t sparse_get_block_dimension_for_col(sparse_matrix_handle A, uint64_t index);

/** @} */

/**
 * @defgroup commit Commit, properties, dimensions, counts and destruction
 * @brief Functions for a matrix of any element type: they read the matrix's own type.
 * @{
 */

/**
 * @brief Assembles the queued insertions of A into storage.
 *
 * Every reading operation commits first, so calling this is optional; it lets a program
 * choose when the cost is paid and see the status. With nothing queued it does nothing.
 *
 * The queue is detached at once and built into new storage, chosen from the queue alone:
 * - dense, when the queued values (repeats and zeros included) number more than a quarter
 *   of rows * cols: column-major when more values came from column insertions than from
 *   row insertions, else row-major;
 * - otherwise compressed columns (more column than row values) or compressed rows.
 *
 * Where several queued elements give one position, the value of the newest insertion
 * call wins, and within one entry list the earlier element: the same for every storage
 * kind (see @ref conventions_duplicates).
 *
 * When A already has storage, the new storage is merged into it, the newer commit's value
 * winning where both hold a position. Different kinds are first reconciled by converting
 * the side with fewer stored entries (dense storage counts as more than any compressed
 * storage), so a merge may change A's storage kind. Dense storage keeps no explicit zeros:
 * a newer zero merged into dense storage leaves the element there as it was.
 * Cost: O(queued + rows + cols) for compressed storage, O(rows * cols) for dense storage,
 * plus the merge (O(stored entries) or O(rows * cols)). A queue that is one ordered stream
 * (see @ref insertion) is taken over without copying, and one that gave every row (column)
 * once costs O(1) before the merge.
 *
 * @param A A matrix of any element type.
 * @retval SPARSE_STATUS_OK           Committed (or nothing was queued).
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null; nothing touched.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY An allocation failed. Nothing is lost: the
 *                                    insertions go back on the queue, older than anything
 *                                    queued meanwhile, and the storage keeps its content
 *                                    (possibly converted to another kind). A stream taken
 *                                    over whole and converted for the merge exists nowhere
 *                                    else: that merge is retried until memory allows.
 *
 * @par Thread safety
 * Safe against concurrent insertions into A and against a second commit of A. Rewrites
 * A's storage: no reader of A may run meanwhile (see @ref conventions_threads).
 */
TESSARY_API sparse_status sparse_commit(sparse_matrix_handle A);
/**
 * @brief Marks A upper or lower triangular: ORs @p property into A's properties.
 *
 * Only the triangular solves read the properties. With both bits set, A counts as lower
 * triangular.
 *
 * @param A        A matrix of any element type, with nothing inserted or committed yet.
 * @param property ::SPARSE_PROP_UPPER_TRIANGLE, ::SPARSE_PROP_LOWER_TRIANGLE or both.
 * @retval SPARSE_STATUS_OK              Set.
 * @retval SPARSE_STATUS_BAD_ARGUMENT    A is null.
 * @retval SPARSE_STATUS_PROPERTY_LOCKED Something was inserted into A or committed
 *                                       already; properties unchanged.
 *
 * @par Thread safety
 * Call before A is shared: it must not run beside any other call on A.
 */
TESSARY_API sparse_status sparse_set_matrix_property(sparse_matrix_handle A, uint32_t property);
/**
 * @brief Tests property bits: A's properties AND @p property.
 *
 * @param A        A matrix of any element type.
 * @param property The bits to test.
 * @return The bits of @p property that A has; 0 when A is null.
 *
 * @par Thread safety
 * Safe beside every call except sparse_set_matrix_property() and sparse_matrix_destroy().
 */
TESSARY_API uint32_t sparse_get_matrix_property(sparse_matrix_handle A, uint32_t property);
/**
 * @brief The number of rows of A. Does not commit.
 *
 * @param A A matrix of any element type.
 * @return The rows; 0 when A is null.
 *
 * @par Thread safety
 * Safe beside every call except sparse_matrix_destroy().
 */
TESSARY_API uint64_t sparse_get_matrix_number_of_rows(sparse_matrix_handle A);
/**
 * @brief The number of columns of A. Does not commit.
 *
 * @param A A matrix of any element type.
 * @return The columns; 0 when A is null.
 *
 * @par Thread safety
 * Safe beside every call except sparse_matrix_destroy().
 */
TESSARY_API uint64_t sparse_get_matrix_number_of_columns(sparse_matrix_handle A);
/**
 * @brief Commits A, then counts its entries.
 *
 * Compressed storage counts its stored entries, explicit zeros included; dense storage
 * counts its non-zero elements (NaN counts, +0 and -0 do not). A matrix without storage
 * has 0.
 *
 * @param A A matrix of any element type.
 * @return The count, or a negative status: ::SPARSE_STATUS_BAD_ARGUMENT when A is null,
 *         the commit's ::SPARSE_STATUS_OUT_OF_MEMORY when it fails.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API int64_t sparse_get_matrix_nonzero_count(sparse_matrix_handle A);
/**
 * @brief Commits A, then counts the entries of row @p index, as
 * sparse_get_matrix_nonzero_count() counts them.
 *
 * O(entries of the row) for compressed rows; a binary search per column for compressed
 * columns; O(cols) for dense storage.
 *
 * @param A     A matrix of any element type.
 * @param index Row index.
 * @return The count; 0, without committing, when @p index is not below the number of
 *         rows; a negative status as for sparse_get_matrix_nonzero_count().
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API int64_t sparse_get_matrix_nonzero_count_for_row(sparse_matrix_handle A,
                                                            uint64_t index);
/**
 * @brief Commits A, then counts the entries of column @p index, as
 * sparse_get_matrix_nonzero_count() counts them.
 *
 * O(entries of the column) for compressed columns; a binary search per row for
 * compressed rows; O(rows) for dense storage.
 *
 * @param A     A matrix of any element type.
 * @param index Column index.
 * @return The count; 0, without committing, when @p index is not below the number of
 *         columns; a negative status as for sparse_get_matrix_nonzero_count().
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API int64_t sparse_get_matrix_nonzero_count_for_column(sparse_matrix_handle A,
                                                               uint64_t index);
/**
 * @brief Releases A and everything it owns: storage, queued insertions, block structure.
 *
 * @param A A matrix of any element type, or null, which does nothing (as @c free(NULL)
 *          does).
 * @retval SPARSE_STATUS_OK Always.
 *
 * @par Thread safety
 * No other call on A may run at the same time or follow.
 */
TESSARY_API sparse_status sparse_matrix_destroy(sparse_matrix_handle A);

/** @} */

/**
 * @defgroup vectors Packed sparse vectors
 * @brief Counting, packing, unpacking, dot products, scaled addition and norms.
 *
 * A packed sparse vector is @c nz values with their @c int64_t positions, two arrays of
 * @c nz entries. A dense vector is a base and a stride: logical element i lives at
 * <tt>x[i*incx]</tt>. An element is zero exactly when it compares equal to zero: +0 and
 * -0 are zero, NaN is not; a complex element is zero when both parts are. Nothing is
 * conjugated; complex products follow ISO C Annex G.
 *
 * None of these functions allocates, takes a matrix or reports a status; their arguments
 * are preconditions, not checked.
 *
 * @par Thread safety
 * They touch only the caller's arrays: safe from any number of threads, as long as no
 * thread writes an array another one reads or writes.
 * @{
 */

/**
 * @brief How many of x[0], x[incx], ..., x[(n-1)*incx] are non-zero. O(n).
 *
 * @param n    Number of elements.
 * @param x    The dense vector.
 * @param incx Stride of @p x in elements.
 * @return The number of non-zero elements.
 */
TESSARY_API uint64_t sparse_get_vector_nonzero_count_float(uint64_t n, const float* x,
                                                           uint64_t incx);
/** @copydoc sparse_get_vector_nonzero_count_float */
TESSARY_API uint64_t sparse_get_vector_nonzero_count_double(uint64_t n, const double* x,
                                                            uint64_t incx);
/** @copydoc sparse_get_vector_nonzero_count_float */
TESSARY_API uint64_t sparse_get_vector_nonzero_count_float_complex(
    uint64_t n, const sparse_float_complex* x, uint64_t incx);
/** @copydoc sparse_get_vector_nonzero_count_float */
TESSARY_API uint64_t sparse_get_vector_nonzero_count_double_complex(
    uint64_t n, const sparse_double_complex* x, uint64_t incx);

/**
 * @brief Packs the non-zero elements of a dense vector, in increasing position.
 *
 * Writes the non-zeros of x bit for bit, with their logical positions, until @p n
 * positions are visited or @p nz entries written. Elements after the point where the
 * output is full are not read. O(min(n, position of the nz-th non-zero)).
 *
 * @param n            Number of elements of @p x.
 * @param nz           Capacity of @p values and @p indices.
 * @param x            The dense vector.
 * @param incx         Stride of @p x in elements.
 * @param[out] values  The non-zero values.
 * @param[out] indices Their positions, strictly increasing.
 * @return The number of entries written.
 */
TESSARY_API uint64_t sparse_pack_vector_float(uint64_t n, uint64_t nz, const float* x,
                                              uint64_t incx, float* values, int64_t* indices);
/** @copydoc sparse_pack_vector_float */
TESSARY_API uint64_t sparse_pack_vector_double(uint64_t n, uint64_t nz, const double* x,
                                               uint64_t incx, double* values,
                                               int64_t* indices);
/** @copydoc sparse_pack_vector_float */
TESSARY_API uint64_t sparse_pack_vector_float_complex(uint64_t n, uint64_t nz,
                                                      const sparse_float_complex* x,
                                                      uint64_t incx,
                                                      sparse_float_complex* values,
                                                      int64_t* indices);
/** @copydoc sparse_pack_vector_float */
TESSARY_API uint64_t sparse_pack_vector_double_complex(uint64_t n, uint64_t nz,
                                                       const sparse_double_complex* x,
                                                       uint64_t incx,
                                                       sparse_double_complex* values,
                                                       int64_t* indices);

/**
 * @brief Scatters a packed vector into a dense one: y[indices[e]*incy] = values[e].
 *
 * Entries may come in any order; a later entry for a position overwrites an earlier one.
 * An entry whose position, read as unsigned, is not below @p n is skipped. O(n + nz).
 *
 * @param n           Number of elements of @p y.
 * @param nz          Number of entries.
 * @param zero        Non-zero: the @p n elements of @p y are set to zero first;
 *                    zero: the other elements of @p y keep their values.
 * @param values      The values.
 * @param indices     Their positions.
 * @param[in,out] y   The dense vector.
 * @param incy        Stride of @p y in elements.
 */
TESSARY_API void sparse_unpack_vector_float(uint64_t n, uint64_t nz, int32_t zero,
                                            const float* values, const int64_t* indices,
                                            float* y, uint64_t incy);
/** @copydoc sparse_unpack_vector_float */
TESSARY_API void sparse_unpack_vector_double(uint64_t n, uint64_t nz, int32_t zero,
                                             const double* values, const int64_t* indices,
                                             double* y, uint64_t incy);
/** @copydoc sparse_unpack_vector_float */
TESSARY_API void sparse_unpack_vector_float_complex(uint64_t n, uint64_t nz, int32_t zero,
                                                    const sparse_float_complex* values,
                                                    const int64_t* indices,
                                                    sparse_float_complex* y, uint64_t incy);
/** @copydoc sparse_unpack_vector_float */
TESSARY_API void sparse_unpack_vector_double_complex(uint64_t n, uint64_t nz, int32_t zero,
                                                     const sparse_double_complex* values,
                                                     const int64_t* indices,
                                                     sparse_double_complex* y, uint64_t incy);

/**
 * @brief Dot product of a packed and a dense vector: the sum of
 * values[e] * y[indices[e]*incy] over e = 0 .. nz-1. Nothing is conjugated.
 *
 * Long vectors are split among threads: each chunk sums its entries in order, and the
 * partial sums are added in chunk order, so the result depends only on the inputs and on
 * the thread limit (see @ref conventions_threads). O(nz).
 *
 * @param nz      Number of entries.
 * @param values  The packed values.
 * @param indices Their positions, each a valid position of @p y.
 * @param y       The dense vector.
 * @param incy    Stride of @p y in elements.
 * @return The sum; 0 for nz = 0.
 */
TESSARY_API float sparse_inner_product_dense_float(uint64_t nz, const float* values,
                                                   const int64_t* indices, const float* y,
                                                   uint64_t incy);
/** @copydoc sparse_inner_product_dense_float */
TESSARY_API double sparse_inner_product_dense_double(uint64_t nz, const double* values,
                                                     const int64_t* indices, const double* y,
                                                     uint64_t incy);
/** @copydoc sparse_inner_product_dense_float */
TESSARY_API sparse_float_complex sparse_inner_product_dense_float_complex(
    uint64_t nz, const sparse_float_complex* values, const int64_t* indices,
    const sparse_float_complex* y, uint64_t incy);
/** @copydoc sparse_inner_product_dense_float */
TESSARY_API sparse_double_complex sparse_inner_product_dense_double_complex(
    uint64_t nz, const sparse_double_complex* values, const int64_t* indices,
    const sparse_double_complex* y, uint64_t incy);

/**
 * @brief Dot product of two packed vectors: the sum of x-value * y-value over the
 * positions both hold, in increasing position. Nothing is conjugated.
 *
 * One merge of the two index arrays; runs on the calling thread. O(nzx + nzy).
 *
 * @param nzx      Number of entries of x.
 * @param nzy      Number of entries of y.
 * @param x_values  Values of x.
 * @param x_indices Positions of x, strictly increasing.
 * @param y_values  Values of y.
 * @param y_indices Positions of y, strictly increasing.
 * @return The sum; 0 when no position is shared.
 */
TESSARY_API float sparse_inner_product_sparse_float(uint64_t nzx, uint64_t nzy,
                                                    const float* x_values,
                                                    const int64_t* x_indices,
                                                    const float* y_values,
                                                    const int64_t* y_indices);
/** @copydoc sparse_inner_product_sparse_float */
TESSARY_API double sparse_inner_product_sparse_double(uint64_t nzx, uint64_t nzy,
                                                      const double* x_values,
                                                      const int64_t* x_indices,
                                                      const double* y_values,
                                                      const int64_t* y_indices);
/** @copydoc sparse_inner_product_sparse_float */
TESSARY_API sparse_float_complex sparse_inner_product_sparse_float_complex(
    uint64_t nzx, uint64_t nzy, const sparse_float_complex* x_values, const int64_t* x_indices,
    const sparse_float_complex* y_values, const int64_t* y_indices);
/** @copydoc sparse_inner_product_sparse_float */
TESSARY_API sparse_double_complex sparse_inner_product_sparse_double_complex(
    uint64_t nzx, uint64_t nzy, const sparse_double_complex* x_values,
    const int64_t* x_indices, const sparse_double_complex* y_values, const int64_t* y_indices);

/**
 * @brief Scaled addition of a packed vector to a dense one:
 * y[indices[e]*incy] += alpha * values[e], the product rounded first.
 *
 * Does nothing when @p alpha is zero (a NaN part is not zero). Long vectors are updated
 * in parallel, each chunk writing the elements of its own entries, so the positions must
 * be distinct; the result is then the same for every thread count. O(nz).
 *
 * @param nz        Number of entries.
 * @param alpha     The scale.
 * @param values    The packed values.
 * @param indices   Their positions, distinct, each a valid position of @p y.
 * @param[in,out] y The dense vector.
 * @param incy      Stride of @p y in elements.
 */
TESSARY_API void sparse_vector_add_with_scale_dense_float(uint64_t nz, float alpha,
                                                          const float* values,
                                                          const int64_t* indices, float* y,
                                                          uint64_t incy);
/** @copydoc sparse_vector_add_with_scale_dense_float */
TESSARY_API void sparse_vector_add_with_scale_dense_double(uint64_t nz, double alpha,
                                                           const double* values,
                                                           const int64_t* indices, double* y,
                                                           uint64_t incy);
/** @copydoc sparse_vector_add_with_scale_dense_float */
TESSARY_API void sparse_vector_add_with_scale_dense_float_complex(
    uint64_t nz, sparse_float_complex alpha, const sparse_float_complex* values,
    const int64_t* indices, sparse_float_complex* y, uint64_t incy);
/** @copydoc sparse_vector_add_with_scale_dense_float */
TESSARY_API void sparse_vector_add_with_scale_dense_double_complex(
    uint64_t nz, sparse_double_complex alpha, const sparse_double_complex* values,
    const int64_t* indices, sparse_double_complex* y, uint64_t incy);

/**
 * @brief A norm of the packed values.
 *
 * - ::SPARSE_NORM_KIND_ONE: the sum of magnitudes, |re| + |im| for complex elements;
 * - ::SPARSE_NORM_KIND_TWO and ::SPARSE_NORM_KIND_L21: the Euclidean norm, scaled where a
 *   plain sum of squares would overflow or underflow;
 * - any other kind: the modulus of the first element with the largest |x| (real) or
 *   |re| + |im| (complex); a NaN is that element only at position 0.
 *
 * The sums follow one fixed order (see @ref conventions_threads), so the result is the
 * same on every CBLAS, thread count and processor.
 *
 * @param nz      Number of entries.
 * @param values  The packed values.
 * @param indices Not read (the norm does not depend on positions).
 * @param norm    The norm kind.
 * @return The norm, in the real type @c R; 0 for nz = 0.
 */
TESSARY_API float sparse_vector_norm_float(uint64_t nz, const float* values,
                                           const int64_t* indices, sparse_norm_kind norm);
/** @copydoc sparse_vector_norm_float */
TESSARY_API double sparse_vector_norm_double(uint64_t nz, const double* values,
                                             const int64_t* indices, sparse_norm_kind norm);
/** @copydoc sparse_vector_norm_float */
TESSARY_API float sparse_vector_norm_float_complex(uint64_t nz,
                                                   const sparse_float_complex* values,
                                                   const int64_t* indices,
                                                   sparse_norm_kind norm);
/** @copydoc sparse_vector_norm_float */
TESSARY_API double sparse_vector_norm_double_complex(uint64_t nz,
                                                     const sparse_double_complex* values,
                                                     const int64_t* indices,
                                                     sparse_norm_kind norm);

/** @} */

/**
 * @defgroup level2 Matrix-vector operations
 * @brief Product with a dense vector, triangular solve with one right-hand side, outer
 * product.
 *
 * op(A) is A (@c CblasNoTrans), its transpose A^T (@c CblasTrans) or, where accepted,
 * its conjugate transpose A^H (@c CblasConjTrans). The product accumulates without a
 * beta and the solve scales by 1/alpha (see @ref conventions_arithmetic). Dense vectors
 * are a base and a stride in elements.
 * @{
 */

/**
 * @brief y <- alpha * op(A) * x + y.
 *
 * x has the columns of op(A) as elements, y its rows. Commits A first. A matrix without
 * storage adds nothing. Compressed storage runs the library's own kernels, in parallel
 * above a size threshold, each chunk owning a disjoint part of y: the result is bitwise
 * the same for every thread count. Dense storage goes to CBLAS gemv; for the conjugate
 * transpose of row-major dense storage the library forms conj(x) in scratch of its own
 * (x's elements), which is the one case that allocates. O(stored entries), or
 * O(rows * cols) for dense storage.
 *
 * @param trans     @c CblasNoTrans, @c CblasTrans, or @c CblasConjTrans: on compressed
 *                  storage for complex types only; on dense storage with CBLAS's meaning,
 *                  which for real types is the transpose.
 * @param alpha     The scale.
 * @param A         The matrix, of element type @c T.
 * @param x         The dense vector op(A) multiplies.
 * @param incx      Stride of @p x in elements, not 0.
 * @param[in,out] y The dense vector added to.
 * @param incy      Stride of @p y in elements, not 0.
 * @retval SPARSE_STATUS_OK           Done.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null or of another element type, a stride is
 *                                    zero (checked before the commit), or A has storage
 *                                    and @p trans is not accepted for it; y untouched.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit or the scratch of the row-major
 *                                    conjugate transpose failed; y untouched.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API sparse_status sparse_matrix_vector_product_dense_float(
    enum CBLAS_TRANSPOSE trans, float alpha, sparse_matrix_handle A, const float* x,
    uint64_t incx, float* y, uint64_t incy);
/** @copydoc sparse_matrix_vector_product_dense_float */
TESSARY_API sparse_status sparse_matrix_vector_product_dense_double(
    enum CBLAS_TRANSPOSE trans, double alpha, sparse_matrix_handle A, const double* x,
    uint64_t incx, double* y, uint64_t incy);
/** @copydoc sparse_matrix_vector_product_dense_float */
TESSARY_API sparse_status sparse_matrix_vector_product_dense_float_complex(
    enum CBLAS_TRANSPOSE trans, sparse_float_complex alpha, sparse_matrix_handle A,
    const sparse_float_complex* x, uint64_t incx, sparse_float_complex* y, uint64_t incy);
/** @copydoc sparse_matrix_vector_product_dense_float */
TESSARY_API sparse_status sparse_matrix_vector_product_dense_double_complex(
    enum CBLAS_TRANSPOSE trans, sparse_double_complex alpha, sparse_matrix_handle A,
    const sparse_double_complex* x, uint64_t incx, sparse_double_complex* y, uint64_t incy);

/**
 * @brief Solves alpha * op(A) * z = x for z, in place: x <- (alpha * op(A))^-1 * x.
 *
 * A is square and marked upper or lower triangular by sparse_set_matrix_property() (both
 * bits: lower). x is first multiplied by 1/alpha, then solved by substitution. Compressed
 * storage must hold every diagonal entry: the first or last stored entry of each column
 * (row), as the triangle puts it, checked in one O(n) pass; then no entry can lie in the
 * other triangle. Dense storage goes to CBLAS trsv, which reads only the marked triangle.
 * A zero diagonal element or a zero alpha gives inf or NaN in x. Every storage kind takes
 * the same strides: on dense storage a stride beyond the CBLAS @c int range is solved in
 * a contiguous scratch copy of x, the one case that allocates. Runs on the calling
 * thread. O(n + stored entries), or O(n^2) for dense storage.
 *
 * @param trans     @c CblasNoTrans or @c CblasTrans.
 * @param alpha     The scale of op(A).
 * @param A         The triangular matrix, of element type @c T.
 * @param[in,out] x The right-hand side on entry, the solution on return (n elements).
 * @param incx      Stride of @p x in elements, not 0.
 * @retval SPARSE_STATUS_OK           Solved.
 * @retval SPARSE_STATUS_BAD_ARGUMENT x untouched, when: A is null or of another element
 *                                    type; @p trans is another code; A has no triangle
 *                                    property; the stride is zero (these before the
 *                                    commit); A is not square or has no storage (no
 *                                    entries); compressed storage lacks a diagonal entry;
 *                                    or, on dense storage, n lies beyond the CBLAS
 *                                    @c int range.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit or the scratch copy failed; x
 *                                    untouched.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_float(
    enum CBLAS_TRANSPOSE trans, float alpha, sparse_matrix_handle A, float* x, uint64_t incx);
/** @copydoc sparse_vector_triangular_solve_dense_float */
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_double(
    enum CBLAS_TRANSPOSE trans, double alpha, sparse_matrix_handle A, double* x,
    uint64_t incx);
/** @copydoc sparse_vector_triangular_solve_dense_float */
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_float_complex(
    enum CBLAS_TRANSPOSE trans, sparse_float_complex alpha, sparse_matrix_handle A,
    sparse_float_complex* x, uint64_t incx);
/** @copydoc sparse_vector_triangular_solve_dense_float */
TESSARY_API sparse_status sparse_vector_triangular_solve_dense_double_complex(
    enum CBLAS_TRANSPOSE trans, sparse_double_complex alpha, sparse_matrix_handle A,
    sparse_double_complex* x, uint64_t incx);

/**
 * @brief Creates in *C the @p M x @p N matrix alpha * x * y^T, from a dense x and a
 * packed sparse y. Nothing is conjugated.
 *
 * The matrix is built directly in compressed columns, without the insertion queue:
 * column y_indices[e] holds x_r * (y_values[e] * alpha) at every row r where x_r is
 * non-zero, also when that product is zero. A zero alpha gives a matrix without storage.
 * O(M + N + k * nz) for k non-zeros of x; scratch of M elements and indices.
 *
 * @param M         Rows of the result; elements of @p x.
 * @param N         Columns of the result.
 * @param nz        Entries of y, at most @p N.
 * @param alpha     The scale.
 * @param x         The dense vector, M elements.
 * @param incx      Stride of @p x in elements.
 * @param y_values  The values of y.
 * @param y_indices The positions of y: strictly increasing, non-negative, below @p N.
 * @param[out] C    Receives the new matrix, of element type @c T; the caller destroys it.
 * @retval SPARSE_STATUS_OK           *C holds the product.
 * @retval SPARSE_STATUS_BAD_ARGUMENT @p nz > @p N or the positions of y break the rule
 *                                    above; *C not written.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY *C is null when the matrix cannot be created, or a
 *                                    valid matrix without storage, which the caller
 *                                    destroys, when a later allocation fails.
 *
 * @par Thread safety
 * Reads only the caller's arrays and creates a new matrix: safe from any number of
 * threads.
 */
TESSARY_API sparse_status sparse_outer_product_dense_float(
    uint64_t M, uint64_t N, uint64_t nz, float alpha, const float* x, uint64_t incx,
    const float* y_values, const int64_t* y_indices, sparse_matrix_handle* C);
/** @copydoc sparse_outer_product_dense_float */
TESSARY_API sparse_status sparse_outer_product_dense_double(
    uint64_t M, uint64_t N, uint64_t nz, double alpha, const double* x, uint64_t incx,
    const double* y_values, const int64_t* y_indices, sparse_matrix_handle* C);
/** @copydoc sparse_outer_product_dense_float */
TESSARY_API sparse_status sparse_outer_product_dense_float_complex(
    uint64_t M, uint64_t N, uint64_t nz, sparse_float_complex alpha,
    const sparse_float_complex* x, uint64_t incx, const sparse_float_complex* y_values,
    const int64_t* y_indices, sparse_matrix_handle* C);
/** @copydoc sparse_outer_product_dense_float */
TESSARY_API sparse_status sparse_outer_product_dense_double_complex(
    uint64_t M, uint64_t N, uint64_t nz, sparse_double_complex alpha,
    const sparse_double_complex* x, uint64_t incx, const sparse_double_complex* y_values,
    const int64_t* y_indices, sparse_matrix_handle* C);

/** @} */

/**
 * @defgroup level3 Matrix-matrix operations
 * @brief Products with a dense matrix and of two sparse matrices, triangular solve with
 * many right-hand sides.
 *
 * Dense operands B and C are in one layout with a leading dimension: element (i, j) lies
 * at <tt>i + j*ld</tt> for @c CblasColMajor and at <tt>i*ld + j</tt> for
 * @c CblasRowMajor. Products accumulate without a beta; the solve scales by 1/alpha (see
 * @ref conventions_arithmetic).
 * @{
 */

/**
 * @brief C <- alpha * op(A) * B + C, B and C dense with @p n columns.
 *
 * B has the columns of op(A) as rows, C its rows. Commits A first; a matrix without
 * storage leaves C as it is, whatever the codes. Compressed storage runs the library's
 * own kernels, in parallel above a size threshold (the columns of B and C, or the
 * columns of the storage balanced by entries, shared among chunks), each element of C
 * receiving its updates in the same order however the work is split: the result is
 * bitwise the same for every thread count. Dense storage goes to CBLAS gemm (in pieces
 * where a size leaves the CBLAS @c int range). O(stored entries * n).
 *
 * @param layout    @c CblasRowMajor or @c CblasColMajor, for B and C.
 * @param transA    @c CblasNoTrans or @c CblasTrans; @c CblasConjTrans only on dense
 *                  storage in the same layout as @p layout (with CBLAS's meaning, the
 *                  transpose for real types).
 * @param n         Columns of B and C.
 * @param alpha     The scale.
 * @param A         The matrix, of element type @c T.
 * @param B         The dense matrix op(A) multiplies.
 * @param ldb       Leading dimension of @p B: at least its rows (column-major) or @p n
 *                  (row-major); checked on dense storage only.
 * @param[in,out] C The dense matrix added to.
 * @param ldc       Leading dimension of @p C, as for @p ldb.
 * @retval SPARSE_STATUS_OK           Done.
 * @retval SPARSE_STATUS_BAD_ARGUMENT C untouched, when: A is null or of another element
 *                                    type; A has storage and @p layout or @p transA is
 *                                    not accepted for it; or, on dense storage, a leading
 *                                    dimension is too small for its operand.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit failed; C untouched.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API sparse_status sparse_matrix_product_dense_float(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n, float alpha,
    sparse_matrix_handle A, const float* B, uint64_t ldb, float* C, uint64_t ldc);
/** @copydoc sparse_matrix_product_dense_float */
TESSARY_API sparse_status sparse_matrix_product_dense_double(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n, double alpha,
    sparse_matrix_handle A, const double* B, uint64_t ldb, double* C, uint64_t ldc);
/** @copydoc sparse_matrix_product_dense_float */
TESSARY_API sparse_status sparse_matrix_product_dense_float_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n,
    sparse_float_complex alpha, sparse_matrix_handle A, const sparse_float_complex* B,
    uint64_t ldb, sparse_float_complex* C, uint64_t ldc);
/** @copydoc sparse_matrix_product_dense_float */
TESSARY_API sparse_status sparse_matrix_product_dense_double_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, uint64_t n,
    sparse_double_complex alpha, sparse_matrix_handle A, const sparse_double_complex* B,
    uint64_t ldb, sparse_double_complex* C, uint64_t ldc);

/**
 * @brief C <- alpha * op(A) * B + C for two matrices into a dense C.
 *
 * C has the rows of op(A) and the columns of B; the columns of op(A) must equal the rows
 * of B. Commits A, then B. Two compressed operands go to kernels written for them; a
 * dense operand beside a compressed one is first converted in place, and for good, to the
 * dense layout the kernel reads (B to @p layout; A to @p layout for @c CblasNoTrans and to
 * the other layout for @c CblasTrans); two dense operands go to one CBLAS gemm. The
 * product splits no loop of its own; its long scaled additions may, each writing its own
 * elements of C, so the result does not depend on the thread count.
 *
 * @param layout    @c CblasRowMajor or @c CblasColMajor, for C.
 * @param transA    @c CblasNoTrans or @c CblasTrans.
 * @param alpha     The scale.
 * @param A         The left matrix, of element type @c T.
 * @param B         The right matrix, of element type @c T (may be A itself).
 * @param[in,out] C The dense matrix added to.
 * @param ldc       Leading dimension of @p C: at least its rows (column-major) or columns
 *                  (row-major).
 * @retval SPARSE_STATUS_OK           Done; also, with C untouched and nothing else
 *                                    checked, when A or B has no storage.
 * @retval SPARSE_STATUS_BAD_ARGUMENT C untouched, when: A or B is null or of another
 *                                    element type; @p transA or @p layout is another code;
 *                                    the columns of op(A) differ from the rows of B; or
 *                                    @p ldc is too small for a non-empty C. Nothing is
 *                                    converted.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY A commit or the conversion of a dense operand
 *                                    failed; C untouched.
 *
 * @par Thread safety
 * Rewrites the storage of a dense operand beside a compressed one, and commits both: no
 * other reader of A or B may run meanwhile (see @ref conventions_threads).
 */
TESSARY_API sparse_status sparse_matrix_product_sparse_float(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, float alpha, sparse_matrix_handle A,
    sparse_matrix_handle B, float* C, uint64_t ldc);
/** @copydoc sparse_matrix_product_sparse_float */
TESSARY_API sparse_status sparse_matrix_product_sparse_double(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, double alpha,
    sparse_matrix_handle A, sparse_matrix_handle B, double* C, uint64_t ldc);
/** @copydoc sparse_matrix_product_sparse_float */
TESSARY_API sparse_status sparse_matrix_product_sparse_float_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, sparse_float_complex alpha,
    sparse_matrix_handle A, sparse_matrix_handle B, sparse_float_complex* C, uint64_t ldc);
/** @copydoc sparse_matrix_product_sparse_float */
TESSARY_API sparse_status sparse_matrix_product_sparse_double_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE transA, sparse_double_complex alpha,
    sparse_matrix_handle A, sparse_matrix_handle B, sparse_double_complex* C, uint64_t ldc);

/**
 * @brief Solves alpha * op(A) * X = B for X, in place, for @p nrhs right-hand sides.
 *
 * B is n x nrhs for the n x n matrix A. Each right-hand side is solved as by
 * sparse_vector_triangular_solve_dense_float(): B is multiplied by 1/alpha, then solved
 * by substitution over op(A); dense storage goes to one CBLAS trsm. Above a size
 * threshold the right-hand sides are shared among chunks; each column of X receives the
 * same operations in the same order, so the result is bitwise the same for every thread
 * count. Every storage kind takes the same leading dimensions: on row-major dense
 * storage an @p ldb beyond the CBLAS @c int range is solved in a tight scratch copy of B,
 * the one case that allocates. O(nrhs * (n + stored entries)).
 *
 * @param layout    @c CblasRowMajor or @c CblasColMajor, for B.
 * @param trans     @c CblasNoTrans or @c CblasTrans.
 * @param nrhs      Number of right-hand sides (columns of B).
 * @param alpha     The scale of op(A).
 * @param A         The triangular matrix, of element type @c T.
 * @param[in,out] B The right-hand sides on entry, the solutions on return.
 * @param ldb       Leading dimension of @p B: at least n (column-major) or @p nrhs
 *                  (row-major); checked on dense storage only.
 * @retval SPARSE_STATUS_OK           Solved.
 * @retval SPARSE_STATUS_BAD_ARGUMENT B untouched, when: A is null or of another element
 *                                    type; @p trans or @p layout is another code; A has
 *                                    no triangle property (these before the commit); A is
 *                                    not square or has no storage; compressed storage
 *                                    lacks a diagonal entry; or, on dense storage, @p ldb
 *                                    is too small, n lies beyond the CBLAS @c int range,
 *                                    or (row-major) @p nrhs and @p ldb both do.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit or the scratch copy failed; B
 *                                    untouched.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_float(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs, float alpha,
    sparse_matrix_handle A, float* B, uint64_t ldb);
/** @copydoc sparse_matrix_triangular_solve_dense_float */
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_double(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs, double alpha,
    sparse_matrix_handle A, double* B, uint64_t ldb);
/** @copydoc sparse_matrix_triangular_solve_dense_float */
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_float_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs,
    sparse_float_complex alpha, sparse_matrix_handle A, sparse_float_complex* B, uint64_t ldb);
/** @copydoc sparse_matrix_triangular_solve_dense_float */
TESSARY_API sparse_status sparse_matrix_triangular_solve_dense_double_complex(
    enum CBLAS_ORDER layout, enum CBLAS_TRANSPOSE trans, uint64_t nrhs,
    sparse_double_complex alpha, sparse_matrix_handle A, sparse_double_complex* B,
    uint64_t ldb);

/** @} */

/**
 * @defgroup inspect Extraction, permutation, norms and trace
 * @brief Reading rows and columns as packed vectors, interchanging rows and columns,
 * matrix norms and the trace.
 *
 * Functions that return a value report a failure in place of the value: extraction as a
 * negative 32-bit status, norms and traces as the status converted to their result type
 * (for example -1002.0; for a complex trace, as its real part). See
 * @ref conventions_errors.
 * @{
 */

/**
 * @brief Writes up to @p nz entries of row @p row, from column @p col_start on, as a
 * packed vector; resumable.
 *
 * Commits A first. The entries come in increasing column; an entry is a stored entry of
 * compressed storage (explicit zeros included) or a non-zero element of dense storage
 * (NaN counts, +0 and -0 do not). At most min(nz, INT32_MAX) are written; *col_end then
 * tells where to resume. Allocates nothing. Rows of compressed rows or of row-major dense
 * storage cost the skipped prefix plus the entries returned; otherwise a search of every
 * column visited.
 *
 * @param A            A plain (not block-structured) matrix of element type @c T.
 * @param row          Row index, below rows.
 * @param col_start    First column to consider, below cols.
 * @param[out] col_end The column of the first entry at or after @p col_start that was not
 *                     written, or cols when there is none.
 * @param nz           Capacity of @p values and @p indices.
 * @param[out] values  The entries' values.
 * @param[out] indices The entries' columns.
 * @return The number of entries written (0 .. INT32_MAX), or a negative status with
 *         nothing written: ::SPARSE_STATUS_BAD_ARGUMENT when A is null, of another element
 *         type or block-structured, or @p row or @p col_start lies outside it; the
 *         commit's ::SPARSE_STATUS_OUT_OF_MEMORY when it fails.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API int32_t sparse_extract_sparse_row_float(sparse_matrix_handle A, uint64_t row,
                                                    uint64_t col_start, uint64_t* col_end,
                                                    uint64_t nz, float* values,
                                                    int64_t* indices);
/** @copydoc sparse_extract_sparse_row_float */
TESSARY_API int32_t sparse_extract_sparse_row_double(sparse_matrix_handle A, uint64_t row,
                                                     uint64_t col_start, uint64_t* col_end,
                                                     uint64_t nz, double* values,
                                                     int64_t* indices);
/** @copydoc sparse_extract_sparse_row_float */
TESSARY_API int32_t sparse_extract_sparse_row_float_complex(
    sparse_matrix_handle A, uint64_t row, uint64_t col_start, uint64_t* col_end, uint64_t nz,
    sparse_float_complex* values, int64_t* indices);
/** @copydoc sparse_extract_sparse_row_float */
TESSARY_API int32_t sparse_extract_sparse_row_double_complex(
    sparse_matrix_handle A, uint64_t row, uint64_t col_start, uint64_t* col_end, uint64_t nz,
    sparse_double_complex* values, int64_t* indices);

/**
 * @brief Writes up to @p nz entries of column @p col, from row @p row_start on, as a
 * packed vector; resumable.
 *
 * The same as sparse_extract_sparse_row_float() with the roles of rows and columns
 * exchanged: columns of compressed columns or of column-major dense storage are the
 * cheap direction.
 *
 * @param A            A plain (not block-structured) matrix of element type @c T.
 * @param col          Column index, below cols.
 * @param row_start    First row to consider, below rows.
 * @param[out] row_end The row of the first entry at or after @p row_start that was not
 *                     written, or rows when there is none.
 * @param nz           Capacity of @p values and @p indices.
 * @param[out] values  The entries' values.
 * @param[out] indices The entries' rows.
 * @return The number of entries written (0 .. INT32_MAX), or a negative status with
 *         nothing written: ::SPARSE_STATUS_BAD_ARGUMENT when A is null, of another element
 *         type or block-structured, or @p col or @p row_start lies outside it; the
 *         commit's ::SPARSE_STATUS_OUT_OF_MEMORY when it fails.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API int32_t sparse_extract_sparse_column_float(sparse_matrix_handle A, uint64_t col,
                                                       uint64_t row_start, uint64_t* row_end,
                                                       uint64_t nz, float* values,
                                                       int64_t* indices);
/** @copydoc sparse_extract_sparse_column_float */
TESSARY_API int32_t sparse_extract_sparse_column_double(sparse_matrix_handle A, uint64_t col,
                                                        uint64_t row_start, uint64_t* row_end,
                                                        uint64_t nz, double* values,
                                                        int64_t* indices);
/** @copydoc sparse_extract_sparse_column_float */
TESSARY_API int32_t sparse_extract_sparse_column_float_complex(
    sparse_matrix_handle A, uint64_t col, uint64_t row_start, uint64_t* row_end, uint64_t nz,
    sparse_float_complex* values, int64_t* indices);
/** @copydoc sparse_extract_sparse_column_float */
TESSARY_API int32_t sparse_extract_sparse_column_double_complex(
    sparse_matrix_handle A, uint64_t col, uint64_t row_start, uint64_t* row_end, uint64_t nz,
    sparse_double_complex* values, int64_t* indices);

/**
 * @brief Interchanges rows in place: for i = 0, 1, ..., rows-1 in this order, row i is
 * exchanged with row perm[i].
 *
 * These are interchanges, not a gather (see @ref conventions_permutations): {1, 1, 2}
 * on three rows exchanges rows 0 and 1. Every entry is checked before anything moves.
 * Commits A first. The storage keeps its kind, except that column-major dense storage
 * ends row-major. A matrix with neither storage nor queued insertions is left alone and
 * @p perm is not read. Compressed rows move whole rows, O(stored entries + rows);
 * compressed columns relabel and sort each column again; dense storage is O(rows * cols).
 *
 * @param A    The matrix, of element type @c T.
 * @param perm rows entries, each 0 <= perm[i] < rows.
 * @retval SPARSE_STATUS_OK           Permuted.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null or of another element type, or an entry
 *                                    of @p perm lies outside 0 .. rows-1; A unchanged.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit, scratch or a new array cannot be
 *                                    allocated; A's content unchanged.
 *
 * @par Thread safety
 * Rewrites A's storage: no other call on A may run meanwhile (see
 * @ref conventions_threads).
 */
TESSARY_API sparse_status sparse_permute_rows_float(sparse_matrix_handle A, const int64_t* perm);
/** @copydoc sparse_permute_rows_float */
TESSARY_API sparse_status sparse_permute_rows_double(sparse_matrix_handle A, const int64_t* perm);
/** @copydoc sparse_permute_rows_float */
TESSARY_API sparse_status sparse_permute_rows_float_complex(sparse_matrix_handle A,
                                                            const int64_t* perm);
/** @copydoc sparse_permute_rows_float */
TESSARY_API sparse_status sparse_permute_rows_double_complex(sparse_matrix_handle A,
                                                             const int64_t* perm);
/**
 * @brief Interchanges columns in place: for j = 0, 1, ..., cols-1 in this order, column
 * j is exchanged with column perm[j].
 *
 * The same as sparse_permute_rows_float() for columns: row-major dense storage ends
 * column-major; compressed columns move whole columns, compressed rows relabel and sort
 * each row again.
 *
 * @param A    The matrix, of element type @c T.
 * @param perm cols entries, each 0 <= perm[j] < cols.
 * @retval SPARSE_STATUS_OK           Permuted.
 * @retval SPARSE_STATUS_BAD_ARGUMENT A is null or of another element type, or an entry
 *                                    of @p perm lies outside 0 .. cols-1; A unchanged.
 * @retval SPARSE_STATUS_OUT_OF_MEMORY The commit, scratch or a new array cannot be
 *                                    allocated; A's content unchanged.
 *
 * @par Thread safety
 * Rewrites A's storage: no other call on A may run meanwhile (see
 * @ref conventions_threads).
 */
TESSARY_API sparse_status sparse_permute_cols_float(sparse_matrix_handle A, const int64_t* perm);
/** @copydoc sparse_permute_cols_float */
TESSARY_API sparse_status sparse_permute_cols_double(sparse_matrix_handle A, const int64_t* perm);
/** @copydoc sparse_permute_cols_float */
TESSARY_API sparse_status sparse_permute_cols_float_complex(sparse_matrix_handle A,
                                                            const int64_t* perm);
/** @copydoc sparse_permute_cols_float */
TESSARY_API sparse_status sparse_permute_cols_double_complex(sparse_matrix_handle A,
                                                             const int64_t* perm);

/**
 * @brief A norm of the stored values taken as one vector.
 *
 * Commits A first. Over the stored entries of compressed storage, or all rows * cols
 * elements of dense storage:
 * - ::SPARSE_NORM_KIND_ONE: the sum of magnitudes, |re| + |im| for complex elements;
 * - ::SPARSE_NORM_KIND_TWO: the Frobenius norm;
 * - ::SPARSE_NORM_KIND_L21: the sum of the columns' Euclidean norms. Compressed rows are
 *   first converted to compressed columns, in place and for good;
 * - any other kind: the modulus of the first element with the largest |x|, or
 *   |re| + |im| for complex elements (a NaN is that element only at position 0).
 *
 * The sums follow one fixed order (see @ref conventions_threads): the same result on
 * every CBLAS, thread count and processor.
 *
 * @param A    The matrix, of element type @c T.
 * @param norm The norm kind.
 * @return The norm in the real type @c R; 0 for a matrix without storage. A failure is
 *         returned as its status converted to @c R: -1000.0 when A is null or of another
 *         element type, -1002.0 when the commit or the conversion fails.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads) for ONE, TWO and INF. L21 rewrites compressed
 * rows: then no other call on A may run meanwhile.
 */
TESSARY_API float sparse_elementwise_norm_float(sparse_matrix_handle A, sparse_norm_kind norm);
/** @copydoc sparse_elementwise_norm_float */
TESSARY_API double sparse_elementwise_norm_double(sparse_matrix_handle A, sparse_norm_kind norm);
/** @copydoc sparse_elementwise_norm_float */
TESSARY_API float sparse_elementwise_norm_float_complex(sparse_matrix_handle A,
                                                        sparse_norm_kind norm);
/** @copydoc sparse_elementwise_norm_float */
TESSARY_API double sparse_elementwise_norm_double_complex(sparse_matrix_handle A,
                                                          sparse_norm_kind norm);
/**
 * @brief An operator norm of A.
 *
 * Commits A first. Magnitudes are |x| for real and |re| + |im| for complex elements.
 * - ::SPARSE_NORM_KIND_ONE: the largest column sum of magnitudes. Compressed rows are
 *   first converted to compressed columns, in place and for good;
 * - ::SPARSE_NORM_KIND_TWO: an estimate of the largest singular value, by power iteration
 *   on A^H A from a random start (drawn from the process's @c drand48 generator) for at
 *   most max(rows, cols) + 1 steps, with a workspace of rows + cols elements. The
 *   estimate may differ between calls; the storage is not converted;
 * - ::SPARSE_NORM_KIND_L21: NaN (no operator norm of that kind);
 * - any other kind: the largest row sum of magnitudes. Compressed columns are first
 *   converted to compressed rows, in place and for good.
 *
 * @param A    The matrix, of element type @c T.
 * @param norm The norm kind.
 * @return The norm in the real type @c R; 0 for a matrix without storage or whose
 *         stored values are all zero (TWO). A failure is returned as its status converted
 *         to @c R: -1000.0 when A is null or of another element type, -1002.0 when memory
 *         runs out (the commit, a conversion, the workspace or a product of the
 *         iteration).
 *
 * @par Thread safety
 * ONE and INF (and every kind other than TWO and L21) may rewrite A's storage: then no
 * other call on A may run meanwhile. TWO is a reader of A (see @ref conventions_threads)
 * and draws from @c drand48, so it must not run beside another two-norm estimate or any
 * other use of that generator in the process.
 */
TESSARY_API float sparse_operator_norm_float(sparse_matrix_handle A, sparse_norm_kind norm);
/** @copydoc sparse_operator_norm_float */
TESSARY_API double sparse_operator_norm_double(sparse_matrix_handle A, sparse_norm_kind norm);
/** @copydoc sparse_operator_norm_float */
TESSARY_API float sparse_operator_norm_float_complex(sparse_matrix_handle A,
                                                     sparse_norm_kind norm);
/** @copydoc sparse_operator_norm_float */
TESSARY_API double sparse_operator_norm_double_complex(sparse_matrix_handle A,
                                                       sparse_norm_kind norm);

/**
 * @brief The sum of the diagonal @p offset of A: the stored values at (i, i + offset), in
 * increasing i, summed from zero in the element type.
 *
 * Commits A first. Allocates nothing; dense storage is one strided walk, compressed
 * storage a search of one column (row) per position.
 *
 * @param A      The matrix, of element type @c T.
 * @param offset 0 the main diagonal, positive above, negative below; any value (a diagonal
 *               outside the matrix is empty).
 * @return The sum; 0 for an empty diagonal or a matrix without storage. A failure is
 *         returned as its status converted to @c T (for complex types, as the real part):
 *         -1000 when A is null or of another element type, -1002 when the commit fails.
 *
 * @par Thread safety
 * A reader (see @ref conventions_threads): it commits a non-empty queue first.
 */
TESSARY_API float sparse_matrix_trace_float(sparse_matrix_handle A, int64_t offset);
/** @copydoc sparse_matrix_trace_float */
TESSARY_API double sparse_matrix_trace_double(sparse_matrix_handle A, int64_t offset);
/** @copydoc sparse_matrix_trace_float */
TESSARY_API sparse_float_complex sparse_matrix_trace_float_complex(sparse_matrix_handle A,
                                                                   int64_t offset);
/** @copydoc sparse_matrix_trace_float */
TESSARY_API sparse_double_complex sparse_matrix_trace_double_complex(sparse_matrix_handle A,
                                                                     int64_t offset);

/** @} */

#ifdef __cplusplus
} /* extern "C" */
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif

#endif /* TESSARY_SPARSE_H */
