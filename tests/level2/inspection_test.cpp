// What the products and solves prepare behind the caller's back: the transposed copy that
// turns the scattering directions into gathers, and the level sets of the triangular solves.
// Every result must be bitwise the serial one (thread limit 1, where nothing is prepared but
// a solve's check of the diagonal).
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "frame/hardware.hpp"
#include "level2/inspection.hpp"
#include "level2/level2_support.hpp"

namespace tessary::test {
namespace {

template <class T> class Inspection : public ::testing::Test {};

TYPED_TEST_SUITE(Inspection, element_types);

template <class T> std::vector<CBLAS_TRANSPOSE> product_codes()
{
    if constexpr (is_complex_v<T>) return {CblasNoTrans, CblasTrans, CblasConjTrans};
    else return {CblasNoTrans, CblasTrans};
}

// Whether a code makes the product scatter on this storage kind: compressed storage read
// against its orientation.
bool scatters(int32_t kind, CBLAS_TRANSPOSE trans) { return (kind == SPARSE_STORAGE_CSC) == (trans == CblasNoTrans); }

// Every 37th value becomes NaN, +-Inf or -0 in turn (for complex types one part of it).
template <class T> void sprinkle(std::vector<T>& v, uint64_t offset)
{
    using R = real_t<T>;
    const R specials[] = {std::numeric_limits<R>::quiet_NaN(), std::numeric_limits<R>::infinity(),
                          -std::numeric_limits<R>::infinity(), -R(0)};
    for (uint64_t k = offset % 37; k < v.size(); k += 37) {
        const R s = specials[(k / 37) % 4];
        if constexpr (is_complex_v<T>) v[k] = (k / 37) % 8 < 4 ? T(s, v[k].imag()) : T(v[k].real(), s);
        else v[k] = s;
    }
}

template <class T> void sprinkle(triplets<T>& t, uint64_t offset)
{
    std::vector<T> v;
    for (auto& e : t.e) v.push_back(e.v);
    sprinkle(v, offset);
    for (size_t k = 0; k < v.size(); ++k) t.e[k].v = v[k];
}

// Rows of power-law length, columns drawn with a power-law preference for small indices:
// a few rows and columns hold a large share of the entries.
template <class T> triplets<T> power_law_triplets(uint64_t rows, uint64_t cols, unsigned seed)
{
    triplets<T> t;
    t.rows = rows;
    t.cols = cols;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1), v(-1, 1);
    std::vector<uint64_t> js;
    for (uint64_t i = 0; i < rows; ++i) {
        const uint64_t length = std::min<uint64_t>(cols, uint64_t(2 / std::pow(1 - u(rng) * 0.999, 1.0 / 1.2)));
        js.clear();
        for (uint64_t k = 0; k < length; ++k) js.push_back(std::min<uint64_t>(cols - 1, uint64_t(cols * std::pow(u(rng), 3))));
        std::sort(js.begin(), js.end());
        js.erase(std::unique(js.begin(), js.end()), js.end());
        for (uint64_t j : js) t.e.push_back({i, j, make<T>(v(rng), v(rng))});
    }
    return t;
}

// A random and a power-law matrix, not square, with enough entries to split for T and to
// keep narrow indices, and with special values sprinkled in.
template <class T> std::array<triplets<T>, 2> irregular_matrices(unsigned seed)
{
    const uint64_t n = std::max((uint64_t(9) << element<T>::split_shift) / 8, level2::narrow_entries / 2);
    std::array<triplets<T>, 2> m{random_triplets<T>(n, n + 7, 8, seed), power_law_triplets<T>(n + 3, n, seed + 1)};
    sprinkle(m[0], seed);
    sprinkle(m[1], seed + 1);
    return m;
}

template <class T> std::vector<T> alphas()
{
    using R = real_t<T>;
    std::vector<T> a = {T(1), make<T>(-1), make<T>(0.3, -0.7), make<T>(2.5),
                        make<T>(double(std::numeric_limits<R>::max()) / 8),  // 1/alpha loses y: direct
                        make<T>(double(std::numeric_limits<R>::min()) * 4)}; // 1/alpha overflows y
    if constexpr (is_complex_v<T>) a.push_back(T(0, 1));
    return a;
}

// Bytes of A's compressed storage: the bound of what may be prepared for it.
uint64_t storage_bytes(sparse_matrix_handle A, uint64_t element_size)
{
    const sparse_storage* s = A->storage.load();
    const uint64_t majors = s->kind == SPARSE_STORAGE_CSC ? A->cols : A->rows;
    return sizeof(sparse_storage) + (majors + 1) * 8 + s->count * (8 + element_size);
}

struct inspection_scope {
    explicit inspection_scope(int mode) { level2::set_inspection_override(mode); }
    ~inspection_scope() { level2::set_inspection_override(0); }
};

// The product at thread limit 1, and three times at `threads`: the first call only counts,
// the second prepares (narrow indices: the fourth), the third reuses. Every result bitwise
// the serial one.
template <class T>
void expect_serial_products(sparse_matrix_handle A, int32_t kind, CBLAS_TRANSPOSE trans, T alpha, uint64_t incx,
                            uint64_t incy, unsigned seed, uint32_t threads = 8)
{
    const uint64_t m = trans == CblasNoTrans ? A->rows : A->cols, k = trans == CblasNoTrans ? A->cols : A->rows;
    std::vector<T> x = random_values<T>(k * incx, seed);
    std::vector<T> y0 = random_values<T>(m * incy, seed + 1);
    sprinkle(x, seed);
    sprinkle(y0, seed + 5);
    std::vector<T> serial = y0;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::mv(trans, alpha, A, x.data(), incx, serial.data(), incy), SPARSE_STATUS_OK);
    }
    thread_limit_scope limit(threads);
    for (int call = 0; call < 3; ++call) {
        std::vector<T> y = y0;
        ASSERT_EQ(api<T>::mv(trans, alpha, A, x.data(), incx, y.data(), incy), SPARSE_STATUS_OK);
        EXPECT_TRUE(same_bits_up_to_nan_payload(y, serial)) << kind_name(kind) << " trans " << trans << " alpha "
                                              << std::real(alpha) << " call " << call;
    }
    EXPECT_LE(level2::prepared_bytes(A), storage_bytes(A, sizeof(T)));
}

// The product with `columns` dense columns at thread limit 1, then three times at 8: with
// few columns to share out, the scattering direction goes over the transposed copy by rows
// of C, each element of C bitwise the serial kernel call's.
template <class T>
void expect_serial_dense_products(sparse_matrix_handle A, CBLAS_TRANSPOSE trans, CBLAS_ORDER layout, uint64_t columns,
                                  unsigned seed)
{
    const uint64_t m = trans == CblasNoTrans ? A->rows : A->cols, k = trans == CblasNoTrans ? A->cols : A->rows;
    const bool cm = layout == CblasColMajor;
    const uint64_t ldb = cm ? k + 3 : columns + 2, ldc = cm ? m + 1 : columns + 1;
    std::vector<T> B = random_values<T>(cm ? ldb * columns : k * ldb, seed);
    std::vector<T> C0 = random_values<T>(cm ? ldc * columns : m * ldc, seed + 1);
    sprinkle(B, seed);
    const T alpha = make<T>(0.7, -0.2);
    std::vector<T> serial = C0;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::mm(layout, trans, columns, alpha, A, B.data(), ldb, serial.data(), ldc), SPARSE_STATUS_OK);
    }
    thread_limit_scope limit(8);
    for (int call = 0; call < 3; ++call) {
        std::vector<T> C = C0;
        ASSERT_EQ(api<T>::mm(layout, trans, columns, alpha, A, B.data(), ldb, C.data(), ldc), SPARSE_STATUS_OK);
        EXPECT_TRUE(same_bits_up_to_nan_payload(C, serial)) << "trans " << trans << " layout " << layout << " n " << columns
                                             << " call " << call;
    }
}

TYPED_TEST(Inspection, GatheredProductsAreBitwiseTheSerialOnes)
{
    using T = TypeParam;
    inspection_scope on(1);
    unsigned seed = 100;
    for (const triplets<T>& t : irregular_matrices<T>(11))
        for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
            matrix A(with_storage(kind, t));
            for (CBLAS_TRANSPOSE trans : product_codes<T>()) {
                for (T alpha : alphas<T>()) expect_serial_products(A.A, kind, trans, alpha, 1, 1, seed++);
                expect_serial_products(A.A, kind, trans, make<T>(0.3, 0.2), 3, 2, seed++, 3);
                if (trans == CblasConjTrans) continue;
                for (CBLAS_ORDER layout : {CblasColMajor, CblasRowMajor})
                    for (uint64_t columns : {1, 3, 8}) {
                        SCOPED_TRACE(kind_name(kind));
                        expect_serial_dense_products<T>(A.A, trans, layout, columns, seed += 2);
                    }
            }
            // Both scattering codes of the complex types share one copy.
            EXPECT_GT(level2::prepared_bytes(A), 0u) << kind_name(kind);
        }
}

// The gathering directions read 32-bit copies of the indices from the fourth call on, on
// one thread as on many, bitwise as the storage's own; the transposed copy of the scattering
// directions still fits beside them.
TYPED_TEST(Inspection, NarrowIndicesLeaveRoomForTheTransposedCopy)
{
    using T = TypeParam;
    inspection_scope on(1);
    const triplets<T> t = random_triplets<T>(level2::narrow_entries / 4, level2::narrow_entries / 4, 8, 31);
    for (int32_t kind : {SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC}) {
        SCOPED_TRACE(kind_name(kind));
        matrix A(with_storage(kind, t));
        const uint64_t nnz = A.A->storage.load()->count;
        ASSERT_GE(nnz, level2::narrow_entries);
        for (CBLAS_TRANSPOSE trans : product_codes<T>())
            if (!scatters(kind, trans)) expect_serial_products(A.A, kind, trans, make<T>(0.5, 1), 1, 1, 32);
        EXPECT_GE(level2::prepared_bytes(A), nnz * sizeof(uint32_t));
        EXPECT_LT(level2::prepared_bytes(A), nnz * (sizeof(uint32_t) + 1));
        // One thread over the narrow indices.
        const CBLAS_TRANSPOSE gathers = kind == SPARSE_STORAGE_CSR ? CblasNoTrans : CblasTrans;
        expect_serial_products(A.A, kind, gathers, make<T>(-2), 2, 1, 33, 1);
        for (CBLAS_TRANSPOSE trans : product_codes<T>())
            if (scatters(kind, trans)) expect_serial_products(A.A, kind, trans, make<T>(0.5), 1, 1, 34);
        EXPECT_GE(level2::prepared_bytes(A), nnz * (2 * sizeof(uint32_t) + sizeof(T)));
    }
}

// A copy needs room for every row of the view: for a tall matrix by columns (a few long
// columns) it would be larger than the storage, so it is not made, and the plain path runs.
TYPED_TEST(Inspection, CopyLargerThanTheStorageIsNotMade)
{
    using T = TypeParam;
    inspection_scope on(1);
    const uint64_t rows = uint64_t(40) << element<T>::split_shift;
    triplets<T> t = random_triplets<T>(rows, 2, 1, 21);
    matrix A(with_storage(SPARSE_STORAGE_CSC, t));
    expect_serial_products(A.A, SPARSE_STORAGE_CSC, CblasNoTrans, make<T>(0.5), 1, 1, 22);
    EXPECT_LE(level2::prepared_bytes(A), storage_bytes(A, sizeof(T)));
    EXPECT_LT(level2::prepared_bytes(A), rows * sizeof(uint32_t)); // no copy
}

// A triangle of blocks of the given widths: each row of block b > 0 depends on a row of
// block b-1 (spread over it, so that every row of a block of at most the width before has a
// different one), and on `extra` random rows of earlier blocks, so that level b is block b,
// in either direction of the dependencies. Diagonal of modulus 2 to 3.
template <class T>
triplets<T> leveled_triangle(const std::vector<uint64_t>& widths, uint64_t extra, bool lower, unsigned seed)
{
    uint64_t n = 0;
    for (uint64_t w : widths) n += w;
    triplets<T> t;
    t.rows = t.cols = n;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> v(-1, 1);
    std::vector<uint64_t> js;
    for (uint64_t b = 0, first = 0, before = 0; b < widths.size(); before = first, first += widths[b++]) {
        const uint64_t width = widths[b], previous = first - before;
        for (uint64_t s = first; s < first + width; ++s) {
            js.clear();
            if (b > 0) js.push_back(before + ((s - first) * 1237 + b) % previous);
            for (uint64_t k = 0; k < extra && b > 0; ++k) js.push_back(rng() % first);
            std::sort(js.begin(), js.end());
            js.erase(std::unique(js.begin(), js.end()), js.end());
            // Upper triangles mirror the lower one: row i = n-1-s depends on rows after it.
            const uint64_t i = lower ? s : n - 1 - s;
            for (uint64_t j : js) t.e.push_back({i, lower ? j : n - 1 - j, make<T>(v(rng), v(rng))});
            const double d = v(rng);
            t.e.push_back({i, i, make<T>(d < 0 ? d - 2 : d + 2, v(rng))});
        }
    }
    return t;
}

// `blocks` blocks of 2048 rows: levels wide enough to split.
template <class T> triplets<T> leveled_triangle(uint64_t blocks, uint64_t extra, bool lower, unsigned seed)
{
    return leveled_triangle<T>(std::vector<uint64_t>(blocks, 2048), extra, lower, seed);
}

template <class T>
sparse_matrix_handle triangle_with_storage(int32_t kind, const triplets<T>& t, uint32_t properties)
{
    sparse_matrix_handle A = api<T>::create(t.rows, t.cols);
    if (A == nullptr) return A;
    EXPECT_EQ(sparse_set_matrix_property(A, properties), SPARSE_STATUS_OK);
    install(A, kind, t);
    return A;
}

// The solve at thread limit 1, then three times at `threads`, bitwise.
template <class T>
void expect_serial_solves(sparse_matrix_handle A, CBLAS_TRANSPOSE trans, T alpha, uint64_t incx, unsigned seed,
                          uint32_t threads = 8)
{
    std::vector<T> x0 = random_values<T>(A->rows * incx, seed);
    sprinkle(x0, seed);
    std::vector<T> serial = x0;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::trsv(trans, alpha, A, serial.data(), incx), SPARSE_STATUS_OK);
    }
    thread_limit_scope limit(threads);
    for (int call = 0; call < 3; ++call) {
        std::vector<T> x = x0;
        ASSERT_EQ(api<T>::trsv(trans, alpha, A, x.data(), incx), SPARSE_STATUS_OK);
        EXPECT_TRUE(same_bits_up_to_nan_payload(x, serial)) << "trans " << trans << " call " << call;
    }
    EXPECT_LE(level2::prepared_bytes(A), storage_bytes(A, sizeof(T)));
}

// The solve with nrhs right-hand sides at thread limit 1, then three times at 8, bitwise.
template <class T>
void expect_serial_many_solves(sparse_matrix_handle A, CBLAS_ORDER layout, CBLAS_TRANSPOSE trans, uint64_t nrhs, T alpha,
                               unsigned seed)
{
    const uint64_t n = A->rows;
    const uint64_t ldb = layout == CblasColMajor ? n + 2 : nrhs + 1;
    std::vector<T> B0 = random_values<T>(layout == CblasColMajor ? ldb * nrhs : n * ldb, seed);
    sprinkle(B0, seed);
    std::vector<T> serial = B0;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::trsm(layout, trans, nrhs, alpha, A, serial.data(), ldb), SPARSE_STATUS_OK);
    }
    thread_limit_scope limit(8);
    for (int call = 0; call < 3; ++call) {
        std::vector<T> B = B0;
        ASSERT_EQ(api<T>::trsm(layout, trans, nrhs, alpha, A, B.data(), ldb), SPARSE_STATUS_OK);
        EXPECT_TRUE(same_bits_up_to_nan_payload(B, serial)) << "trans " << trans << " layout " << layout << " nrhs " << nrhs
                                             << " call " << call;
    }
}

TYPED_TEST(Inspection, LevelSolvesAreBitwiseTheSerialOnes)
{
    using T = TypeParam;
    inspection_scope on(1);
    struct tri_case { const char* name; uint32_t properties; bool data_lower; };
    const tri_case cases[] = {
        {"lower", SPARSE_PROP_LOWER_TRIANGLE, true},
        {"upper", SPARSE_PROP_UPPER_TRIANGLE, false},
    };
    // Uniform wide levels, and wide levels between narrow ones, which are solved in runs.
    const std::vector<uint64_t> uniform(6, 2048), mixed = {1, 3, 700, 2, 2048, 1, 1, 300, 4096, 5, 2048, 129};
    unsigned seed = 300;
    for (const tri_case& c : cases)
        for (const auto* widths : {&uniform, &mixed}) {
            triplets<T> t = leveled_triangle<T>(*widths, 3, c.data_lower, seed++);
            sprinkle(t, 5);
            for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
                SCOPED_TRACE(std::string(c.name) + " " + kind_name(kind) + (widths == &mixed ? " mixed" : " uniform"));
                // Level rows for one code take about as much as the storage, so each code gets a
                // matrix of its own; on one matrix the second code's solve stays serial.
                for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
                    matrix A(triangle_with_storage(kind, t, c.properties));
                    expect_serial_solves(A.A, trans, make<T>(1), 1, seed++);
                    EXPECT_GT(level2::prepared_bytes(A), 256u) << "levels prepared for trans " << trans;
                    expect_serial_solves(A.A, trans, make<T>(-0.7, 0.4), 3, seed++, 3);
                    expect_serial_solves(A.A, trans == CblasNoTrans ? CblasTrans : CblasNoTrans, make<T>(2), 1, seed++);
                    for (CBLAS_ORDER layout : {CblasColMajor, CblasRowMajor})
                        for (uint64_t nrhs : {1, 3, 9}) expect_serial_many_solves(A.A, layout, trans, nrhs, make<T>(0.6, 0.5), seed++);
                }
            }
        }
}

// A random triangle of 3000 rows, each on up to 8 earlier ones: about a hundred levels, none
// wide enough to split. A solve by columns keeps them and gathers in level order on the
// calling thread; a solve by rows keeps nothing. Both bitwise the serial solve.
TYPED_TEST(Inspection, NarrowLevelsAreKeptForSolvesByColumnsOnly)
{
    using T = TypeParam;
    inspection_scope on(1);
    const uint64_t n = 3000;
    std::mt19937_64 rng(71);
    std::uniform_real_distribution<double> v(-1, 1);
    for (bool lower : {true, false}) {
        triplets<T> t;
        t.rows = t.cols = n;
        for (uint64_t s = 0; s < n; ++s) {
            const uint64_t i = lower ? s : n - 1 - s;
            std::vector<uint64_t> js;
            for (uint64_t k = 0; k < std::min<uint64_t>(8, s); ++k) js.push_back(rng() % s);
            std::sort(js.begin(), js.end());
            js.erase(std::unique(js.begin(), js.end()), js.end());
            for (uint64_t j : js) t.e.push_back({i, lower ? j : n - 1 - j, make<T>(v(rng), v(rng))});
            t.e.push_back({i, i, make<T>(3 + v(rng), v(rng))});
        }
        sprinkle(t, 7);
        const uint32_t triangle = lower ? SPARSE_PROP_LOWER_TRIANGLE : SPARSE_PROP_UPPER_TRIANGLE;
        for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR})
            for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
                SCOPED_TRACE(std::string(lower ? "lower " : "upper ") + kind_name(kind) + " trans " + std::to_string(trans));
                matrix A(triangle_with_storage(kind, t, triangle));
                expect_serial_solves(A.A, trans, make<T>(0.8, -0.3), 1, 72);
                expect_serial_solves(A.A, trans, make<T>(1), 2, 73, 15);
                const bool by_columns = (kind == SPARSE_STORAGE_CSC) == (trans == CblasNoTrans);
                if (by_columns) EXPECT_GT(level2::prepared_bytes(A), t.e.size() * sizeof(uint32_t));
                else EXPECT_LE(level2::prepared_bytes(A), 256u);
            }
    }
}

// Narrow indices made first leave room for the levels of a later solve: a triangle whose
// levels are worth keeping has far fewer levels than rows.
TYPED_TEST(Inspection, NarrowIndicesLeaveRoomForLevels)
{
    using T = TypeParam;
    inspection_scope on(1);
    matrix L(triangle_with_storage(SPARSE_STORAGE_CSR, leveled_triangle<T>(4, 4, true, 45), SPARSE_PROP_LOWER_TRIANGLE));
    const uint64_t nnz = L.A->storage.load()->count;
    ASSERT_GE(nnz, level2::narrow_entries);
    expect_serial_products(L.A, SPARSE_STORAGE_CSR, CblasNoTrans, make<T>(0.5), 1, 1, 46);
    const uint64_t narrow = level2::prepared_bytes(L);
    ASSERT_GE(narrow, nnz * sizeof(uint32_t));
    expect_serial_solves(L.A, CblasNoTrans, make<T>(1), 1, 47);
    EXPECT_GT(level2::prepared_bytes(L), narrow + nnz * sizeof(T)) << "no levels beside the narrow indices";
}

// A chain (each row depends on the one before) has one row per level: nothing to split, no
// levels kept, and the serial solve runs.
TYPED_TEST(Inspection, ChainsKeepNoLevels)
{
    using T = TypeParam;
    inspection_scope on(1);
    const uint64_t n = uint64_t(16) << element<T>::split_shift;
    triplets<T> t;
    t.rows = t.cols = n;
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0) t.e.push_back({i, i - 1, make<T>(0.5)});
        t.e.push_back({i, i, make<T>(2)});
    }
    matrix A(triangle_with_storage(SPARSE_STORAGE_CSR, t, SPARSE_PROP_LOWER_TRIANGLE));
    expect_serial_solves(A.A, CblasNoTrans, make<T>(1.5), 1, 41);
    EXPECT_LE(level2::prepared_bytes(A), 256u); // the bookkeeping only
}

// Whatever rewrites the storage drops what was prepared from it; the next products see the
// new storage.
TYPED_TEST(Inspection, RewritingTheStorageDropsWhatWasPrepared)
{
    using T = TypeParam;
    inspection_scope on(1);
    const uint64_t n = (uint64_t(9) << element<T>::split_shift) / 8;
    const triplets<T> t = random_triplets<T>(n, n, 8, 51);
    struct rewrite { const char* name; int32_t kind; CBLAS_TRANSPOSE trans; std::function<void(sparse_matrix_handle)> run; };
    std::vector<int64_t> perm(n);
    for (uint64_t i = 0; i < n; ++i) perm[i] = int64_t((i * 7 + 3) % n);
    const rewrite rewrites[] = {
        {"insertion and commit", SPARSE_STORAGE_CSC, CblasNoTrans,
         [](sparse_matrix_handle A) {
             ASSERT_EQ(api<T>::insert_entry(A, make<T>(3.5), 1, 2), SPARSE_STATUS_OK);
             ASSERT_EQ(api<T>::insert_entry(A, make<T>(-1.25), 4, 4), SPARSE_STATUS_OK);
             ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
         }},
        {"row permutation", SPARSE_STORAGE_CSC, CblasNoTrans,
         [&](sparse_matrix_handle A) { ASSERT_EQ(api<T>::permute_rows(A, perm.data()), SPARSE_STATUS_OK); }},
        {"column permutation", SPARSE_STORAGE_CSR, CblasTrans,
         [&](sparse_matrix_handle A) { ASSERT_EQ(api<T>::permute_cols(A, perm.data()), SPARSE_STATUS_OK); }},
        {"conversion by a norm", SPARSE_STORAGE_CSR, CblasTrans,
         [](sparse_matrix_handle A) { (void)api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE); }},
    };
    for (const rewrite& r : rewrites) {
        SCOPED_TRACE(r.name);
        matrix A(with_storage(r.kind, t));
        expect_serial_products(A.A, r.kind, r.trans, make<T>(0.75), 1, 1, 52);
        ASSERT_GT(level2::prepared_bytes(A), 0u);
        r.run(A);
        EXPECT_EQ(level2::prepared_bytes(A), 0u);
        for (CBLAS_TRANSPOSE trans : product_codes<T>())
            expect_serial_products(A.A, A.A->storage.load()->kind, trans, make<T>(0.75), 1, 1, 53);
    }
}

// A solve keeps its check that every segment holds its diagonal; a rewritten storage is
// checked again, and one whose row lost its diagonal from the last place is refused.
TYPED_TEST(Inspection, RewrittenStorageHasItsDiagonalCheckedAgain)
{
    using T = TypeParam;
    inspection_scope on(1);
    triplets<T> t = leveled_triangle<T>(4, 2, true, 57);
    for (int32_t kind : {SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC}) {
        SCOPED_TRACE(kind_name(kind));
        matrix L(triangle_with_storage(kind, t, SPARSE_PROP_LOWER_TRIANGLE));
        ASSERT_GE(L.A->rows, level2::diagonal_memo_rows);
        expect_serial_solves(L.A, CblasNoTrans, make<T>(1), 1, 58);
        ASSERT_TRUE(level2::diagonal_known(L.A, L.A->storage.load()));
        ASSERT_EQ(api<T>::insert_entry(L, make<T>(0.5), 0, int64_t(t.cols - 1)), SPARSE_STATUS_OK);
        ASSERT_EQ(sparse_commit(L), SPARSE_STATUS_OK);
        for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
            const std::vector<T> x0 = random_values<T>(t.rows, 59);
            std::vector<T> x = x0;
            EXPECT_EQ(api<T>::trsv(trans, make<T>(1), L, x.data(), 1), SPARSE_STATUS_BAD_ARGUMENT) << "trans " << trans;
            EXPECT_EQ(x, x0);
        }
    }
}

// Destruction releases what was prepared with the matrix.
TYPED_TEST(Inspection, DestructionReleasesWhatWasPrepared)
{
    using T = TypeParam;
    inspection_scope on(1);
    const int64_t before = memory::live_allocations();
    {
        matrix A(with_storage(SPARSE_STORAGE_CSR, irregular_matrices<T>(55)[1]));
        expect_serial_products(A.A, SPARSE_STORAGE_CSR, CblasTrans, make<T>(1.25), 1, 1, 56);
        ASSERT_GT(level2::prepared_bytes(A), 0u);
    }
    EXPECT_EQ(memory::live_allocations(), before);
}

// Failed allocations while preparing are not errors: every call succeeds with the serial
// result, and nothing leaks once the prepared data is dropped.
TYPED_TEST(Inspection, FailedAllocationsFallBackToTheSerialPath)
{
    using T = TypeParam;
    inspection_scope on(1);
    const uint64_t n = std::max((uint64_t(9) << element<T>::split_shift) / 8, level2::narrow_entries / 4);
    triplets<T> t = random_triplets<T>(n, n, 8, 61);
    matrix A(with_storage(SPARSE_STORAGE_CSC, t));
    const std::vector<T> x = random_values<T>(n, 62), y0 = random_values<T>(n, 63);
    std::vector<T> serial = y0, gathered = y0;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::mv(CblasNoTrans, make<T>(0.5), A, x.data(), 1, serial.data(), 1), SPARSE_STATUS_OK);
        ASSERT_EQ(api<T>::mv(CblasTrans, make<T>(0.5), A, x.data(), 1, gathered.data(), 1), SPARSE_STATUS_OK);
    }
    triplets<T> tri = leveled_triangle<T>(4, 2, true, 64);
    matrix L(triangle_with_storage(SPARSE_STORAGE_CSC, tri, SPARSE_PROP_LOWER_TRIANGLE));
    const std::vector<T> b = random_values<T>(tri.rows, 65);
    std::vector<T> solved = b;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::trsv(CblasNoTrans, make<T>(2), L, solved.data(), 1), SPARSE_STATUS_OK);
    }
    drop_inspection(A); // the serial gathering product counted its first use
    drop_inspection(L); // the serial solve kept its check of the diagonal
    thread_limit_scope limit(4);
    const int points = sweep_allocation_failures(
        [&] {
            for (int call = 0; call < 4; ++call) { // narrow indices come on the fourth
                std::vector<T> y = y0;
                EXPECT_EQ(api<T>::mv(CblasNoTrans, make<T>(0.5), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
                EXPECT_TRUE(same_bits_up_to_nan_payload(y, serial)) << "product " << call;
                y = y0;
                EXPECT_EQ(api<T>::mv(CblasTrans, make<T>(0.5), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
                EXPECT_TRUE(same_bits_up_to_nan_payload(y, gathered)) << "gathering product " << call;
                std::vector<T> z = b;
                EXPECT_EQ(api<T>::trsv(CblasNoTrans, make<T>(2), L, z.data(), 1), SPARSE_STATUS_OK);
                EXPECT_TRUE(same_bits_up_to_nan_payload(z, solved)) << "solve " << call;
            }
        },
        [](int, bool) {},
        [&] {
            drop_inspection(A);
            drop_inspection(L);
        });
    EXPECT_GE(points, 5); // the bookkeeping, the copy, the narrow indices, the level scratch, the levels
}

TEST(InspectionSwitch, ReadsZeroAsOff)
{
    struct switch_case { const char* text; bool enabled; };
    const switch_case cases[] = {{nullptr, true}, {"", true},   {"0", false},  {"0x0", false}, {"00", false},
                                 {"1", true},     {"0 ", true}, {"off", true}, {"2", true}};
    for (const switch_case& c : cases)
        EXPECT_EQ(inspection_enabled_from(c.text), c.enabled) << (c.text ? c.text : "unset");
}

TEST(InspectionSwitch, OffPreparesNothing)
{
    inspection_scope off(-1);
    const uint64_t n = (uint64_t(9) << element<double>::split_shift) / 8;
    matrix A(with_storage(SPARSE_STORAGE_CSC, random_triplets<double>(n, n, 8, 71)));
    expect_serial_products(A.A, SPARSE_STORAGE_CSC, CblasNoTrans, 0.5, 1, 1, 72);
    EXPECT_EQ(A.A->inspection.load(), nullptr);
    matrix L(triangle_with_storage(SPARSE_STORAGE_CSR, leveled_triangle<double>(4, 2, true, 73),
                                   SPARSE_PROP_LOWER_TRIANGLE));
    expect_serial_solves(L.A, CblasNoTrans, 1.0, 1, 74);
    EXPECT_EQ(L.A->inspection.load(), nullptr);
}

// The copy keeps the cut of its rows for the first slice count asked for: each slice starts
// at the first row whose entries reach its share, and other counts get none (their calls
// search instead). A part of a copy has no cut of its own.
TEST(InspectionCopy, KeepsTheCutOfItsRowsForOneSliceCount)
{
    using T = double;
    inspection_scope on(1);
    const uint64_t n = 3000;
    matrix A(with_storage(SPARSE_STORAGE_CSR, power_law_triplets<T>(n, n, 91)));
    const sparse_storage* st = A.A->storage.load();
    level2::transposed_copy<T> C{};
    EXPECT_FALSE(level2::scatter_copy<T>(A, st, &C)); // the first use only counts
    ASSERT_TRUE(level2::scatter_copy<T>(A, st, &C));
    const uint32_t* first = level2::split_of_copy(C, 7);
    ASSERT_NE(first, nullptr);
    const uint64_t share = C.starts[C.rows] / 7;
    EXPECT_EQ(first[0], 0u);
    EXPECT_EQ(first[7], C.rows);
    for (uint64_t i = 1; i < 7; ++i) {
        EXPECT_GE(C.starts[first[i]], i * share) << i;
        EXPECT_LT(C.starts[first[i] - 1], i * share) << i;
    }
    EXPECT_EQ(level2::split_of_copy(C, 7), first);
    EXPECT_EQ(level2::split_of_copy(C, 6), nullptr);
    level2::transposed_copy<T> part = C;
    part.split = nullptr;
    EXPECT_EQ(level2::split_of_copy(part, 7), nullptr);
}

// Readers of one committed matrix at once, past the calls that only count: one builds
// each part, the others take the plain path meanwhile, and every result is the serial one.
TEST(InspectionConcurrency, ConcurrentReadersShareOneBuild)
{
    using T = double;
    inspection_scope on(1);
    const uint64_t n = uint64_t(40) << element<T>::split_shift;
    matrix A(with_storage(SPARSE_STORAGE_CSR, power_law_triplets<T>(n, n, 81)));
    matrix L(triangle_with_storage(SPARSE_STORAGE_CSC, leveled_triangle<T>(5, 3, true, 82),
                                   SPARSE_PROP_LOWER_TRIANGLE));
    const std::vector<T> x = random_values<T>(n, 83), y0 = random_values<T>(n, 84);
    const std::vector<T> b = random_values<T>(L.A->rows, 85);
    std::vector<T> serial = y0, gathered = y0, solved = b;
    {
        thread_limit_scope one(1);
        ASSERT_EQ(api<T>::mv(CblasTrans, 0.3, A, x.data(), 1, serial.data(), 1), SPARSE_STATUS_OK);
        ASSERT_EQ(api<T>::mv(CblasNoTrans, 0.3, A, x.data(), 1, gathered.data(), 1), SPARSE_STATUS_OK);
        ASSERT_EQ(api<T>::trsv(CblasNoTrans, 1.0, L, solved.data(), 1), SPARSE_STATUS_OK);
    }
    thread_limit_scope limit(4);
    constexpr int readers = 6;
    std::vector<int> wrong(readers, 0);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            for (int call = 0; call < 4; ++call) {
                std::vector<T> y = y0, z = b;
                if (api<T>::mv(CblasTrans, 0.3, A, x.data(), 1, y.data(), 1) != SPARSE_STATUS_OK || !same_bits_up_to_nan_payload(y, serial))
                    ++wrong[r];
                y = y0; // the gathering direction, over narrow indices from the fourth call on
                if (api<T>::mv(CblasNoTrans, 0.3, A, x.data(), 1, y.data(), 1) != SPARSE_STATUS_OK || !same_bits_up_to_nan_payload(y, gathered))
                    ++wrong[r];
                if (api<T>::trsv(CblasNoTrans, 1.0, L, z.data(), 1) != SPARSE_STATUS_OK || !same_bits_up_to_nan_payload(z, solved))
                    ++wrong[r];
            }
        });
    for (auto& th : threads) th.join();
    for (int r = 0; r < readers; ++r) EXPECT_EQ(wrong[r], 0) << "reader " << r;
    EXPECT_GT(level2::prepared_bytes(A), A.A->storage.load()->count * (sizeof(T) + 2 * sizeof(uint32_t)));
    EXPECT_GT(level2::prepared_bytes(L), 0u);
}

} // namespace
} // namespace tessary::test
