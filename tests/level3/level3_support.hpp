// Helpers of the matrix-matrix tests: dense operands with padding, matrices queued from a
// row-major reference, and dense references computed in a wider type.
#pragma once

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#include "frame/element.hpp"
#include "frame/record.hpp"
#include "support/stored_matrix.hpp"

namespace tessary::test {

// The wider type in which references are computed.
template <class T> struct wide { using type = double; };
template <class R> struct wide<std::complex<R>> { using type = std::complex<double>; };
template <class T> using wide_t = typename wide<T>::type;

template <class T> wide_t<T> widen(const T& v) { return wide_t<T>(v); }
template <class T> T narrow(const wide_t<T>& v) { return T(v); }

template <class T> T conj_of(const T& v)
{
    if constexpr (is_complex_v<T>) return std::conj(v);
    else return v;
}

constexpr CBLAS_ORDER layouts[] = {CblasRowMajor, CblasColMajor};
constexpr CBLAS_TRANSPOSE plain_codes[] = {CblasNoTrans, CblasTrans};

// A dense operand in a caller's layout, `pad` elements of padding after each stored vector.
// The padding holds a marker that no operation may change.
template <class T> struct dense_operand {
    uint64_t rows, cols, ld;
    CBLAS_ORDER layout;
    std::vector<T> data;

    dense_operand(uint64_t r, uint64_t c, CBLAS_ORDER o, uint64_t pad, unsigned seed)
        : rows(r), cols(c), ld(std::max<uint64_t>((o == CblasColMajor ? r : c) + pad, 1)), layout(o)
    {
        uint64_t vectors = o == CblasColMajor ? c : r;
        data.assign(std::max<uint64_t>(ld * vectors, 1), make<T>(-1234.5, 678.25));
        std::vector<T> v = random_values<T>(r * c, seed);
        for (uint64_t i = 0; i < r; ++i)
            for (uint64_t j = 0; j < c; ++j) at(i, j) = v[i * c + j];
    }
    T& at(uint64_t i, uint64_t j) { return data[layout == CblasColMajor ? i + j * ld : i * ld + j]; }
    const T& at(uint64_t i, uint64_t j) const { return data[layout == CblasColMajor ? i + j * ld : i * ld + j]; }
    bool logical(uint64_t p) const
    {
        uint64_t major = p / ld, minor = p % ld;
        return layout == CblasColMajor ? major < cols && minor < rows : major < rows && minor < cols;
    }
};

// Elements of `got` inside the matrix are near `want` (row-major, rows x cols); the padding
// is bitwise what `before` held.
template <class T>
void expect_operand(const dense_operand<T>& got, const std::vector<T>& want, const dense_operand<T>& before,
                    real_t<T> tol = tolerance<T>())
{
    for (uint64_t i = 0; i < got.rows; ++i)
        for (uint64_t j = 0; j < got.cols; ++j) {
            const T& w = want[i * got.cols + j];
            real_t<T> scale = std::max(real_t<T>(1), std::abs(w));
            EXPECT_LE(std::abs(got.at(i, j) - w), tol * scale) << "at (" << i << ", " << j << ")";
        }
    for (uint64_t p = 0; p < got.data.size(); ++p)
        if (!got.logical(p))
            EXPECT_EQ(std::memcmp(&got.data[p], &before.data[p], sizeof(T)), 0) << "padding at " << p;
}

// op(A) (i, j) of a row-major rows x cols reference.
template <class T>
T op_at(const std::vector<T>& a, uint64_t cols, CBLAS_TRANSPOSE trans, uint64_t i, uint64_t j)
{
    if (trans == CblasNoTrans) return a[i * cols + j];
    const T& v = a[j * cols + i];
    return trans == CblasConjTrans ? conj_of(v) : v;
}

// A new matrix through the public interface, its non-zero elements (row-major `dense`)
// queued as one list and not yet committed.
template <class T>
sparse_matrix_handle queued_matrix(uint64_t rows, uint64_t cols, const std::vector<T>& dense, uint32_t property = 0)
{
    sparse_matrix_handle A = api<T>::create(rows, cols);
    if (property != 0) sparse_set_matrix_property(A, property);
    std::vector<T> values;
    std::vector<int64_t> r, c;
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j)
            if (!is_zero(dense[i * cols + j])) {
                values.push_back(dense[i * cols + j]);
                r.push_back(int64_t(i));
                c.push_back(int64_t(j));
            }
    EXPECT_EQ(api<T>::insert_entries(A, values.size(), values.data(), r.data(), c.data()), SPARSE_STATUS_OK);
    return A;
}

} // namespace tessary::test
