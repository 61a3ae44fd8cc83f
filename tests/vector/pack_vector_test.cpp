/*
 * Checks counting, packing and unpacking of vectors for the four element types, mostly through the
 * typed wrappers in api<T>. Case tables cover strides, capacities and indices, with output arrays
 * prefilled with marker values so that a stray write shows. Reads past the end are caught by
 * placing the input directly before an inaccessible page, and bit patterns are compared where ==
 * would miss a difference or reject equal NaNs. The last test chains the functions: pack, compare
 * its count with the counter, then unpack and expect the starting vector back.
 */
#include <bit>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "vector/pack_vector.hpp"
#include "support/typed_api.hpp"

namespace tessary::test {
namespace {

template <class T> class PackVector : public ::testing::Test {};
TYPED_TEST_SUITE(PackVector, element_types);

// For complex types only the real part is NaN and the imaginary part is 0, which must still count
// as non-zero.
template <class T> T nan_value() { return make<T>(std::numeric_limits<real_t<T>>::quiet_NaN()); }

// A quiet NaN with a payload and the sign bit set, in every part.
template <class T> T payload_nan()
{
    using R = real_t<T>;
    // Built from its bits because arithmetic need not keep a chosen payload. In both constants the
    // sign bit, the exponent bits and the quiet bit are set, and 0x1234 is the payload.
    R part;
    if constexpr (std::is_same_v<R, float>) part = std::bit_cast<float>(0xffc01234u);
    else part = std::bit_cast<double>(0xfff8000000001234ull);
    if constexpr (is_complex_v<T>) return T(part, part);
    else return part;
}

// `count` elements that end where an inaccessible page begins: reading past them faults.
template <class T> class guarded_array {
public:
    explicit guarded_array(const std::vector<T>& content)
    {
        page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds the content up to whole pages and adds one for the guard. With 4096-byte pages, 8
        // floats take 32 bytes, giving (32 + 4095) / 4096 + 1 = 2 pages, or 8192 bytes.
        bytes = ((content.size() * sizeof(T) + page - 1) / page + 1) * page;
        base = static_cast<unsigned char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base, MAP_FAILED);
        mprotect(base + bytes - page, page, PROT_NONE);
        // Counts back from the guard page so the last element touches it; in the 32-byte example
        // data is base + 4064. The end is page-aligned and the length is a multiple of sizeof(T),
        // so data is aligned for T.
        data = reinterpret_cast<T*>(base + bytes - page - content.size() * sizeof(T));
        std::memcpy(static_cast<void*>(data), content.data(), content.size() * sizeof(T));
    }
    ~guarded_array() { munmap(base, bytes); }
    // The object owns the mapping, and a copy would unmap it a second time.
    guarded_array(const guarded_array&) = delete;
    guarded_array& operator=(const guarded_array&) = delete;
    T* data;

private:
    unsigned char* base;
    size_t page, bytes;
};

TYPED_TEST(PackVector, CountsElementsThatCompareUnequalToZero)
{
    using T = TypeParam;
    using R = real_t<T>;
    const R inf = std::numeric_limits<R>::infinity();
    const R tiny = std::numeric_limits<R>::denorm_min();
    // Positions:            0        1          2              3            4             5         6        7
    const std::vector<T> x = {T(0), make<T>(-0.0), nan_value<T>(), make<T>(inf), make<T>(tiny), make<T>(1), T(0), make<T>(-2)};
    struct count_case { const char* name; uint64_t n, incx, want; };
    const count_case cases[] = {
        {"every element", 8, 1, 5},  // -0 is zero; NaN, infinity and subnormal are not
        {"stride 2", 4, 2, 2},       // positions 0, 2, 4, 6
        {"stride 0 reads x[0] n times", 3, 0, 0},
        {"prefix", 2, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api<T>::vector_count(c.n, x.data(), c.incx), c.want) << c.name;
    EXPECT_EQ(api<T>::vector_count(0, nullptr, 1), 0u) << "n = 0 reads nothing";

    guarded_array<T> exact(x);
    EXPECT_EQ(api<T>::vector_count(8, exact.data, 1), 5u) << "reads no element past n";

    // The dense-storage counter: the same count from an offset.
    EXPECT_EQ(tessary::dense_nonzero_count<T>(3, 1, x.data(), 2), 2u); // positions 1, 3, 5

    if constexpr (is_complex_v<T>) {
        // 1e-40 is subnormal in float and an ordinary number in double; it is non-zero either way.
        // It counts together with (0, 1) and the NaN, while the two values built from signed zeros
        // do not.
        const std::vector<T> z = {T(0, 1), T(-0.0, -0.0), T(R(NAN), 0), T(0, -0.0), T(R(1e-40), 0)};
        EXPECT_EQ(api<T>::vector_count(z.size(), z.data(), 1), 3u) << "a complex value is zero only when both parts are";
    }
}

TYPED_TEST(PackVector, PacksNonZerosInPositionOrder)
{
    using T = TypeParam;
    const std::vector<T> x = {T(0), make<T>(1), T(0), make<T>(2), make<T>(3), make<T>(-0.0), make<T>(4)};
    const std::vector<T> five = {make<T>(5)};
    struct pack_case {
        const char* name;
        const std::vector<T>* x;
        uint64_t n, nz, incx;
        std::vector<double> want_values;
        std::vector<int64_t> want_indices;
    };
    // Indices are logical, not memory offsets. With stride 3 the elements read are x[0], x[3] and
    // x[6], holding 0, 2 and 4, so the packed indices are 1 and 2.
    const pack_case cases[] = {
        {"all fit", &x, 7, 10, 1, {1, 2, 3, 4}, {1, 3, 4, 6}},
        {"output full first", &x, 7, 2, 1, {1, 2}, {1, 3}},
        {"exactly full", &x, 7, 4, 1, {1, 2, 3, 4}, {1, 3, 4, 6}},
        {"stride 3 writes logical positions", &x, 3, 10, 3, {2, 4}, {1, 2}},
        {"stride 0 repeats x[0]", &five, 4, 3, 0, {5, 5, 5}, {0, 1, 2}},
        {"stride 0 with room for all", &five, 2, 10, 0, {5, 5}, {0, 1}},
        {"n = 0", &x, 0, 10, 1, {}, {}},
        {"nz = 0", &x, 7, 0, 1, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<T> values(10, make<T>(-7));
        std::vector<int64_t> indices(10, -9);
        uint64_t got = api<T>::pack(c.n, c.nz, c.x->data(), c.incx, values.data(), indices.data());
        // Must stop the test on a mismatch, because the loop below indexes the expected lists up
        // to got.
        ASSERT_EQ(got, c.want_values.size()) << c.name;
        for (size_t e = 0; e < 10; ++e) {
            bool written = e < got;
            EXPECT_EQ(values[e], written ? make<T>(c.want_values[e]) : make<T>(-7)) << c.name << " at " << e;
            EXPECT_EQ(indices[e], written ? c.want_indices[e] : -9) << c.name << " at " << e;
        }
    }
}

TYPED_TEST(PackVector, PackReadsNothingAfterTheOutputIsFull)
{
    using T = TypeParam;
    // The second non-zero is the last element in memory; n claims far more.
    guarded_array<T> x({T(0), make<T>(1), T(0), make<T>(2)});
    T values[2];
    int64_t indices[2];
    EXPECT_EQ(api<T>::pack(1000, 2, x.data, 1, values, indices), 2u);
    EXPECT_EQ(indices[1], 3);
}

TYPED_TEST(PackVector, PacksValuesBitForBit)
{
    using T = TypeParam;
    const std::vector<T> x = {T(0), payload_nan<T>()};
    std::vector<T> values(1);
    std::vector<int64_t> indices(1);
    ASSERT_EQ(api<T>::pack(2, 1, x.data(), 1, values.data(), indices.data()), 1u);
    // Compared as bytes since a NaN is unequal to itself under ==.
    EXPECT_TRUE(bitwise_equal(values, std::vector<T>{payload_nan<T>()}));
    EXPECT_EQ(indices[0], 1);
    if constexpr (is_complex_v<T>) {
        const std::vector<T> z = {T(0, 0), T(0, 1), T(-0.0, 0)};
        ASSERT_EQ(api<T>::pack(3, 3, z.data(), 1, values.data(), indices.data()), 1u);
        EXPECT_TRUE(bitwise_equal(values, std::vector<T>{T(0, 1)})) << "a zero real part is packed with its imaginary part";
    }
}

TYPED_TEST(PackVector, UnpackScattersKeptEntries)
{
    using T = TypeParam;
    struct unpack_case {
        const char* name;
        uint64_t n;
        int32_t zero;
        uint64_t incy;
        std::vector<double> values;
        std::vector<int64_t> indices;
        std::vector<double> want; // y starts as 9 everywhere
    };
    // Clearing comes before scattering and follows the stride: with n = 3 and incy = 2 it zeroes
    // y[0], y[2] and y[4], then index 2 puts 10 in y[4]. Stride 0 sends both entries to y[0],
    // where the later 20 stays.
    const unpack_case cases[] = {
        {"leaves other positions", 6, 0, 1, {10, 20}, {1, 4}, {9, 10, 9, 9, 20, 9, 9}},
        {"clears first", 6, 1, 1, {10, 20}, {1, 4}, {0, 10, 0, 0, 20, 0, 9}},
        {"clears along its stride", 3, 1, 2, {10}, {2}, {0, 9, 0, 9, 10, 9, 9}},
        {"stride 0 keeps the last entry", 3, 0, 0, {10, 20}, {2, 0}, {20, 9, 9, 9, 9, 9, 9}},
        {"skips -1 and n", 6, 0, 1, {10, 20, 30}, {-1, 6, 0}, {30, 9, 9, 9, 9, 9, 9}},
        {"skips an index negative as signed", 6, 0, 1, {10}, {INT64_MIN}, {9, 9, 9, 9, 9, 9, 9}},
        {"later duplicate wins", 6, 0, 1, {10, 20}, {5, 5}, {9, 9, 9, 9, 9, 20, 9}},
        {"any order", 6, 0, 1, {10, 20}, {4, 1}, {9, 20, 9, 9, 10, 9, 9}},
        {"n = 0 writes nothing, even when clearing", 0, 1, 1, {10}, {0}, {9, 9, 9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        std::vector<T> values, want;
        // The imaginary part is the negated real part, so a dropped or swapped part shows up. In
        // want, 9 and 0 are markers for untouched and cleared, so new cases should not use them as
        // values.
        for (double v : c.values) values.push_back(make<T>(v, -v));
        for (double v : c.want) // a cleared element is +0 in every part
            want.push_back(v == 9 ? make<T>(9, 9) : v == 0 ? T(0) : make<T>(v, -v));
        std::vector<T> y(7, make<T>(9, 9));
        api<T>::unpack(c.n, values.size(), c.zero, values.data(), c.indices.data(), y.data(), c.incy);
        EXPECT_TRUE(bitwise_equal(y, want)) << c.name;
    }
}

TYPED_TEST(PackVector, UnpackAfterPackRestoresTheVector)
{
    using T = TypeParam;
    const uint64_t n = 200;
    std::vector<T> x = random_values<T>(n, 7);
    // Zeros go to multiples of 3, and position 10 is not one, so the NaN is an extra bit pattern
    // to carry through. The zeros are +0, which is what clearing writes; a -0 would not be packed
    // and would come back as +0.
    for (uint64_t i = 0; i < n; i += 3) x[i] = T(0);
    x[10] = payload_nan<T>();
    std::vector<T> values(n);
    std::vector<int64_t> indices(n);
    uint64_t nz = api<T>::pack(n, n, x.data(), 1, values.data(), indices.data());
    EXPECT_EQ(nz, api<T>::vector_count(n, x.data(), 1));
    // Starting from NaN makes any position that is neither cleared nor written stand out.
    std::vector<T> y(n, nan_value<T>());
    api<T>::unpack(n, nz, 1, values.data(), indices.data(), y.data(), 1);
    EXPECT_TRUE(bitwise_equal(y, x));
}

} // namespace
} // namespace tessary::test
