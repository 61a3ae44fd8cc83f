// Data that reading operations prepare from a matrix behind the caller's back, so that a
// matrix used repeatedly in a direction that scatters runs in parallel as a gather, with
// bitwise the serial result.
//
// - The transposed copy: compressed storage read against its orientation (CSC times x, CSR
//   transposed times x, the column-oriented solves) scatters into its output, which splits
//   only by output ranges that each read the whole matrix. The copy holds the same entries
//   by the view's rows, each row's entries in increasing view column: a gather over it adds
//   the contributions to an output in exactly the order the serial scatter does.
// - Level sets: the rows of a triangle grouped so that every row depends only on rows of
//   earlier levels, copied in level order with each row's entries in the order the serial
//   solve (by rows or by columns) subtracts them; the rows of one level are solved in
//   parallel, each with the serial operations in the serial order.
// - The check of a triangular solve that every segment holds its diagonal: kept once it
//   succeeded, since it reads a line of indices per segment.
// - Narrow indices: the storage's row indices in 32 bits, for the products that gather along
//   the storage's orientation (CSR times x, CSC transposed times x, and the products with
//   dense columns that walk the same way). Such a product streams indices and values once
//   per call, so a quarter less is read; the arithmetic is the same.
//
// What is prepared lives in the matrix record (`inspection`), made on the second call that
// would use it (the first may be a one-off; narrow indices wait longer, see below) and
// installed at most once, whatever the number of concurrent readers: one reader builds
// while the others take the plain path. It is dropped with the storage it describes
// (take_storage in storage.hpp: commit and merge, permutation, conversion) and by
// destruction.
//
// Bound: everything prepared for a matrix, bookkeeping included, never takes more bytes than
// its compressed storage (the record, its starts, and its allocated indices and values); a
// part that would go beyond is not made. The copy stores 32-bit positions, so it is made
// only for matrices with fewer than 2^32 entries and 2^32 rows and columns. Nothing is
// prepared when TESSARY_INSPECTION is 0 (hardware.hpp). A failed allocation only means the
// plain path: the same result, nothing reported, and the next call tries again.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "frame/storage.hpp"

namespace tessary::level2 {

struct row_split;

// The view's entries by its rows: row r holds, at starts[r] .. starts[r+1]-1, the view
// columns (strictly increasing) and values of the entries whose row index is r. rows is the
// view's row count.
template <class T> struct transposed_copy {
    uint64_t rows;
    const T* values;
    const uint32_t* indices;
    const uint32_t* starts;
    row_split* split; // the rows cut by entries for the parallel calls (split_of_copy); null in a part
};

// The first rows of slices 0 .. slices of the copy cut into `slices` of equal entries,
// worked out once with the copy's first parallel call, so that a piece of the calls after it
// finds its rows with a read instead of two binary searches over starts (tens of dependent
// loads, a good part of a small call's piece).
struct row_split {
    static constexpr uint32_t most = 64;
    std::atomic<uint32_t> slices{0}; // what first holds: 0 none yet, most + 1 being written
    uint32_t first[most + 1];
};

// The first of n lines (starts[0 .. n], non-decreasing) of chunk i of k when the lines are
// divided by their entries; n for i = k.
inline uint64_t entry_bound(const uint32_t* starts, uint64_t n, uint64_t k, uint64_t i)
{
    if (i >= k) return n;
    const uint64_t target = starts[0] + i * ((uint64_t(starts[n]) - starts[0]) / k);
    return uint64_t(std::lower_bound(starts, starts + n, uint32_t(target)) - starts);
}

// The first rows for C cut into `slices` (first[i] .. first[i+1]-1 is slice i): the first
// call with a count of at most row_split::most works them out for that count. Null when the
// copy holds them for another count, while another call is working them out, for more than
// row_split::most slices, and for a part of a copy. Slice i starts at the first row whose
// entries reach i * (entries / slices): entry_bound's cut, which calls without it search for.
template <class T> const uint32_t* split_of_copy(const transposed_copy<T>& C, uint64_t slices);

// The rows of a triangle op(A) in levels, for a solve by rows: every row of level l depends
// only on rows of levels before l. Positions levels[l] .. levels[l+1]-1 hold the rows of
// level l (increasing row numbers), each with its own entries next to each other: row
// lines[q] subtracts values[p] times the solved x of row indices[p], for p = starts[q] ..
// starts[q+1]-1 in that order (the order of the serial solve), then divides by
// diagonal[q].
template <class T> struct level_rows {
    uint64_t count; // levels
    const uint32_t* levels;
    const uint32_t* lines;
    const uint32_t* starts;
    const uint32_t* indices;
    const T* values;
    const T* diagonal;
};

// Whether inspection runs: the process-wide switch, unless a test override is in effect.
bool inspection_active();

// Tests only: 1 forces inspection on, -1 off, 0 restores the process-wide switch.
void set_inspection_override(int mode);

// For a product in a direction that scatters, on A's compressed storage st (the view of
// view_of): counts the use, and from the second use on fills copy with the transposed copy,
// made on first need, and returns true. False: use the plain path. O(nnz + rows) when it
// builds, O(1) otherwise.
template <class T> bool scatter_copy(sparse_matrix_record* A, const sparse_storage* st, transposed_copy<T>* copy);

// The entries from which narrow indices are kept: below, the indices stay in the caches
// between calls, or the call is too short for the stream to matter.
constexpr uint64_t narrow_entries = uint64_t(1) << 15;

// The use from which narrow indices are made. Making them costs about three calls (a pass
// over the indices into fresh memory) and saves about a quarter of one on every later call,
// so they wait until the calls look like the loop of an iterative method.
constexpr uint32_t narrow_from_use = 4;

// narrow_indices past its size test: counts the use and finds or makes the copy.
template <class T> bool narrow_copy(sparse_matrix_record* A, const sparse_storage* st, compressed_view<T, uint32_t>* view);

// For a product that gathers along the orientation of A's compressed storage st, whose view
// is S: for at least narrow_entries entries, counts the use, and from use narrow_from_use on
// fills view with S whose indices are the narrow copy, made on first need, and returns
// true. The copy is made only for at most 2^32 view rows, and only while the bound leaves
// room for a transposed copy beside it, which matters more. False: use S. Below the size
// the test is all it costs.
template <class T>
inline bool narrow_indices(sparse_matrix_record* A, const sparse_storage* st, const compressed_view<T>& S,
                           compressed_view<T, uint32_t>* view)
{
    return uint64_t(S.starts[S.columns]) >= narrow_entries && narrow_copy<T>(A, st, view);
}

// Whether no scale values[p] * alpha of A's compressed storage st can be zero, so that a
// product whose entries each update a row only for a non-zero scale may leave out the test:
// from the second use on, from the smallest stored magnitude, kept. False (test each scale)
// for the complex types, for alpha = 0 or NaN, on the first use, and where inspection is
// off or the bound is reached.
template <class T> bool scales_never_zero(sparse_matrix_record* A, const sparse_storage* st, const T& alpha);

// For a triangular solve of op(A) on compressed storage st whose segments are the columns
// (by_columns) or the rows of op(A), lower or upper triangular, every segment holding its
// diagonal where the solve takes it: counts the use, and from the second use on fills plan
// with the rows of op(A) in levels and returns true, unless the levels leave too few rows
// side by side to pay (then false for good): too few in wide levels, or for a solve by
// columns, too few per level.
template <class T>
bool triangular_plan(sparse_matrix_record* A, const sparse_storage* st, bool by_columns, bool lower,
                     level_rows<T>* plan);

// Whether an earlier call found every segment of st to hold its diagonal where the
// triangle of A places it (check_triangular_storage; the place is the same for op(A) = A and
// A^T). Only matrices of at least diagonal_memo_rows rows keep that, since for smaller ones
// the check costs less than the record. O(1).
bool diagonal_known(sparse_matrix_record* A, const sparse_storage* st);
void note_diagonal(sparse_matrix_record* A, const sparse_storage* st);
constexpr uint64_t diagonal_memo_rows = 1024;

// Bytes held by what is prepared for A, bookkeeping included; 0 when nothing is.
uint64_t prepared_bytes(const sparse_matrix_record* A);

// The rows from which a level counts as wide: levels are kept for a solve when half the rows
// sit in wide levels (the solves split narrower levels too, once they run in parallel).
constexpr uint64_t level_split_rows = 1024;

// The rows per level, on average, from which the levels of a solve by columns are kept even
// when too few are wide: the gather in level order, on one thread, beats the scatter.
constexpr uint64_t level_rows_to_gather = 8;

} // namespace tessary::level2
