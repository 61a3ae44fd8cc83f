#include "level2/outer_product.hpp"

#include <complex>
#include <cstring>

#include "frame/blas.hpp"
#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::level2 {
namespace {

template <class T> sparse_matrix_handle create_matrix(uint64_t rows, uint64_t cols)
{
    if constexpr (std::is_same_v<T, float>) return sparse_matrix_create_float(rows, cols);
    else if constexpr (std::is_same_v<T, double>) return sparse_matrix_create_double(rows, cols);
    else if constexpr (std::is_same_v<T, std::complex<float>>) return sparse_matrix_create_float_complex(rows, cols);
    else return sparse_matrix_create_double_complex(rows, cols);
}

// The fill relies on these: every index below N, each above the one before.
bool strictly_increasing_below(const int64_t* indices, uint64_t nz, uint64_t N)
{
    for (uint64_t e = 0; e < nz; ++e) {
        if (uint64_t(indices[e]) >= N) return false; // negative indices read as huge
        if (e > 0 && indices[e] <= indices[e - 1]) return false;
    }
    return true;
}

} // namespace

template <class T>
sparse_status outer_product_dense(uint64_t M, uint64_t N, uint64_t nz, T alpha, const T* x, uint64_t incx,
                                  const T* y_values, const int64_t* y_indices, sparse_matrix_handle* C)
{
    if (nz > N || !strictly_increasing_below(y_indices, nz, N)) return SPARSE_STATUS_BAD_ARGUMENT;
    sparse_matrix_handle A = create_matrix<T>(M, N);
    *C = A;
    if (A == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    if (is_zero(alpha)) return SPARSE_STATUS_OK;

    memory::owner<T> packed_values(memory::allocate_scratch_array<T>(M));
    if (!packed_values) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<int64_t> packed_rows(memory::allocate_scratch_array<int64_t>(M));
    if (!packed_rows) return SPARSE_STATUS_OUT_OF_MEMORY;
    const uint64_t k = vector::pack_vector(M, M, x, incx, packed_values.get(), packed_rows.get());

    // k * nz entries and N + 1 starts; sizes that cannot be represented cannot be allocated.
    if (N == UINT64_MAX || (nz != 0 && k > UINT64_MAX / nz)) return SPARSE_STATUS_OUT_OF_MEMORY;
    const uint64_t entries = k * nz;
    memory::owner<sparse_storage> st(
        static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage))));
    if (!st) return SPARSE_STATUS_OUT_OF_MEMORY;
    memory::owner<T> values(memory::allocate_array<T>(entries));
    memory::owner<int64_t> indices(values ? memory::allocate_array<int64_t>(entries) : nullptr);
    memory::owner<int64_t> starts(indices ? memory::allocate_array<int64_t>(N + 1) : nullptr);
    if (!starts) return SPARSE_STATUS_OUT_OF_MEMORY;

    int64_t* s = starts.get();
    uint64_t c = 0, i = 0;
    for (uint64_t e = 0; e < nz; ++e) {
        const uint64_t col = uint64_t(y_indices[e]);
        for (; i <= col; ++i) s[i] = int64_t(c);
        const T factor = multiply(y_values[e], alpha);
        std::memcpy(static_cast<void*>(values.get() + c), packed_values.get(), size_t(k) * sizeof(T));
        blas::scal(k, factor, values.get() + c, 1);
        std::memcpy(indices.get() + c, packed_rows.get(), size_t(k) * sizeof(int64_t));
        c += k;
    }
    for (; i <= N; ++i) s[i] = int64_t(c);

    st->kind = SPARSE_STORAGE_CSC;
    st->values = values.release();
    st->indices = indices.release();
    st->starts = starts.release();
    st->count = entries;
    A->storage.store(st.release(), std::memory_order_release);
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_OUTER(T)                                                                           \
    template sparse_status outer_product_dense<T>(uint64_t, uint64_t, uint64_t, T, const T*, uint64_t, const T*, \
                                                  const int64_t*, sparse_matrix_handle*);
TESSARY_INSTANTIATE_OUTER(float)
TESSARY_INSTANTIATE_OUTER(double)
TESSARY_INSTANTIATE_OUTER(std::complex<float>)
TESSARY_INSTANTIATE_OUTER(std::complex<double>)
#undef TESSARY_INSTANTIATE_OUTER

} // namespace tessary::level2
