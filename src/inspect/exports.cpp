// Exported inspection functions: counts, extraction, permutation, norms and trace, one forwarding
// statement each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "inspect/counts.hpp"
#include "inspect/extract_sparse.hpp"
#include "inspect/matrix_norm.hpp"
#include "inspect/permute.hpp"
#include "inspect/trace.hpp"

extern "C" {

// Seven functions for one element type, where true selects rows and false columns. Extraction
// returns the number of entries written, or a status, and sets the end argument to where the next
// call should start. For a row of 10 columns with compressed entries at 1, 4 and 7, nz = 2 from
// column 0 returns 2 and sets the end to 7; a call from 7 returns 1 and sets it to 10. That equals
// the extent, so stop there: a start of 10 is a bad argument.
#define DEFINE_INSPECT(sfx, T)                                                                          \
    int32_t sparse_extract_sparse_row_##sfx(sparse_matrix_handle A, uint64_t row, uint64_t col_start,     \
                                            uint64_t* col_end, uint64_t nz, T* values, int64_t* indices)  \
    { return tessary::checked<T>([&] { return tessary::inspect::extract_sparse<T>(A, true, row, col_start, col_end, nz, values, indices); }, A); } \
    int32_t sparse_extract_sparse_column_##sfx(sparse_matrix_handle A, uint64_t col, uint64_t row_start,  \
                                               uint64_t* row_end, uint64_t nz, T* values,                 \
                                               int64_t* indices)                                          \
    { return tessary::checked<T>([&] { return tessary::inspect::extract_sparse<T>(A, false, col, row_start, row_end, nz, values, indices); }, A); } \
    sparse_status sparse_permute_rows_##sfx(sparse_matrix_handle A, const int64_t* perm)                  \
    { return tessary::checked<T>([&] { return tessary::inspect::permute<T>(A, true, perm); }, A); }                                               \
    sparse_status sparse_permute_cols_##sfx(sparse_matrix_handle A, const int64_t* perm)                  \
    { return tessary::checked<T>([&] { return tessary::inspect::permute<T>(A, false, perm); }, A); }                                              \
    tessary::element<T>::real sparse_elementwise_norm_##sfx(sparse_matrix_handle A, sparse_norm_kind norm) \
    { return tessary::checked<T>([&] { return tessary::inspect::elementwise_norm<T>(A, norm); }, A); }                                            \
    tessary::element<T>::real sparse_operator_norm_##sfx(sparse_matrix_handle A, sparse_norm_kind norm)   \
    { return tessary::checked<T>([&] { return tessary::inspect::operator_norm<T>(A, norm); }, A); }                                               \
    T sparse_matrix_trace_##sfx(sparse_matrix_handle A, int64_t offset)                                   \
    { return tessary::checked<T>([&] { return tessary::inspect::trace<T>(A, offset); }, A); }
// Expands to 28 functions, seven for each suffix, such as sparse_matrix_trace_float_complex. The
// norms return the element's real type, also for complex matrices.
TESSARY_FOR_EACH_ELEMENT(DEFINE_INSPECT)

int64_t sparse_get_matrix_nonzero_count(sparse_matrix_handle A) { return tessary::checked<void>([&] { return tessary::inspect::nonzero_count(A); }, A); }

// The check takes void because counting works for any element type. A negative result is a status,
// not a count.
int64_t sparse_get_matrix_nonzero_count_for_row(sparse_matrix_handle A, uint64_t index)
{ return tessary::checked<void>([&] { return tessary::inspect::nonzero_count_of_line(A, index, true); }, A); }

// On compressed rows this searches every row, so it costs more than the row count, which subtracts
// two offsets.
int64_t sparse_get_matrix_nonzero_count_for_column(sparse_matrix_handle A, uint64_t index)
{ return tessary::checked<void>([&] { return tessary::inspect::nonzero_count_of_line(A, index, false); }, A); }

} // extern "C"
