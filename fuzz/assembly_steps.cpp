// Session operations that create the matrix, queue insertions, commit, and read its
// properties, dimensions and counts.

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/types.hpp"
#include "session.hpp"

namespace matrix_fuzz {

// Each step draws arguments from the fuzzer's bytes, calls the library on handle A, and compares
// the outcome with the one predicted from the model M, aborting through CHECK when they differ.
// The creation step has to run first, because the others use A and M; it returns false only when
// the outer product leaves no matrix to work on. Accepted insertions are appended to M.queue, and
// the commit and count steps call follow_commit to bring the model along. The result of disarm
// tells whether an out-of-memory status was warranted.
template <class T> bool session<T>::create()
{
    const int how = in.ConsumeIntegralInRange<int>(0, 3);
    if (how == 0) {
        const uint64_t m = in.ConsumeIntegralInRange<uint64_t>(0, 6), n = in.ConsumeIntegralInRange<uint64_t>(0, 6);
        A = api<T>::create(m, n);
        M.init(m, n);
    } else if (how == 1) {
        const uint64_t br = in.ConsumeIntegralInRange<uint64_t>(0, 3), bc = in.ConsumeIntegralInRange<uint64_t>(0, 3);
        const uint64_t rs = in.ConsumeIntegralInRange<uint64_t>(0, 3), cs = in.ConsumeIntegralInRange<uint64_t>(0, 3);
        A = api<T>::block_create(br, bc, rs, cs);
        M.init(br * rs, bc * cs);
        M.block = true;
        // The loop includes br itself, so the table ends with the total: br = 2 and rs = 3 give 0,
        // 3, 6. A block size of zero gives repeated zeros.
        for (uint64_t b = 0; b <= br; ++b) M.row_starts.push_back(b * rs);
        for (uint64_t b = 0; b <= bc; ++b) M.col_starts.push_back(b * cs);
    } else if (how == 2) {
        std::vector<uint64_t> rs(in.ConsumeIntegralInRange<size_t>(0, 3)), cs(in.ConsumeIntegralInRange<size_t>(0, 3));
        M.row_starts = {0};
        M.col_starts = {0};
        // The inner assignment stores the size for the library call while the running sum extends
        // the start table: sizes 2, 0, 3 give starts 0, 2, 2, 5.
        for (auto& s : rs) M.row_starts.push_back(M.row_starts.back() + (s = in.ConsumeIntegralInRange<uint64_t>(0, 3)));
        for (auto& s : cs) M.col_starts.push_back(M.col_starts.back() + (s = in.ConsumeIntegralInRange<uint64_t>(0, 3)));
        A = api<T>::variable_block_create(rs.size(), cs.size(), rs.data(), cs.data());
        M.init(M.row_starts.back(), M.col_starts.back());
        M.block = true;
    } else {
        return outer_product();
    }
    CHECK(A != nullptr);
    CHECK(sparse_get_matrix_number_of_rows(A) == M.rows && sparse_get_matrix_number_of_columns(A) == M.cols);
    // Properties are set here while nothing has been inserted, so the call must succeed. The outer
    // product path has already returned and never gets here.
    if (!M.block && in.ConsumeBool()) {
        const uint32_t props[] = {SPARSE_PROP_LOWER_TRIANGLE, SPARSE_PROP_UPPER_TRIANGLE, 3, 8, 0x80000001u};
        const uint32_t p = props[in.ConsumeIntegralInRange<int>(0, 4)];
        CHECK(sparse_set_matrix_property(A, p) == SPARSE_STATUS_OK);
        M.properties |= p;
    }
    return true;
}

// C = alpha x y^T as the matrix of the session.
template <class T> bool session<T>::outer_product()
{
    const uint64_t m = in.ConsumeIntegralInRange<uint64_t>(0, 6), n = in.ConsumeIntegralInRange<uint64_t>(0, 6);
    const uint64_t incx = draw_stride(in);
    const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
    // The extra element keeps x non-empty when m is 0. With m = 4 and incx = 3 there are 13 values
    // and the last one used is x[9]; with incx = 0 every row reads x[0].
    const std::vector<T> x = draw_values<T>(in, m * (incx == 0 ? 1 : incx) + 1);
    uint64_t nz = in.ConsumeIntegralInRange<uint64_t>(0, n + 1);
    std::vector<int64_t> yi = draw_vector_indices(in, n, nz);
    // Pads a short index list with zeros up to the requested count, which usually breaks the
    // increasing order: 1, 3 becomes 1, 3, 0, 0. An empty list padded to a single 0 is still valid
    // when n > 0.
    if (in.ConsumeIntegral<uint8_t>() < 20) yi.resize(nz, 0);
    // The draw may return fewer indices than requested, so the count is taken again before yv is
    // sized from it.
    nz = yi.size();
    const std::vector<T> yv = draw_values<T>(in, nz);
    bool valid = nz <= n;
    for (uint64_t e = 0; e < nz; ++e)
        valid = valid && uint64_t(yi[e]) < n && (e == 0 || yi[e] > yi[e - 1]);

    sparse_matrix_handle C = reinterpret_cast<sparse_matrix_handle>(&M); // must stay untouched on refusal
    arm();
    const sparse_status st = api<T>::outer(m, n, nz, alpha, x.data(), incx, yv.data(), yi.data(), &C);
    const bool failed = disarm();
    if (!valid) {
        CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
        CHECK(C == reinterpret_cast<sparse_matrix_handle>(&M));
        return false;
    }
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed);
        // Running out of memory may leave either no matrix or an empty one. The latter must hold
        // neither storage nor pending work, and it is destroyed here because the session does not
        // take it over.
        if (C == nullptr) return false;
        CHECK(C->storage.load() == nullptr && C->pending.load() == nullptr);
        CHECK(sparse_matrix_destroy(C) == SPARSE_STATUS_OK);
        return false;
    }
    CHECK(st == SPARSE_STATUS_OK && C != nullptr);
    A = C;
    M.init(m, n);
    // A zero alpha, of either sign, must produce no storage at all, so M.kind is not set to CSC. A
    // NaN alpha does not count as zero and takes the full path.
    if (is_zero(alpha)) {
        CHECK(A->storage.load() == nullptr);
        return true;
    }
    // Column y_j holds alpha * y_j * x_r at every row r where x_r is non-zero.
    M.kind = SPARSE_STORAGE_CSC;
    const image<T> got = read_storage<T>(A);
    CHECK(got.kind == SPARSE_STORAGE_CSC);
    const bool check_values = tame(alpha);
    for (uint64_t e = 0; e < nz; ++e)
        for (uint64_t r = 0; r < m; ++r) {
            const T xr = x[r * incx];
            // Only zeros in x thin out the pattern. A zero in yv still yields a stored entry,
            // because the mark below is set without looking at yv.
            if (is_zero(xr)) continue;
            const uint64_t p = M.at(r, uint64_t(yi[e]));
            M.stored[p] = 1;
            // Tame parts are zero or between 1e-4 and 1e4 in magnitude, so the product cannot
            // overflow even in float and a relative tolerance is meaningful. Other operands have
            // only their pattern checked.
            if (check_values && tame(xr) && tame(yv[e])) {
                const wide want = widen(xr) * (widen(yv[e]) * widen(alpha));
                CHECK(close(got.val[p], want, std::abs(want), 8));
            }
        }
    // The pattern must match in both directions, with no missing and no surplus entries. The model
    // then adopts the library's values, so it carries the same rounding.
    for (uint64_t p = 0; p < m * n; ++p) {
        CHECK(got.stored[p] == M.stored[p]);
        M.val[p] = got.val[p];
    }
    return true;
}

// Checks the outcome of one queued insertion of `elements`, refused when `refused`.
template <class T> void session<T>::expect_insert(sparse_status st, bool failed, bool refused, int32_t kind, std::vector<element_at<T>> elements)
{
    // Tested before the out-of-memory case: bad arguments must be reported as such even if an
    // allocation failure was armed.
    if (refused) {
        CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
        return;
    }
    // A failed insertion leaves the model's queue as it was, so the library must not have kept the
    // record either.
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed);
        return;
    }
    CHECK(st == SPARSE_STATUS_OK);
    M.queue.push_back({kind, std::move(elements)});
}

template <class T> void session<T>::insert_entry()
{
    const T v = draw_value<T>(in);
    const int64_t r = draw_index(in, M.rows), c = draw_index(in, M.cols);
    arm();
    const sparse_status st = api<T>::insert_entry(A, v, r, c);
    const bool failed = disarm();
    // The casts turn negative indices into huge values, so one comparison covers both ends. With
    // zero rows or columns every index is refused.
    const bool refused = M.block || uint64_t(r) >= M.rows || uint64_t(c) >= M.cols;
    expect_insert(st, failed, refused, tessary::SPARSE_PENDING_ENTRY, {{uint64_t(r), uint64_t(c), v}});
}

template <class T> void session<T>::insert_entries()
{
    const uint64_t n = in.ConsumeIntegralInRange<uint64_t>(0, 8);
    std::vector<int64_t> r(n), c(n);
    for (uint64_t k = 0; k < n; ++k) {
        r[k] = draw_index(in, M.rows);
        c[k] = draw_index(in, M.cols);
    }
    const std::vector<T> v = draw_values<T>(in, n);
    // Copies taken before the call show that the library leaves the caller's index arrays
    // unchanged.
    const std::vector<int64_t> r0 = r, c0 = c;
    const std::vector<T> v0 = v;
    arm();
    const sparse_status st = api<T>::insert_entries(A, n, v.data(), r.data(), c.data());
    const bool failed = disarm();
    CHECK(r == r0 && c == c0);
    // One bad index refuses the whole list. Repeated positions are allowed and keep their order,
    // and an empty list on a matrix without blocks still queues one empty record.
    bool refused = M.block;
    std::vector<element_at<T>> e;
    for (uint64_t k = 0; k < n; ++k) {
        refused = refused || uint64_t(r[k]) >= M.rows || uint64_t(c[k]) >= M.cols;
        e.push_back({uint64_t(r[k]), uint64_t(c[k]), v[k]});
    }
    expect_insert(st, failed, refused, tessary::SPARSE_PENDING_ENTRY_LIST, std::move(e));
}

template <class T> void session<T>::insert_vector(bool column)
{
    // The major index is the single row or column being filled; the minor indices run along it.
    const uint64_t majors = column ? M.cols : M.rows, minors = column ? M.rows : M.cols;
    const int64_t j = draw_index(in, majors);
    const std::vector<int64_t> idx = draw_vector_indices(in, minors, in.ConsumeIntegralInRange<uint64_t>(0, minors + 1));
    const std::vector<T> v = draw_values<T>(in, idx.size());
    arm();
    const sparse_status st = column ? api<T>::insert_col(A, j, idx.size(), v.data(), idx.data())
                                    : api<T>::insert_row(A, j, idx.size(), v.data(), idx.data());
    const bool failed = disarm();
    bool refused = M.block || uint64_t(j) >= majors;
    std::vector<element_at<T>> e;
    for (size_t k = 0; k < idx.size(); ++k) {
        // Unlike the entry list, the indices must increase strictly, so 2, 2 is refused. Explicit
        // zeros among the values stay in the record.
        refused = refused || uint64_t(idx[k]) >= minors || (k > 0 && idx[k] <= idx[k - 1]);
        e.push_back(column ? element_at<T>{uint64_t(idx[k]), uint64_t(j), v[k]}
                           : element_at<T>{uint64_t(j), uint64_t(idx[k]), v[k]});
    }
    expect_insert(st, failed, refused, column ? tessary::SPARSE_PENDING_COLUMN : tessary::SPARSE_PENDING_ROW,
                  std::move(e));
}

template <class T> void session<T>::insert_block()
{
    const block_choice b = draw_block();
    const uint64_t bi = b.bi, bj = b.bj, m = b.m, n = b.n, rs = b.rs, cs = b.cs;
    const bool refused = b.refused;
    const std::vector<T> block = draw_values<T>(in, b.extent);
    // Any kind other than CSR, including a matrix with no storage yet, is queued by columns.
    const bool by_row = M.kind == SPARSE_STORAGE_CSR;
    // The length before the call is needed to count how many records this call added, since a
    // failure can come partway through.
    const uint64_t queued_before = queue_length(A);
    arm();
    const sparse_status st = api<T>::insert_block(A, block.data(), rs, cs, bi, bj);
    const bool failed = disarm();
    CHECK(A->flags & tessary::flag_block || !M.block);
    if (refused) {
        CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
        return;
    }
    // One record per block row (compressed-row storage) or column, exact zeros left out.
    // After a failure, the records queued before it stay.
    const uint64_t records = queue_length(A) - queued_before;
    // If a block of three rows fails after two records, the loop below adds just those two to the
    // model.
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) CHECK(failed);
    else CHECK(st == SPARSE_STATUS_OK && records == (by_row ? m : n));
    // bi and bj index the start tables directly, so this must stay after the return for refused
    // blocks. With starts 0, 2, 5, bi = 1 places the block's first row at row 2.
    const uint64_t r0 = M.row_starts[bi], c0 = M.col_starts[bj];
    for (uint64_t k = 0; k < records; ++k) {
        std::vector<element_at<T>> e;
        for (uint64_t t = 0; t < (by_row ? n : m); ++t) {
            const uint64_t i = by_row ? k : t, j = by_row ? t : k;
            const T v = block[i * rs + j * cs];
            if (!is_zero(v)) e.push_back({r0 + i, c0 + j, v});
        }
        // A row or column holding only zeros still adds an empty record, keeping the model's queue
        // in step with the record count.
        M.queue.push_back({by_row ? tessary::SPARSE_PENDING_ROW : tessary::SPARSE_PENDING_COLUMN, std::move(e)});
    }
}

template <class T> void session<T>::commit()
{
    arm();
    const sparse_status st = sparse_commit(A);
    const bool failed = disarm();
    // A commit that runs out of memory must still have pending work; a successful one must have
    // none. The model follows in both cases.
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) CHECK(failed && A->pending.load() != nullptr);
    else CHECK(st == SPARSE_STATUS_OK && A->pending.load() == nullptr);
    follow_commit();
}

template <class T> void session<T>::set_property()
{
    const uint32_t p = in.ConsumeIntegral<uint32_t>();
    const sparse_status st = sparse_set_matrix_property(A, p);
    // Properties can change only while there is neither storage nor a queued insertion. Even one
    // uncommitted record locks them.
    if (M.kind != none || !M.queue.empty()) {
        CHECK(st == SPARSE_STATUS_PROPERTY_LOCKED);
    } else {
        CHECK(st == SPARSE_STATUS_OK);
        M.properties |= p;
    }
    const uint32_t q = in.ConsumeIntegral<uint32_t>();
    // The getter returns the requested bits that are set: with properties 8, asking for 12 gives
    // 8.
    CHECK(sparse_get_matrix_property(A, q) == (M.properties & q));
}

template <class T> void session<T>::counts()
{
    const int which = in.ConsumeIntegralInRange<int>(0, 2);
    const uint64_t extent = which == 1 ? M.rows : M.cols;
    const uint64_t index = which == 0 ? 0 : uint64_t(draw_index(in, extent));
    const bool out_of_range = which != 0 && index >= extent;
    arm();
    const int64_t got = which == 0   ? sparse_get_matrix_nonzero_count(A)
                        : which == 1 ? sparse_get_matrix_nonzero_count_for_row(A, index)
                                     : sparse_get_matrix_nonzero_count_for_column(A, index);
    const bool failed = disarm();
    // An index outside the matrix counts as 0, and the model is not moved on in this case.
    if (out_of_range) {
        CHECK(got == 0);
        return;
    }
    // The return value carries either a count or a status, so the status is ruled out before
    // comparing counts.
    if (got == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed && A->pending.load() != nullptr);
        follow_commit();
        return;
    }
    // Counting can commit pending insertions, so the model has to catch up before its entries are
    // counted.
    follow_commit();
    int64_t want = 0;
    for (uint64_t r = 0; r < M.rows; ++r)
        for (uint64_t c = 0; c < M.cols; ++c)
            if ((which == 0 || (which == 1 ? r : c) == index) && M.kind != none && M.entry(r, c)) ++want;
    CHECK(got == want);
}

template <class T> void session<T>::dimensions()
{
    CHECK(sparse_get_matrix_number_of_rows(A) == M.rows);
    CHECK(sparse_get_matrix_number_of_columns(A) == M.cols);
    for (bool by_row : {true, false}) {
        const uint64_t extent = by_row ? M.rows : M.cols;
        // Drawing from extent + 1 makes the first index past the end a regular case; it must give
        // dimension 0, as must any index on a matrix without blocks.
        const uint64_t i = uint64_t(draw_index(in, extent + 1));
        uint64_t want = 0;
        if (M.block && i < extent) {
            const auto& s = by_row ? M.row_starts : M.col_starts;
            // Finds the first start beyond i, which skips empty blocks: with starts 0, 2, 2, 5 and
            // i = 2, the match is 5 and the size is 3.
            for (size_t b = 1; b < s.size(); ++b)
                if (s[b] > i) {
                    want = s[b] - s[b - 1];
                    break;
                }
        }
        CHECK((by_row ? sparse_get_block_dimension_for_row(A, i) : sparse_get_block_dimension_for_col(A, i)) == want);
    }
}

// The member templates are defined in this source file, so they are instantiated explicitly for
// each element type to let other translation units link to them. A new step called from elsewhere
// needs a line here.
#define MATRIX_FUZZ_INSTANTIATE(sfx, T) \
    template bool session<T>::create(); \
    template bool session<T>::outer_product(); \
    template void session<T>::insert_entry(); \
    template void session<T>::insert_entries(); \
    template void session<T>::insert_vector(bool); \
    template void session<T>::insert_block(); \
    template void session<T>::commit(); \
    template void session<T>::set_property(); \
    template void session<T>::counts(); \
    template void session<T>::dimensions();
TESSARY_FOR_EACH_ELEMENT(MATRIX_FUZZ_INSTANTIATE)
#undef MATRIX_FUZZ_INSTANTIATE

} // namespace matrix_fuzz
