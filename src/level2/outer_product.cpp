/*
 * Builds a scaled outer product straight into compressed-columns form. The indices of y are
 * checked first, then x is packed once into scratch values and rows. Each entry of y then yields
 * one column, a copy of that packed pattern scaled by a single factor. The finished storage is
 * installed in the new record last, so a failed allocation leaves the record without storage.
 */
#include "level2/outer_product.hpp"

#include <complex>
#include <cstring>

#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/storage.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::level2 {
namespace {

// The fill relies on these: every index below N, each above the one before. Indices are
// read unsigned, so negative ones count as huge.
bool increasing_below(const int64_t* indices, uint64_t nz, uint64_t N)
{
    for (uint64_t e = 0; e < nz; ++e) {
        if (uint64_t(indices[e]) >= N) return false;
        if (e > 0 && indices[e] <= indices[e - 1]) return false;
    }
    return true;
}

} // namespace

template <class T>
sparse_status outer_product_dense(uint64_t M, uint64_t N, uint64_t nz, T alpha, const T* x, uint64_t incx,
                                  const T* y_values, const int64_t* y_indices, sparse_matrix_handle* C)
{
    // Runs before the record is made, so a refusal leaves *C unwritten.
    if (nz > N || !increasing_below(y_indices, nz, N)) return SPARSE_STATUS_BAD_ARGUMENT;
    sparse_matrix_record* A = make_record<T>(M, N);
    *C = A;
    if (A == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    if (is_zero(alpha)) return SPARSE_STATUS_OK;

    memory::owner<T> packed_values(memory::allocate_scratch_array<T>(M));
    if (!packed_values) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> packed_rows(memory::allocate_scratch_array<int64_t>(M));
    if (!packed_rows) return SPARSE_STATUS_OUT_OF_MEMORY;
    const uint64_t k = vector::pack_vector(M, M, x, incx, packed_values.get(), packed_rows.get());

    // k * nz entries and N + 1 starts; sizes that cannot be represented cannot be allocated.
    if (nz != 0 && k > UINT64_MAX / nz) return SPARSE_STATUS_OUT_OF_MEMORY;
    // Cannot wrap after the division test above; it is 0 when x packs to nothing or y has no
    // entries, and the starts are still filled.
    const uint64_t entries = k * nz;
    sparse_storage* st = make_compressed_storage<T>(SPARSE_STORAGE_CSC, N, entries);
    if (st == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;

    T* values = static_cast<T*>(st->values);
    int64_t* s = st->starts;
    uint64_t c = 0, i = 0;
    for (uint64_t e = 0; e < nz; ++e) {
        const uint64_t col = uint64_t(y_indices[e]);
        // Gives this column and the skipped empty ones before it the current offset. With N = 5, k
        // = 2 and y_indices {1, 3}, s ends as 0, 0, 2, 2, 4, 4.
        for (; i <= col; ++i) s[i] = int64_t(c);
        const T factor = multiply(y_values[e], alpha);
        std::memcpy(static_cast<void*>(values + c), packed_values.get(), size_t(k) * sizeof(T));
        // Scales the column's own copy, since the packed values must stay unscaled for the next
        // column.
        blas::scal(k, factor, values + c, 1);
        std::memcpy(st->indices + c, packed_rows.get(), size_t(k) * sizeof(int64_t));
        c += k;
    }
    // Closes the last filled column and any empty ones after it; with nz = 0 it writes all N + 1
    // starts as 0.
    for (; i <= N; ++i) s[i] = int64_t(c);
    (void)install_if_empty(A, st); // a new record: nobody else can hold storage in it
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_OUTER(sfx, T)                                                                           \
    template sparse_status outer_product_dense<T>(uint64_t, uint64_t, uint64_t, T, const T*, uint64_t, const T*, \
                                                  const int64_t*, sparse_matrix_handle*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_OUTER)
#undef TESSARY_INSTANTIATE_OUTER

} // namespace tessary::level2
