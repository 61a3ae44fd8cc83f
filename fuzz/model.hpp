// The harness's model of one matrix: every element with a stored flag, the storage kind and
// the queue of insertions. Commit follows the library's rules exactly: form, orientation,
// precedence of repeated positions, merging and the reconciliation of kinds.
#pragma once

#include <cstdint>
#include <vector>

#include "check.hpp"
#include "frame/record.hpp"

namespace matrix_fuzz {

enum : int32_t { none = 0 };
using tessary::SPARSE_STORAGE_CSC;
using tessary::SPARSE_STORAGE_CSR;
using tessary::SPARSE_STORAGE_DENSE_COL_MAJOR;
using tessary::SPARSE_STORAGE_DENSE_ROW_MAJOR;
inline bool compressed(int32_t k) { return k == SPARSE_STORAGE_CSC || k == SPARSE_STORAGE_CSR; }
inline bool dense(int32_t k) { return k == SPARSE_STORAGE_DENSE_COL_MAJOR || k == SPARSE_STORAGE_DENSE_ROW_MAJOR; }

template <class T> struct element_at {
    uint64_t r, c;
    T v;
};

// One queued insertion: its kind and its elements in array order.
template <class T> struct queued {
    int32_t kind;
    std::vector<element_at<T>> elements;
};

template <class T> struct model {
    uint64_t rows = 0, cols = 0;
    bool block = false;
    std::vector<uint64_t> row_starts, col_starts; // block layout
    uint32_t properties = 0;
    int32_t kind = none;
    std::vector<T> val;          // +0 where nothing is stored
    std::vector<uint8_t> stored; // every position of dense storage is stored
    std::vector<queued<T>> queue; // oldest first

    void init(uint64_t m, uint64_t n)
    {
        rows = m;
        cols = n;
        val.assign(m * n, T(0));
        stored.assign(m * n, 0);
    }
    uint64_t at(uint64_t r, uint64_t c) const { return r * cols + c; }
    uint64_t stored_count() const
    {
        uint64_t k = 0;
        for (uint8_t s : stored) k += s;
        return k;
    }
    // An entry of the matrix as the counts and the extraction see it.
    bool entry(uint64_t r, uint64_t c) const
    {
        return dense(kind) ? !is_zero(val[at(r, c)]) : stored[at(r, c)] != 0;
    }

    void convert(int32_t target)
    {
        if (compressed(kind) && dense(target)) stored.assign(rows * cols, 1);
        kind = target;
    }

    void commit()
    {
        if (queue.empty()) return;
        unsigned __int128 E = 0, C = 0, R = 0;
        for (const auto& q : queue) {
            if (q.kind == tessary::SPARSE_PENDING_COLUMN) C += q.elements.size();
            else if (q.kind == tessary::SPARSE_PENDING_ROW) R += q.elements.size();
            else E += q.elements.size(); // single entries and entry lists
        }
        const bool is_dense = 4 * (E + C + R) > (unsigned __int128)rows * cols;
        const bool by_col = C > R;
        const int32_t new_kind = is_dense ? (by_col ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR)
                                          : (by_col ? SPARSE_STORAGE_CSC : SPARSE_STORAGE_CSR);
        std::vector<T> nval(rows * cols, T(0));
        std::vector<uint8_t> nstored(rows * cols, is_dense ? 1 : 0);
        // Newest record first, array order within a record: every storage keeps the first
        // value given for a position.
        std::vector<uint8_t> given(rows * cols, 0);
        for (auto q = queue.rbegin(); q != queue.rend(); ++q)
            for (const auto& e : q->elements) {
                const uint64_t p = at(e.r, e.c);
                if (!given[p]) nval[p] = e.v;
                given[p] = nstored[p] = 1;
            }
        queue.clear();
        if (kind == none) {
            kind = new_kind;
            val = nval;
            stored = nstored;
            return;
        }
        int32_t n_kind = new_kind;
        if (kind != n_kind) {
            const uint64_t wx = dense(kind) ? UINT64_MAX : stored_count();
            uint64_t wn = UINT64_MAX;
            if (!is_dense) {
                wn = 0;
                for (uint8_t s : nstored) wn += s;
            }
            if (wx < wn) convert(n_kind);
            else {
                if (compressed(n_kind) && dense(kind)) nstored.assign(rows * cols, 1);
                n_kind = kind;
            }
        }
        for (uint64_t p = 0; p < rows * cols; ++p) {
            if (compressed(kind)) {
                if (nstored[p]) {
                    val[p] = nval[p];
                    stored[p] = 1;
                }
            } else if (!is_zero(nval[p])) {
                val[p] = nval[p];
            }
        }
    }
};

} // namespace matrix_fuzz
