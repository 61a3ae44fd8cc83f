// The product with a block of dense columns against a plain loop of the order it promises:
// every stored entry p, columns ascending and storage order within a column, adds
// (values[p] * alpha) * B(row, w) to C(row', w), each product rounded, then the sum; an
// entry whose scale values[p] * alpha is zero adds nothing, as an axpy with a zero scale. The
// kernels block the dense columns and the split slices the output; neither may change a
// bit, nor may the instruction-set version of the walks. Both directions, both layouts, widths
// around the blocks, special values, one thread and many.
#include "level2/level2_support.hpp"
#include "level3/matrix_product_dense.hpp"

namespace tessary::test {
namespace {

template <class T> class ProductBlocking : public ::testing::Test {};
TYPED_TEST_SUITE(ProductBlocking, element_types);

// C (m x n in `layout`, leading dimension ldc) after the entries of t in the promised order;
// op(A) = A when notrans, else A^T; B k x n with leading dimension ldb.
template <class T>
std::vector<T> reference(const triplets<T>& t, bool csc, bool notrans_op, bool row_major, uint64_t n, T alpha,
                         const std::vector<T>& B, uint64_t ldb, std::vector<T> C, uint64_t ldc)
{
    auto at = [&](auto& M, uint64_t ld, uint64_t i, uint64_t w) -> auto& {
        return M[row_major ? i * ld + w : i + w * ld];
    };
    // The view's columns are the storage's major lines; the kernel direction is NoTrans
    // (entry (r, c) of the view adds to row r of C from row c of B) when the operation's op
    // matches the view, Trans otherwise.
    std::vector<typename triplets<T>::entry> e = t.e;
    auto major = [&](const auto& x) { return csc ? x.j : x.i; };
    auto minor = [&](const auto& x) { return csc ? x.i : x.j; };
    std::sort(e.begin(), e.end(), [&](const auto& a, const auto& b) {
        return major(a) != major(b) ? major(a) < major(b) : minor(a) < minor(b);
    });
    const bool view_notrans = csc == notrans_op;
    for (const auto& x : e) {
        const T s = x.v * alpha;
        if (s == T(0)) continue;
        const uint64_t c_row = view_notrans ? minor(x) : major(x), b_row = view_notrans ? major(x) : minor(x);
        for (uint64_t w = 0; w < n; ++w) at(C, ldc, c_row, w) = s * at(B, ldb, b_row, w) + at(C, ldc, c_row, w);
    }
    return C;
}

// The walks in instruction-set version v (0 baseline, 1 AVX2, 2 AVX-512) while in scope;
// runs is false when the processor lacks it (a narrower version then stands in, tested on
// its own turn).
struct walk_version_scope {
    explicit walk_version_scope(unsigned v) : runs(level3::cap_walk_width(v) == v) {}
    ~walk_version_scope() { level3::cap_walk_width(2); }
    bool runs;
};

TYPED_TEST(ProductBlocking, EveryElementReceivesItsUpdatesInEntryOrder)
{
    using T = TypeParam;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // A small matrix, and one whose work splits at every width below.
    const uint64_t big = (uint64_t(20) << element<T>::split_shift) / 8;
    // Random entries, and a band, which a split over C's rows serves with each chunk
    // reading only the columns near its rows.
    struct shape { uint64_t rows, cols; bool band; };
    const shape shapes[] = {{11, 6, false}, {big / 4, big / 5 + 7, false}, {big / 4, big / 4 - 3, true}};
    unsigned seed = 3;
    for (const shape& sh : shapes) {
        triplets<T> t = random_triplets<T>(sh.rows, sh.band ? 0 : sh.cols, 4, seed++);
        t.cols = sh.cols;
        for (uint64_t i = 0; sh.band && i < sh.rows; ++i)
            for (uint64_t j = i < 2 ? 0 : i - 2; j <= i + 2 && j < sh.cols; ++j)
                t.e.push_back({i, j, make<T>(0.5 + double((i + j) % 5), -0.25 * double(j % 3))});
        const T specials[] = {make<T>(inf, 0), make<T>(-0.0, -0.0), make<T>(nan, 1), make<T>(2, -inf)};
        for (size_t p = 0; p < t.e.size(); p += 53) t.e[p].v = specials[(p / 53) % 4];
        for (int32_t kind : {SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC}) {
            matrix A(with_storage(kind, t));
            for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
                for (CBLAS_ORDER layout : {CblasRowMajor, CblasColMajor})
                    // Column-major leading dimensions also a multiple of 4 KiB, where the walks
                    // take four columns at a time.
                    for (uint64_t n : {1u, 3u, 4u, 7u, 8u, 12u, 13u, 17u})
                    for (bool page_ld : {false, true}) {
                        const bool notrans = trans == CblasNoTrans, row_major = layout == CblasRowMajor;
                        if (page_ld && row_major) continue;
                        const uint64_t m = notrans ? t.rows : t.cols, k = notrans ? t.cols : t.rows;
                        const uint64_t page = 4096 / sizeof(T);
                        auto col_ld = [&](uint64_t rows, uint64_t pad) { return page_ld ? (rows + page - 1) / page * page : rows + pad; };
                        const uint64_t ldb = row_major ? n + 1 : col_ld(k, 2), ldc = row_major ? n + 2 : col_ld(m, 1);
                        std::vector<T> B = random_values<T>(ldb * (row_major ? k : n), seed++);
                        std::vector<T> C0 = random_values<T>(ldc * (row_major ? m : n), seed++);
                        for (size_t i = 7; i < B.size(); i += 101) B[i] = make<T>(i % 2 ? -0.0 : inf, -0.0);
                        for (size_t i = 3; i < C0.size(); i += 89) C0[i] = make<T>(-0.0, -0.0);
                        const T alpha = make<T>(-1.25, 0.5);
                        const std::vector<T> want =
                            reference(t, kind == SPARSE_STORAGE_CSC, notrans, row_major, n, alpha, B, ldb, C0, ldc);
                        for (unsigned version : {2u, 1u, 0u}) {
                            walk_version_scope walks(version);
                            if (!walks.runs) continue;
                            for (uint32_t threads : {1u, 3u, 15u}) {
                                thread_limit_scope limit(threads);
                                std::vector<T> C = C0;
                                ASSERT_EQ(api<T>::mm(layout, trans, n, alpha, A, B.data(), ldb, C.data(), ldc),
                                          SPARSE_STATUS_OK);
                                EXPECT_TRUE(same_bits_up_to_nan_payload(C, want))
                                    << kind_name(kind) << " trans " << trans << " layout " << layout << " n " << n
                                    << " " << sh.rows << "x" << sh.cols << " threads " << threads << " walks "
                                    << version << (page_ld ? " page-multiple ld" : "");
                            }
                        }
                    }
        }
    }
}

// Column-major B with many rows is read through a row-major copy of each block of eight
// columns, which the product allocates; refused, the columns are read where they are. Both
// give the promised order's bits, on one thread and many, with a column left over.
TYPED_TEST(ProductBlocking, CopiedColumnsAndTheirRefusalGiveTheSameBits)
{
    using T = TypeParam;
    const uint64_t rows = 3000, cols = 4100, n = 9;
    triplets<T> t = random_triplets<T>(rows, cols, 6, 41);
    for (size_t p = 0; p < t.e.size(); p += 97) t.e[p].v = make<T>(std::numeric_limits<double>::infinity(), -0.0);
    for (int32_t kind : {SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC}) {
        // The direction that gathers rows of B: compressed rows as they are, compressed
        // columns transposed.
        const CBLAS_TRANSPOSE trans = kind == SPARSE_STORAGE_CSR ? CblasNoTrans : CblasTrans;
        const bool notrans = trans == CblasNoTrans;
        const uint64_t m = notrans ? rows : cols, k = notrans ? cols : rows, ldb = k + 3, ldc = m + 1;
        matrix A(with_storage(kind, t));
        const std::vector<T> B = random_values<T>(ldb * n, 42), C0 = random_values<T>(ldc * n, 43);
        const T alpha = make<T>(0.75, -1.5);
        const std::vector<T> want =
            reference(t, kind == SPARSE_STORAGE_CSC, notrans, false, n, alpha, B, ldb, C0, ldc);
        for (uint32_t threads : {1u, 15u})
            for (bool refused : {false, true}) {
                thread_limit_scope limit(threads);
                std::vector<T> C = C0;
                if (refused) memory::fail_allocation(0);
                const uint64_t before = memory::allocation_count();
                ASSERT_EQ(api<T>::mm(CblasColMajor, trans, n, alpha, A, B.data(), ldb, C.data(), ldc),
                          SPARSE_STATUS_OK);
                EXPECT_GT(memory::allocation_count(), before); // the copy was asked for
                memory::fail_allocation(-1);
                EXPECT_TRUE(same_bits_up_to_nan_payload(C, want))
                    << kind_name(kind) << " threads " << threads << (refused ? " copy refused" : "");
            }
    }
}

} // namespace
} // namespace tessary::test
