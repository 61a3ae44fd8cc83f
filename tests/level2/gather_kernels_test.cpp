// The gathering directions of the matrix-vector product (compressed rows times x, and the
// transpose of compressed columns times x) against a plain loop of the order they promise:
// one running sum per output, its products added in storage order from zero, then
// y <- alpha * sum + y. Compared bit for bit, with NaN, infinities and signed zeros among
// the values, at one thread and split over many.
#include "level2/level2_support.hpp"

namespace tessary::test {
namespace {

template <class T> class GatherKernels : public ::testing::Test {};
TYPED_TEST_SUITE(GatherKernels, element_types);

// The accumulation of the conjugating single-complex kernel: double precision, rounded back
// after every addition.
template <class T> T conj_step(const T& sum, const T& v, const T& x)
{
    if constexpr (std::is_same_v<T, std::complex<float>>) {
        using W = std::complex<double>;
        return T(W(sum) + std::conj(W(v)) * W(x));
    } else if constexpr (is_complex_v<T>) {
        return sum + std::conj(v) * x;
    } else {
        return sum + v * x;
    }
}

// y[j] <- alpha * (sum over the entries of view column j in storage order) + y[j].
template <class T>
std::vector<T> reference(const triplets<T>& t, bool by_rows, bool conj, T alpha, const std::vector<T>& x,
                         uint64_t incx, std::vector<T> y, uint64_t incy)
{
    const uint64_t outputs = by_rows ? t.rows : t.cols;
    std::vector<std::vector<typename triplets<T>::entry>> lines(outputs);
    for (const auto& e : t.e) lines[by_rows ? e.i : e.j].push_back(e);
    for (uint64_t j = 0; j < outputs; ++j) {
        auto& line = lines[j];
        std::sort(line.begin(), line.end(),
                  [&](const auto& a, const auto& b) { return by_rows ? a.j < b.j : a.i < b.i; });
        T sum = T(0);
        for (const auto& e : line) {
            const T& xr = x[(by_rows ? e.j : e.i) * incx];
            sum = conj ? conj_step(sum, e.v, xr) : sum + e.v * xr;
        }
        y[j * incy] = alpha * sum + y[j * incy];
    }
    return y;
}

// Entries with special values, a long line, empty lines, and random lines of varied length.
template <class T> triplets<T> special_matrix(uint64_t rows, uint64_t cols, unsigned seed)
{
    triplets<T> t = random_triplets<T>(rows, cols, 9, seed);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const T specials[] = {make<T>(inf, 0), make<T>(-0.0, -0.0), make<T>(nan, 1), make<T>(1, -inf), make<T>(-0.0, 2)};
    for (size_t p = 0; p < t.e.size(); p += 97) t.e[p].v = specials[(p / 97) % 5];
    // Row 1 and column 2 hold long lines; rows 3 .. 5 none.
    std::vector<typename triplets<T>::entry> kept;
    for (const auto& e : t.e)
        if ((e.i < 3 || e.i > 5) && e.i != 1 && e.j != 2) kept.push_back(e);
    for (uint64_t j = 0; j < cols; j += 2) kept.push_back({1, j, make<T>(0.25 + double(j % 7), -0.5)});
    for (uint64_t i = 6; i < rows; i += 3) kept.push_back({i, 2, make<T>(-1.5, 0.125 * double(i % 5))});
    t.e = kept;
    return t;
}

template <class T> std::vector<T> vector_with_specials(uint64_t n, unsigned seed)
{
    std::vector<T> v = random_values<T>(n, seed);
    const double inf = std::numeric_limits<double>::infinity();
    for (uint64_t i = 5; i < n; i += 211) v[i] = make<T>(i % 2 ? -0.0 : inf, -0.0);
    return v;
}

TYPED_TEST(GatherKernels, EveryOutputIsItsSumInStorageOrderAtEveryThreadCount)
{
    using T = TypeParam;
    // Serial sizes, and enough entries for the product to split at every thread limit.
    const uint64_t big = (uint64_t(24) << element<T>::split_shift) / 9;
    struct shape { uint64_t rows, cols; };
    const shape shapes[] = {{9, 7}, {40, 61}, {big, big / 2 + 3}};
    std::vector<T> alpha_values = {T(1), make<T>(3, 0), make<T>(-0.75, 0.5)};
    unsigned seed = 1;
    for (const shape& sh : shapes) {
        const triplets<T> t = special_matrix<T>(sh.rows, sh.cols, seed++);
        struct direction { int32_t kind; CBLAS_TRANSPOSE trans; bool conj; };
        std::vector<direction> directions = {{SPARSE_STORAGE_CSR, CblasNoTrans, false},
                                             {SPARSE_STORAGE_CSC, CblasTrans, false}};
        if (is_complex_v<T>) directions.push_back({SPARSE_STORAGE_CSC, CblasConjTrans, true});
        for (const direction& d : directions) {
            matrix A(with_storage(d.kind, t));
            const bool by_rows = d.kind == SPARSE_STORAGE_CSR;
            const uint64_t m = by_rows ? t.rows : t.cols, k = by_rows ? t.cols : t.rows;
            for (uint64_t incx : {1u, 3u})
                for (uint64_t incy : {1u, 2u})
                    for (const T& alpha : alpha_values) {
                        const std::vector<T> x = vector_with_specials<T>(k * incx, seed++);
                        const std::vector<T> y0 = vector_with_specials<T>(m * incy, seed++);
                        const std::vector<T> want = reference(t, by_rows, d.conj, alpha, x, incx, y0, incy);
                        for (uint32_t threads : {1u, 2u, 8u, 15u}) {
                            thread_limit_scope limit(threads);
                            std::vector<T> y = y0;
                            ASSERT_EQ(api<T>::mv(d.trans, alpha, A, x.data(), incx, y.data(), incy), SPARSE_STATUS_OK);
                            EXPECT_TRUE(same_bits_up_to_nan_payload(y, want))
                                << kind_name(d.kind) << " trans " << d.trans << " " << sh.rows << "x" << sh.cols
                                << " incx " << incx << " incy " << incy << " threads " << threads;
                        }
                    }
        }
    }
}

} // namespace
} // namespace tessary::test
