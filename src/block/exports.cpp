// Exported block-structured matrix functions: one forwarding statement each.
#include "tessary/sparse.h"

#include "block/block_create.hpp"
#include "block/extract_block.hpp"
#include "block/insert_block.hpp"
#include "frame/exports.hpp"

extern "C" {

// Expands to four exports for one element type: two creators, insert and extract. The creators
// call straight through because no handle exists yet, while insert and extract run inside
// checked<T>, which also receives A. Argument order differs between the last two: insert takes val
// and the strides before (bi, bj), extract takes (bi, bj) first and val last. Strides and block
// indices are all uint64_t, so a swapped pair would compile without complaint.
#define DEFINE_BLOCK(sfx, T)                                                                         \
    sparse_matrix_handle sparse_matrix_block_create_##sfx(uint64_t block_rows, uint64_t block_cols,    \
                                                          uint64_t block_row_size,                     \
                                                          uint64_t block_col_size)                     \
    { return tessary::block::block_create<T>(block_rows, block_cols, block_row_size, block_col_size); } \
    sparse_matrix_handle sparse_matrix_variable_block_create_##sfx(                                    \
        uint64_t block_rows, uint64_t block_cols, const uint64_t* block_row_sizes,                     \
        const uint64_t* block_col_sizes)                                                               \
    {                                                                                                  \
        return tessary::block::variable_block_create<T>(block_rows, block_cols, block_row_sizes,       \
                                                        block_col_sizes);                              \
    }                                                                                                  \
    sparse_status sparse_insert_block_##sfx(sparse_matrix_handle A, const T* val, uint64_t row_stride, \
                                            uint64_t col_stride, uint64_t bi, uint64_t bj)             \
    { return tessary::checked<T>([&] { return tessary::block::insert_block<T>(A, val, row_stride, col_stride, bi, bj); }, A); }                \
    sparse_status sparse_extract_block_##sfx(sparse_matrix_handle A, uint64_t bi, uint64_t bj,         \
                                             uint64_t row_stride, uint64_t col_stride, T* val)         \
    { return tessary::checked<T>([&] { return tessary::block::extract_block<T>(A, bi, bj, row_stride, col_stride, val); }, A); }
// The macro's parameters must stay (sfx, T), the pair this list passes for each element type; sfx
// ends the C name and T picks the template instance.
TESSARY_FOR_EACH_ELEMENT(DEFINE_BLOCK)

uint64_t sparse_get_block_dimension_for_row(sparse_matrix_handle A, uint64_t index)
{ return tessary::checked<void>([&] { return tessary::block::block_dimension(A, index, true); }, A); }
// Dimension queries depend on no element type, so there is one function per direction and checked
// gets void. The final flag is the only difference from the row query: true asks about rows, false
// about columns.
uint64_t sparse_get_block_dimension_for_col(sparse_matrix_handle A, uint64_t index)
{ return tessary::checked<void>([&] { return tessary::block::block_dimension(A, index, false); }, A); }

} // extern "C"
