// Session operations that read or rearrange the matrix: extraction of sparse vectors
// and blocks, permutations, norms and the trace.

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/types.hpp"
#include "session.hpp"

namespace matrix_fuzz {

// Checks the library's extraction, permutation, norm and trace calls against the dense model M. A
// step draws its arguments from the input, brackets one library call with arm and disarm, which
// reports whether an allocation failed, and calls follow_commit before deriving the expected
// result from M, since the call may have committed queued insertions. Output buffers start out
// filled with sentinels, so a write outside the promised positions shows up. The permutation and
// norm steps also update M, because the call can leave other contents or another storage kind
// behind, and run compares M with the matrix after the step.
template <class T> void session<T>::extract_vector()
{
    const bool by_row = in.ConsumeBool();
    const uint64_t majors = by_row ? M.rows : M.cols, extent = by_row ? M.cols : M.rows;
    // Either index may be out of range. Cast to unsigned, a negative one becomes huge, so the
    // single >= tests below cover both ends.
    const uint64_t index = uint64_t(draw_index(in, majors)), start = uint64_t(draw_index(in, extent));
    const uint64_t nz = in.ConsumeIntegralInRange<uint64_t>(0, 7);
    // One element more than nz keeps data() usable when nz is 0 and leaves a guard behind the last
    // permitted write.
    std::vector<T> v(nz + 1, make<T>(7, 7));
    std::vector<int64_t> ix(nz + 1, -7);
    uint64_t end = 12345;
    arm();
    const int32_t got = by_row ? api<T>::extract_row(A, index, start, &end, nz, v.data(), ix.data())
                               : api<T>::extract_col(A, index, start, &end, nz, v.data(), ix.data());
    const bool failed = disarm();
    follow_commit();
    const bool refused = M.block || index >= majors || start >= extent;
    if (got < 0) {
        // A bad argument takes precedence over a failed allocation: a refused call has to report
        // BAD_ARGUMENT even when disarm saw a failure.
        CHECK(got == (refused ? SPARSE_STATUS_BAD_ARGUMENT : SPARSE_STATUS_OUT_OF_MEMORY));
        if (!refused) CHECK(failed);
        CHECK(end == 12345);
        for (const T& e : v) CHECK(same(e, make<T>(7, 7)));
        for (int64_t e : ix) CHECK(e == -7);
        return;
    }
    CHECK(!refused);
    std::vector<uint64_t> found;
    // Positions come in increasing order from start on. An explicit zero counts as an entry in
    // compressed storage but not in dense storage, which is what M.entry decides.
    for (uint64_t t = start; t < extent && M.kind != none; ++t)
        if (by_row ? M.entry(index, t) : M.entry(t, index)) found.push_back(t);
    const uint64_t want = found.size() < nz ? found.size() : nz;
    CHECK(uint64_t(got) == want);
    // end is where a following call would resume: the first entry that did not fit, or extent when
    // nothing is left. With entries at 1, 3 and 4, start 0 and nz 2, the call returns 2 and sets
    // end to 4.
    CHECK(end == (want < found.size() ? found[want] : extent));
    for (uint64_t e = 0; e <= nz; ++e) {
        if (e < want) {
            CHECK(uint64_t(ix[e]) == found[e]);
            CHECK(same(v[e], M.val[by_row ? M.at(index, found[e]) : M.at(found[e], index)]));
        } else {
            CHECK(ix[e] == -7 && same(v[e], make<T>(7, 7)));
        }
    }
}

template <class T> void session<T>::extract_block()
{
    const block_choice b = draw_block();
    const uint64_t bi = b.bi, bj = b.bj, m = b.m, n = b.n, rs = b.rs, cs = b.cs;
    const bool refused = b.refused;
    const std::vector<T> v0(b.extent, make<T>(9, -9));
    std::vector<T> v = v0;
    arm();
    const sparse_status st = api<T>::extract_block(A, bi, bj, rs, cs, v.data());
    const bool failed = disarm();
    follow_commit();
    if (refused || st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(st == (refused ? SPARSE_STATUS_BAD_ARGUMENT : SPARSE_STATUS_OUT_OF_MEMORY));
        if (!refused) CHECK(failed);
        CHECK(std::memcmp(v.data(), v0.data(), v.size() * sizeof(T)) == 0);
        return;
    }
    CHECK(st == SPARSE_STATUS_OK);
    const uint64_t r0 = M.row_starts[bi], c0 = M.col_starts[bj];
    // Marks the positions the strides reach, so that the gaps between them can be checked for
    // stray writes afterwards. With rs 4 and cs 1, element (1, 2) lands at 6.
    std::vector<uint8_t> written(v.size(), 0);
    for (uint64_t i = 0; i < m; ++i)
        for (uint64_t j = 0; j < n; ++j) {
            const uint64_t p = i * rs + j * cs;
            written[p] = 1;
            // M.val is +0 where nothing is stored, so absent elements of the block must be written
            // as zeros, not skipped.
            CHECK(same(v[p], M.val[M.at(r0 + i, c0 + j)]));
        }
    for (size_t p = 0; p < v.size(); ++p)
        if (!written[p]) CHECK(same(v[p], v0[p]));
}

template <class T> void session<T>::permute()
{
    const bool by_row = in.ConsumeBool();
    const uint64_t n = by_row ? M.rows : M.cols;
    // The entries are interchange targets and need not form a permutation: repeats are valid,
    // values outside 0..n-1 are not.
    std::vector<int64_t> perm(n + 1, -5);
    for (uint64_t i = 0; i < n; ++i) perm[i] = draw_index(in, n);
    const std::vector<int64_t> perm0 = perm;
    // Taken before the call, because follow_commit may empty the queue. A matrix with neither
    // storage nor insertions accepts even an invalid perm.
    const bool empty = M.kind == none && M.queue.empty();
    bool valid = true;
    for (uint64_t i = 0; i < n; ++i) valid = valid && uint64_t(perm[i]) < n;
    arm();
    const sparse_status st = (by_row ? api<T>::permute_rows(A, perm.data()) : api<T>::permute_cols(A, perm.data()));
    const bool failed = disarm();
    CHECK(perm == perm0);
    follow_commit();
    // Tested ahead of validity: unlike in the extractions, a failed allocation is an acceptable
    // answer for an invalid perm too.
    if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
        CHECK(failed);
        return;
    }
    if (empty) {
        CHECK(st == SPARSE_STATUS_OK);
        return;
    }
    if (!valid) {
        CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
        return;
    }
    CHECK(st == SPARSE_STATUS_OK);
    if (M.kind == none) return;
    // Line i of the result is old line source[i]; the interchanges apply in order.
    std::vector<uint64_t> source(n);
    for (uint64_t i = 0; i < n; ++i) source[i] = i;
    // For n = 3 and perm {2, 2, 2}, source goes from {0, 1, 2} to {2, 1, 0} and then {2, 0, 1};
    // the last swap changes nothing. Row 0 of the result is thus old row 2.
    for (uint64_t i = 0; i < n; ++i) std::swap(source[i], source[uint64_t(perm[i])]);
    // The result is built in fresh arrays, since moving lines in place would overwrite values
    // still to be read. The stored flags move along with the values.
    std::vector<T> val(M.val.size());
    std::vector<uint8_t> stored(M.stored.size());
    for (uint64_t r = 0; r < M.rows; ++r)
        for (uint64_t c = 0; c < M.cols; ++c) {
            const uint64_t from = by_row ? M.at(source[r], c) : M.at(r, source[c]);
            val[M.at(r, c)] = M.val[from];
            stored[M.at(r, c)] = M.stored[from];
        }
    M.val = val;
    M.stored = stored;
    // A dense matrix whose permuted lines were strided changes layout.
    if (by_row && M.kind == SPARSE_STORAGE_DENSE_COL_MAJOR) M.kind = SPARSE_STORAGE_DENSE_ROW_MAJOR;
    if (!by_row && M.kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) M.kind = SPARSE_STORAGE_DENSE_COL_MAJOR;
}

// The stored values in storage order.
template <class T> std::vector<T> session<T>::storage_order() const
{
    std::vector<T> out;
    // The outer loop runs over the majors of the storage, columns for the two column kinds and
    // rows otherwise. The order matters to the elementwise infinity norm, which picks the first of
    // several equal candidates.
    const bool by_col = M.kind == SPARSE_STORAGE_CSC || M.kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
    for (uint64_t a = 0; a < (by_col ? M.cols : M.rows); ++a)
        for (uint64_t b = 0; b < (by_col ? M.rows : M.cols); ++b) {
            const uint64_t p = by_col ? M.at(b, a) : M.at(a, b);
            if (M.stored[p]) out.push_back(M.val[p]);
        }
    return out;
}

template <class T> void session<T>::norm()
{
    const bool elementwise = in.ConsumeBool();
    // The last three values are none of the four named kinds; the library has to treat them as the
    // infinity norm, as k does below.
    const int32_t kinds[] = {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21,
                             172, 0, -1};
    const int32_t kind = kinds[in.ConsumeIntegralInRange<int>(0, 6)];
    arm();
    const R got = (elementwise ? api<T>::elementwise_norm(A, kind) : api<T>::operator_norm(A, kind));
    const bool failed = disarm();
    follow_commit();
    // The status travels in the norm's own return value. It is negative, so it cannot be mistaken
    // for a norm.
    if (got == R(SPARSE_STATUS_OUT_OF_MEMORY)) {
        CHECK(failed);
        return;
    }
    if (M.kind == none) {
        CHECK(got == 0);
        return;
    }
    const int32_t k = kind == SPARSE_NORM_KIND_ONE || kind == SPARSE_NORM_KIND_TWO || kind == SPARSE_NORM_KIND_L21
                          ? kind : SPARSE_NORM_KIND_INF;
    // Storage conversions the norms leave behind.
    if (M.kind == SPARSE_STORAGE_CSR && ((elementwise && k == SPARSE_NORM_KIND_L21) || (!elementwise && k == SPARSE_NORM_KIND_ONE)))
        M.kind = SPARSE_STORAGE_CSC;
    if (M.kind == SPARSE_STORAGE_CSC && !elementwise && k == SPARSE_NORM_KIND_INF) M.kind = SPARSE_STORAGE_CSR;
    if (!elementwise && k == SPARSE_NORM_KIND_L21) {
        CHECK(std::isnan(got));
        return;
    }
    if (!matrix_tame()) return;
    // For complex elements this is |re| + |im|, not the modulus: 3-4i counts as 7, not 5.
    auto asum = [](const T& v) { return std::fabs((long double)re(v)) + std::fabs((long double)im(v)); };
    long double want = 0, scale = 0;
    if (elementwise) {
        const std::vector<T> v = storage_order();
        if (k == SPARSE_NORM_KIND_ONE) for (const T& e : v) want += asum(e);
        else if (k == SPARSE_NORM_KIND_TWO) { for (const T& e : v) want += std::norm(widen(e)); want = std::sqrt(want); }
        else if (k == SPARSE_NORM_KIND_INF) {
            // The modulus of the first element of largest |re| + |im|.
            long double best = -1;
            // The strict comparison keeps the first of equal candidates. 3+4i and 7 both measure
            // 7, but the norm is 5 if the former comes first and 7 otherwise.
            for (const T& e : v)
                if (asum(e) > best) { best = asum(e); want = std::abs(widen(e)); }
        } else {
            // Sums the Euclidean lengths of the columns: columns (3, 4) and (0, 2) give 5 + 2 = 7.
            for (uint64_t c = 0; c < M.cols; ++c) {
                long double s = 0;
                for (uint64_t r = 0; r < M.rows; ++r) s += std::norm(widen(M.val[M.at(r, c)]));
                want += std::sqrt(s);
            }
        }
        scale = want;
    } else if (k == SPARSE_NORM_KIND_ONE || k == SPARSE_NORM_KIND_INF) {
        // The one norm is the largest column sum and the infinity norm the largest row sum, both
        // over |re| + |im|.
        const bool by_col = k == SPARSE_NORM_KIND_ONE;
        for (uint64_t a = 0; a < (by_col ? M.cols : M.rows); ++a) {
            long double s = 0;
            for (uint64_t b = 0; b < (by_col ? M.rows : M.cols); ++b) s += asum(M.val[by_col ? M.at(b, a) : M.at(a, b)]);
            want = std::max(want, s);
        }
        scale = want;
    } else {
        // The power iteration estimates the largest singular value from below, and the
        // Frobenius norm bounds it from above.
        long double frobenius = 0;
        for (const T& e : M.val) frobenius += std::norm(widen(e));
        frobenius = std::sqrt(frobenius);
        CHECK(got >= 0 && got <= frobenius * (1 + 256 * eps<T>()) + 1e-30L);
        // The bound above would let a tiny nonzero value through for a zero matrix.
        if (frobenius == 0) CHECK(got == 0);
        return;
    }
    CHECK(std::fabs((long double)got - want) <= 64 * (M.rows * M.cols + 4) * eps<T>() * scale + 1e-30L);
}

template <class T> void session<T>::trace()
{
    // Includes diagonals just outside the matrix and the extremes of the offset type.
    const int64_t choices[] = {0, 1, -1, 2, -2, int64_t(M.rows), -int64_t(M.rows), int64_t(M.cols),
                               -int64_t(M.cols), INT64_MAX, INT64_MIN, INT64_MIN + 1};
    const int64_t offset = choices[in.ConsumeIntegralInRange<int>(0, 11)];
    arm();
    const T got = api<T>::trace(A, offset);
    const bool failed = disarm();
    // A trace can take the value of a status code, so the result alone cannot reveal a failure.
    // Insertions still pending after the call do, and they must be looked at before follow_commit
    // touches the model's queue.
    const bool still_queued = !M.queue.empty() && A->pending.load() != nullptr;
    follow_commit();
    if (still_queued) {
        CHECK(failed && same(got, make<T>(R(SPARSE_STATUS_OUT_OF_MEMORY), 0)));
        return;
    }
    // Same additions in the same order as the library: +0 first, then every stored
    // element of the diagonal in increasing row order.
    T want = T(0);
    for (uint64_t i = 0; i < M.rows && M.kind != none; ++i) {
        // Computed in 128 bits because i + offset overflows 64 bits for an offset such as
        // INT64_MAX with i = 1.
        const __int128 j = (__int128)i + offset;
        if (j < 0 || j >= (__int128)M.cols) continue;
        const uint64_t p = M.at(i, uint64_t(j));
        if (M.stored[p]) want = want + M.val[p];
    }
    // An exact comparison holds only for the same order of additions: in float, 1e8 + 1 - 1e8
    // gives 0 but 1e8 - 1e8 + 1 gives 1.
    CHECK(same(got, want));
}

// The definitions live in this source file, so a step called from elsewhere needs its explicit
// instantiation here for each element type.
#define MATRIX_FUZZ_INSTANTIATE(sfx, T) \
    template void session<T>::extract_vector(); \
    template void session<T>::extract_block(); \
    template void session<T>::permute(); \
    template void session<T>::norm(); \
    template void session<T>::trace();
TESSARY_FOR_EACH_ELEMENT(MATRIX_FUZZ_INSTANTIATE)
#undef MATRIX_FUZZ_INSTANTIATE

} // namespace matrix_fuzz
