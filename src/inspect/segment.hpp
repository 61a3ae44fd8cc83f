// Searching one segment (a column of compressed columns, a row of compressed rows).
#pragma once

#include <cstdint>

namespace tessary::inspect {

// The first entry of [p, e) whose index is not below target, or e. Indices of a segment
// are strictly increasing and non-negative; the scan is linear from the segment's start,
// so its cost is the number of entries passed over.
inline const int64_t* first_not_below(const int64_t* p, const int64_t* e, uint64_t target)
{
    while (p != e && uint64_t(*p) < target) ++p;
    return p;
}

} // namespace tessary::inspect
