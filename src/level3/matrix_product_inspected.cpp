/*
 * Adds a scaled sparse-times-dense product to C row by row, so parallel chunks never write the
 * same element. The entry point obtains the transposed copy, cuts its rows into chunks and hands
 * each to gather_rows. Both layouts share that walk, differing only in the row and column steps
 * passed in.
 */
#include "level3/matrix_product_inspected.hpp"

#include <algorithm>

#include "frame/parallel.hpp"
#include "level2/inspection.hpp"

namespace tessary::level3 {
namespace {

// Rows r0 .. r1-1 of C over the copy, W columns of B and C at a time in registers.
template <class T>
void gather_rows(const level2::transposed_copy<T>& S, uint64_t r0, uint64_t r1, uint64_t n, const T* B,
                 uint64_t b_row, uint64_t b_col, T* C, uint64_t c_row, uint64_t c_col, const T& alpha)
{
    constexpr uint64_t block = 8;
    for (uint64_t r = r0; r < r1; ++r) {
        T* out = C + r * c_row;
        for (uint64_t w0 = 0; w0 < n; w0 += block) {
            // For n = 10 the blocks are 8 and 2 columns wide, and each walks the row's entries
            // again.
            const uint64_t width = std::min(block, n - w0);
            T acc[block];
            // Starting from C's old values instead of zero keeps the rounding of adding each
            // update straight to C.
            for (uint64_t w = 0; w < width; ++w) acc[w] = out[(w0 + w) * c_col];
            for (uint32_t p = S.starts[r], e = S.starts[r + 1]; p < e; ++p) {
                const T s = multiply(S.values[p], alpha);
                const T* in = B + uint64_t(S.indices[p]) * b_row + w0 * b_col;
                for (uint64_t w = 0; w < width; ++w) acc[w] = multiply(s, in[w * b_col]) + acc[w];
            }
            for (uint64_t w = 0; w < width; ++w) out[(w0 + w) * c_col] = acc[w];
        }
    }
}

} // namespace

template <class T>
bool gathered_matrix_product_dense(sparse_matrix_record* A, const sparse_storage* st, bool column_major, uint64_t n,
                                   const T* B, uint64_t ldb, T* C, const T& alpha, uint64_t ldc, uint64_t chunks)
{
    level2::transposed_copy<T> S;
    if (chunks < 2 || !level2::scatter_copy<T>(A, st, &S)) return false;
    const uint64_t nnz = S.starts[S.rows];
    // Chunk c begins at the first row whose start reaches c * (nnz / chunks), so no row is split.
    // With starts 0, 3, 5, 10 and 4 chunks, targets 0, 2, 4, 6 give rows 0, 1, 2, 3, and the last
    // chunk is empty.
    auto bound = [&](uint64_t c) -> uint64_t {
        if (c >= chunks) return S.rows;
        return uint64_t(std::lower_bound(S.starts, S.starts + S.rows, uint32_t(c * (nnz / chunks))) - S.starts);
    };
    const uint64_t b_row = column_major ? 1 : ldb, b_col = column_major ? ldb : 1;
    const uint64_t c_row = column_major ? 1 : ldc, c_col = column_major ? ldc : 1;
    parallel::parallel_for(chunks, [&](uint64_t c) {
        gather_rows(S, bound(c), bound(c + 1), n, B, b_row, b_col, C, c_row, c_col, alpha);
    });
    return true;
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                                \
    template bool gathered_matrix_product_dense<T>(sparse_matrix_record*, const sparse_storage*, bool, uint64_t, \
                                                   const T*, uint64_t, T*, const T&, uint64_t, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::level3
