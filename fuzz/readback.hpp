// Reading the library's matrix back: its committed storage as an image of the model's
// shape, with the invariants of compressed storage checked, and the comparison of the two.
#pragma once

#include <cstdint>
#include <vector>

#include "check.hpp"
#include "frame/record.hpp"
#include "model.hpp"

namespace matrix_fuzz {

// Flattens any storage kind into one row-major picture, so a single loop can compare it with the
// model. read_storage fills the values and a parallel map of stored positions, and expect_matches
// sets both, with kind and queue length, against the model. Everything is read straight from the
// record, so checking commits no queued insertions.
template <class T> struct image {
    int32_t kind = none;
    std::vector<T> val;
    std::vector<uint8_t> stored;
};

// The committed storage of A as an image, with the invariants of compressed storage checked.
template <class T> image<T> read_storage(sparse_matrix_handle A)
{
    image<T> im;
    const uint64_t m = A->rows, n = A->cols;
    im.val.assign(m * n, T(0));
    im.stored.assign(m * n, 0);
    const sparse_storage* s = A->storage.load();
    if (s == nullptr) return im;
    im.kind = s->kind;
    const T* v = static_cast<const T*>(s->values);
    if (compressed(s->kind)) {
        const bool csc = s->kind == SPARSE_STORAGE_CSC;
        const uint64_t majors = csc ? n : m, minors = csc ? m : n;
        CHECK(s->starts[0] == 0);
        for (uint64_t j = 0; j < majors; ++j) {
            CHECK(s->starts[j] <= s->starts[j + 1]);
            for (int64_t p = s->starts[j]; p < s->starts[j + 1]; ++p) {
                // The unsigned cast makes a negative index huge, so one comparison covers both
                // bounds.
                CHECK(uint64_t(s->indices[p]) < minors);
                // Strict increase also rules out duplicates; a segment's first entry has no
                // predecessor to compare with.
                CHECK(p == s->starts[j] || s->indices[p] > s->indices[p - 1]);
                const uint64_t r = csc ? uint64_t(s->indices[p]) : j, c = csc ? j : uint64_t(s->indices[p]);
                im.val[r * n + c] = v[p];
                im.stored[r * n + c] = 1;
            }
        }
        // Not an equality: count may exceed the entries in use.
        CHECK(uint64_t(s->starts[majors]) <= s->count);
    } else {
        CHECK(dense(s->kind));
        const bool col_major = s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
        for (uint64_t r = 0; r < m; ++r)
            for (uint64_t c = 0; c < n; ++c) {
                // With m = 2, n = 3, column-major element (0, 2) is read from v[4] and lands at 2.
                im.val[r * n + c] = v[col_major ? c * m + r : r * n + c];
                im.stored[r * n + c] = 1;
            }
    }
    return im;
}

inline uint64_t queue_length(sparse_matrix_handle A)
{
    uint64_t k = 0;
    for (const sparse_pending_insert* p = A->pending.load(); p != nullptr; p = p->next) ++k;
    return k;
}

template <class T> void expect_matches(const model<T>& M, sparse_matrix_handle A)
{
    CHECK(queue_length(A) == M.queue.size());
    const image<T> im = read_storage<T>(A);
    CHECK(im.kind == M.kind);
    for (uint64_t p = 0; p < M.rows * M.cols; ++p) {
        // Compared apart from the value, so an explicit zero differs from an absent entry.
        CHECK(im.stored[p] == M.stored[p]);
        CHECK(same(im.val[p], M.val[p]));
    }
}

} // namespace matrix_fuzz
