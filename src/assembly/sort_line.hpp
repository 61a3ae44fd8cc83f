// Sorting one compressed line whose elements came in any order.
#pragma once

#include <cstdint>
#include <utility>

namespace tessary::assembly {

// Moves the n sorted entries fi, fv (which may be i, v themselves) into i, v, keeping the
// first of each run of equal indices; returns the entries kept.
template <class T>
inline uint64_t keep_first_of_repeats(int64_t* i, T* v, uint64_t n, const int64_t* fi, const T* fv)
{
    uint64_t w = 0;
    for (uint64_t p = 0; p < n; ++p) {
        if (w > 0 && i[w - 1] == fi[p]) continue;
        i[w] = fi[p];
        v[w] = fv[p];
        ++w;
    }
    return w;
}

// Sorts one line's entries (indices i, values v, n of them, in walk order) by index, keeping
// walk order among equal indices, then drops every entry whose index repeats an earlier
// one. si and sv (n entries each) are scratch. Returns the entries kept. O(n) when the line
// is already in order, O(n log n) otherwise.
template <class T> inline uint64_t sort_line(int64_t* i, T* v, uint64_t n, int64_t* si, T* sv)
{
    uint64_t x = 1;
    while (x < n && i[x - 1] < i[x]) ++x;
    if (x >= n) return n;
    constexpr uint64_t shortest_merged = 17;
    if (n < shortest_merged) {
        // A short line goes by rank: each entry's place is the count of entries before it in
        // the order (smaller index, or equal index and earlier), found without a branch, so
        // that the unpredictable comparisons of an insertion sort cost nothing; equal indices
        // keep walk order. Then back into the line, repeats dropped.
        for (uint64_t p = 0; p < n; ++p) {
            const int64_t key = i[p];
            uint64_t rank = 0;
            for (uint64_t q = 0; q < p; ++q) rank += i[q] <= key;
            for (uint64_t q = p + 1; q < n; ++q) rank += i[q] < key;
            si[rank] = key;
            sv[rank] = v[p];
        }
        return keep_first_of_repeats(i, v, n, si, sv);
    }
    constexpr uint64_t run = 32;
    // Stable insertion sort of blocks of `run`, then stable merges of doubling width,
    // alternating between the line and the scratch.
    for (uint64_t b = 0; b < n; b += run) {
        const uint64_t e = b + run < n ? b + run : n;
        for (uint64_t p = b + 1; p < e; ++p) {
            const int64_t key = i[p];
            const T val = v[p];
            uint64_t q = p;
            for (; q > b && i[q - 1] > key; --q) {
                i[q] = i[q - 1];
                v[q] = v[q - 1];
            }
            i[q] = key;
            v[q] = val;
        }
    }
    int64_t *fi = i, *ti = si;
    T *fv = v, *tv = sv;
    for (uint64_t width = run; width < n; width *= 2) {
        for (uint64_t b = 0; b < n; b += 2 * width) {
            const uint64_t m = b + width < n ? b + width : n, e = b + 2 * width < n ? b + 2 * width : n;
            uint64_t a = b, c = m, p = b;
            while (a < m && c < e) {
                if (fi[c] < fi[a]) {
                    ti[p] = fi[c];
                    tv[p++] = fv[c++];
                } else {
                    ti[p] = fi[a];
                    tv[p++] = fv[a++];
                }
            }
            for (; a < m; ++a, ++p) {
                ti[p] = fi[a];
                tv[p] = fv[a];
            }
            for (; c < e; ++c, ++p) {
                ti[p] = fi[c];
                tv[p] = fv[c];
            }
        }
        std::swap(fi, ti);
        std::swap(fv, tv);
    }
    return keep_first_of_repeats(i, v, n, fi, fv);
}

} // namespace tessary::assembly
