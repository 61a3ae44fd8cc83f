// Fixtures of the matrix-matrix tests: matrices with a chosen storage kind built straight on
// the record, dense operands with padding, typed calls of the exported functions, and dense
// references computed in a wider type.
#pragma once

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#include "frame/element.hpp"
#include "support/typed_api.hpp"
#include "frame/memory.hpp"
#include "frame/record.hpp"
#include "support/test_support.hpp"

namespace tessary::test {

template <class T> constexpr uint8_t tag_of()
{
    if constexpr (std::is_same_v<T, float>) return tag_float;
    else if constexpr (std::is_same_v<T, double>) return tag_double;
    else if constexpr (std::is_same_v<T, std::complex<float>>) return tag_float_complex;
    else return tag_double_complex;
}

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

// A rows x cols matrix, given row-major in `dense`, installed on a fresh record in storage
// of `kind`. Compressed kinds store the non-zero elements; COO keeps them as triplets.
// kind 0 leaves the record without storage.
template <class T> struct stored_matrix {
    sparse_matrix_record* A = nullptr;

    stored_matrix(uint64_t rows, uint64_t cols, int32_t kind, const std::vector<T>& dense, uint32_t properties = 0)
    {
        A = static_cast<sparse_matrix_record*>(memory::allocate_zeroed(1, sizeof(sparse_matrix_record)));
        A->flags = uint8_t(tag_of<T>() << 1);
        A->rows = rows;
        A->cols = cols;
        A->properties = properties;
        if (kind != 0) A->storage.store(build(rows, cols, kind, dense));
    }
    stored_matrix(const stored_matrix&) = delete;
    stored_matrix& operator=(const stored_matrix&) = delete;
    ~stored_matrix()
    {
        sparse_storage_free(A->storage.load());
        memory::release(A);
    }
    operator sparse_matrix_handle() const { return A; }
    int32_t kind() const { return A->storage.load() ? A->storage.load()->kind : 0; }

    static sparse_storage* build(uint64_t rows, uint64_t cols, int32_t kind, const std::vector<T>& dense)
    {
        auto* s = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
        s->kind = kind;
        auto at = [&](uint64_t i, uint64_t j) { return dense[i * cols + j]; };
        if (kind == SPARSE_STORAGE_DENSE_COL_MAJOR || kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) {
            T* v = memory::allocate_array<T>(rows * cols);
            for (uint64_t i = 0; i < rows; ++i)
                for (uint64_t j = 0; j < cols; ++j)
                    v[kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? i + j * rows : i * cols + j] = at(i, j);
            s->values = v;
            return s;
        }
        bool by_rows = kind == SPARSE_STORAGE_CSR;
        uint64_t major = by_rows ? rows : cols, minor = by_rows ? cols : rows;
        uint64_t nnz = 0;
        for (const T& e : dense) nnz += is_zero(e) ? 0 : 1;
        T* v = memory::allocate_array<T>(nnz);
        auto* idx = memory::allocate_array<int64_t>(nnz);
        auto* st = memory::allocate_array<int64_t>(kind == SPARSE_STORAGE_COO ? nnz : major + 1);
        uint64_t p = 0;
        for (uint64_t a = 0; a < major; ++a) {
            if (kind != SPARSE_STORAGE_COO) st[a] = int64_t(p);
            for (uint64_t b = 0; b < minor; ++b) {
                uint64_t i = by_rows ? a : b, j = by_rows ? b : a;
                if (is_zero(at(i, j))) continue;
                v[p] = at(i, j);
                idx[p] = int64_t(kind == SPARSE_STORAGE_CSC ? i : kind == SPARSE_STORAGE_CSR ? j : i);
                if (kind == SPARSE_STORAGE_COO) st[p] = int64_t(j);
                ++p;
            }
        }
        if (kind != SPARSE_STORAGE_COO) st[major] = int64_t(p);
        s->values = v;
        s->indices = idx;
        s->starts = st;
        s->count = nnz;
        return s;
    }
};

constexpr int32_t storage_kinds[] = {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR,
                                     SPARSE_STORAGE_DENSE_ROW_MAJOR};
constexpr CBLAS_ORDER layouts[] = {CblasRowMajor, CblasColMajor};
constexpr CBLAS_TRANSPOSE plain_codes[] = {CblasNoTrans, CblasTrans};

// A random rows x cols row-major matrix with about `density` of its elements non-zero.
template <class T> std::vector<T> random_sparse(uint64_t rows, uint64_t cols, double density, unsigned seed)
{
    std::vector<T> v = random_values<T>(rows * cols, seed);
    std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15u);
    std::uniform_real_distribution<double> u(0, 1);
    for (auto& e : v)
        if (u(rng) >= density) e = T(0);
    return v;
}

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
