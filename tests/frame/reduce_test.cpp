// The reductions behind every norm: bitwise the documented lane order, overflow- and
// underflow-safe Euclidean norms, and the choice of the largest element.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "frame/reduce.hpp"
#include "support/test_support.hpp"

namespace tessary::test {
namespace {

template <class T> class ReduceOrder : public ::testing::Test {};
TYPED_TEST_SUITE(ReduceOrder, element_types);

// The documented order, written out plainly: terms dealt to W lanes (16 for double
// accumulation, 32 for float), each lane summed from +0 in order, lanes added left to right.
template <class A> A lane_order(const std::vector<A>& terms)
{
    const size_t W = std::is_same_v<A, float> ? 32 : 16;
    std::vector<A> lane(W, A(0));
    for (size_t p = 0; p < terms.size(); ++p) lane[p % W] += terms[p];
    A s = lane[0];
    for (size_t j = 1; j < W; ++j) s += lane[j];
    return s;
}

// The parts of n elements x[k * stride] in term order: re, im for complex elements.
template <class T> std::vector<real_t<T>> parts(const std::vector<T>& x, uint64_t n, uint64_t stride)
{
    std::vector<real_t<T>> p;
    for (uint64_t k = 0; k < n; ++k) {
        if constexpr (is_complex_v<T>) {
            p.push_back(x[k * stride].real());
            p.push_back(x[k * stride].imag());
        } else {
            p.push_back(x[k * stride]);
        }
    }
    return p;
}

// Values spread over many binary orders, so that any other summation order rounds differently.
template <class T> std::vector<T> spread_values(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> e(-20, 20);
    std::vector<T> v(n);
    for (auto& x : v) {
        const double re = std::ldexp(u(rng), e(rng));
        const double im = std::ldexp(u(rng), e(rng));
        x = make<T>(re, im);
    }
    return v;
}

TYPED_TEST(ReduceOrder, SumsFollowTheLaneOrderBitwise)
{
    using T = TypeParam;
    using R = real_t<T>;
    for (uint64_t stride : {1u, 3u})
        // The last length is long enough that the contiguous loops fetch ahead (over 1 MiB).
        for (uint64_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 50u, 1001u, (1u << 18) + 37u}) {
            const std::vector<T> x = spread_values<T>(n * stride + 1, unsigned(n + stride));
            const std::vector<R> p = parts(x, n, stride);
            std::vector<R> magnitudes, squares;
            std::vector<double> wide_squares;
            for (R v : p) {
                magnitudes.push_back(std::abs(v));
                squares.push_back(v * v);
                wide_squares.push_back(double(v) * double(v));
            }
            const std::string what = "n " + std::to_string(n) + " stride " + std::to_string(stride);
            EXPECT_EQ(reduce::asum(n, x.data(), stride), lane_order(magnitudes)) << what;
            // These values stay in the range where the norm is the root of the plain sum.
            EXPECT_EQ(reduce::nrm2(n, x.data(), stride), std::sqrt(lane_order(squares))) << what;
            if constexpr (std::is_same_v<R, float>)
                EXPECT_EQ(reduce::sum_squares(n, x.data(), stride), lane_order(wide_squares)) << what;
        }
}

// Long-double reference for the Euclidean norm: its range holds every square of a double.
template <class T> long double reference_nrm2(const std::vector<T>& x)
{
    long double sum = 0;
    for (real_t<T> v : parts(x, x.size(), 1)) sum += (long double)v * (long double)v;
    return std::sqrt(sum);
}

TYPED_TEST(ReduceOrder, EuclideanNormIsSafeFromOverflowAndUnderflow)
{
    using T = TypeParam;
    using R = real_t<T>;
    using lim = std::numeric_limits<R>;
    const R big = std::sqrt(lim::max()) * R(1024);   // its square overflows
    const R tiny = std::sqrt(lim::min()) / R(1024);  // its square underflows
    const R sub = lim::denorm_min() * R(3);
    struct norm_case { const char* name; std::vector<T> x; };
    const norm_case cases[] = {
        {"3-4-5 huge", {make<T>(3 * big), make<T>(4 * big)}},
        {"3-4-5 tiny", {make<T>(3 * tiny), make<T>(-4 * tiny)}},
        {"huge next to 1", {make<T>(1), make<T>(big, 1), make<T>(tiny)}},
        {"many huge", std::vector<T>(1000, make<T>(big, -big))},
        {"many tiny", std::vector<T>(1001, make<T>(-tiny, tiny))},
        {"subnormals", std::vector<T>(40, make<T>(sub))},
        {"tiny and subnormal", {make<T>(sub), make<T>(tiny), make<T>(sub, sub)}},
        {"largest finite", {make<T>(lim::max()), make<T>(0)}},
        {"ordinary", spread_values<T>(100, 5)},
    };
    for (const auto& c : cases) {
        const long double want = reference_nrm2(c.x);
        const R got = reduce::nrm2(c.x.size(), c.x.data());
        // A few roundings, or half a step of the subnormals for a subnormal result.
        EXPECT_LE(std::fabs((long double)got - want), 8 * want * lim::epsilon() + lim::denorm_min()) << c.name;
    }
    // The true norm beyond the largest finite value.
    const std::vector<T> over(3, make<T>(lim::max()));
    EXPECT_TRUE(std::isinf(reduce::nrm2(over.size(), over.data())));
    EXPECT_EQ(reduce::nrm2(0, over.data()), R(0));
    const std::vector<T> zeros(20, make<T>(-0.0));
    EXPECT_EQ(reduce::nrm2(zeros.size(), zeros.data()), R(0));
}

TYPED_TEST(ReduceOrder, NanPropagatesAndInfinityWinsInSums)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R inf = std::numeric_limits<R>::infinity(), nan = std::numeric_limits<R>::quiet_NaN();
    struct special_case { const char* name; std::vector<T> x; bool want_nan; };
    const special_case cases[] = {
        {"NaN among ordinary", {make<T>(1), make<T>(nan), make<T>(3)}, true},
        {"NaN after infinity", {make<T>(inf), make<T>(nan)}, true},
        {"NaN before infinity", {make<T>(nan), make<T>(-inf)}, true},
        {"infinity", {make<T>(1), make<T>(-inf), make<T>(2)}, false},
        {"infinity in a long vector", [&] { auto v = spread_values<T>(300, 2); v[217] = make<T>(-inf, 1); return v; }(), false},
        {"NaN in a long vector", [&] { auto v = spread_values<T>(300, 3); v[150] = make<T>(nan, 1); return v; }(), true},
    };
    for (const auto& c : cases) {
        const R two = reduce::nrm2(c.x.size(), c.x.data());
        const R one = reduce::asum(c.x.size(), c.x.data());
        if (c.want_nan) {
            EXPECT_TRUE(std::isnan(two)) << c.name;
            EXPECT_TRUE(std::isnan(one)) << c.name;
        } else {
            EXPECT_EQ(two, inf) << c.name;
            EXPECT_EQ(one, inf) << c.name;
        }
    }
}

// The largest magnitude is the modulus of the first element with the largest |x| (|re| +
// |im| for complex), compared from element 0 on; a NaN measure wins only as element 0.
TYPED_TEST(ReduceOrder, LargestMagnitudePicksTheFirstLargestMeasure)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R inf = std::numeric_limits<R>::infinity(), nan = std::numeric_limits<R>::quiet_NaN();
    auto at = [](std::vector<T> v, std::initializer_list<std::pair<size_t, T>> set) {
        for (auto [k, value] : set) v[k] = value;
        return v;
    };
    const std::vector<T> small = std::vector<T>(3000, make<T>(0.25, -0.5));
    struct amax_case { const char* name; std::vector<T> x; R want; };
    std::vector<amax_case> cases = {
        {"empty", {}, R(0)},
        {"signs", {make<T>(-7), make<T>(7), make<T>(1)}, R(7)},
        {"NaN later is skipped", {make<T>(1), make<T>(nan), make<T>(3)}, R(3)},
        {"NaN first is the answer", {make<T>(nan), make<T>(5)}, nan},
        {"infinity", {make<T>(1), make<T>(nan), make<T>(-inf)}, inf},
        {"zeros", {make<T>(-0.0), make<T>(0)}, R(0)},
        {"late in a long vector", at(small, {{2500, make<T>(-5)}, {1000, make<T>(nan)}}), R(5)},
        // Over 1 MiB: blocks read while fetching ahead, and the last ones after that.
        {"early in a vector over 1 MiB", at(std::vector<T>(300000, make<T>(0.25)), {{3, make<T>(-6)}}), R(6)},
        {"last in a vector over 1 MiB", at(std::vector<T>(300000, make<T>(0.25)), {{299999, make<T>(-6)}}), R(6)},
    };
    if constexpr (is_complex_v<T>) {
        const R r8 = std::sqrt(R(8)), r10 = std::sqrt(R(10)), r18 = std::sqrt(R(18));
        cases.push_back({"measure, not modulus", {T(3, 3), T(4.5, 0)}, r18});
        cases.push_back({"first of equal measures", {T(2, 2), T(3, 1)}, r8});
        cases.push_back({"first of equal measures, long", at(small, {{1500, T(2, 2)}, {600, T(3, -1)}}), r10});
        cases.push_back({"equal measures in different blocks", at(small, {{2999, T(3, 1)}, {511, T(-2, 2)}}), r8});
        cases.push_back({"equal measures across a block edge", at(small, {{513, T(3, 1)}, {512, T(-2, 2)}}), r8});
        cases.push_back({"a NaN part later is skipped", {T(1, 0), T(1, nan), T(0, 2)}, R(2)});
        cases.push_back({"NaN measure first: its modulus", {T(inf, nan), T(5, 0)}, inf});
    }
    for (const auto& c : cases) {
        const R got = reduce::amax(c.x.size(), c.x.data());
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.name;
        else if (std::isinf(c.want)) EXPECT_EQ(got, c.want) << c.name;
        else EXPECT_NEAR(got, c.want, 2 * c.want * std::numeric_limits<R>::epsilon()) << c.name;
        EXPECT_FALSE(std::signbit(got)) << c.name;
    }
}

} // namespace
} // namespace tessary::test
