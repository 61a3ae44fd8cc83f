// Helpers of the hostile-input, allocation-failure and concurrency tests: matrices with
// storage of a chosen kind built through the public interface, an exact image of a matrix
// (queue and storage) to show that a refused or failed call changed nothing, and the sweep
// of an operation's allocation failures.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/record.hpp"
#include "support/stored_matrix.hpp"

namespace tessary::test {

// Everything a call could change in a matrix, byte for byte: the queued records with their
// arrays, and the storage with its arrays.
struct matrix_image {
    std::vector<std::string> queue;
    storage_image storage;
    uint32_t properties = 0;
    uint8_t flags = 0;
    bool operator==(const matrix_image&) const = default;
};

inline matrix_image image_of(const sparse_matrix_record* A)
{
    matrix_image im;
    const size_t es = element_size(A);
    for (const sparse_pending_insert* p = A->pending.load(); p != nullptr; p = p->next) {
        std::string r = std::to_string(p->kind) + ":";
        if (p->kind == SPARSE_PENDING_ENTRY) {
            auto* e = static_cast<const pending_entry*>(p);
            r += bytes_of(e->value, es) + bytes_of(&e->row, 8) + bytes_of(&e->col, 8);
        } else if (p->kind == SPARSE_PENDING_ENTRY_LIST) {
            auto* l = static_cast<const pending_entry_list*>(p);
            r += bytes_of(l->values, l->count * es) + bytes_of(l->row_indices, l->count * 8) +
                 bytes_of(l->col_indices, l->count * 8);
        } else if (p->kind == SPARSE_PENDING_COLUMN_RUN || p->kind == SPARSE_PENDING_ROW_RUN) {
            auto* run = static_cast<const pending_run*>(p);
            const uint64_t lines = run->state.load() >> 2, held = lines == 0 ? 0 : run->bounds[lines];
            r += bytes_of(run->index, lines * 8) + bytes_of(run->bounds, lines == 0 ? 0 : (lines + 1) * 8) + bytes_of(run->values, held * es) +
                 bytes_of(run->indices, held * 8);
        } else {
            auto* v = static_cast<const pending_vector*>(p);
            r += bytes_of(&v->index, 8) + bytes_of(v->values, v->count * es) + bytes_of(v->indices, v->count * 8);
        }
        im.queue.push_back(r);
    }
    im.properties = A->properties;
    im.flags = A->flags;
    im.storage = storage_image_of(A);
    return im;
}

// An n x n lower bidiagonal matrix committed to `kind` through the public interface:
//   | 2+i/2i  .      .   |      diagonal (i, i) = (i + 2) + 0.5i
//   | 1       3+i/2  .   |      subdiagonal (i + 1, i) = 1
//   | .       1      ... |
// queued by columns (CSC, dense column-major) or by rows. For the dense kinds, explicit
// zeros are queued as well, so that the queue fills more than a quarter of the matrix;
// n = 8 is the smallest size at which the compressed kinds stay compressed.
// `properties` are set before anything is queued.
template <class T> sparse_matrix_handle committed(int32_t kind, uint32_t properties = 0, uint64_t n = 8)
{
    sparse_matrix_handle A = api<T>::create(n, n);
    if (properties != 0) EXPECT_EQ(sparse_set_matrix_property(A, properties), SPARSE_STATUS_OK);
    if (kind == no_storage) return A;
    const bool by_col = kind == SPARSE_STORAGE_CSC || kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
    if (is_dense(kind)) {
        // Records of explicit zeros fill the matrix past a quarter whatever n and keep the
        // orientation; they are queued first, so the newer values win where they overlap.
        for (uint64_t j = 1; j < n; ++j) {
            std::vector<T> z(j, T(0));
            std::vector<int64_t> idx(j);
            for (uint64_t i = 0; i < j; ++i) idx[i] = int64_t(i);
            EXPECT_EQ(by_col ? api<T>::insert_col(A, int64_t(j), j, z.data(), idx.data())
                             : api<T>::insert_row(A, int64_t(n - 1 - j), j, z.data(), idx.data()),
                      SPARSE_STATUS_OK);
        }
    }
    for (uint64_t j = 0; j < n; ++j) {
        const bool sub = j + 1 < n;
        const T v[] = {make<T>(double(j) + 2, 0.5), make<T>(1)};
        if (by_col) {
            const int64_t r[] = {int64_t(j), int64_t(j) + 1};
            EXPECT_EQ(api<T>::insert_col(A, int64_t(j), sub ? 2 : 1, v, r), SPARSE_STATUS_OK);
        } else {
            // Row j holds (j, j-1) = 1 and (j, j).
            const T w[] = {make<T>(1), make<T>(double(j) + 2, 0.5)};
            const int64_t c[] = {int64_t(j) - 1, int64_t(j)};
            EXPECT_EQ(api<T>::insert_row(A, int64_t(j), j > 0 ? 2 : 1, j > 0 ? w : w + 1, j > 0 ? c : c + 1),
                      SPARSE_STATUS_OK);
        }
    }
    EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    const sparse_storage* s = A->storage.load();
    EXPECT_TRUE(s != nullptr && s->kind == kind) << kind_name(kind);
    return A;
}

// Results of one call as bytes, with a status: the status, or for the functions that
// report a failure through their result, that result.
struct outcome {
    int64_t status = 0;
    std::string bytes;
    bool operator==(const outcome&) const = default;
};
template <class V> std::string bytes_of_vector(const std::vector<V>& v) { return bytes_of(v.data(), v.size() * sizeof(V)); }

// An insertion the next commit merges into storage of `kind` without converting it: the
// diagonal element (3, 3) again, with a new value, by column, by row or as an entry.
template <class T> void queue_merge(sparse_matrix_handle A, int32_t kind)
{
    const T v[] = {make<T>(-6, 1)};
    const int64_t three[] = {3};
    if (kind == SPARSE_STORAGE_CSC) ASSERT_EQ(api<T>::insert_col(A, 3, 1, v, three), SPARSE_STATUS_OK);
    else if (kind == SPARSE_STORAGE_CSR) ASSERT_EQ(api<T>::insert_row(A, 3, 1, v, three), SPARSE_STATUS_OK);
    else ASSERT_EQ(api<T>::insert_entry(A, v[0], 3, 3), SPARSE_STATUS_OK);
}

// Runs `op` on the matrix of `committed<T>(kind, properties)` with one more insertion
// queued, failing each of its allocations in turn (the commit's and its own). A failure
// must give the out-of-memory status (`op` reports it in `status`), leave the caller's
// results untouched and the matrix, queue and storage, exactly as it was, or, when the
// failure came after a successful commit, exactly as that commit left it; a run that goes
// through must give what a run without failures gives. Returns the failure points.
template <class T, class Op> int sweep_operation(const std::string& name, int32_t kind, uint32_t properties, Op op)
{
    auto fixture = [&] {
        sparse_matrix_handle A = committed<T>(kind, properties);
        queue_merge<T>(A, kind);
        return A;
    };
    outcome want;
    {
        matrix R(fixture());
        srand48(11);
        want = op(R.A);
        EXPECT_EQ(want.status, SPARSE_STATUS_OK) << name;
    }
    matrix_image committed_image;
    {
        matrix R(fixture());
        EXPECT_EQ(sparse_commit(R), SPARSE_STATUS_OK);
        committed_image = image_of(R.A);
    }
    outcome untouched;
    {
        // The results a failed call must leave: what op writes when it writes nothing.
        matrix R(committed<T>(kind, properties));
        untouched = op(nullptr);
    }
    sparse_matrix_handle A = fixture();
    matrix_image before = image_of(A);
    outcome got;
    const int points = sweep_allocation_failures(
        [&] {
            srand48(11);
            got = op(A);
        },
        [&](int n, bool failed) {
            const std::string what = name + " on " + kind_name(kind) + ", allocation " + std::to_string(n);
            if (failed && got.status == SPARSE_STATUS_OUT_OF_MEMORY) {
                EXPECT_EQ(got.bytes, untouched.bytes) << what;
                const matrix_image after = image_of(A);
                EXPECT_TRUE(after == before || after == committed_image) << what;
            } else {
                EXPECT_EQ(got, want) << what;
            }
        },
        [&] {
            sparse_matrix_destroy(A);
            A = fixture();
            before = image_of(A);
        });
    sparse_matrix_destroy(A);
    return points;
}

} // namespace tessary::test
