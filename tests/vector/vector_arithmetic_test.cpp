/*
 * Checks the sparse vector kernels (dense and sparse inner products, scaled addition, norms) for
 * each element type, first on small tables with hand-worked results and then on inputs large
 * enough to be split over threads. The helpers at the top restate the chunking rule and rebuild
 * the sum in the same grouping, so that threaded results can be compared bit for bit. The split
 * tests set a thread limit, derive the expected chunk count from it and run the kernel while that
 * limit is in force. The inner product may differ from the serial sum by rounding, whereas the
 * scaled addition must match it exactly.
 */
#include <algorithm>
#include <numeric>

#include "frame/element.hpp"
#include "support/test_support.hpp"
#include "support/typed_api.hpp"
#include "vector/vector_arithmetic.hpp"

namespace tessary::test {
namespace {

template <class T> class VectorArithmetic : public ::testing::Test {};
TYPED_TEST_SUITE(VectorArithmetic, element_types);

// The shift of each type's minimum chunk, restated here so that the tests check the rule.
template <class T> constexpr unsigned shift_of()
{
    // The minimum chunk is 1 << shift entries: 8192 for float, 4096 for double, 2048 for complex
    // float and 1024 for complex double.
    if constexpr (std::is_same_v<T, float>) return 13;
    else if constexpr (std::is_same_v<T, double>) return 12;
    else if constexpr (std::is_same_v<T, std::complex<float>>) return 11;
    else return 10;
}

// Splitting needs a limit of at least two threads and more than two minimum chunks of entries. For
// float, 16384 entries stay serial, 16385 give min(limit, 2) chunks, and 73733 give min(limit, 9).
template <class T> uint64_t expected_chunks(uint64_t nz, uint64_t T_limit)
{
    const unsigned s = shift_of<T>();
    if (T_limit < 2 || nz < (uint64_t(2) << s) + 1) return 1;
    return std::min<uint64_t>(T_limit, nz >> s);
}

// values[e] * y[indices[e] * incy] summed over [first, last) in order from zero.
template <class T>
T ordered_sum(uint64_t first, uint64_t last, const std::vector<T>& values, const std::vector<int64_t>& indices,
              const std::vector<T>& y, uint64_t incy)
{
    T sum = T(0);
    // The stored value is the left operand of the product, and the order matters for a bitwise
    // comparison of complex results.
    for (uint64_t e = first; e < last; ++e) sum += multiply(values[e], y[uint64_t(indices[e]) * incy]);
    return sum;
}

// The sum in the combination order of C chunks: the remainder first, then chunks 0 .. C-1.
template <class T>
T chunked_sum(uint64_t C, const std::vector<T>& values, const std::vector<int64_t>& indices, const std::vector<T>& y,
              uint64_t incy)
{
    const uint64_t nz = values.size();
    if (C == 1) return ordered_sum(0, nz, values, indices, y, incy);
    // L is rounded down, so C * L can fall short of nz. With 73733 entries and C = 8, L is 9216
    // and the last 5 entries form the remainder.
    const uint64_t L = nz / C;
    T sum = ordered_sum(C * L, nz, values, indices, y, incy);
    // Each chunk is summed from zero before it joins the total. Adding its entries straight into
    // sum would round differently and break the bitwise match.
    for (uint64_t k = 0; k < C; ++k) sum += ordered_sum(k * L, (k + 1) * L, values, indices, y, incy);
    return sum;
}

// Stricter than ==: it tells -0 from +0 and accepts NaNs with equal bits. Both arguments must have
// the same type, as sizeof(a) bytes are read from each.
bool same_bits(const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TYPED_TEST(VectorArithmetic, InnerProductDense)
{
    using T = TypeParam;
    //             0  1  2  3  4  5  6  7  8  9  10 11
    const std::vector<T> y = {make<T>(1), make<T>(2), make<T>(3), make<T>(4), make<T>(5), make<T>(6),
                              make<T>(7), make<T>(8), make<T>(9), make<T>(10), make<T>(11), make<T>(12)};
    struct dot_case { const char* name; std::vector<double> values; std::vector<int64_t> indices; uint64_t incy; double want; };
    // Stride 2 reads y[2] and y[8], giving 3 + 18 = 21. Stride 0 sends both entries to y[0],
    // giving 1 + 2 = 3.
    const dot_case cases[] = {
        {"gathers by index", {1, 2, 3}, {0, 2, 5}, 1, 1 * 1 + 2 * 3 + 3 * 6},
        {"any index order", {3, 1, 2}, {5, 0, 2}, 1, 25},
        {"stride 2", {1, 2}, {1, 4}, 2, 1 * 3 + 2 * 9},
        {"stride 0 reads y[0]", {1, 2}, {3, 7}, 0, 3},
        {"nz = 0", {}, {}, 1, 0},
    };
    for (const auto& c : cases) {
        std::vector<T> values;
        for (double v : c.values) values.push_back(make<T>(v));
        // With no entries both arrays are passed as null, so the kernel must not read them when nz
        // is 0.
        T got = api<T>::dot(values.size(), values.empty() ? nullptr : values.data(),
                                   c.indices.empty() ? nullptr : c.indices.data(), y.data(), c.incy);
        EXPECT_EQ(got, make<T>(c.want)) << c.name;
    }

    // Summed strictly in entry order: big + 1 rounds back to big, so the 1 is lost.
    using R = real_t<T>;
    // For float this is 2^25, where neighbouring values are 4 apart. Cancelling big against -big
    // before adding the 1 would give 1 instead of 0.
    const R big = R(4) / std::numeric_limits<R>::epsilon();
    const std::vector<T> ones(3, make<T>(1));
    const std::vector<T> v = {make<T>(big), make<T>(1), make<T>(-big)};
    const std::vector<int64_t> idx = {0, 1, 2};
    EXPECT_EQ(api<T>::dot(3, v.data(), idx.data(), ones.data(), 1), T(0));

    if constexpr (is_complex_v<T>) {
        const std::vector<T> i1 = {T(0, 1)};
        const std::vector<int64_t> at0 = {0};
        EXPECT_EQ(api<T>::dot(1, i1.data(), at0.data(), i1.data(), 1), T(-1, 0)) << "no conjugation";
        const std::vector<T> a = {T(1, 2)}, b = {T(3, 4)};
        // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i; conjugating either factor would make the real
        // part 11.
        EXPECT_EQ(api<T>::dot(1, a.data(), at0.data(), b.data(), 1), T(-5, 10));
        // The checked complex product: (inf, inf) * (1, 0) is infinite, not NaN.
        const R inf = std::numeric_limits<R>::infinity();
        const std::vector<T> huge = {T(inf, inf)}, one = {T(1, 0)};
        // The textbook formula computes inf * 0 on the way and yields NaN in both parts, so this
        // fails if the product is not checked.
        EXPECT_EQ(api<T>::dot(1, huge.data(), at0.data(), one.data(), 1), T(inf, inf));
    }
}

TYPED_TEST(VectorArithmetic, InnerProductSparseMergesSortedIndices)
{
    using T = TypeParam;
    struct merge_case {
        const char* name;
        std::vector<double> xv; std::vector<int64_t> xi;
        std::vector<double> yv; std::vector<int64_t> yi;
        double want;
    };
    // In the first case only indices 2 and 7 occur on both sides, giving 20 + 120 = 140. In the
    // repeated case the first match uses up the single y entry, so the second 4 finds no partner
    // and the result is 10, not 30. Read as unsigned, -5 would sort after 3, the merge would run
    // out of y first and the result would be 0 instead of 14.
    const merge_case cases[] = {
        {"common positions", {1, 2, 3, 4}, {0, 2, 5, 7}, {10, 20, 30, 40}, {2, 3, 7, 9}, 2 * 10 + 4 * 30},
        {"disjoint", {1, 2}, {0, 2}, {3, 4}, {1, 3}, 0},
        {"x ends first", {5}, {1}, {2, 3}, {1, 8}, 10},
        {"a repeated index pairs once", {1, 2}, {4, 4}, {10}, {4}, 10},
        {"indices compare signed", {1, 2}, {-5, 3}, {7}, {3}, 14},
        {"nzx = 0", {}, {}, {1}, {0}, 0},
        {"nzy = 0", {1}, {0}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<T> xv, yv;
        for (double v : c.xv) xv.push_back(make<T>(v));
        for (double v : c.yv) yv.push_back(make<T>(v));
        // An empty side is passed as null: nothing of the other side's arrays is read either.
        const bool empty = xv.empty() || yv.empty();
        T got = api<T>::dot_sparse(xv.size(), yv.size(), empty ? nullptr : xv.data(),
                                          empty ? nullptr : c.xi.data(), empty ? nullptr : yv.data(),
                                          empty ? nullptr : c.yi.data());
        EXPECT_EQ(got, make<T>(c.want)) << c.name;
    }
    if constexpr (is_complex_v<T>) {
        const std::vector<T> xv = {T(0, 1), T(1, 2)}, yv = {T(0, 1), T(3, 4)};
        const std::vector<int64_t> idx = {0, 6};
        // i * i = -1 and (1 + 2i)(3 + 4i) = -5 + 10i add up to -6 + 10i, so neither side is
        // conjugated.
        EXPECT_EQ(api<T>::dot_sparse(2, 2, xv.data(), idx.data(), yv.data(), idx.data()), T(-6, 10));
    }
}

TYPED_TEST(VectorArithmetic, AddWithScale)
{
    using T = TypeParam;
    struct add_case {
        const char* name;
        double alpha;
        std::vector<double> values; std::vector<int64_t> indices;
        uint64_t incy;
        std::vector<double> want; // y starts as 1 everywhere
    };
    // The expected vectors list all six elements, so a write to a wrong position shows as well.
    // Stride 2 puts index 2 at y[4], giving 1 - 4 = -3; the repeated index adds 2 twice to y[2],
    // giving 5.
    const add_case cases[] = {
        {"scatters alpha * value", 2, {1, 3}, {1, 3}, 1, {1, 3, 1, 7, 1, 1}},
        {"stride 2", -1, {4}, {2}, 2, {1, 1, 1, 1, -3, 1}},
        {"a repeated index accumulates", 2, {1, 1}, {2, 2}, 1, {1, 1, 5, 1, 1, 1}},
        {"nz = 0", 2, {}, {}, 1, {1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        std::vector<T> values, want;
        for (double v : c.values) values.push_back(make<T>(v));
        for (double v : c.want) want.push_back(make<T>(v));
        std::vector<T> y(6, make<T>(1));
        api<T>::add(values.size(), make<T>(c.alpha), values.empty() ? nullptr : values.data(),
                           c.indices.empty() ? nullptr : c.indices.data(), y.data(), c.incy);
        EXPECT_TRUE(bitwise_equal(y, want)) << c.name;
    }

    // A zero alpha touches nothing, not even NaNs in y.
    using R = real_t<T>;
    const R nan = std::numeric_limits<R>::quiet_NaN();
    const std::vector<T> v = {make<T>(1)};
    const std::vector<int64_t> at0 = {0};
    // Negative zero compares equal to zero, so it has to take the same early way out. The check is
    // bitwise because a NaN never equals itself.
    for (T alpha : {T(0), make<T>(-0.0, -0.0)}) {
        std::vector<T> y = {make<T>(nan, nan)};
        const std::vector<T> before = y;
        api<T>::add(1, alpha, v.data(), at0.data(), y.data(), 1);
        EXPECT_TRUE(bitwise_equal(y, before));
    }

    // The product is rounded before the addition: with h*h below half an ulp of 1,
    // (1 + h)(1 + h) rounds to 1 + 2h and the sum is exactly 0; a fused update gives h*h.
    const R h = std::ldexp(R(1), -(std::numeric_limits<R>::digits / 2 + 1));
    std::vector<T> y = {make<T>(-(1 + 2 * h))};
    const std::vector<T> w = {make<T>(1 + h)};
    api<T>::add(1, make<T>(1 + h), w.data(), at0.data(), y.data(), 1);
    EXPECT_EQ(y[0], T(0));

    if constexpr (is_complex_v<T>) {
        struct complex_case { const char* name; T alpha, value, y0, want; };
        const R inf = std::numeric_limits<R>::infinity();
        // The last case guards against testing only the real part of alpha for zero: 2i * 1 added
        // to 1 + i must give 1 + 3i.
        const complex_case complex_cases[] = {
            {"no conjugation", T(0, 1), T(0, 1), T(1, 1), T(0, 1)},
            {"alpha is the left operand of the checked product", T(inf, inf), T(1, 0), T(0, 0), T(inf, inf)},
            {"a purely imaginary alpha is applied", T(0, 2), T(1, 0), T(1, 1), T(1, 3)},
        };
        for (const auto& c : complex_cases) {
            std::vector<T> yc = {c.y0};
            const std::vector<T> vc = {c.value};
            api<T>::add(1, c.alpha, vc.data(), at0.data(), yc.data(), 1);
            EXPECT_EQ(yc[0], c.want) << c.name;
        }
        // A NaN part makes alpha non-zero: it is applied.
        std::vector<T> yc = {T(1, 1)};
        api<T>::add(1, T(0, nan), v.data(), at0.data(), yc.data(), 1);
        EXPECT_TRUE(std::isnan(yc[0].real()) || std::isnan(yc[0].imag()));
    }
}

TYPED_TEST(VectorArithmetic, NormKinds)
{
    using T = TypeParam;
    using R = real_t<T>;
    std::vector<T> x;
    R one, two, largest;
    if constexpr (is_complex_v<T>) {
        // (3, 3) has the largest |re| + |im| (6 > 4.5) but not the largest modulus.
        x = {T(3, 3), T(4.5, 0), T(0, -1)};
        // The one norm adds |re| + |im| for each element, not the modulus.
        one = 6 + 4.5 + 1;
        two = std::sqrt(R(9 + 9 + 20.25 + 1));
        largest = std::sqrt(R(18));
    } else {
        x = {R(3), R(-4), R(1)};
        one = 8;
        two = std::sqrt(R(26));
        largest = 4;
    }
    // The norm of complex input is real, so the return type must be R and not T.
    static_assert(std::is_same_v<decltype(api<T>::vector_norm(0, nullptr, nullptr, 0)), R>);
    struct norm_case { sparse_norm_kind kind; R want; };
    // Kind values other than the named ONE, TWO and L21 are expected to give the largest
    // magnitude, shown here by 172, 0 and -171.
    const norm_case cases[] = {
        {SPARSE_NORM_KIND_ONE, one}, {SPARSE_NORM_KIND_TWO, two}, {SPARSE_NORM_KIND_L21, two},
        {SPARSE_NORM_KIND_INF, largest}, {172, largest}, {0, largest}, {-171, largest},
    };
    for (const auto& c : cases) {
        // indices is accepted and not read.
        R got = api<T>::vector_norm(x.size(), x.data(), nullptr, c.kind);
        EXPECT_NEAR(got, c.want, tolerance<T>() * c.want) << "kind " << c.kind;
        EXPECT_EQ(api<T>::vector_norm(0, nullptr, nullptr, c.kind), R(0)) << "nz = 0, kind " << c.kind;
    }
    // For a single vector the two kinds must agree exactly, not just within the tolerance.
    EXPECT_EQ(api<T>::vector_norm(x.size(), x.data(), nullptr, SPARSE_NORM_KIND_L21),
              api<T>::vector_norm(x.size(), x.data(), nullptr, SPARSE_NORM_KIND_TWO));
}

// The largest magnitude compares |re| + |im| and keeps the first of equal measures; the
// Euclidean norm of values near overflow does not overflow.
TYPED_TEST(VectorArithmetic, NormEdgeValues)
{
    using T = TypeParam;
    using R = real_t<T>;
    // The values form a 3-4-5 triangle: the norm is 5/8 of the largest finite value and so
    // representable, while the squares of the elements overflow. A plain sum of squares would
    // return infinity.
    const R s = std::numeric_limits<R>::max() / 8;
    const std::vector<T> big = {make<T>(3 * s), make<T>(4 * s)};
    EXPECT_NEAR(vector::vector_norm<T>(2, big.data(), nullptr, SPARSE_NORM_KIND_TWO), 5 * s, 5 * s * tolerance<T>());

    if constexpr (is_complex_v<T>) {
        struct amax_case { const char* name; std::vector<T> x; R want; };
        // (2, 2) and (3, 1) both measure 4. Keeping the first returns sqrt(8), while replacing it
        // on a tie would return sqrt(10).
        const amax_case cases[] = {
            {"by |re| + |im|, not by modulus", {T(3, 3), T(4.5, 0)}, std::sqrt(R(18))},
            {"first of equal measures", {T(2, 2), T(3, 1)}, std::sqrt(R(8))},
            {"a later larger element", {T(1, 0), T(0, -2)}, R(2)},
        };
        for (const auto& c : cases)
            EXPECT_NEAR(vector::vector_norm<T>(2, c.x.data(), nullptr, SPARSE_NORM_KIND_INF), c.want,
                        tolerance<T>() * c.want)
                << c.name;
    }
}

// The split runs chunks on several threads at once (also run under ThreadSanitizer).
template <class T> class VectorArithmeticConcurrency : public ::testing::Test {};
TYPED_TEST_SUITE(VectorArithmeticConcurrency, element_types);

// Sizes around the split: serial at twice the minimum chunk, two chunks and one remainder
// entry just above it, and enough work for eight chunks with a remainder.
template <class T> std::vector<uint64_t> split_sizes()
{
    const uint64_t chunk = uint64_t(1) << shift_of<T>();
    // For float these are 16384, 16385 and 73733 entries; with a limit of 8 they run as 1, 2 and 8
    // chunks.
    return {2 * chunk, 2 * chunk + 1, 9 * chunk + 5};
}

// A dense operand of 2 * nz elements and distinct indices in scrambled order.
template <class T> struct split_fixture {
    std::vector<T> values, y;
    std::vector<int64_t> indices;
    explicit split_fixture(uint64_t nz)
        : values(random_values<T>(nz, unsigned(nz))), y(random_values<T>(2 * nz, unsigned(nz) + 1)), indices(nz)
    {
        // The indices are a permutation of 0 .. nz-1. With stride 2 the highest position used is 2
        // * nz - 2, inside y, and no two entries share an element.
        std::iota(indices.begin(), indices.end(), int64_t(0));
        std::shuffle(indices.begin(), indices.end(), std::mt19937_64(nz));
    }
};

TYPED_TEST(VectorArithmeticConcurrency, InnerProductCombinesInChunkOrder)
{
    using T = TypeParam;
    for (uint64_t nz : split_sizes<T>()) {
        split_fixture<T> f(nz);
        const T serial = ordered_sum<T>(0, nz, f.values, f.indices, f.y, 2);
        for (uint32_t limit : {1u, 2u, 3u, 8u}) {
            // The limit must be in force for both the chunk count and the products below, since C
            // is derived from it.
            thread_limit_scope scope(limit);
            const uint64_t C = expected_chunks<T>(nz, limit);
            EXPECT_EQ(vector::vector_chunk_count<T>(nz), C) << nz << " entries, limit " << limit;
            const T want = chunked_sum<T>(C, f.values, f.indices, f.y, 2);
            // Repeated runs give the threads a chance to finish in different orders, which must
            // not change a single bit.
            for (int run = 0; run < 3; ++run) {
                const T got = api<T>::dot(nz, f.values.data(), f.indices.data(), f.y.data(), 2);
                EXPECT_TRUE(same_bits(got, want)) << nz << " entries, limit " << limit << ", C " << C;
            }
            // Grouping by chunks rounds differently from one running sum, so this comparison
            // allows an error that grows with the square root of nz.
            expect_near_vectors<T>({want}, {serial}, tolerance<T>() * real_t<T>(std::sqrt(double(nz))));
        }
    }
}

TYPED_TEST(VectorArithmeticConcurrency, AddWithScaleMatchesSerialBitwise)
{
    using T = TypeParam;
    const T alpha = make<T>(0.75, -1.25);
    for (uint64_t nz : split_sizes<T>()) {
        split_fixture<T> f(nz);
        // Stride 2: odd positions of y are never named and must stay as they are.
        std::vector<T> serial = f.y;
        {
            thread_limit_scope scope(1);
            api<T>::add(nz, alpha, f.values.data(), f.indices.data(), serial.data(), 2);
        }
        std::vector<T> want = f.y;
        // An independent reference for the serial kernel: alpha is the left operand, and the
        // product is rounded before it is added.
        for (uint64_t e = 0; e < nz; ++e) want[2 * f.indices[e]] += multiply(alpha, f.values[e]);
        EXPECT_TRUE(bitwise_equal(serial, want)) << nz;
        for (uint32_t limit : {2u, 3u, 8u}) {
            thread_limit_scope scope(limit);
            std::vector<T> y = f.y;
            api<T>::add(nz, alpha, f.values.data(), f.indices.data(), y.data(), 2);
            // Exact equality is possible here, unlike for the inner product: each element of y
            // receives at most one update, so no sum is regrouped by the split.
            EXPECT_TRUE(bitwise_equal(y, serial)) << nz << " entries, limit " << limit;
        }
    }
}

} // namespace
} // namespace tessary::test
