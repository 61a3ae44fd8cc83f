// One fuzzed session: a matrix of the library, its model, and the operations drawn on
// them. Each operation runs, possibly with one of its allocations failing, and checks its
// results against the model; the loop (matrix_fuzz.cpp) then compares the matrix itself.
// The operations are defined by group in assembly_steps.cpp, product_steps.cpp and
// inspection_steps.cpp.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "check.hpp"
#include "draw.hpp"
#include "frame/memory.hpp"
#include "frame/record.hpp"
#include "model.hpp"
#include "readback.hpp"
#include "support/typed_api.hpp"
#include "tessary/sparse.h"

namespace matrix_fuzz {

using tessary::memory::allocation_count;
using tessary::memory::fail_allocation;
using tessary::memory::live_allocations;
using tessary::test::api;

template <class T> struct session {
    FuzzedDataProvider& in;
    sparse_matrix_handle A = nullptr;
    model<T> M;
    int64_t planned = -1;   // allocation to fail in the current operation, or -1
    uint64_t before = 0;    // allocation count when the operation started

    using R = real_t<T>;

    void arm()
    {
        planned = in.ConsumeIntegral<uint8_t>() < 40 ? int64_t(in.ConsumeIntegralInRange<int>(0, 6)) : -1;
        before = allocation_count();
        fail_allocation(planned);
    }
    // True when the planned allocation was reached.
    bool disarm()
    {
        const uint64_t made = allocation_count() - before;
        fail_allocation(-1);
        return planned >= 0 && made > uint64_t(planned);
    }

    // After an operation that may have committed: a queue the library no longer holds was
    // committed; a queue it still holds is unchanged and the storage kept its content,
    // possibly converted to the kind a merge asked for.
    void follow_commit()
    {
        if (M.queue.empty()) return;
        if (A->pending.load() == nullptr) {
            M.commit();
            return;
        }
        const sparse_storage* s = A->storage.load();
        if (s != nullptr && s->kind != M.kind) {
            CHECK(compressed(M.kind));
            M.convert(s->kind);
        }
    }

    bool matrix_tame() const
    {
        for (uint64_t p = 0; p < M.rows * M.cols; ++p)
            if (M.stored[p] && !tame(M.val[p])) return false;
        return true;
    }

    // A block of the layout, usually inside it, and the strides of a dense copy of it:
    // column-major or row-major with a leading dimension of at least the extent. A block
    // outside (or of a plain matrix) is refused and given extent 1 x 1.
    struct block_choice {
        uint64_t bi, bj;
        bool refused;
        uint64_t m, n, rs, cs;
        uint64_t extent; // elements of the copy, one past the last
    };
    block_choice draw_block()
    {
        const uint64_t nbr = M.block ? M.row_starts.size() - 1 : 0, nbc = M.block ? M.col_starts.size() - 1 : 0;
        const uint64_t bi = uint64_t(draw_index(in, nbr)), bj = uint64_t(draw_index(in, nbc));
        const bool refused = !M.block || bi >= nbr || bj >= nbc;
        const uint64_t m = refused ? 1 : M.row_starts[bi + 1] - M.row_starts[bi];
        const uint64_t n = refused ? 1 : M.col_starts[bj + 1] - M.col_starts[bj];
        const bool col_major = in.ConsumeBool();
        const uint64_t ld = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        return {bi, bj, refused, m, n, col_major ? 1 : ld, col_major ? ld : 1, col_major ? ld * n + 1 : ld * m + 1};
    }

    // ---- creation ----

    bool create();

    // C = alpha x y^T as the matrix of the session.
    bool outer_product();

    // ---- insertion ----

    // Checks the outcome of one queued insertion of `elements`, refused when `refused`.
    void expect_insert(sparse_status st, bool failed, bool refused, int32_t kind, std::vector<element_at<T>> elements);
    void insert_entry();

    void insert_entries();
    void insert_vector(bool column);

    void insert_block();

    // ---- commit, properties, counts ----

    void commit();
    void set_property();

    void counts();
    void dimensions();

    // ---- products and solves ----

    // Element (i, j) of op(A) as stored (zero where nothing is stored).
    T op_element(int32_t trans, uint64_t i, uint64_t j) const
    {
        const T v = trans == CblasNoTrans ? M.val[M.at(i, j)] : M.val[M.at(j, i)];
        if constexpr (is_complex<T>) return trans == CblasConjTrans ? std::conj(v) : v;
        else return v;
    }

    void matrix_vector_product();

    // Compressed storage: every segment (the storage's majors) holds the diagonal as its
    // first or last entry, as the triangle of op(A) puts it. Dense storage always does.
    bool diagonal_in_place(int32_t trans, bool lower) const;
    void triangular_solve();

    // ---- inspection ----

    void extract_vector();
    void extract_block();

    void permute();

    // The stored values in storage order.
    std::vector<T> storage_order() const;
    void norm();

    void trace();

    // ---- matrix-matrix operations ----

    // A dense m x n operand in `layout` with leading dimension ld: element (i, j).
    static uint64_t dense_at(bool col_major, uint64_t ld, uint64_t i, uint64_t j) { return col_major ? i + j * ld : i * ld + j; }

    bool dense_tame(const std::vector<T>& v, bool col_major, uint64_t ld, uint64_t m, uint64_t n) const
    {
        for (uint64_t i = 0; i < m; ++i)
            for (uint64_t j = 0; j < n; ++j)
                if (!tame(v[dense_at(col_major, ld, i, j)])) return false;
        return true;
    }

    // C <- alpha op(A) B + C against the model, for the n columns of B read through b (a
    // dense operand, or the model of a second matrix).
    void expect_product(int32_t t, const T& alpha, uint64_t m, uint64_t k, uint64_t n, bool col_major,
                        const std::function<T(uint64_t, uint64_t)>& b, const std::vector<T>& C0, uint64_t ldc,
                        const std::vector<T>& C);
    void matrix_product_dense();

    void matrix_product_sparse();
    void matrix_triangular_solve();

    // The session loop: creation, then up to 48 operations, each followed by the
    // comparison of the matrix with the model.
    void run();
};

} // namespace matrix_fuzz
