// Random sequences of creation, insertion, commit and reading operations on one small
// matrix (and, for the product of two matrices, a second one), each result compared with a
// plain dense model of the matrix.
//
// The model keeps every element with a stored flag, the storage kind and the queue of
// insertions, and follows the rules of commit (form, orientation, precedence of repeated
// positions, merging and kind reconciliation) exactly. After every operation the
// committed storage is read back and compared with the model, element by element and
// bit for bit; counts, statuses and copied values are compared exactly, computed
// results within a tolerance when every operand is of moderate size. Any operation may
// run with one of its allocations failing; it must then report the failure and leave
// the matrix as it was (a commit that fails loses nothing).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#include "frame/memory.hpp"
#include "frame/record.hpp"
#include "support/typed_api.hpp"
#include "tessary/sparse.h"

namespace {

[[noreturn]] void fail(const char* what, int line)
{
    std::fprintf(stderr, "matrix_fuzz: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : fail(#c, __LINE__))

using tessary::memory::allocation_count;
using tessary::memory::fail_allocation;
using tessary::memory::live_allocations;

// ---- element helpers --------------------------------------------------------------

template <class T> struct real_of { using type = T; };
template <class R> struct real_of<std::complex<R>> { using type = R; };
template <class T> using real_t = typename real_of<T>::type;
template <class T> constexpr bool is_complex = !std::is_same_v<T, real_t<T>>;

template <class T> real_t<T> re(const T& v) { if constexpr (is_complex<T>) return v.real(); else return v; }
template <class T> real_t<T> im(const T& v) { if constexpr (is_complex<T>) return v.imag(); else return 0; }
template <class T> T make(real_t<T> a, real_t<T> b)
{
    if constexpr (is_complex<T>) return T(a, b);
    else { (void)b; return a; }
}
template <class T> bool is_zero(const T& v) { return re(v) == 0 && im(v) == 0; }

// Bit for bit, except that any NaN equals any NaN.
template <class R> bool same_part(R a, R b)
{
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof(R)) == 0;
}
template <class T> bool same(const T& a, const T& b) { return same_part(re(a), re(b)) && same_part(im(a), im(b)); }

// Moderate values: results are compared with a tolerance only when every operand is tame.
template <class T> bool tame(const T& v)
{
    for (real_t<T> p : {re(v), im(v)}) {
        real_t<T> a = std::fabs(p);
        if (!(a == 0 || (a >= real_t<T>(1e-4) && a <= real_t<T>(1e4)))) return false;
    }
    return true;
}

// Reference arithmetic in a wider type.
using wide = std::complex<long double>;
template <class T> wide widen(const T& v) { return wide((long double)re(v), (long double)im(v)); }
template <class T> long double eps() { return std::numeric_limits<real_t<T>>::epsilon(); }

template <class T> bool close(const T& got, wide want, long double scale, long double factor)
{
    long double err = std::abs(widen(got) - want);
    return err <= factor * eps<T>() * scale + 1e-30L;
}

// ---- the typed interface ----------------------------------------------------------

using tessary::test::api;

// ---- drawing inputs ---------------------------------------------------------------

template <class R> R draw_part(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 200) return R(int(b % 9) - 4) / (b % 2 ? R(1) : R(2)); // small: -4 .. 4 and halves
    using L = std::numeric_limits<R>;
    const R extremes[] = {R(0), -R(0), L::quiet_NaN(), L::infinity(), -L::infinity(), L::max(), -L::max(),
                          L::min(), L::denorm_min(), R(1e30), R(-1e-30), R(0.5), R(3)};
    return extremes[b % (sizeof extremes / sizeof extremes[0])];
}
template <class T> T draw_value(FuzzedDataProvider& in)
{
    const real_t<T> a = draw_part<real_t<T>>(in);
    if constexpr (is_complex<T>) return T(a, in.ConsumeBool() ? draw_part<real_t<T>>(in) : real_t<T>(0));
    else return a;
}
// Mostly inside 0 .. n-1, sometimes just outside or far outside.
int64_t draw_index(FuzzedDataProvider& in, uint64_t n)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 224 && n > 0) return int64_t(b % n);
    const int64_t hostile[] = {-1, int64_t(n), int64_t(n) + 1, INT64_MAX, INT64_MIN, -int64_t(n)};
    return hostile[b % 6];
}
int32_t draw_transpose(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    const int32_t codes[] = {CblasNoTrans, CblasTrans, CblasConjTrans, 0, 110, 114, -1, CblasRowMajor};
    return b < 240 ? codes[b % 3] : codes[b % 8];
}
int32_t draw_layout(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    const int32_t codes[] = {CblasRowMajor, CblasColMajor, 0, 100, 103, -1, CblasNoTrans, INT32_MAX};
    return b < 240 ? codes[b % 2] : codes[b % 8];
}
uint64_t draw_stride(FuzzedDataProvider& in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    return b < 240 ? 1 + b % 3 : 0;
}

// ---- the model ----------------------------------------------------------------------

enum : int32_t { none = 0 };
using tessary::SPARSE_STORAGE_CSC;
using tessary::SPARSE_STORAGE_CSR;
using tessary::SPARSE_STORAGE_DENSE_COL_MAJOR;
using tessary::SPARSE_STORAGE_DENSE_ROW_MAJOR;
bool compressed(int32_t k) { return k == SPARSE_STORAGE_CSC || k == SPARSE_STORAGE_CSR; }
bool dense(int32_t k) { return k == SPARSE_STORAGE_DENSE_COL_MAJOR || k == SPARSE_STORAGE_DENSE_ROW_MAJOR; }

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

// ---- reading the library's matrix back ----------------------------------------------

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
                CHECK(uint64_t(s->indices[p]) < minors);
                CHECK(p == s->starts[j] || s->indices[p] > s->indices[p - 1]);
                const uint64_t r = csc ? uint64_t(s->indices[p]) : j, c = csc ? j : uint64_t(s->indices[p]);
                im.val[r * n + c] = v[p];
                im.stored[r * n + c] = 1;
            }
        }
        CHECK(uint64_t(s->starts[majors]) <= s->count);
    } else {
        CHECK(dense(s->kind));
        const bool col_major = s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
        for (uint64_t r = 0; r < m; ++r)
            for (uint64_t c = 0; c < n; ++c) {
                im.val[r * n + c] = v[col_major ? c * m + r : r * n + c];
                im.stored[r * n + c] = 1;
            }
    }
    return im;
}

uint64_t queue_length(sparse_matrix_handle A)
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
        CHECK(im.stored[p] == M.stored[p]);
        CHECK(same(im.val[p], M.val[p]));
    }
}

// ---- one fuzzed session -------------------------------------------------------------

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

    std::vector<T> values(uint64_t n)
    {
        std::vector<T> v(n);
        for (auto& e : v) e = draw_value<T>(in);
        return v;
    }

    // Indices for a column (row) insertion: usually a strictly increasing subset of
    // 0 .. n-1, sometimes arbitrary.
    std::vector<int64_t> vector_indices(uint64_t n, uint64_t count)
    {
        std::vector<int64_t> idx;
        if (in.ConsumeIntegral<uint8_t>() < 220) {
            for (uint64_t i = 0; i < n && idx.size() < count; ++i)
                if (in.ConsumeBool()) idx.push_back(int64_t(i));
        } else {
            for (uint64_t k = 0; k < count; ++k) idx.push_back(draw_index(in, n));
        }
        return idx;
    }

    // ---- creation ----

    bool create()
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
            for (uint64_t b = 0; b <= br; ++b) M.row_starts.push_back(b * rs);
            for (uint64_t b = 0; b <= bc; ++b) M.col_starts.push_back(b * cs);
        } else if (how == 2) {
            std::vector<uint64_t> rs(in.ConsumeIntegralInRange<size_t>(0, 3)), cs(in.ConsumeIntegralInRange<size_t>(0, 3));
            M.row_starts = {0};
            M.col_starts = {0};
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
        if (!M.block && in.ConsumeBool()) {
            const uint32_t props[] = {SPARSE_PROP_LOWER_TRIANGLE, SPARSE_PROP_UPPER_TRIANGLE, 3, 8, 0x80000001u};
            const uint32_t p = props[in.ConsumeIntegralInRange<int>(0, 4)];
            CHECK(sparse_set_matrix_property(A, p) == SPARSE_STATUS_OK);
            M.properties |= p;
        }
        return true;
    }

    // C = alpha x y^T as the matrix of the session.
    bool outer_product()
    {
        const uint64_t m = in.ConsumeIntegralInRange<uint64_t>(0, 6), n = in.ConsumeIntegralInRange<uint64_t>(0, 6);
        const uint64_t incx = draw_stride(in);
        const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
        const std::vector<T> x = values(m * (incx == 0 ? 1 : incx) + 1);
        uint64_t nz = in.ConsumeIntegralInRange<uint64_t>(0, n + 1);
        std::vector<int64_t> yi = vector_indices(n, nz);
        if (in.ConsumeIntegral<uint8_t>() < 20) yi.resize(nz, 0);
        nz = yi.size();
        const std::vector<T> yv = values(nz);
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
            if (C == nullptr) return false;
            CHECK(C->storage.load() == nullptr && C->pending.load() == nullptr);
            CHECK(sparse_matrix_destroy(C) == SPARSE_STATUS_OK);
            return false;
        }
        CHECK(st == SPARSE_STATUS_OK && C != nullptr);
        A = C;
        M.init(m, n);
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
                if (is_zero(xr)) continue;
                const uint64_t p = M.at(r, uint64_t(yi[e]));
                M.stored[p] = 1;
                if (check_values && tame(xr) && tame(yv[e])) {
                    const wide want = widen(xr) * (widen(yv[e]) * widen(alpha));
                    CHECK(close(got.val[p], want, std::abs(want), 8));
                }
            }
        for (uint64_t p = 0; p < m * n; ++p) {
            CHECK(got.stored[p] == M.stored[p]);
            M.val[p] = got.val[p];
        }
        return true;
    }

    // ---- insertion ----

    // Checks the outcome of one queued insertion of `elements`, refused when `refused`.
    void expect_insert(sparse_status st, bool failed, bool refused, int32_t kind, std::vector<element_at<T>> elements)
    {
        if (refused) {
            CHECK(st == SPARSE_STATUS_BAD_ARGUMENT);
            return;
        }
        if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
            CHECK(failed);
            return;
        }
        CHECK(st == SPARSE_STATUS_OK);
        M.queue.push_back({kind, std::move(elements)});
    }

    void insert_entry()
    {
        const T v = draw_value<T>(in);
        const int64_t r = draw_index(in, M.rows), c = draw_index(in, M.cols);
        arm();
        const sparse_status st = api<T>::insert_entry(A, v, r, c);
        const bool failed = disarm();
        const bool refused = M.block || uint64_t(r) >= M.rows || uint64_t(c) >= M.cols;
        expect_insert(st, failed, refused, tessary::SPARSE_PENDING_ENTRY, {{uint64_t(r), uint64_t(c), v}});
    }

    void insert_entries()
    {
        const uint64_t n = in.ConsumeIntegralInRange<uint64_t>(0, 8);
        std::vector<int64_t> r(n), c(n);
        for (uint64_t k = 0; k < n; ++k) {
            r[k] = draw_index(in, M.rows);
            c[k] = draw_index(in, M.cols);
        }
        const std::vector<T> v = values(n);
        const std::vector<int64_t> r0 = r, c0 = c;
        const std::vector<T> v0 = v;
        arm();
        const sparse_status st = api<T>::insert_entries(A, n, v.data(), r.data(), c.data());
        const bool failed = disarm();
        CHECK(r == r0 && c == c0);
        bool refused = M.block;
        std::vector<element_at<T>> e;
        for (uint64_t k = 0; k < n; ++k) {
            refused = refused || uint64_t(r[k]) >= M.rows || uint64_t(c[k]) >= M.cols;
            e.push_back({uint64_t(r[k]), uint64_t(c[k]), v[k]});
        }
        expect_insert(st, failed, refused, tessary::SPARSE_PENDING_ENTRY_LIST, std::move(e));
    }

    void insert_vector(bool column)
    {
        const uint64_t majors = column ? M.cols : M.rows, minors = column ? M.rows : M.cols;
        const int64_t j = draw_index(in, majors);
        const std::vector<int64_t> idx = vector_indices(minors, in.ConsumeIntegralInRange<uint64_t>(0, minors + 1));
        const std::vector<T> v = values(idx.size());
        arm();
        const sparse_status st = column ? api<T>::insert_col(A, j, idx.size(), v.data(), idx.data())
                                        : api<T>::insert_row(A, j, idx.size(), v.data(), idx.data());
        const bool failed = disarm();
        bool refused = M.block || uint64_t(j) >= majors;
        std::vector<element_at<T>> e;
        for (size_t k = 0; k < idx.size(); ++k) {
            refused = refused || uint64_t(idx[k]) >= minors || (k > 0 && idx[k] <= idx[k - 1]);
            e.push_back(column ? element_at<T>{uint64_t(idx[k]), uint64_t(j), v[k]}
                               : element_at<T>{uint64_t(j), uint64_t(idx[k]), v[k]});
        }
        expect_insert(st, failed, refused, column ? tessary::SPARSE_PENDING_COLUMN : tessary::SPARSE_PENDING_ROW,
                      std::move(e));
    }

    void insert_block()
    {
        const uint64_t nbr = M.block ? M.row_starts.size() - 1 : 0, nbc = M.block ? M.col_starts.size() - 1 : 0;
        const uint64_t bi = uint64_t(draw_index(in, nbr)), bj = uint64_t(draw_index(in, nbc));
        const bool refused = !M.block || bi >= nbr || bj >= nbc;
        const uint64_t m = refused ? 1 : M.row_starts[bi + 1] - M.row_starts[bi];
        const uint64_t n = refused ? 1 : M.col_starts[bj + 1] - M.col_starts[bj];
        // Column-major or row-major with a leading dimension of at least the extent.
        const bool col_major = in.ConsumeBool();
        const uint64_t ld = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        const uint64_t rs = col_major ? 1 : ld, cs = col_major ? ld : 1;
        const std::vector<T> block = values(col_major ? ld * n + 1 : ld * m + 1);
        const bool by_row = M.kind == SPARSE_STORAGE_CSR;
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
        if (st == SPARSE_STATUS_OUT_OF_MEMORY) CHECK(failed);
        else CHECK(st == SPARSE_STATUS_OK && records == (by_row ? m : n));
        const uint64_t r0 = M.row_starts[bi], c0 = M.col_starts[bj];
        for (uint64_t k = 0; k < records; ++k) {
            std::vector<element_at<T>> e;
            for (uint64_t t = 0; t < (by_row ? n : m); ++t) {
                const uint64_t i = by_row ? k : t, j = by_row ? t : k;
                const T v = block[i * rs + j * cs];
                if (!is_zero(v)) e.push_back({r0 + i, c0 + j, v});
            }
            M.queue.push_back({by_row ? tessary::SPARSE_PENDING_ROW : tessary::SPARSE_PENDING_COLUMN, std::move(e)});
        }
    }

    // ---- commit, properties, counts ----

    void commit()
    {
        arm();
        const sparse_status st = sparse_commit(A);
        const bool failed = disarm();
        if (st == SPARSE_STATUS_OUT_OF_MEMORY) CHECK(failed && A->pending.load() != nullptr);
        else CHECK(st == SPARSE_STATUS_OK && A->pending.load() == nullptr);
        follow_commit();
    }

    void set_property()
    {
        const uint32_t p = in.ConsumeIntegral<uint32_t>();
        const sparse_status st = sparse_set_matrix_property(A, p);
        if (M.kind != none || !M.queue.empty()) {
            CHECK(st == SPARSE_STATUS_PROPERTY_LOCKED);
        } else {
            CHECK(st == SPARSE_STATUS_OK);
            M.properties |= p;
        }
        const uint32_t q = in.ConsumeIntegral<uint32_t>();
        CHECK(sparse_get_matrix_property(A, q) == (M.properties & q));
    }

    void counts()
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
        if (out_of_range) {
            CHECK(got == 0);
            return;
        }
        if (got == SPARSE_STATUS_OUT_OF_MEMORY) {
            CHECK(failed && A->pending.load() != nullptr);
            follow_commit();
            return;
        }
        follow_commit();
        int64_t want = 0;
        for (uint64_t r = 0; r < M.rows; ++r)
            for (uint64_t c = 0; c < M.cols; ++c)
                if ((which == 0 || (which == 1 ? r : c) == index) && M.kind != none && M.entry(r, c)) ++want;
        CHECK(got == want);
    }

    void dimensions()
    {
        CHECK(sparse_get_matrix_number_of_rows(A) == M.rows);
        CHECK(sparse_get_matrix_number_of_columns(A) == M.cols);
        for (bool by_row : {true, false}) {
            const uint64_t extent = by_row ? M.rows : M.cols;
            const uint64_t i = uint64_t(draw_index(in, extent + 1));
            uint64_t want = 0;
            if (M.block && i < extent) {
                const auto& s = by_row ? M.row_starts : M.col_starts;
                for (size_t b = 1; b < s.size(); ++b)
                    if (s[b] > i) {
                        want = s[b] - s[b - 1];
                        break;
                    }
            }
            CHECK((by_row ? sparse_get_block_dimension_for_row(A, i) : sparse_get_block_dimension_for_col(A, i)) == want);
        }
    }

    // ---- products and solves ----

    // Element (i, j) of op(A) as stored (zero where nothing is stored).
    T op_element(int32_t trans, uint64_t i, uint64_t j) const
    {
        const T v = trans == CblasNoTrans ? M.val[M.at(i, j)] : M.val[M.at(j, i)];
        if constexpr (is_complex<T>) return trans == CblasConjTrans ? std::conj(v) : v;
        else return v;
    }

    void matrix_vector_product()
    {
        const int32_t trans = draw_transpose(in);
        const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
        const uint64_t incx = draw_stride(in), incy = draw_stride(in);
        const bool notrans = trans == CblasNoTrans;
        const uint64_t m = notrans ? M.rows : M.cols, k = notrans ? M.cols : M.rows;
        const std::vector<T> x = values(k * (incx ? incx : 1) + 1);
        const std::vector<T> y0 = values(m * (incy ? incy : 1) + 1);
        std::vector<T> y = y0;
        arm();
        const sparse_status st = api<T>::mv(trans, alpha, A, x.data(), incx, y.data(), incy);
        const bool failed = disarm();
        follow_commit();
        const bool known = trans == CblasNoTrans || trans == CblasTrans || trans == CblasConjTrans;
        sparse_status want = SPARSE_STATUS_OK;
        if (incx == 0 || incy == 0) want = SPARSE_STATUS_BAD_ARGUMENT;
        else if (dense(M.kind) && !known) want = SPARSE_STATUS_BAD_ARGUMENT;
        else if (compressed(M.kind) && !(trans == CblasNoTrans || trans == CblasTrans || (is_complex<T> && trans == CblasConjTrans)))
            want = SPARSE_STATUS_BAD_ARGUMENT;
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
        bool check = tame(alpha) && matrix_tame();
        for (uint64_t j = 0; j < k; ++j) check = check && tame(x[j * incx]);
        for (uint64_t i = 0; i < m; ++i) check = check && tame(y0[i * incy]);
        if (!check) return;
        for (uint64_t i = 0; i < m; ++i) {
            wide sum = 0;
            long double scale = std::abs(widen(y0[i * incy]));
            for (uint64_t j = 0; j < k; ++j) {
                const wide a = widen(op_element(t, i, j)) * widen(x[j * incx]);
                sum += a;
                scale += std::abs(widen(alpha)) * std::abs(a);
            }
            const wide want_i = widen(alpha) * sum + widen(y0[i * incy]);
            CHECK(close(y[i * incy], want_i, scale, 16 * (k + 4)));
        }
    }

    // Compressed storage: every segment (the storage's majors) holds the diagonal as its
    // first or last entry, as the triangle of op(A) puts it. Dense storage always does.
    bool diagonal_in_place(int32_t trans, bool lower) const
    {
        if (!compressed(M.kind)) return true;
        const uint64_t n = M.rows;
        const bool csc = M.kind == SPARSE_STORAGE_CSC;
        const bool folded_columns = csc == (trans == CblasNoTrans);
        const bool diagonal_first = folded_columns == lower;
        for (uint64_t s = 0; s < n; ++s) {
            int64_t first = -1, last = -1;
            for (uint64_t t = 0; t < n; ++t)
                if (M.stored[csc ? M.at(t, s) : M.at(s, t)]) {
                    if (first < 0) first = int64_t(t);
                    last = int64_t(t);
                }
            if (first < 0 || uint64_t(diagonal_first ? first : last) != s) return false;
        }
        return true;
    }

    void triangular_solve()
    {
        const int32_t trans = draw_transpose(in);
        const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
        const uint64_t incx = draw_stride(in);
        const uint64_t n = M.rows;
        const std::vector<T> x0 = values(n * (incx ? incx : 1) + 1);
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
        const uint32_t tri = M.properties & 3;
        // op(A) is lower when the lower bit is set and trans is 111, or clear and trans 112.
        const bool lower = (tri & SPARSE_PROP_LOWER_TRIANGLE) ? trans == CblasNoTrans : trans == CblasTrans;
        bool usable = (trans == CblasNoTrans || trans == CblasTrans) && tri != 0 && incx != 0 && M.rows == M.cols &&
                      M.kind != none;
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
        for (uint64_t i = 0; i < n; ++i) check = check && tame(x0[i * incx]) && !is_zero(op_element(trans, i, i));
        for (uint64_t i = 0; i < n && check; ++i) check = std::isfinite(std::abs(widen(x[i * incx])));
        if (!check) return;
        for (uint64_t i = 0; i < n; ++i) {
            wide sum = 0;
            long double scale = std::abs(widen(x0[i * incx]));
            for (uint64_t j = 0; j < n; ++j) {
                if (lower ? j > i : j < i) continue; // dense storage: only the triangle is read
                const wide a = widen(alpha) * widen(op_element(trans, i, j)) * widen(x[j * incx]);
                sum += a;
                scale += std::abs(a);
            }
            CHECK(std::abs(sum - widen(x0[i * incx])) <= 64 * (n + 2) * eps<T>() * scale + 1e-30L);
        }
    }

    // ---- inspection ----

    void extract_vector()
    {
        const bool by_row = in.ConsumeBool();
        const uint64_t majors = by_row ? M.rows : M.cols, extent = by_row ? M.cols : M.rows;
        const uint64_t index = uint64_t(draw_index(in, majors)), start = uint64_t(draw_index(in, extent));
        const uint64_t nz = in.ConsumeIntegralInRange<uint64_t>(0, 7);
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
            CHECK(got == (refused ? SPARSE_STATUS_BAD_ARGUMENT : SPARSE_STATUS_OUT_OF_MEMORY));
            if (!refused) CHECK(failed);
            CHECK(end == 12345);
            for (const T& e : v) CHECK(same(e, make<T>(7, 7)));
            for (int64_t e : ix) CHECK(e == -7);
            return;
        }
        CHECK(!refused);
        std::vector<uint64_t> found;
        for (uint64_t t = start; t < extent && M.kind != none; ++t)
            if (by_row ? M.entry(index, t) : M.entry(t, index)) found.push_back(t);
        const uint64_t want = found.size() < nz ? found.size() : nz;
        CHECK(uint64_t(got) == want);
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

    void extract_block()
    {
        const uint64_t nbr = M.block ? M.row_starts.size() - 1 : 0, nbc = M.block ? M.col_starts.size() - 1 : 0;
        const uint64_t bi = uint64_t(draw_index(in, nbr)), bj = uint64_t(draw_index(in, nbc));
        const bool refused = !M.block || bi >= nbr || bj >= nbc;
        const uint64_t m = refused ? 1 : M.row_starts[bi + 1] - M.row_starts[bi];
        const uint64_t n = refused ? 1 : M.col_starts[bj + 1] - M.col_starts[bj];
        const bool col_major = in.ConsumeBool();
        const uint64_t ld = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        const uint64_t rs = col_major ? 1 : ld, cs = col_major ? ld : 1;
        const std::vector<T> v0(col_major ? ld * n + 1 : ld * m + 1, make<T>(9, -9));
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
        std::vector<uint8_t> written(v.size(), 0);
        for (uint64_t i = 0; i < m; ++i)
            for (uint64_t j = 0; j < n; ++j) {
                const uint64_t p = i * rs + j * cs;
                written[p] = 1;
                CHECK(same(v[p], M.val[M.at(r0 + i, c0 + j)]));
            }
        for (size_t p = 0; p < v.size(); ++p)
            if (!written[p]) CHECK(same(v[p], v0[p]));
    }

    void permute()
    {
        const bool by_row = in.ConsumeBool();
        const uint64_t n = by_row ? M.rows : M.cols;
        std::vector<int64_t> perm(n + 1, -5);
        for (uint64_t i = 0; i < n; ++i) perm[i] = draw_index(in, n);
        const std::vector<int64_t> perm0 = perm;
        const bool empty = M.kind == none && M.queue.empty();
        bool valid = true;
        for (uint64_t i = 0; i < n; ++i) valid = valid && uint64_t(perm[i]) < n;
        arm();
        const sparse_status st = (by_row ? api<T>::permute_rows(A, perm.data()) : api<T>::permute_cols(A, perm.data()));
        const bool failed = disarm();
        CHECK(perm == perm0);
        follow_commit();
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
        for (uint64_t i = 0; i < n; ++i) std::swap(source[i], source[uint64_t(perm[i])]);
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
    std::vector<T> storage_order() const
    {
        std::vector<T> out;
        const bool by_col = M.kind == SPARSE_STORAGE_CSC || M.kind == SPARSE_STORAGE_DENSE_COL_MAJOR;
        for (uint64_t a = 0; a < (by_col ? M.cols : M.rows); ++a)
            for (uint64_t b = 0; b < (by_col ? M.rows : M.cols); ++b) {
                const uint64_t p = by_col ? M.at(b, a) : M.at(a, b);
                if (M.stored[p]) out.push_back(M.val[p]);
            }
        return out;
    }

    void norm()
    {
        const bool elementwise = in.ConsumeBool();
        const int32_t kinds[] = {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21,
                                 172, 0, -1};
        const int32_t kind = kinds[in.ConsumeIntegralInRange<int>(0, 6)];
        arm();
        const R got = (elementwise ? api<T>::elementwise_norm(A, kind) : api<T>::operator_norm(A, kind));
        const bool failed = disarm();
        follow_commit();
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
        auto asum = [](const T& v) { return std::fabs((long double)re(v)) + std::fabs((long double)im(v)); };
        long double want = 0, scale = 0;
        if (elementwise) {
            const std::vector<T> v = storage_order();
            if (k == SPARSE_NORM_KIND_ONE) for (const T& e : v) want += asum(e);
            else if (k == SPARSE_NORM_KIND_TWO) { for (const T& e : v) want += std::norm(widen(e)); want = std::sqrt(want); }
            else if (k == SPARSE_NORM_KIND_INF) {
                // The modulus of the first element of largest |re| + |im|.
                long double best = -1;
                for (const T& e : v)
                    if (asum(e) > best) { best = asum(e); want = std::abs(widen(e)); }
            } else {
                for (uint64_t c = 0; c < M.cols; ++c) {
                    long double s = 0;
                    for (uint64_t r = 0; r < M.rows; ++r) s += std::norm(widen(M.val[M.at(r, c)]));
                    want += std::sqrt(s);
                }
            }
            scale = want;
        } else if (k == SPARSE_NORM_KIND_ONE || k == SPARSE_NORM_KIND_INF) {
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
            if (frobenius == 0) CHECK(got == 0);
            return;
        }
        CHECK(std::fabs((long double)got - want) <= 64 * (M.rows * M.cols + 4) * eps<T>() * scale + 1e-30L);
    }

    void trace()
    {
        const int64_t choices[] = {0, 1, -1, 2, -2, int64_t(M.rows), -int64_t(M.rows), int64_t(M.cols),
                                   -int64_t(M.cols), INT64_MAX, INT64_MIN, INT64_MIN + 1};
        const int64_t offset = choices[in.ConsumeIntegralInRange<int>(0, 11)];
        arm();
        const T got = api<T>::trace(A, offset);
        const bool failed = disarm();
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
            const __int128 j = (__int128)i + offset;
            if (j < 0 || j >= (__int128)M.cols) continue;
            const uint64_t p = M.at(i, uint64_t(j));
            if (M.stored[p]) want = want + M.val[p];
        }
        CHECK(same(got, want));
    }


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

    // C <- alpha op(A) B + C against the model, for the n columns of a dense B (or of the
    // model of a second matrix, when Bm is given).
    void expect_product(int32_t t, const T& alpha, uint64_t m, uint64_t k, uint64_t n, bool col_major,
                        const std::function<T(uint64_t, uint64_t)>& b, const std::vector<T>& C0, uint64_t ldc,
                        const std::vector<T>& C)
    {
        std::vector<uint8_t> inside(C.size(), 0);
        for (uint64_t i = 0; i < m; ++i)
            for (uint64_t j = 0; j < n; ++j) inside[dense_at(col_major, ldc, i, j)] = 1;
        for (size_t p = 0; p < C.size(); ++p)
            if (!inside[p]) CHECK(same(C[p], C0[p])); // padding and what lies beyond
        if (!tame(alpha) || !matrix_tame() || !dense_tame(C0, col_major, ldc, m, n)) return;
        for (uint64_t l = 0; l < k; ++l)
            for (uint64_t j = 0; j < n; ++j)
                if (!tame(b(l, j))) return;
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

    void matrix_product_dense()
    {
        const int32_t layout = draw_layout(in), trans = draw_transpose(in);
        const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
        const uint64_t n = in.ConsumeIntegralInRange<uint64_t>(0, 3);
        const bool col_major = layout == CblasColMajor;
        const bool notrans = trans == CblasNoTrans;
        const uint64_t m = notrans ? M.rows : M.cols, k = notrans ? M.cols : M.rows;
        const uint64_t ldb = (col_major ? k : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        const uint64_t ldc = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        const std::vector<T> B = values((col_major ? ldb * n : ldb * k) + 1);
        const std::vector<T> C0 = values((col_major ? ldc * n : ldc * m) + 1);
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
        const int32_t t = trans == CblasConjTrans && !is_complex<T> ? CblasTrans : trans;
        expect_product(t, alpha, m, k, n, col_major, [&](uint64_t l, uint64_t j) { return B[dense_at(col_major, ldb, l, j)]; },
                       C0, ldc, C);
    }

    void matrix_product_sparse()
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
        const uint64_t count = k * n == 0 ? 0 : in.ConsumeIntegralInRange<uint64_t>(0, k * n);
        std::vector<int64_t> r(count), c(count);
        std::vector<element_at<T>> e;
        for (uint64_t q = 0; q < count; ++q) {
            r[q] = int64_t(in.ConsumeIntegralInRange<uint64_t>(0, k - 1));
            c[q] = int64_t(in.ConsumeIntegralInRange<uint64_t>(0, n - 1));
        }
        const std::vector<T> v = values(count);
        for (uint64_t q = 0; q < count; ++q) e.push_back({uint64_t(r[q]), uint64_t(c[q]), v[q]});
        if (count > 0) {
            CHECK(api<T>::insert_entries(B, count, v.data(), r.data(), c.data()) == SPARSE_STATUS_OK);
            MB.queue.push_back({tessary::SPARSE_PENDING_ENTRY_LIST, e});
        }
        if (in.ConsumeBool()) {
            CHECK(sparse_commit(B) == SPARSE_STATUS_OK);
            MB.commit();
            // A dense operand in either layout.
            if (dense(MB.kind) && in.ConsumeBool()) {
                const std::vector<int64_t> identity = {0, 1, 2, 3, 4, 5, 6};
                CHECK((MB.kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? api<T>::permute_rows(B, identity.data()) : api<T>::permute_cols(B, identity.data())) == SPARSE_STATUS_OK);
                MB.kind = -MB.kind;
            }
        }
        const uint64_t ldc = (col_major ? m : n) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        const std::vector<T> C0 = values((col_major ? ldc * n : ldc * m) + 1);
        std::vector<T> C = C0;
        arm();
        const sparse_status st = api<T>::spmm(layout, trans, alpha, A, B, C.data(), ldc);
        const bool failed = disarm();
        follow_commit();
        if (!MB.queue.empty() && B->pending.load() == nullptr) MB.commit();
        const bool layout_ok = layout == CblasRowMajor || layout == CblasColMajor;
        const bool trans_ok = notrans || trans == CblasTrans;
        if (st == SPARSE_STATUS_OUT_OF_MEMORY) {
            CHECK(failed && std::memcmp(C.data(), C0.data(), C.size() * sizeof(T)) == 0);
        } else {
            sparse_status want = SPARSE_STATUS_OK;
            if (M.kind != none && MB.kind != none && (!trans_ok || !layout_ok)) want = SPARSE_STATUS_BAD_ARGUMENT;
            CHECK(st == want);
            if (st != SPARSE_STATUS_OK || M.kind == none || MB.kind == none) {
                CHECK(std::memcmp(C.data(), C0.data(), C.size() * sizeof(T)) == 0);
            } else {
                // The dense operand is laid out as the case needs, and stays so.
                const int32_t caller = col_major ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR;
                if (compressed(M.kind) && dense(MB.kind)) MB.kind = caller;
                if (dense(M.kind) && compressed(MB.kind)) M.kind = notrans ? caller : -caller;
                expect_product(trans, alpha, m, k, n, col_major, [&](uint64_t l, uint64_t j) { return MB.val[MB.at(l, j)]; },
                               C0, ldc, C);
            }
        }
        expect_matches(MB, B);
        CHECK(sparse_matrix_destroy(B) == SPARSE_STATUS_OK);
    }

    void matrix_triangular_solve()
    {
        const int32_t layout = draw_layout(in), trans = draw_transpose(in);
        const T alpha = in.ConsumeBool() ? T(1) : draw_value<T>(in);
        const uint64_t nrhs = in.ConsumeIntegralInRange<uint64_t>(0, 3);
        const bool col_major = layout == CblasColMajor;
        const uint64_t n = M.rows;
        const uint64_t ldb = (col_major ? n : nrhs) + in.ConsumeIntegralInRange<uint64_t>(0, 2);
        const std::vector<T> B0 = values((col_major ? ldb * nrhs : ldb * n) + 1);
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
                    if (lower ? l > i : l < i) continue;
                    const wide a = widen(alpha) * widen(op_element(trans, i, l)) * widen(B[dense_at(col_major, ldb, l, j)]);
                    sum += a;
                    scale += std::abs(a);
                }
                CHECK(std::abs(sum - widen(b0)) <= 64 * (n + 2) * eps<T>() * scale + 1e-30L);
            }
    }

    void run()
    {
        const int64_t live = live_allocations();
        if (!create()) {
            CHECK(live_allocations() == live);
            return;
        }
        for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
            switch (in.ConsumeIntegralInRange<int>(0, 18)) {
            case 0: insert_entry(); break;
            case 1: insert_entries(); break;
            case 2: insert_vector(true); break;
            case 3: insert_vector(false); break;
            case 4: insert_block(); break;
            case 5: commit(); break;
            case 6: set_property(); break;
            case 7: counts(); break;
            case 8: dimensions(); break;
            case 9: matrix_vector_product(); break;
            case 10: triangular_solve(); break;
            case 11: extract_vector(); break;
            case 12: extract_block(); break;
            case 13: permute(); break;
            case 14: norm(); break;
            case 15: matrix_product_dense(); break;
            case 16: matrix_product_sparse(); break;
            case 17: matrix_triangular_solve(); break;
            default: trace(); break;
            }
            expect_matches(M, A);
        }
        CHECK(sparse_matrix_destroy(A) == SPARSE_STATUS_OK);
        CHECK(live_allocations() == live);
    }
};

template <class T> void run(FuzzedDataProvider& in) { session<T>{in}.run(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: run<float>(in); break;
    case 1: run<double>(in); break;
    case 2: run<std::complex<float>>(in); break;
    default: run<std::complex<double>>(in); break;
    }
    return 0;
}
