// Matrices with exactly the storage a test wants: the storage kinds with their names, the one
// dense reference type, random references, storage built from a reference through the
// library's storage builders and installed on a matrix, and readbacks of what a matrix stores.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "frame/element.hpp"
#include "frame/record.hpp"
#include "frame/storage.hpp"
#include "support/test_support.hpp"
#include "support/typed_api.hpp"

namespace tessary::test {

// ---- storage kinds ----------------------------------------------------------------------

// The kind code of a matrix without storage.
constexpr int32_t no_storage = 0;

struct named_kind {
    int32_t kind;
    const char* name;
};
constexpr named_kind kind_table[] = {{no_storage, "no storage"},
                                     {SPARSE_STORAGE_CSC, "CSC"},
                                     {SPARSE_STORAGE_CSR, "CSR"},
                                     {SPARSE_STORAGE_DENSE_COL_MAJOR, "dense column-major"},
                                     {SPARSE_STORAGE_DENSE_ROW_MAJOR, "dense row-major"},
                                     {SPARSE_STORAGE_COO, "COO"}};

// The four kinds commit builds.
constexpr int32_t stored_kinds[] = {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR,
                                    SPARSE_STORAGE_DENSE_ROW_MAJOR};
// Those and no storage at all.
constexpr int32_t kinds_and_none[] = {no_storage, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR,
                                      SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR};

inline const char* kind_name(int32_t kind)
{
    for (const named_kind& k : kind_table)
        if (k.kind == kind) return k.name;
    return "?";
}

// The kind of A's storage, or no_storage.
inline int32_t storage_kind(const sparse_matrix_record* A)
{
    const sparse_storage* s = A->storage.load();
    return s == nullptr ? no_storage : s->kind;
}

// ---- the dense reference ----------------------------------------------------------------

// A rows x cols matrix held densely, element (i, j) at a[i*cols + j]. The compressed kinds
// store its non-zero elements unless a test says otherwise.
template <class T> struct dense_matrix {
    uint64_t rows = 0, cols = 0;
    std::vector<T> a;
    dense_matrix() = default;
    dense_matrix(uint64_t m, uint64_t n) : rows(m), cols(n), a(m * n, T(0)) {}
    // The first elements in row-major order from real values, the rest zero.
    dense_matrix(uint64_t m, uint64_t n, std::initializer_list<double> v) : dense_matrix(m, n)
    {
        size_t k = 0;
        for (double x : v) a[k++] = make<T>(x);
    }
    // Every element, row-major.
    dense_matrix(uint64_t m, uint64_t n, std::vector<T> v) : rows(m), cols(n), a(std::move(v)) {}
    T& operator()(uint64_t i, uint64_t j) { return a[i * cols + j]; }
    const T& operator()(uint64_t i, uint64_t j) const { return a[i * cols + j]; }
};

// Stored entries of a compressed matrix, without repeated positions, in any order.
template <class T> struct triplets {
    uint64_t rows = 0, cols = 0;
    struct entry { uint64_t i, j; T v; };
    std::vector<entry> e;
};

// ---- random references --------------------------------------------------------------------

// About `per_row` non-zeros per row at random positions, values in [-1, 1] (both parts),
// none of them zero.
template <class T> dense_matrix<T> random_by_row(uint64_t rows, uint64_t cols, double per_row, unsigned seed)
{
    dense_matrix<T> M(rows, cols);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    const double p = cols == 0 ? 0 : per_row / double(cols);
    std::uniform_real_distribution<double> coin(0, 1);
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j)
            if (coin(rng) < p) {
                double re = u(rng), im = u(rng);
                M(i, j) = make<T>(re == 0 ? 0.5 : re, im);
            }
    return M;
}

// Each element non-zero with probability `fill`, the values those of random_values(seed + 1).
template <class T> dense_matrix<T> random_filled(uint64_t rows, uint64_t cols, double fill, unsigned seed)
{
    dense_matrix<T> M(rows, cols);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<T> v = random_values<T>(rows * cols, seed + 1);
    for (size_t k = 0; k < M.a.size(); ++k)
        if (u(rng) < fill) M.a[k] = v[k];
    return M;
}

// The elements of a rows x cols matrix, row-major, each kept from random_values(seed) with
// probability `density` and zero otherwise.
template <class T> std::vector<T> random_sparse_array(uint64_t rows, uint64_t cols, double density, unsigned seed)
{
    std::vector<T> v = random_values<T>(rows * cols, seed);
    std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15u);
    std::uniform_real_distribution<double> u(0, 1);
    for (auto& e : v)
        if (u(rng) >= density) e = T(0);
    return v;
}

// `per_row` entries in each row at distinct random columns (fewer when cols is smaller).
template <class T> triplets<T> random_triplets(uint64_t rows, uint64_t cols, uint64_t per_row, unsigned seed)
{
    triplets<T> t;
    t.rows = rows;
    t.cols = cols;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> col(0, cols == 0 ? 0 : cols - 1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<uint64_t> js;
    for (uint64_t i = 0; i < rows && cols > 0; ++i) {
        js.clear();
        for (uint64_t k = 0; k < per_row; ++k) js.push_back(col(rng));
        std::sort(js.begin(), js.end());
        js.erase(std::unique(js.begin(), js.end()), js.end());
        for (uint64_t j : js) {
            double re = u(rng), im = u(rng);
            t.e.push_back({i, j, make<T>(re, im)});
        }
    }
    return t;
}

// ---- building storage ---------------------------------------------------------------------
// Every storage record below comes from the library's builders (frame/storage.hpp), so it
// carries what commit's would: zero-filled offsets, the dense counter, the capacity count.

// Storage of `kind` holding M: every element for the dense kinds; for the compressed kinds
// the elements where keep(i, j) holds, in index order; for coordinates the same, row-major.
template <class T, class Keep> sparse_storage* build_storage(int32_t kind, const dense_matrix<T>& M, Keep keep)
{
    if (is_dense(kind)) {
        sparse_storage* s = make_dense_storage<T>(kind, M.rows, M.cols);
        if (s == nullptr) return nullptr;
        T* v = static_cast<T*>(s->values);
        for (uint64_t i = 0; i < M.rows; ++i)
            for (uint64_t j = 0; j < M.cols; ++j)
                v[kind == SPARSE_STORAGE_DENSE_ROW_MAJOR ? i * M.cols + j : j * M.rows + i] = M(i, j);
        return s;
    }
    triplets<T> t{M.rows, M.cols, {}};
    for (uint64_t i = 0; i < M.rows; ++i)
        for (uint64_t j = 0; j < M.cols; ++j)
            if (keep(i, j)) t.e.push_back({i, j, M(i, j)});
    return build_storage(kind, t);
}

template <class T> sparse_storage* build_storage(int32_t kind, const dense_matrix<T>& M)
{
    return build_storage(kind, M, [&](uint64_t i, uint64_t j) { return !is_zero(M(i, j)); });
}

// Storage of `kind` holding the entries of t (dense kinds: zeros elsewhere). Compressed
// storage has room for `capacity` entries (at least the entry count); coordinates keep t's
// order.
template <class T> sparse_storage* build_storage(int32_t kind, triplets<T> t, uint64_t capacity = 0)
{
    const uint64_t n = t.e.size();
    if (is_dense(kind)) {
        sparse_storage* s = make_dense_storage<T>(kind, t.rows, t.cols);
        if (s == nullptr) return nullptr;
        T* v = static_cast<T*>(s->values);
        const bool row_major = kind == SPARSE_STORAGE_DENSE_ROW_MAJOR;
        for (const auto& x : t.e) v[row_major ? x.i * t.cols + x.j : x.j * t.rows + x.i] = x.v;
        return s;
    }
    if (kind == SPARSE_STORAGE_COO) {
        // Rows in indices, columns in starts (one spare offset, unused).
        sparse_storage* s = make_compressed_storage<T>(kind, n, n);
        if (s == nullptr) return nullptr;
        for (uint64_t p = 0; p < n; ++p) {
            static_cast<T*>(s->values)[p] = t.e[p].v;
            s->indices[p] = int64_t(t.e[p].i);
            s->starts[p] = int64_t(t.e[p].j);
        }
        return s;
    }
    const bool csc = kind == SPARSE_STORAGE_CSC;
    auto major = [&](const typename triplets<T>::entry& x) { return csc ? x.j : x.i; };
    auto minor = [&](const typename triplets<T>::entry& x) { return csc ? x.i : x.j; };
    std::sort(t.e.begin(), t.e.end(), [&](const auto& a, const auto& b) {
        return major(a) != major(b) ? major(a) < major(b) : minor(a) < minor(b);
    });
    const uint64_t majors = csc ? t.cols : t.rows;
    sparse_storage* s = make_compressed_storage<T>(kind, majors, std::max(capacity, n));
    if (s == nullptr) return nullptr;
    for (uint64_t p = 0; p < n; ++p) {
        static_cast<T*>(s->values)[p] = t.e[p].v;
        s->indices[p] = int64_t(minor(t.e[p]));
        ++s->starts[major(t.e[p]) + 1];
    }
    for (uint64_t a = 0; a < majors; ++a) s->starts[a + 1] += s->starts[a];
    return s;
}

// Compressed storage of `kind` from its arrays as given (not checked), with room for
// `capacity` entries (at least values.size()).
template <class T>
sparse_storage* compressed_storage(int32_t kind, const std::vector<int64_t>& starts,
                                   const std::vector<int64_t>& indices, const std::vector<T>& values,
                                   uint64_t capacity = 0)
{
    sparse_storage* s = make_compressed_storage<T>(kind, starts.empty() ? 0 : starts.size() - 1,
                                                   std::max<uint64_t>(capacity, values.size()));
    if (s == nullptr) return nullptr;
    std::copy(starts.begin(), starts.end(), s->starts);
    std::copy(indices.begin(), indices.end(), s->indices);
    std::copy(values.begin(), values.end(), static_cast<T*>(s->values));
    return s;
}

// ---- installing storage -------------------------------------------------------------------

// Gives A, which must have no storage yet, the storage s.
inline void install_storage(sparse_matrix_handle A, sparse_storage* s)
{
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(install_if_empty(A, s));
}

template <class T> void install(sparse_matrix_handle A, int32_t kind, const dense_matrix<T>& M)
{
    install_storage(A, build_storage(kind, M));
}

// For the compressed kinds `keep(i, j)` says which elements are stored.
template <class T, class Keep> void install(sparse_matrix_handle A, int32_t kind, const dense_matrix<T>& M, Keep keep)
{
    install_storage(A, build_storage(kind, M, keep));
}

template <class T> void install(sparse_matrix_handle A, int32_t kind, const triplets<T>& t, uint64_t capacity = 0)
{
    install_storage(A, build_storage(kind, t, capacity));
}

template <class T>
void install_compressed(sparse_matrix_handle A, int32_t kind, const std::vector<int64_t>& starts,
                        const std::vector<int64_t>& indices, const std::vector<T>& values, uint64_t capacity = 0)
{
    install_storage(A, compressed_storage(kind, starts, indices, values, capacity));
}

// Coordinate storage of the entries (rows[k], cols[k]) = values[k], in that order.
template <class T>
void install_coordinates(sparse_matrix_handle A, const std::vector<int64_t>& rows, const std::vector<int64_t>& cols,
                         const std::vector<T>& values)
{
    triplets<T> t{A->rows, A->cols, {}};
    for (size_t k = 0; k < values.size(); ++k) t.e.push_back({uint64_t(rows[k]), uint64_t(cols[k]), values[k]});
    install(A, SPARSE_STORAGE_COO, t);
}

// A new matrix of M's size, `properties` set, with storage of `kind` holding M (none for
// no_storage).
template <class T> sparse_matrix_handle with_storage(int32_t kind, const dense_matrix<T>& M, uint32_t properties = 0)
{
    sparse_matrix_handle A = api<T>::create(M.rows, M.cols);
    if (A == nullptr) return A;
    if (properties != 0) EXPECT_EQ(sparse_set_matrix_property(A, properties), SPARSE_STATUS_OK);
    if (kind != no_storage) install(A, kind, M);
    return A;
}

// The same, the compressed kinds storing every element, zeros included.
template <class T> sparse_matrix_handle with_zeros_stored(int32_t kind, const dense_matrix<T>& M)
{
    sparse_matrix_handle A = api<T>::create(M.rows, M.cols);
    if (A != nullptr) install(A, kind, M, [](uint64_t, uint64_t) { return true; });
    return A;
}

template <class T> sparse_matrix_handle with_storage(int32_t kind, const triplets<T>& t)
{
    sparse_matrix_handle A = api<T>::create(t.rows, t.cols);
    if (A != nullptr) install(A, kind, t);
    return A;
}

// ---- reading storage back -----------------------------------------------------------------

// The matrix as a dense reference, read back from its storage.
template <class T> dense_matrix<T> to_dense(sparse_matrix_handle A)
{
    dense_matrix<T> d(A->rows, A->cols);
    const sparse_storage* s = A->storage.load();
    if (s == nullptr) return d;
    const T* v = static_cast<const T*>(s->values);
    switch (s->kind) {
    case SPARSE_STORAGE_DENSE_ROW_MAJOR:
        std::copy(v, v + d.a.size(), d.a.begin());
        break;
    case SPARSE_STORAGE_DENSE_COL_MAJOR:
        for (uint64_t i = 0; i < d.rows; ++i)
            for (uint64_t j = 0; j < d.cols; ++j) d(i, j) = v[j * d.rows + i];
        break;
    case SPARSE_STORAGE_CSC:
    case SPARSE_STORAGE_CSR: {
        const bool csc = s->kind == SPARSE_STORAGE_CSC;
        const uint64_t majors = csc ? d.cols : d.rows;
        for (uint64_t p = 0; p < majors; ++p)
            for (int64_t e = s->starts[p]; e < s->starts[p + 1]; ++e)
                (csc ? d(uint64_t(s->indices[e]), p) : d(p, uint64_t(s->indices[e]))) = v[e];
        break;
    }
    case SPARSE_STORAGE_COO:
        for (uint64_t e = 0; e < s->count; ++e) d(uint64_t(s->indices[e]), uint64_t(s->starts[e])) = v[e];
        break;
    }
    return d;
}

// True when every major of compressed storage holds strictly increasing minors inside the
// matrix and the offsets are consistent with the capacity; true for other storage.
inline bool compressed_invariants_hold(const sparse_matrix_record* A)
{
    const sparse_storage* s = A->storage.load();
    if (s == nullptr || !is_compressed(s->kind)) return true;
    bool by_col = s->kind == SPARSE_STORAGE_CSC;
    uint64_t n_major = by_col ? A->cols : A->rows, n_minor = by_col ? A->rows : A->cols;
    if (s->starts[0] != 0 || uint64_t(s->starts[n_major]) > s->count) return false;
    for (uint64_t j = 0; j < n_major; ++j) {
        if (s->starts[j + 1] < s->starts[j]) return false;
        for (int64_t p = s->starts[j]; p < s->starts[j + 1]; ++p) {
            if (uint64_t(s->indices[p]) >= n_minor) return false;
            if (p > s->starts[j] && s->indices[p] <= s->indices[p - 1]) return false;
        }
    }
    return true;
}

inline std::string bytes_of(const void* p, size_t n)
{
    return n == 0 ? std::string() : std::string(static_cast<const char*>(p), n);
}

inline size_t element_size(const sparse_matrix_record* A)
{
    const size_t sizes[] = {4, 8, 8, 16};
    return sizes[element_tag_of(A)];
}

// A's storage byte for byte: its kind and count and the used part of its arrays.
struct storage_image {
    int32_t kind = no_storage;
    uint64_t count = 0;
    std::string values, indices, starts;
    bool operator==(const storage_image&) const = default;
};

inline storage_image storage_image_of(const sparse_matrix_record* A)
{
    storage_image im;
    const sparse_storage* s = A->storage.load();
    if (s == nullptr) return im;
    const size_t es = element_size(A);
    im.kind = s->kind;
    im.count = s->count;
    if (is_dense(s->kind)) {
        im.values = bytes_of(s->values, A->rows * A->cols * es);
    } else if (is_compressed(s->kind)) {
        const uint64_t majors = s->kind == SPARSE_STORAGE_CSC ? A->cols : A->rows;
        const uint64_t nnz = uint64_t(s->starts[majors]);
        im.starts = bytes_of(s->starts, (majors + 1) * 8);
        im.indices = bytes_of(s->indices, nnz * 8);
        im.values = bytes_of(s->values, nnz * es);
    } else if (s->kind == SPARSE_STORAGE_COO) {
        im.starts = bytes_of(s->starts, s->count * 8);
        im.indices = bytes_of(s->indices, s->count * 8);
        im.values = bytes_of(s->values, s->count * es);
    }
    return im;
}

} // namespace tessary::test
