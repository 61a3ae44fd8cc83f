// Session operations that compute with the matrix: products with dense vectors and
// matrices, the product with a second sparse matrix, triangular solves.

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/types.hpp"
#include "session.hpp"

namespace matrix_fuzz {

// Checks the products and triangular solves against the dense model M. A step keeps a copy of the
// output operand, makes one library call between arm and disarm, and calls follow_commit, because
// the accepted arguments depend on the storage kind after the commit. It then checks the status,
// next that elements outside the result kept their values, and last the numbers, recomputed in
// wider arithmetic and only for operands of moderate size. Both matrix products share
// expect_product. The solves share diagonal_in_place and are judged by multiplying the solution
// back, not by comparing it with another solution.
template <class T> void session<T>::matrix_vector_product()
{
    const int32_t trans = draw_transpose(in);
    const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
    const uint64_t incx = draw_stride(in), incy = draw_stride(in);
    const bool notrans = trans == CblasNoTrans;
    // op(A) is m x k, so m is the length of y and k that of x: a 3 x 5 matrix gives m = 5 and k =
    // 3 when transposed. An unknown trans is sized like a transpose.
    const uint64_t m = notrans ? M.rows : M.cols, k = notrans ? M.cols : M.rows;
    // A zero stride, which the library must refuse, still gets a buffer sized as for stride 1.
    const std::vector<T> x = draw_values<T>(in, k * (incx ? incx : 1) + 1);
    const std::vector<T> y0 = draw_values<T>(in, m * (incy ? incy : 1) + 1);
    std::vector<T> y = y0;
    arm();
    const sparse_status st = api<T>::mv(trans, alpha, A, x.data(), incx, y.data(), incy);
    const bool failed = disarm();
    follow_commit();
    const bool known = trans == CblasNoTrans || trans == CblasTrans || trans == CblasConjTrans;
    // A zero stride is refused even for an empty matrix, but a bad trans only once there is
    // storage. Dense storage takes the conjugate transpose for real types as well; compressed
    // storage takes it for complex types only.
    sparse_status want = SPARSE_STATUS_OK;
    if (incx == 0 || incy == 0) want = SPARSE_STATUS_BAD_ARGUMENT;
    else if (dense(M.kind) && !known) want = SPARSE_STATUS_BAD_ARGUMENT;
    else if (compressed(M.kind) && !(trans == CblasNoTrans || trans == CblasTrans || (is_complex<T> && trans == CblasConjTrans)))
        want = SPARSE_STATUS_BAD_ARGUMENT;
    // A failed call must not have begun to write y, so a caller can repeat it with the same
    // operands.
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed);
        CHECK(std::memcmp(y.data(), y0.data(), y.size() * sizeof(T)) == 0);
        return;
    }
    CHECK(st == want);
    if (st != SPARSE_STATUS_OK || M.kind == none) {
        CHECK(std::memcmp(y.data(), y0.data(), y.size() * sizeof(T)) == 0);
        return;
    }
    // The elements between the strided ones are never touched.
    for (size_t p = 0; p < y.size(); ++p)
        if (p % incy != 0 || p / incy >= m) CHECK(same(y[p], y0[p]));
    // Real types read 113 on dense storage as the transpose.
    const int32_t t = trans == CblasConjTrans && !is_complex<T> ? CblasTrans : trans;
    // Huge or non-finite operands would make the tolerance meaningless. Only elements the product
    // reads are tested, so values in the stride gaps do not suppress the check.
    bool check = tame(alpha) && matrix_tame();
    for (uint64_t j = 0; j < k; ++j) check = check && tame(x[j * incx]);
    for (uint64_t i = 0; i < m; ++i) check = check && tame(y0[i * incy]);
    if (!check) return;
    for (uint64_t i = 0; i < m; ++i) {
        wide sum = 0;
        // scale adds up magnitudes where the sum may cancel. Terms of 1000 and -1000 give a result
        // of 0 but a scale of 2000, and the rounding error is in proportion to the latter.
        long double scale = std::abs(widen(y0[i * incy]));
        for (uint64_t j = 0; j < k; ++j) {
            const wide a = widen(op_element(t, i, j)) * widen(x[j * incx]);
            sum += a;
            scale += std::abs(widen(alpha)) * std::abs(a);
        }
        const wide want_i = widen(alpha) * sum + widen(y0[i * incy]);
        // The allowance grows with the number of terms: 16 * (k + 4) is 144 for k = 5.
        CHECK(close(y[i * incy], want_i, scale, 16 * (k + 4)));
    }
}

// Compressed storage: every segment (the storage's majors) holds the diagonal as its
// first or last entry, as the triangle of op(A) puts it. Dense storage always does.
template <class T> bool session<T>::diagonal_in_place(int32_t trans, bool lower) const
{
    if (!compressed(M.kind)) return true;
    // n stands for both dimensions, so callers must establish that the matrix is square before
    // they get here.
    const uint64_t n = M.rows;
    const bool csc = M.kind == SPARSE_STORAGE_CSC;
    // True when a stored segment is a column of op(A): CSC untransposed, or CSR transposed.
    const bool folded_columns = csc == (trans == CblasNoTrans);
    // In a column of a lower triangle the diagonal has the smallest index, in a row the largest;
    // an upper triangle reverses both. CSR, untransposed and lower, therefore expects it last.
    const bool diagonal_first = folded_columns == lower;
    for (uint64_t s = 0; s < n; ++s) {
        int64_t first = -1, last = -1;
        for (uint64_t t = 0; t < n; ++t)
            if (M.stored[csc ? M.at(t, s) : M.at(s, t)]) {
                if (first < 0) first = int64_t(t);
                last = int64_t(t);
            }
        // An empty segment fails, and so does an entry beyond the diagonal, which takes its end
        // place. For a lower CSR row 2, entries at 0 and 2 pass, but 0, 2 and 3 fail. A stored
        // zero on the diagonal passes, since only the flag counts.
        if (first < 0 || uint64_t(diagonal_first ? first : last) != s) return false;
    }
    return true;
}

// Solves alpha op(A) x = b in place, so x0 is both the right-hand side and the reference for
// untouched elements. Acceptance is predicted from the triangle property, the shape and the
// position of the diagonal. The solution is then multiplied back, because an ill-conditioned
// triangle can give an inaccurate x with a small residual.
template <class T> void session<T>::triangular_solve()
{
    const int32_t trans = draw_transpose(in);
    const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
    const uint64_t incx = draw_stride(in);
    const uint64_t n = M.rows;
    const std::vector<T> x0 = draw_values<T>(in, n * (incx ? incx : 1) + 1);
    std::vector<T> x = x0;
    arm();
    const sparse_status st = api<T>::trsv(trans, alpha, A, x.data(), incx);
    const bool failed = disarm();
    follow_commit();
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed);
        CHECK(std::memcmp(x.data(), x0.data(), x.size() * sizeof(T)) == 0);
        return;
    }
    // With neither of the two low property bits set, no triangle is declared and the solve is
    // refused; the value of lower is then of no consequence.
    const uint32_t tri = M.properties & 3;
    // op(A) is lower when the lower bit is set and trans is 111, or clear and trans 112.
    const bool lower = (tri & SPARSE_PROP_LOWER_TRIANGLE) ? trans == CblasNoTrans : trans == CblasTrans;
    // Unlike the product, the solve refuses an empty matrix and the conjugate transpose, for
    // complex types too.
    bool usable = (trans == CblasNoTrans || trans == CblasTrans) && tri != 0 && incx != 0 && M.rows == M.cols &&
                  M.kind != none;
    // The short circuit matters: diagonal_in_place is skipped for a matrix that is not square.
    usable = usable && diagonal_in_place(trans, lower);
    if (!usable) {
        CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
        CHECK(std::memcmp(x.data(), x0.data(), x.size() * sizeof(T)) == 0);
        return;
    }
    CHECK(st == SPARSE_STATUS_OK);
    for (size_t p = 0; p < x.size(); ++p)
        if (p % incx != 0 || p / incx >= n) CHECK(same(x[p], x0[p]));
    // Componentwise backward error: alpha * op(A) * x reproduces the right-hand side.
    bool check = tame(alpha) && !is_zero(alpha) && matrix_tame();
    // A zero diagonal element leads to a division by zero, so such a system has no residual worth
    // checking.
    for (uint64_t i = 0; i < n; ++i) check = check && tame(x0[i * incx]) && !is_zero(op_element(trans, i, i));
    // Moderate operands can still produce a solution that overflows, as small diagonal elements
    // amplify it from row to row.
    for (uint64_t i = 0; i < n && check; ++i) check = std::isfinite(std::abs(widen(x[i * incx])));
    if (!check) return;
    for (uint64_t i = 0; i < n; ++i) {
        wide sum = 0;
        long double scale = std::abs(widen(x0[i * incx]));
        for (uint64_t j = 0; j < n; ++j) {
            if (lower ? j > i : j < i) continue; // dense storage: only the triangle is read
            // alpha belongs to the matrix side: for n = 1, alpha 2, element 3 and right-hand side
            // 12, x is 2 and the product 2 * 3 * 2 gives back 12.
            const wide a = widen(alpha) * widen(op_element(trans, i, j)) * widen(x[j * incx]);
            sum += a;
            scale += std::abs(a);
        }
        CHECK(std::abs(sum - widen(x0[i * incx])) <= 64 * (n + 2) * eps<T>() * scale + 1e-30L);
    }
}

// C <- alpha op(A) B + C against the model, for the n columns of a dense B (or of the
// model of a second matrix, when Bm is given).
template <class T> void session<T>::expect_product(int32_t t, const T& alpha, uint64_t m, uint64_t k, uint64_t n, bool col_major,
                    const std::function<T(uint64_t, uint64_t)>& b, const std::vector<T>& C0, uint64_t ldc,
                    const std::vector<T>& C)
{
    // Marks the m x n result inside C. Whatever stays 0 is padding from ldc or the extra element
    // at the end, and is checked for any operand values, ahead of the early returns.
    std::vector<uint8_t> inside(C.size(), 0);
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = 0; j < n; ++j) inside[dense_at(col_major, ldc, i, j)] = 1;
    for (size_t p = 0; p < C.size(); ++p)
        if (!inside[p]) CHECK(same(C[p], C0[p])); // padding and what lies beyond
    if (!tame(alpha) || !matrix_tame() || !dense_tame(C0, col_major, ldc, m, n)) return;
    // b is read through a callback, which lets the same check serve a strided dense array and the
    // model of a sparse matrix.
    for (uint64_t l = 0; l < k; ++l)
        for (uint64_t j = 0; j < n; ++j)
            if (!tame(b(l, j))) return;
    // With k = 0 the sum is empty and C has to come back as C0.
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            wide sum = 0;
            const T c0 = C0[dense_at(col_major, ldc, i, j)];
            long double scale = std::abs(widen(c0));
            for (uint64_t l = 0; l < k; ++l) {
                const wide a = widen(op_element(t, i, l)) * widen(b(l, j));
                sum += a;
                scale += std::abs(widen(alpha)) * std::abs(a);
            }
            CHECK(close(C[dense_at(col_major, ldc, i, j)], widen(alpha) * sum + widen(c0), scale, 16 * (k + 4)));
        }
}

template <class T> void session<T>::matrix_product_dense()
{
    const int32_t layout = draw_layout(in), trans = draw_transpose(in);
    const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
    const uint64_t n = in.ConsumeIntegralInRange<uint64_t>(0, 3);
    const bool col_major = layout == CblasColMajor;
    const bool notrans = trans == CblasNoTrans;
    const uint64_t m = notrans ? M.rows : M.cols, k = notrans ? M.cols : M.rows;
    // The leading dimension is at least the length of a stored line, k by columns or n by rows,
    // plus up to two elements of padding: for n = 3 in row-major order ldb is 3 to 5. An invalid
    // layout is sized as row-major.
    const uint64_t ldb = (col_major ? k : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
    const uint64_t ldc = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
    const std::vector<T> B = draw_values<T>(in, (col_major ? ldb * n : ldb * k) + 1);
    const std::vector<T> C0 = draw_values<T>(in, (col_major ? ldc * n : ldc * m) + 1);
    std::vector<T> C = C0;
    arm();
    const sparse_status st = api<T>::mm(layout, trans, n, alpha, A, B.data(), ldb, C.data(), ldc);
    const bool failed = disarm();
    follow_commit();
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed && std::memcmp(C.data(), C0.data(), C.size() * sizeof(T)) == 0);
        return;
    }
    const bool layout_ok = layout == CblasRowMajor || layout == CblasColMajor;
    const bool stored_col = M.kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
    sparse_status want = SPARSE_STATUS_OK;
    // Dense storage takes the conjugate transpose only if its layout is the caller's, and
    // compressed storage not at all, not even for complex types as the vector product does. An
    // empty matrix accepts whatever it is given.
    if (dense(M.kind)) {
        const bool shared = layout_ok && stored_col == col_major;
        const bool known = notrans || trans == CblasTrans || (shared && trans == CblasConjTrans);
        if (!layout_ok || !known) want = SPARSE_STATUS_BAD_ARGUMENT;
    } else if (compressed(M.kind)) {
        if (!(notrans || trans == CblasTrans) || !layout_ok) want = SPARSE_STATUS_BAD_ARGUMENT;
    }
    CHECK(st == want);
    if (st != SPARSE_STATUS_OK || M.kind == none) {
        CHECK(std::memcmp(C.data(), C0.data(), C.size() * sizeof(T)) == 0);
        return;
    }
    // For real types the conjugate transpose is the plain transpose, so the model is read that
    // way.
    const int32_t t = trans == CblasConjTrans && !is_complex<T> ? CblasTrans : trans;
    expect_product(t, alpha, m, k, n, col_major, [&](uint64_t l, uint64_t j) { return B[dense_at(col_major, ldb, l, j)]; },
                   C0, ldc, C);
}

template <class T> void session<T>::matrix_product_sparse()
{
    const int32_t layout = draw_layout(in), trans = draw_transpose(in);
    const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
    const bool col_major = layout == CblasColMajor;
    const bool notrans = trans == CblasNoTrans;
    const uint64_t m = notrans ? M.rows : M.cols, k = notrans ? M.cols : M.rows;
    const uint64_t n = in.ConsumeIntegralInRange<uint64_t>(0, 3);
    // The second operand: k x n, some entries, committed to whatever they call for.
    model<T> MB;
    MB.init(k, n);
    sparse_matrix_handle B = api<T>::create(k, n);
    CHECK(B != nullptr);
    // With an empty B no entry can be drawn, and k - 1 or n - 1 below would wrap around.
    const uint64_t count = k * n == 0 ? 0 : in.ConsumeIntegralInRange<uint64_t>(0, k * n);
    std::vector<int64_t> r(count), c(count);
    std::vector<element_at<T>> e;
    for (uint64_t q = 0; q < count; ++q) {
        // Positions may repeat. MB.commit settles which value wins, so the list goes to the model
        // in the same array order as to the library.
        r[q] = int64_t(in.ConsumeIntegralInRange<uint64_t>(0, k - 1));
        c[q] = int64_t(in.ConsumeIntegralInRange<uint64_t>(0, n - 1));
    }
    const std::vector<T> v = draw_values<T>(in, count);
    for (uint64_t q = 0; q < count; ++q) e.push_back({uint64_t(r[q]), uint64_t(c[q]), v[q]});
    if (count > 0) {
        CHECK(api<T>::insert_entries(B, count, v.data(), r.data(), c.data()) == SPARSE_STATUS_OK);
        MB.queue.push_back({tessary::SPARSE_PENDING_ENTRY_LIST, e});
    }
    // In the other case B keeps its insertions pending, and the product itself has to commit them.
    if (in.ConsumeBool()) {
        CHECK(sparse_commit(B) == SPARSE_STATUS_OK);
        MB.commit();
        // A dense operand in either layout.
        if (dense(MB.kind) && in.ConsumeBool()) {
            // Seven entries limit the dimension of B permuted here to 7; larger matrices would
            // need a longer list.
            const std::vector<int64_t> identity = {0, 1, 2, 3, 4, 5, 6};
            CHECK((MB.kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? api<T>::permute_rows(B, identity.data()) : api<T>::permute_cols(B, identity.data())) == SPARSE_STATUS_OK);
            // Relies on the two dense kinds being negatives of each other, as does -caller below.
            MB.kind = -MB.kind;
        }
    }
    const uint64_t ldc = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
    const std::vector<T> C0 = draw_values<T>(in, (col_major ? ldc * n : ldc * m) + 1);
    std::vector<T> C = C0;
    // Armed only after B is complete, since the checks on its setup demand success.
    arm();
    const sparse_status st = api<T>::spmm(layout, trans, alpha, A, B, C.data(), ldc);
    const bool failed = disarm();
    follow_commit();
    // Does for B what follow_commit does for the session's matrix. If the call failed before it
    // committed B, the insertions are still pending and the model must keep its queue too.
    if (!MB.queue.empty() && B->pending.load() == nullptr) MB.commit();
    const bool layout_ok = layout == CblasRowMajor || layout == CblasColMajor;
    const bool trans_ok = notrans || trans == CblasTrans;
    // This branch does not return, because B has still to be compared and destroyed.
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed && std::memcmp(C.data(), C0.data(), C.size() * sizeof(T)) == 0);
    } else {
        sparse_status want = SPARSE_STATUS_OK;
        // Bad arguments are noticed only when both operands hold storage; otherwise the product is
        // a successful no-op.
        if (M.kind != none && MB.kind != none && (!trans_ok || !layout_ok)) want = SPARSE_STATUS_BAD_ARGUMENT;
        CHECK(st == want);
        if (st != SPARSE_STATUS_OK || M.kind == none || MB.kind == none) {
            CHECK(std::memcmp(C.data(), C0.data(), C.size() * sizeof(T)) == 0);
        } else {
            // The dense operand is laid out as the case needs, and stays so.
            const int32_t caller = col_major ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR;
            if (compressed(M.kind) && dense(MB.kind)) MB.kind = caller;
            // A transpose swaps the meaning of the layouts, so a transposed A has to be stored
            // opposite to the caller's layout. With two dense or two compressed operands neither
            // kind changes.
            if (dense(M.kind) && compressed(MB.kind)) M.kind = notrans ? caller : -caller;
            expect_product(trans, alpha, m, k, n, col_major, [&](uint64_t l, uint64_t j) { return MB.val[MB.at(l, j)]; },
                           C0, ldc, C);
        }
    }
    // The session loop compares only its own matrix, so B is checked here, after failures as well.
    // Destroying it keeps the allocation balance taken at the end of the run.
    expect_matches(MB, B);
    CHECK(sparse_matrix_destroy(B) == SPARSE_STATUS_OK);
}

// The solve for several right-hand sides, stored as the columns of the n x nrhs matrix B, which
// the solution overwrites. The rules for trans, the triangle and the diagonal are those of
// triangular_solve, with a valid layout in place of a nonzero stride.
template <class T> void session<T>::matrix_triangular_solve()
{
    const int32_t layout = draw_layout(in), trans = draw_transpose(in);
    const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
    const uint64_t nrhs = in.ConsumeIntegralInRange<uint64_t>(0, 3);
    const bool col_major = layout == CblasColMajor;
    const uint64_t n = M.rows;
    const uint64_t ldb = (col_major ? n : nrhs) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
    const std::vector<T> B0 = draw_values<T>(in, (col_major ? ldb * nrhs : ldb * n) + 1);
    std::vector<T> B = B0;
    arm();
    const sparse_status st = api<T>::trsm(layout, trans, nrhs, alpha, A, B.data(), ldb);
    const bool failed = disarm();
    follow_commit();
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed && std::memcmp(B.data(), B0.data(), B.size() * sizeof(T)) == 0);
        return;
    }
    const uint32_t tri = M.properties & 3;
    const bool lower = (tri & SPARSE_PROP_LOWER_TRIANGLE) ? trans == CblasNoTrans : trans == CblasTrans;
    // diagonal_in_place stands last so that it runs only for a square matrix with storage.
    bool usable = (trans == CblasNoTrans || trans == CblasTrans) && (layout == CblasRowMajor || col_major) &&
                  tri != 0 && M.rows == M.cols && M.kind != none && diagonal_in_place(trans, lower);
    if (!usable) {
        CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
        CHECK(std::memcmp(B.data(), B0.data(), B.size() * sizeof(T)) == 0);
        return;
    }
    CHECK(st == SPARSE_STATUS_OK);
    std::vector<uint8_t> inside(B.size(), 0);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < nrhs; ++j) inside[dense_at(col_major, ldb, i, j)] = 1;
    for (size_t p = 0; p < B.size(); ++p)
        if (!inside[p]) CHECK(same(B[p], B0[p]));
    // From here on only the numbers are in doubt. One unsuitable operand, zero diagonal element or
    // non-finite solution skips the residual check for the whole of B.
    bool check = tame(alpha) && !is_zero(alpha) && matrix_tame() && dense_tame(B0, col_major, ldb, n, nrhs);
    for (uint64_t i = 0; i < n; ++i) check = check && !is_zero(op_element(trans, i, i));
    for (uint64_t i = 0; i < n && check; ++i)
        for (uint64_t j = 0; j < nrhs; ++j) check = check && std::isfinite(std::abs(widen(B[dense_at(col_major, ldb, i, j)])));
    if (!check) return;
    for (uint64_t j = 0; j < nrhs; ++j)
        for (uint64_t i = 0; i < n; ++i) {
            wide sum = 0;
            const T b0 = B0[dense_at(col_major, ldb, i, j)];
            long double scale = std::abs(widen(b0));
            for (uint64_t l = 0; l < n; ++l) {
                // Elements of op(A) outside the declared triangle take no part in the solve, so
                // dense storage may hold arbitrary values there.
                if (lower ? l > i : l < i) continue;
                const wide a = widen(alpha) * widen(op_element(trans, i, l)) * widen(B[dense_at(col_major, ldb, l, j)]);
                sum += a;
                scale += std::abs(a);
            }
            // The bound scales with the magnitudes in this row's equation, so one large right-hand
            // side cannot hide an error in another.
            CHECK(std::abs(sum - widen(b0)) <= 64 * (n + 2) * eps<T>() * scale + 1e-30L);
        }
}

// A new step in this file needs a line here as well, or the session loop fails to link.
#define MATRIX_FUZZ_INSTANTIATE(sfx, T) \
    template void session<T>::matrix_vector_product(); \
    template void session<T>::triangular_solve(); \
    template void session<T>::matrix_product_dense(); \
    template void session<T>::matrix_product_sparse(); \
    template void session<T>::matrix_triangular_solve();
TESSARY_FOR_EACH_ELEMENT(MATRIX_FUZZ_INSTANTIATE)
#undef MATRIX_FUZZ_INSTANTIATE

} // namespace matrix_fuzz
