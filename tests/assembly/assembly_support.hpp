// Helpers of the assembly tests: typed insertion through the exported functions, a model of
// what commit must produce, and the committed content of a matrix.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "frame/element.hpp"
#include "support/typed_api.hpp"
#include "frame/record.hpp"
#include "support/test_support.hpp"
#include "vector/pack_vector.hpp"

namespace tessary::test {

template <class T> sparse_status insert_entry(sparse_matrix_handle A, T v, int64_t r, int64_t c)
{ return api<T>::insert_entry(A, v, r, c); }

template <class T>
sparse_status insert_entries(sparse_matrix_handle A, uint64_t n, const T* v, const int64_t* r, const int64_t* c)
{ return api<T>::insert_entries(A, n, v, r, c); }

template <class T> sparse_status insert_col(sparse_matrix_handle A, int64_t j, uint64_t n, const T* v, const int64_t* i)
{ return api<T>::insert_col(A, j, n, v, i); }

template <class T> sparse_status insert_row(sparse_matrix_handle A, int64_t i, uint64_t n, const T* v, const int64_t* j)
{ return api<T>::insert_row(A, i, n, v, j); }

using position = std::pair<int64_t, int64_t>; // (row, col)

// The entries a storage holds: every stored entry of compressed and coordinate storage,
// the non-zero elements of dense storage.
template <class T> std::map<position, T> content(const sparse_matrix_record* A)
{
    std::map<position, T> out;
    const sparse_storage* s = A->storage.load();
    if (s == nullptr) return out;
    const T* v = static_cast<const T*>(s->values);
    if (s->kind == SPARSE_STORAGE_CSC || s->kind == SPARSE_STORAGE_CSR) {
        bool by_col = s->kind == SPARSE_STORAGE_CSC;
        uint64_t n_major = by_col ? A->cols : A->rows;
        for (uint64_t j = 0; j < n_major; ++j)
            for (int64_t p = s->starts[j]; p < s->starts[j + 1]; ++p)
                out[by_col ? position{s->indices[p], int64_t(j)} : position{int64_t(j), s->indices[p]}] = v[p];
    } else if (s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR || s->kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) {
        for (uint64_t i = 0; i < A->rows; ++i)
            for (uint64_t j = 0; j < A->cols; ++j) {
                T e = s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? v[j * A->rows + i] : v[i * A->cols + j];
                if (!(e == T(0))) out[{int64_t(i), int64_t(j)}] = e;
            }
    }
    return out;
}

// Storage of the given kind holding the entries (dense kinds: zeros elsewhere). Compressed
// storage gets `capacity` entries of room (at least the entry count).
template <class T>
sparse_storage* make_storage(uint64_t rows, uint64_t cols, int32_t kind, const std::map<position, T>& entries,
                             uint64_t capacity = 0)
{
    auto* s = static_cast<sparse_storage*>(memory::allocate_zeroed(1, sizeof(sparse_storage)));
    s->kind = kind;
    if (kind == SPARSE_STORAGE_DENSE_COL_MAJOR || kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) {
        T* v = memory::allocate_zeroed_array<T>(rows * cols);
        for (const auto& [p, e] : entries)
            v[kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? p.second * rows + p.first : p.first * cols + p.second] = e;
        s->values = v;
        s->counter = &tessary::dense_nonzero_count<T>;
        return s;
    }
    bool by_col = kind == SPARSE_STORAGE_CSC;
    uint64_t n_major = by_col ? cols : rows;
    std::map<position, T> ordered; // (major, minor)
    for (const auto& [p, e] : entries) ordered[by_col ? position{p.second, p.first} : p] = e;
    s->count = std::max<uint64_t>(capacity, entries.size());
    T* v = memory::allocate_array<T>(s->count);
    s->indices = memory::allocate_array<int64_t>(s->count);
    s->starts = memory::allocate_zeroed_array<int64_t>(n_major + 1);
    uint64_t k = 0;
    for (const auto& [p, e] : ordered) {
        v[k] = e;
        s->indices[k++] = p.second;
        ++s->starts[p.first + 1];
    }
    for (uint64_t j = 0; j < n_major; ++j) s->starts[j + 1] += s->starts[j];
    s->values = v;
    return s;
}

// The entries a storage holds, as content<T> reads them from a matrix.
template <class T> std::map<position, T> storage_content(uint64_t rows, uint64_t cols, sparse_storage* s)
{
    sparse_matrix_record M{};
    M.rows = rows;
    M.cols = cols;
    M.storage.store(s);
    return content<T>(&M);
}

inline int32_t storage_kind(const sparse_matrix_record* A)
{
    const sparse_storage* s = A->storage.load();
    return s == nullptr ? 0 : s->kind;
}

// True when every major of compressed storage holds strictly increasing minors and the
// offsets are consistent with the capacity.
inline bool compressed_invariants_hold(const sparse_matrix_record* A)
{
    const sparse_storage* s = A->storage.load();
    if (s == nullptr || (s->kind != SPARSE_STORAGE_CSC && s->kind != SPARSE_STORAGE_CSR)) return true;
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

// Replays insertions the way commit resolves them. Records are kept in insertion order;
// commit walks them newest first and, within a record, in array order.
template <class T> struct queue_model {
    struct element { int64_t r, c; T v; };
    std::vector<std::vector<element>> records;

    void entry(int64_t r, int64_t c, T v) { records.push_back({{r, c, v}}); }
    void entries(const std::vector<int64_t>& r, const std::vector<int64_t>& c, const std::vector<T>& v)
    {
        std::vector<element> rec;
        for (size_t k = 0; k < v.size(); ++k) rec.push_back({r[k], c[k], v[k]});
        records.push_back(rec);
    }
    void col(int64_t j, const std::vector<int64_t>& i, const std::vector<T>& v)
    {
        std::vector<element> rec;
        for (size_t k = 0; k < v.size(); ++k) rec.push_back({i[k], j, v[k]});
        records.push_back(rec);
    }
    void row(int64_t i, const std::vector<int64_t>& j, const std::vector<T>& v)
    {
        std::vector<element> rec;
        for (size_t k = 0; k < v.size(); ++k) rec.push_back({i, j[k], v[k]});
        records.push_back(rec);
    }
    // Compressed result: the first element in walk order wins.
    std::map<position, T> compressed() const
    {
        std::map<position, T> out;
        for (auto rec = records.rbegin(); rec != records.rend(); ++rec)
            for (const auto& e : *rec) out.emplace(position{e.r, e.c}, e.v);
        return out;
    }
    // Dense result: the same winners; zeros are not held.
    std::map<position, T> dense() const
    {
        std::map<position, T> out = compressed();
        for (auto it = out.begin(); it != out.end();) it = it->second == T(0) ? out.erase(it) : std::next(it);
        return out;
    }
};

} // namespace tessary::test
