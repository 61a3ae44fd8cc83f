// Helpers shared by the tests of every subsystem.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "frame/memory.hpp"
#include "frame/parallel.hpp"
#include "support/typed_api.hpp"
#include "tessary/sparse.h"

namespace tessary::test {

using element_types = ::testing::Types<float, double, std::complex<float>, std::complex<double>>;

template <class T> struct real_of { using type = T; };
template <class R> struct real_of<std::complex<R>> { using type = R; };
template <class T> using real_t = typename real_of<T>::type;

template <class T> constexpr bool is_complex_v = !std::is_same_v<T, real_t<T>>;

// A value of type T from a real and (for complex types) an imaginary part.
template <class T> T make(double re, double im = 0)
{
    if constexpr (is_complex_v<T>) return T(real_t<T>(re), real_t<T>(im));
    else return T(re);
}

// Relative tolerance for results that went through a few hundred roundings.
template <class T> real_t<T> tolerance()
{
    return std::is_same_v<real_t<T>, float> ? real_t<T>(2e-4) : real_t<T>(1e-11);
}

// Random values with both parts in [-1, 1], reproducible from the seed.
template <class T> std::vector<T> random_values(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<T> v(n);
    for (auto& e : v) {
        double re = u(rng);
        double im = u(rng);
        e = make<T>(re, im);
    }
    return v;
}

// Expects |got - want| <= tol * max(1, |want|) element by element.
template <class T> void expect_near_vectors(const std::vector<T>& got, const std::vector<T>& want,
                                            real_t<T> tol = tolerance<T>())
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        real_t<T> scale = std::max(real_t<T>(1), std::abs(want[i]));
        EXPECT_LE(std::abs(got[i] - want[i]), tol * scale) << "at " << i;
    }
}

// Bitwise equality of two arrays (NaN payloads and signed zeros included).
template <class T> bool bitwise_equal(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Holds a matrix handle and destroys it at scope exit.
struct matrix {
    sparse_matrix_handle A = nullptr;
    matrix() = default;
    explicit matrix(sparse_matrix_handle h) : A(h) {}
    matrix(const matrix&) = delete;
    matrix& operator=(const matrix&) = delete;
    ~matrix() { if (A != nullptr) sparse_matrix_destroy(A); }
    operator sparse_matrix_handle() const { return A; }
};

// Sets the thread limit for the scope of the object.
struct thread_limit_scope {
    explicit thread_limit_scope(uint32_t T) { parallel::set_thread_limit_override(T); }
    ~thread_limit_scope() { parallel::set_thread_limit_override(0); }
};

// Runs `call` with allocation n failing, for n = 0, 1, 2, ... until a run makes no failed
// allocation, and hands each outcome to `check(n, failed)`: failed is true when the planned
// allocation was reached. Checks that every run leaves no allocation live once `cleanup`
// has run. Returns the number of failure points exercised.
template <class Call, class Check, class Cleanup>
int sweep_allocation_failures(Call call, Check check, Cleanup cleanup)
{
    for (int n = 0;; ++n) {
        int64_t live_before = memory::live_allocations();
        uint64_t before = memory::allocation_count();
        memory::fail_allocation(n);
        call();
        uint64_t made = memory::allocation_count() - before;
        memory::fail_allocation(-1);
        bool failed = made > uint64_t(n);
        check(n, failed);
        cleanup();
        EXPECT_EQ(memory::live_allocations(), live_before) << "leak with allocation " << n << " failing";
        if (!failed) return n;
    }
}

} // namespace tessary::test
