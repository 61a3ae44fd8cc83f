// Helpers of the export layer: every subsystem's exports.cpp defines its sparse_* functions
// from a type list, one forwarding statement each.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frame/element.hpp"
#include "frame/record.hpp"
#include "tessary/sparse.h"

namespace tessary {

// The integer a caller passed for a CBLAS layout or transpose code. C lets any int travel
// in an enum parameter, but C++ may not read a value outside the enumeration's range as
// the enum; the bits are copied out instead, so every code reaches the checks intact.
template <class E> inline int32_t code_of(const E& code)
{
    static_assert(sizeof(E) == sizeof(int32_t), "CBLAS codes travel as int");
    int32_t v;
    std::memcpy(&v, &code, sizeof v);
    return v;
}

// The same code as the enumeration, for functions that take it so: a code outside the
// range the enumeration can hold (0 .. 127 for the CBLAS layouts and transposes) becomes
// 0, which no check accepts, so it is refused like every other unknown code.
template <class E> inline E enum_code(const E& code)
{
    const int32_t v = code_of(code);
    return v >= 0 && v <= 127 ? E(v) : E(0);
}

// Whether a function for element type T may take A: a matrix, and one of T's element type
// (T = void: any element type).
template <class T> inline bool handle_fits(const sparse_matrix_record* A)
{
    if (A == nullptr) return false;
    if constexpr (std::is_void_v<T>) return true;
    else return element_tag_of(A) == element<T>::tag;
}

// The one handle check of the exported functions: f() when every handle fits, otherwise the
// refusal, touching nothing. The refusal is SPARSE_STATUS_BAD_ARGUMENT converted to f's
// result type (a negative count, -1000.0 for norms and traces), and 0 for the unsigned
// results (dimensions, property bits), where a converted status would read as a value.
template <class T, class F, class... H> inline auto checked(F&& f, const H*... handles) -> decltype(f())
{
    using R = decltype(f());
    if (!(handle_fits<T>(handles) && ...)) {
        if constexpr (std::is_unsigned_v<R>) return R(0);
        else if constexpr (std::is_class_v<R>) return R(typename R::value_type(SPARSE_STATUS_BAD_ARGUMENT));
        else return R(SPARSE_STATUS_BAD_ARGUMENT);
    }
    return f();
}

} // namespace tessary
