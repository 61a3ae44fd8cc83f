// Helpers of the matrix-vector tests: strided vectors too wide for CBLAS's int, op(M) of
// a dense reference, and the reference product.
#pragma once

#include <sys/mman.h>

#include <vector>

#include "frame/element.hpp"
#include "support/stored_matrix.hpp"

namespace tessary::test {

// A vector of n elements at a stride too large for CBLAS's int, in an address range that
// is reserved but not backed: only the pages of the n elements are ever touched.
template <class T> struct wide_stride_vector {
    T* base = nullptr;
    size_t bytes = 0;
    uint64_t n, inc;
    wide_stride_vector(uint64_t n_, uint64_t inc_) : n(n_), inc(inc_)
    {
        bytes = size_t(((n - 1) * inc + 1) * sizeof(T));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<T*>(p);
    }
    ~wide_stride_vector()
    {
        if (base != nullptr) munmap(base, bytes);
    }
    T& operator[](uint64_t i) { return base[i * inc]; }
    std::vector<T> gather() { std::vector<T> v(n); for (uint64_t i = 0; i < n; ++i) v[i] = (*this)[i]; return v; }
};

// op(M) as a dense matrix: M, M^T, or M^H (the conjugate only for complex types).
template <class T> dense_matrix<T> op(const dense_matrix<T>& M, CBLAS_TRANSPOSE trans)
{
    if (trans == CblasNoTrans) return M;
    dense_matrix<T> R(M.cols, M.rows);
    for (uint64_t i = 0; i < M.rows; ++i)
        for (uint64_t j = 0; j < M.cols; ++j) R(j, i) = trans == CblasConjTrans ? conjugate(M(i, j)) : M(i, j);
    return R;
}

// y + alpha * B * x for dense B, strided x and y; elements of y between strides unchanged.
template <class T>
std::vector<T> reference_mv(const dense_matrix<T>& B, T alpha, const std::vector<T>& x, uint64_t incx,
                             std::vector<T> y, uint64_t incy)
{
    for (uint64_t i = 0; i < B.rows; ++i) {
        T sum = T(0);
        for (uint64_t j = 0; j < B.cols; ++j) sum += B(i, j) * x[j * incx];
        y[i * incy] += alpha * sum;
    }
    return y;
}

} // namespace tessary::test
