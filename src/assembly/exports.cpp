// Exported creation, insertion and commit functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "assembly/commit.hpp"
#include "assembly/insert.hpp"
#include "frame/exports.hpp"
#include "frame/storage.hpp"

extern "C" {

// The suffix is pasted into each name because functions with C linkage cannot be overloaded by
// element type; T carries the same choice into the templates. Creation calls make_record directly,
// as there is no handle yet to pass to checked. The others wrap their call in a lambda and give
// checked the handle as a separate argument too.
#define DEFINE_ASSEMBLY(sfx, T)                                                                        \
    sparse_matrix_handle sparse_matrix_create_##sfx(uint64_t rows, uint64_t cols)                      \
    { return tessary::make_record<T>(rows, cols); }                                                 \
    sparse_status sparse_insert_entry_##sfx(sparse_matrix_handle A, T value, int64_t row, int64_t col)  \
    { return tessary::checked<T>([&] { return tessary::assembly::insert_entry<T>(A, value, row, col); }, A); }                                   \
    sparse_status sparse_insert_entries_##sfx(sparse_matrix_handle A, uint64_t count, const T* values,  \
                                              const int64_t* row_indices, const int64_t* col_indices)   \
    { return tessary::checked<T>([&] { return tessary::assembly::insert_entries<T>(A, count, values, row_indices, col_indices); }, A); }         \
    sparse_status sparse_insert_col_##sfx(sparse_matrix_handle A, int64_t col, uint64_t count,          \
                                          const T* values, const int64_t* indices)                       \
    { return tessary::checked<T>([&] { return tessary::assembly::insert_col<T>(A, col, count, values, indices); }, A); }                         \
    sparse_status sparse_insert_row_##sfx(sparse_matrix_handle A, int64_t row, uint64_t count,          \
                                          const T* values, const int64_t* indices)                       \
    { return tessary::checked<T>([&] { return tessary::assembly::insert_row<T>(A, row, count, values, indices); }, A); }
// Expands the five functions above for each suffix and type pair. sparse_commit stays outside the
// macro: it needs no suffix, since assembly::commit picks the element type at run time from the
// tag of A, and so it uses checked with void.
TESSARY_FOR_EACH_ELEMENT(DEFINE_ASSEMBLY)

sparse_status sparse_commit(sparse_matrix_handle A) { return tessary::checked<void>([&] { return tessary::assembly::commit(A); }, A); }

} // extern "C"
