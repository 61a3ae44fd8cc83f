// Exported property, dimension and destruction functions: one forwarding statement
// each.
#include "tessary/sparse.h"

#include "frame/exports.hpp"
#include "frame/queries.hpp"

extern "C" {

// T = void refuses only a null handle; every element type reaches set_property.
sparse_status sparse_set_matrix_property(sparse_matrix_handle A, uint32_t property)
{ return tessary::checked<void>([&] { return tessary::frame::set_property(A, property); }, A); }

uint32_t sparse_get_matrix_property(sparse_matrix_handle A, uint32_t property)
{ return tessary::checked<void>([&] { return tessary::frame::get_property(A, property); }, A); }

// The lambda delays reading A->rows until the null check has passed; a null handle yields 0 rows.
uint64_t sparse_get_matrix_number_of_rows(sparse_matrix_handle A) { return tessary::checked<void>([&] { return A->rows; }, A); }

uint64_t sparse_get_matrix_number_of_columns(sparse_matrix_handle A) { return tessary::checked<void>([&] { return A->cols; }, A); }

// Bypasses checked, which would answer a null handle with SPARSE_STATUS_BAD_ARGUMENT; destroying
// null succeeds.
sparse_status sparse_matrix_destroy(sparse_matrix_handle A) { return A == nullptr ? SPARSE_STATUS_OK : tessary::frame::destroy(A); }

} // extern "C"
