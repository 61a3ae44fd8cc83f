// Helpers of the assembly tests: the entries a storage holds by position, storage built
// from them, and a model of what commit must produce.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "frame/element.hpp"
#include "frame/record.hpp"
#include "support/stored_matrix.hpp"

namespace tessary::test {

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
sparse_storage* build_storage(uint64_t rows, uint64_t cols, int32_t kind, const std::map<position, T>& entries,
                              uint64_t capacity = 0)
{
    triplets<T> t{rows, cols, {}};
    for (const auto& [p, e] : entries) t.e.push_back({uint64_t(p.first), uint64_t(p.second), e});
    return build_storage(kind, t, capacity);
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
