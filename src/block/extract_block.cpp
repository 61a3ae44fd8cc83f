/*
 * Copies one block out of whatever storage the matrix holds into a caller's strided array. After
 * the argument check, pending insertions are committed, the block's bounds are read from the start
 * arrays, and the storage kind picks the copy. Dense kinds copy one strided run per row or column;
 * compressed kinds go through write_segment, which fills the gaps with zeros.
 */
#include "block/extract_block.hpp"

#include <complex>

#include "assembly/commit.hpp"
#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/storage.hpp"

namespace tessary::block {
namespace {

// Writes minor positions lo .. hi-1 of one compressed segment (entries b .. e-1, strictly
// increasing indices) to out[(k - lo) * stride]: the stored value where there is one, zero
// elsewhere. Every position is written exactly once.
template <class T>
void write_segment(const int64_t* indices, const T* values, int64_t b, int64_t e, uint64_t lo, uint64_t hi,
                   T* out, uint64_t stride)
{
    // Starting at the first index not below lo keeps k - lo from wrapping around in unsigned
    // arithmetic.
    const int64_t* p = first_not_below(indices + b, indices + e, lo);
    uint64_t next = lo;
    // With lo = 4, hi = 8 and indices 5 and 7, this writes zero, value, zero, value, and the last
    // loop has nothing left.
    for (; p != indices + e && uint64_t(*p) < hi; ++p) {
        const uint64_t k = uint64_t(*p);
        for (; next < k; ++next) out[(next - lo) * stride] = T(0);
        out[(k - lo) * stride] = values[p - indices];
        next = k + 1;
    }
    for (; next < hi; ++next) out[(next - lo) * stride] = T(0);
}

} // namespace

template <class T>
sparse_status extract_block(sparse_matrix_record* A, uint64_t bi, uint64_t bj, uint64_t row_stride,
                            uint64_t col_stride, T* val)
{
    if ((A->flags & flag_block) == 0 || bi >= A->block_rows || bj >= A->block_cols)
        return SPARSE_STATUS_BAD_ARGUMENT;
    // Must precede the storage load below, or queued insertions would be missing from the result.
    if (sparse_status status = assembly::commit_pending(A); status != SPARSE_STATUS_OK) return status;

    // bi + 1 is a valid index because bi < block_rows was checked. Starts 0, 2, 5 with bi = 1 give
    // r0 = 2 and m = 3.
    const uint64_t r0 = A->row_block_starts[bi], r1 = A->row_block_starts[bi + 1];
    const uint64_t c0 = A->col_block_starts[bj], c1 = A->col_block_starts[bj + 1];
    const uint64_t m = r1 - r0, n = c1 - c0;
    // Block element (i, j).
    auto at = [&](uint64_t i, uint64_t j) -> T* { return val + i * row_stride + j * col_stride; };

    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) {
        for (uint64_t i = 0; i < m; ++i)
            for (uint64_t j = 0; j < n; ++j) *at(i, j) = T(0);
        return SPARSE_STATUS_OK;
    }
    const T* values = static_cast<const T*>(s->values);
    switch (s->kind) {
    case SPARSE_STORAGE_DENSE_COL_MAJOR:
        // Columns lie A->rows apart: with 5 rows, c = 3 and r0 = 2, the copy starts at offset 17.
        for (uint64_t c = c0; c < c1; ++c) blas::copy(m, values + c * A->rows + r0, 1, at(0, c - c0), row_stride);
        return SPARSE_STATUS_OK;
    case SPARSE_STORAGE_DENSE_ROW_MAJOR:
        for (uint64_t r = r0; r < r1; ++r) blas::copy(n, values + r * A->cols + c0, 1, at(r - r0, 0), col_stride);
        return SPARSE_STATUS_OK;
    case SPARSE_STORAGE_CSC:
        for (uint64_t c = c0; c < c1; ++c)
            write_segment(s->indices, values, s->starts[c], s->starts[c + 1], r0, r1, at(0, c - c0), row_stride);
        return SPARSE_STATUS_OK;
    case SPARSE_STORAGE_CSR:
        for (uint64_t r = r0; r < r1; ++r)
            write_segment(s->indices, values, s->starts[r], s->starts[r + 1], c0, c1, at(r - r0, 0), col_stride);
        return SPARSE_STATUS_OK;
    default:
        return SPARSE_STATUS_BAD_ARGUMENT;
    }
}

#define TESSARY_INSTANTIATE(sfx, T) \
    template sparse_status extract_block<T>(sparse_matrix_record*, uint64_t, uint64_t, uint64_t, uint64_t, T*);
// The header only declares the template, so other sources link against these instances.
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::block
