// Checks of the matrix harness and the element arithmetic they need: exact comparison
// (bit for bit, any NaN equal to any NaN), and comparison within a tolerance against a
// reference computed in long double when every operand is of moderate size.
#pragma once

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace matrix_fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "matrix_fuzz: check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : ::matrix_fuzz::fail(#c, __FILE__, __LINE__))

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

} // namespace matrix_fuzz
