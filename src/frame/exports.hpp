// Helpers of the export layer: every subsystem's exports.cpp defines its sparse_* functions
// from a type list, one forwarding statement each.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>

#include "frame/types.hpp"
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

} // namespace tessary
