// Helpers of the matrix-vector tests: strided vectors too wide for CBLAS's int, op(M) of
// a dense reference, and the reference product.
#pragma once

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/element.hpp"
#include "support/stored_matrix.hpp"

namespace tessary::test {

// Bitwise equality, except that any NaN equals any NaN: when both operands of an addition
// are NaN, which one's sign and payload the result carries is left to the hardware and to
// the compiler's order of the operands, so a plain loop of the same operations in the same
// order may pick the other one.
template <class T> bool same_bits_up_to_nan_payload(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size()) return false;
    using R = real_t<T>;
    const R* x = reinterpret_cast<const R*>(a.data());
    const R* y = reinterpret_cast<const R*>(b.data());
    for (size_t i = 0; i < a.size() * sizeof(T) / sizeof(R); ++i)
        if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(R)) != 0) return false;
    return true;
}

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
