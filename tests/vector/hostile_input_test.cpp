// Sparse-vector functions given what they tolerate: positions outside the dense vector in
// an unpack (skipped), empty vectors and empty output capacity (nothing read or written),
// zero scales (nothing touched, NaNs included), norm kinds outside the four (the largest
// magnitude). None of them reports a status, so each case checks the arrays.
#include "support/reliability.hpp"
#include "support/typed_api.hpp"

namespace tessary::test {
namespace {

template <class T> class HostileVectors : public ::testing::Test {};
TYPED_TEST_SUITE(HostileVectors, element_types);

TYPED_TEST(HostileVectors, UnpackSkipsPositionsOutsideTheVector)
{
    using T = TypeParam;
    for (int64_t bad : {int64_t(-1), int64_t(5), int64_t(6), INT64_MAX, INT64_MIN, int64_t(-5)})
        for (int32_t zero : {0, 1})
            for (uint64_t incy : {uint64_t(1), uint64_t(2)}) {
                const std::vector<T> v = {make<T>(1, 2), make<T>(3), make<T>(4)};
                const std::vector<int64_t> ix = {bad, 2, bad};
                std::vector<T> y(11, make<T>(9, 9));
                api<T>::unpack(5, 3, zero, v.data(), ix.data(), y.data(), incy);
                for (uint64_t p = 0; p < y.size(); ++p) {
                    const bool in_vector = p % incy == 0 && p / incy < 5;
                    const T want = !in_vector ? make<T>(9, 9) : p / incy == 2 ? make<T>(3) : zero ? T(0) : make<T>(9, 9);
                    EXPECT_EQ(y[p], want) << bad << " at " << p;
                }
            }
}

TYPED_TEST(HostileVectors, EmptyVectorsReadAndWriteNothing)
{
    using T = TypeParam;
    using R = real_t<T>;
    // Null arrays: a function that read or wrote one would crash.
    EXPECT_EQ(api<T>::vector_count(0, nullptr, 1), 0u);
    EXPECT_EQ(api<T>::pack(0, 4, nullptr, 1, nullptr, nullptr), 0u);
    const std::vector<T> x = {make<T>(1), make<T>(2)};
    EXPECT_EQ(api<T>::pack(2, 0, x.data(), 1, nullptr, nullptr), 0u);
    api<T>::unpack(0, 0, 1, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(api<T>::dot(0, nullptr, nullptr, nullptr, 1), T(0));
    EXPECT_EQ(api<T>::dot_sparse(0, 3, nullptr, nullptr, x.data(), nullptr), T(0));
    EXPECT_EQ(api<T>::dot_sparse(3, 0, x.data(), nullptr, nullptr, nullptr), T(0));
    api<T>::add(0, make<T>(2), nullptr, nullptr, nullptr, 1);
    for (int32_t kind : {int32_t(SPARSE_NORM_KIND_ONE), int32_t(SPARSE_NORM_KIND_TWO), int32_t(SPARSE_NORM_KIND_INF), int32_t(SPARSE_NORM_KIND_L21), 0, -1})
        EXPECT_EQ(api<T>::vector_norm(0, nullptr, nullptr, kind), R(0)) << kind;
    // A zero scale touches nothing, not even NaNs; a NaN scale is applied.
    const std::vector<T> v = {make<T>(1)};
    const std::vector<int64_t> ix = {0};
    std::vector<T> y = {make<T>(std::nan(""))};
    const std::vector<T> y0 = y;
    api<T>::add(1, T(0), v.data(), ix.data(), y.data(), 1);
    api<T>::add(1, make<T>(-0.0), v.data(), ix.data(), y.data(), 1);
    EXPECT_TRUE(bitwise_equal(y, y0));
    std::vector<T> z = {make<T>(1)};
    api<T>::add(1, make<T>(std::nan("")), v.data(), ix.data(), z.data(), 1);
    EXPECT_TRUE(std::isnan(std::abs(z[0])));
}

TYPED_TEST(HostileVectors, UnknownNormKindsAreTheLargestMagnitude)
{
    using T = TypeParam;
    const std::vector<T> v = {make<T>(1, -1), make<T>(-5), make<T>(3, 2)};
    const auto largest = api<T>::vector_norm(3, v.data(), nullptr, SPARSE_NORM_KIND_INF);
    for (int32_t kind : {0, -1, 170, 172, 174, 176, 178, 180, INT32_MAX, INT32_MIN})
        EXPECT_EQ(api<T>::vector_norm(3, v.data(), nullptr, kind), largest) << kind;
    EXPECT_EQ(api<T>::vector_norm(3, v.data(), nullptr, SPARSE_NORM_KIND_L21), api<T>::vector_norm(3, v.data(), nullptr, SPARSE_NORM_KIND_TWO));
}

} // namespace
} // namespace tessary::test
