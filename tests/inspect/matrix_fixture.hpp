// Matrices with storage of a chosen kind, installed through the record, and the typed
// public functions of the block and inspection families by element type.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/element.hpp"
#include "frame/memory.hpp"
#include "frame/record.hpp"
#include "support/test_support.hpp"
#include "support/typed_api.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::test {

// The kinds that install can build. Coordinate lists are left out because they have their own
// installer.
constexpr int32_t all_kinds[] = {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR,
                                 SPARSE_STORAGE_DENSE_ROW_MAJOR};

// The result is a string literal that nobody frees. Unlisted values give "?" instead of failing,
// so it can be used in any failure message.
inline const char* kind_name(int32_t kind)
{
    switch (kind) {
    case SPARSE_STORAGE_CSC: return "CSC";
    case SPARSE_STORAGE_CSR: return "CSR";
    case SPARSE_STORAGE_DENSE_COL_MAJOR: return "dense column-major";
    case SPARSE_STORAGE_DENSE_ROW_MAJOR: return "dense row-major";
    case SPARSE_STORAGE_COO: return "COO";
    default: return "?";
    }
}

// A dense rows x cols reference, row-major.
template <class T> struct dense {
    uint64_t rows = 0, cols = 0;
    std::vector<T> a;
    dense() = default;
    // a is sized from the parameters m and n and starts out as zeros, so elements that are never
    // assigned read as zero.
    dense(uint64_t m, uint64_t n) : rows(m), cols(n), a(m * n, T(0)) {}
    dense(uint64_t m, uint64_t n, std::initializer_list<double> v) : dense(m, n)
    {
        // Values fill the array row by row: {1, -2, 3, 4} in a 2 x 2 puts 3 at slot 1 * 2 + 0 = 2,
        // which is (1, 0). A shorter list leaves the rest zero; a longer one than m * n must not
        // be passed, as nothing checks it.
        size_t k = 0;
        for (double x : v) a[k++] = make<T>(x);
    }
    // No bounds check: a column index of cols or more lands in a later row or beyond the array.
    T& operator()(uint64_t i, uint64_t j) { return a[i * cols + j]; }
    const T& operator()(uint64_t i, uint64_t j) const { return a[i * cols + j]; }
};

// A random m x n reference where each element is non-zero with probability `fill`.
template <class T> dense<T> random_dense(uint64_t m, uint64_t n, double fill, unsigned seed)
{
    dense<T> d(m, n);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    // All m * n values are drawn from their own seed, whatever fill is. For one seed, changing
    // fill only changes which positions are kept, not the values there. The draws lie in [0, 1),
    // so fill 0 keeps none and fill 1 keeps all.
    std::vector<T> v = random_values<T>(m * n, seed + 1);
    for (size_t k = 0; k < d.a.size(); ++k)
        if (u(rng) < fill) d.a[k] = v[k];
    return d;
}

// Installs compressed storage of `kind` built from explicit arrays (count = capacity).
template <class T>
void install_compressed(sparse_matrix_handle A, int32_t kind, const std::vector<int64_t>& starts,
                        const std::vector<int64_t>& indices, const std::vector<T>& values, uint64_t capacity = 0)
{
    // The default capacity of 0 is raised to the number of values. A larger one leaves spare slots
    // at the end that the copies below do not fill.
    if (capacity < values.size()) capacity = values.size();
    // Zeroed memory leaves the fields not assigned below, such as counter, at null or zero.
    auto* s = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
    s->kind = kind;
    // For compressed kinds count is the room in the arrays, not the entries in use; the last
    // element of starts gives those.
    s->count = capacity;
    s->starts = memory::allocate_array<int64_t>(starts.size());
    s->indices = memory::allocate_array<int64_t>(capacity);
    s->values = memory::allocate_array<T>(capacity);
    std::copy(starts.begin(), starts.end(), s->starts);
    std::copy(indices.begin(), indices.end(), s->indices);
    std::copy(values.begin(), values.end(), static_cast<T*>(s->values));
    // The pointer is replaced without releasing an earlier one, so A is expected to have no
    // storage yet.
    A->storage.store(s);
}

// Installs a coordinate list.
template <class T>
void install_coordinates(sparse_matrix_handle A, const std::vector<int64_t>& rows, const std::vector<int64_t>& cols,
                         const std::vector<T>& values)
{
    auto* s = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
    s->kind = SPARSE_STORAGE_COO;
    s->count = values.size();
    // A coordinate list reuses the compressed fields: indices holds the rows and starts holds the
    // columns, one per entry. The three vectors must have equal length, because count is taken
    // from values alone.
    s->indices = memory::allocate_array<int64_t>(rows.size());
    s->starts = memory::allocate_array<int64_t>(cols.size());
    s->values = memory::allocate_array<T>(values.size());
    std::copy(rows.begin(), rows.end(), s->indices);
    std::copy(cols.begin(), cols.end(), s->starts);
    std::copy(values.begin(), values.end(), static_cast<T*>(s->values));
    A->storage.store(s);
}

// Installs storage of `kind` holding d: every element for dense kinds, the non-zero
// elements (or, with keep_zeros, every element) for compressed kinds.
template <class T> void install(sparse_matrix_handle A, const dense<T>& d, int32_t kind, bool keep_zeros = false)
{
    if (kind == SPARSE_STORAGE_DENSE_COL_MAJOR || kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) {
        auto* s = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
        s->kind = kind;
        // Dense kinds keep every element, so keep_zeros makes no difference here. In a 2 x 3
        // matrix, element (1, 0) goes to slot 3 by rows and slot 1 by columns.
        T* v = memory::allocate_array<T>(d.rows * d.cols);
        for (uint64_t i = 0; i < d.rows; ++i)
            for (uint64_t j = 0; j < d.cols; ++j)
                v[kind == SPARSE_STORAGE_DENSE_ROW_MAJOR ? i * d.cols + j : j * d.rows + i] = d(i, j);
        s->values = v;
        // The values pointer is untyped, so the counting function has to be instantiated for T
        // here, where the type is still known.
        s->counter = &tessary::dense_nonzero_count<T>;
        A->storage.store(s);
        return;
    }
    const bool csc = kind == SPARSE_STORAGE_CSC;
    // A major is a column for CSC and a row otherwise. Any kind that is neither dense nor CSC
    // takes the row path, so a coordinate kind must not be passed.
    const uint64_t majors = csc ? d.cols : d.rows, minors = csc ? d.rows : d.cols;
    std::vector<int64_t> starts{0}, indices;
    std::vector<T> values;
    for (uint64_t p = 0; p < majors; ++p) {
        for (uint64_t q = 0; q < minors; ++q) {
            const T& v = csc ? d(q, p) : d(p, q);
            if (keep_zeros || !is_zero(v)) {
                indices.push_back(int64_t(q));
                values.push_back(v);
            }
        }
        // Pushed for empty segments too, which keeps starts at majors + 1 elements. As rows, [[1,
        // -2], [0, 4]] gives starts 0, 2, 3 and indices 0, 1, 1. q only rises within a segment, so
        // the order segments_sorted checks holds.
        starts.push_back(int64_t(indices.size()));
    }
    install_compressed<T>(A, kind, starts, indices, values);
}

// A new plain matrix holding d in storage of `kind`.
template <class T> sparse_matrix_handle make_matrix(const dense<T>& d, int32_t kind, bool keep_zeros = false)
{
    sparse_matrix_handle A = api<T>::create(d.rows, d.cols);
    install(A, d, kind, keep_zeros);
    return A;
}

// Gives 0 for a matrix without storage. It looks only at the installed storage, so queued
// insertions do not show.
inline int32_t storage_kind(sparse_matrix_handle A)
{
    const sparse_storage* s = A->storage.load();
    return s == nullptr ? 0 : s->kind;
}

// The matrix as a dense reference, read back from its storage.
template <class T> dense<T> to_dense(sparse_matrix_handle A)
{
    // Starts as all zeros, so positions the storage does not list, or a matrix with no storage at
    // all, read as zero. T must be the matrix's element type, since the values are cast without a
    // check.
    dense<T> d(A->rows, A->cols);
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
        // Entries are assigned, not added: if a position occurs twice, the later entry wins.
        for (uint64_t e = 0; e < s->count; ++e) d(uint64_t(s->indices[e]), uint64_t(s->starts[e])) = v[e];
        break;
    }
    return d;
}

// Compressed storage keeps strictly increasing indices in every segment.
inline bool segments_sorted(sparse_matrix_handle A)
{
    const sparse_storage* s = A->storage.load();
    // Only compressed storage has segments to check, so the other kinds and an absent storage
    // count as sorted.
    if (s == nullptr || !is_compressed(s->kind)) return true;
    const uint64_t majors = s->kind == SPARSE_STORAGE_CSC ? A->cols : A->rows;
    // Each entry is compared with its predecessor, starting at the second, so segments with no
    // entry or one always pass. Equal neighbours fail, which catches duplicates.
    for (uint64_t p = 0; p < majors; ++p)
        for (int64_t e = s->starts[p] + 1; e < s->starts[p + 1]; ++e)
            if (s->indices[e - 1] >= s->indices[e]) return false;
    return true;
}

// Deep copy of a storage record's observable content, to check that a call left it alone.
struct storage_snapshot {
    int32_t kind = 0;
    std::vector<unsigned char> values;
    std::vector<int64_t> indices, starts;
    // Set for compressed storage only, where it reveals a change of capacity; for the other kinds
    // it stays 0.
    uint64_t count = 0;
    // Makes the comparison stricter than content alone: storage rebuilt with identical values at
    // another address counts as changed.
    const void* values_address = nullptr;
    bool operator==(const storage_snapshot&) const = default;
};
template <class T> storage_snapshot snapshot(sparse_matrix_handle A)
{
    storage_snapshot r;
    const sparse_storage* s = A->storage.load();
    if (s == nullptr) return r;
    r.kind = s->kind;
    r.values_address = s->values;
    uint64_t n = 0;
    if (is_compressed(s->kind)) {
        const uint64_t majors = s->kind == SPARSE_STORAGE_CSC ? A->cols : A->rows;
        r.starts.assign(s->starts, s->starts + majors + 1);
        // The entries in use come from the last start. Using count would also read spare slots
        // that were never filled.
        n = uint64_t(s->starts[majors]);
        r.indices.assign(s->indices, s->indices + n);
        r.count = s->count;
    } else if (is_dense(s->kind)) {
        n = A->rows * A->cols;
    } else if (s->kind == SPARSE_STORAGE_COO) {
        n = s->count;
        r.indices.assign(s->indices, s->indices + n);
        r.starts.assign(s->starts, s->starts + n);
    }
    const auto* bytes = static_cast<const unsigned char*>(s->values);
    // Values are compared as bytes, so 0.0 and -0.0 differ, while a NaN with unchanged bits equals
    // itself.
    r.values.assign(bytes, bytes + n * sizeof(T));
    return r;
}

// ---- typed public functions -----------------------------------------------------------
// api<T>: support/typed_api.hpp.

// Queues every non-zero element of d as single entries, so that the next commit builds
// the storage that its count and the matrix size select.
template <class T> void insert_all(sparse_matrix_handle A, const dense<T>& d)
{
    // Elements are queued row by row and an all-zero d queues nothing. A failing ASSERT_EQ leaves
    // only this function, and the calling test goes on.
    for (uint64_t i = 0; i < d.rows; ++i)
        for (uint64_t j = 0; j < d.cols; ++j)
            if (!is_zero(d(i, j))) ASSERT_EQ(api<T>::insert_entry(A, d(i, j), int64_t(i), int64_t(j)), 0);
}

} // namespace tessary::test
