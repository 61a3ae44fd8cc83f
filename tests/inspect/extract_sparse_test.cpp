// Reading rows and columns as packed sparse vectors, with the resume protocol.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "inspect/inspect_support.hpp"

namespace tessary::test {
namespace {

// Reads one row or column of a matrix in pieces and checks the resume protocol. Each call takes a
// start position and a capacity, and returns the number of entries written plus an end, which is
// the position of the next entry, or the length of the line when none is left. A reader passes
// that end as the next start and must stop once it equals the length, because a start there is
// refused. Most tests go through the read helper and repeat the same checks for each kind in
// stored_kinds.
template <class T> class ExtractSparse : public ::testing::Test {};
TYPED_TEST_SUITE(ExtractSparse, element_types);

// Reads row (by_row) or column `index` from `start` with capacity nz.
template <class T> struct piece {
    // Entries written, or a negative status, in which case indices and values stay empty.
    int32_t count;
    // Keeps the preset 12345 if the call did not write it.
    uint64_t end;
    std::vector<int64_t> indices;
    std::vector<T> values;
};
// The arrays have one element more than the capacity, filled with -77, so that a write just past
// the reported entries shows even when the piece is full. Because of nz + 1, this helper does not
// suit capacities near UINT64_MAX.
template <class T> piece<T> read(sparse_matrix_handle A, bool by_row, uint64_t index, uint64_t start, uint64_t nz)
{
    std::vector<T> values(nz + 1, make<T>(-77));
    std::vector<int64_t> indices(nz + 1, -77);
    uint64_t end = 12345;
    int32_t count = by_row ? api<T>::extract_row(A, index, start, &end, nz, values.data(), indices.data())
                           : api<T>::extract_col(A, index, start, &end, nz, values.data(), indices.data());
    piece<T> p{count, end, {}, {}};
    if (count >= 0) {
        EXPECT_EQ(indices[size_t(count)], -77) << "wrote past the entries it reported";
        p.indices.assign(indices.begin(), indices.begin() + count);
        p.values.assign(values.begin(), values.begin() + count);
    }
    return p;
}

// 3 x 5:  | 0 0 0 0 0 |
//         | 1 0 2 0 3 |
//         | 0 4 0 0 0 |
TYPED_TEST(ExtractSparse, ResumesWhereTheLastPieceStopped)
{
    using T = TypeParam;
    const dense_matrix<T> d(3, 5, {0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0});
    struct resume_case { const char* name; uint64_t row, start, nz; int32_t count; uint64_t end; std::vector<int64_t> cols; };
    // Row 1 has entries in columns 0, 2 and 4. From column 1 with room for one, the call returns
    // column 2 and ends at 4, the next entry, not at 3. With nz 0 it writes nothing but still
    // moves end to the first entry at or after start: 1 gives 2, 2 stays 2, 3 gives 4.
    const resume_case cases[] = {
        {"first piece from column 1", 1, 1, 1, 1, 4, {2}},
        {"resumed from the returned end", 1, 4, 1, 1, 5, {4}},
        {"room for everything", 1, 0, 8, 3, 5, {0, 2, 4}},
        {"exactly full reports the next", 1, 0, 2, 2, 4, {0, 2}},
        {"nz 0 finds the first entry", 1, 1, 0, 0, 2, {}},
        {"nz 0 at an entry", 1, 2, 0, 0, 2, {}},
        {"nz 0 past the last entry", 1, 3, 0, 0, 4, {}},
        {"empty row", 0, 0, 4, 0, 5, {}},
        {"no entry from start on", 2, 2, 4, 0, 5, {}},
    };
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, d));
        for (const auto& c : cases) {
            piece<T> p = read<T>(A, true, c.row, c.start, c.nz);
            EXPECT_EQ(p.count, c.count) << kind_name(kind) << ": " << c.name;
            EXPECT_EQ(p.end, c.end) << kind_name(kind) << ": " << c.name;
            EXPECT_EQ(p.indices, c.cols) << kind_name(kind) << ": " << c.name;
            for (size_t k = 0; k < p.values.size(); ++k) EXPECT_EQ(p.values[k], d(c.row, uint64_t(p.indices[k])));
        }
    }
}

// Reading every row and every column piece by piece, for capacities 1 .. 3, gives the
// non-zeros of a random matrix, for every storage kind.
TYPED_TEST(ExtractSparse, PiecesReassembleRowsAndColumns)
{
    using T = TypeParam;
    // Rows and columns differ in number, so mixing up the two bounds would show.
    const dense_matrix<T> d = random_filled<T>(9, 7, 0.35, 5);
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, d));
        for (bool by_row : {true, false}) {
            const uint64_t lines = by_row ? d.rows : d.cols, length = by_row ? d.cols : d.rows;
            for (uint64_t nz = 1; nz <= 3; ++nz) {
                for (uint64_t line = 0; line < lines; ++line) {
                    dense_matrix<T> got(1, length);
                    uint64_t start = 0, calls = 0;
                    do {
                        piece<T> p = read<T>(A, by_row, line, start, nz);
                        ASSERT_GE(p.count, 0);
                        ASSERT_LE(uint64_t(p.count), nz);
                        for (size_t k = 0; k < p.indices.size(); ++k) {
                            // Indices are positions in the whole line, not offsets from start, and
                            // rise strictly within a piece.
                            ASSERT_GE(uint64_t(p.indices[k]), start);
                            if (k > 0) ASSERT_LT(p.indices[k - 1], p.indices[k]);
                            got(0, uint64_t(p.indices[k])) = p.values[k];
                        }
                        // Each piece must advance or finish the line; otherwise the loop would
                        // never end.
                        ASSERT_TRUE(p.end > start || p.end == length);
                        start = p.end;
                        ++calls;
                    } while (start < length);
                    for (uint64_t k = 0; k < length; ++k)
                        EXPECT_EQ(got(0, k), by_row ? d(line, k) : d(k, line))
                            << kind_name(kind) << (by_row ? " row " : " column ") << line << " at " << k;
                    uint64_t entries = 0;
                    for (uint64_t k = 0; k < length; ++k) entries += is_zero(by_row ? d(line, k) : d(k, line)) ? 0 : 1;
                    // Entries divided by nz, rounded up, and at least one call for an empty line.
                    // With nz 2, 5 entries take (5 + 1) / 2 = 3 calls and 4 take 2: a last piece
                    // that is exactly full already reports the end, so no empty call follows.
                    EXPECT_EQ(calls, std::max<uint64_t>(1, (entries + nz - 1) / nz));
                }
            }
        }
    }
}

// Compressed storage returns stored zeros; dense storage skips -0 and returns NaN.
TYPED_TEST(ExtractSparse, WhatCountsAsAnEntry)
{
    using T = TypeParam;
    using R = real_t<T>;
    // row 0 = (5, -0, NaN, 0, 7)
    dense_matrix<T> d(1, 5);
    d(0, 0) = make<T>(5);
    d(0, 1) = make<T>(-0.0);
    d(0, 2) = T(std::numeric_limits<R>::quiet_NaN());
    d(0, 4) = make<T>(7);
    for (int32_t kind : stored_kinds) {
        matrix A(with_zeros_stored(kind, d));
        piece<T> p = read<T>(A, true, 0, 0, 5);
        // Column 3 was never set and holds a plain zero; the compressed kinds return it and the -0
        // because both are stored. Only indices are compared, since a NaN value would not equal
        // itself.
        const std::vector<int64_t> want = is_dense(kind) ? std::vector<int64_t>{0, 2, 4} : std::vector<int64_t>{0, 1, 2, 3, 4};
        EXPECT_EQ(p.indices, want) << kind_name(kind);
        if (is_dense(kind)) {
            // Starts on the -0 with no capacity: the scan must pass over it to the NaN in column
            // 2.
            piece<T> q = read<T>(A, true, 0, 1, 0);
            EXPECT_EQ(q.end, 2u) << "the resume scan skips -0";
        }
    }
}

TYPED_TEST(ExtractSparse, RefusalsWriteNothing)
{
    using T = TypeParam;
    matrix A(with_storage(SPARSE_STORAGE_CSR, dense_matrix<T>(3, 5, {1, 2, 3})));
    matrix B(api<T>::block_create(1, 1, 3, 5));
    matrix C(api<T>::create(3, 5));
    install_coordinates<T>(C, {0}, {0}, {make<T>(1)});
    struct refusal { const char* name; sparse_matrix_handle A; bool by_row; uint64_t index, start; };
    // On a 3 x 5 matrix these are the first invalid index and the first invalid start in each
    // direction. Block structure and coordinate storage are refused even though index and start
    // are valid.
    const refusal cases[] = {
        {"row past the end", A, true, 3, 0},
        {"start at cols", A, true, 0, 5},
        {"column past the end", A, false, 5, 0},
        {"start at rows", A, false, 0, 3},
        {"block-structured", B, true, 0, 0},
        {"block-structured column", B, false, 0, 0},
        {"coordinate storage", C, true, 0, 0},
        {"coordinate storage column", C, false, 0, 0},
    };
    for (const auto& c : cases) {
        piece<T> p = read<T>(c.A, c.by_row, c.index, c.start, 4);
        EXPECT_EQ(p.count, SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_EQ(p.end, 12345u) << c.name;
    }
}

TYPED_TEST(ExtractSparse, MatricesWithoutEntriesEndAtOnce)
{
    using T = TypeParam;
    matrix A(api<T>::create(3, 4));
    piece<T> p = read<T>(A, true, 2, 1, 4);
    EXPECT_EQ(p.count, 0);
    // With nothing stored, end is the length of the line read: 4 columns for a row, 3 rows for a
    // column.
    EXPECT_EQ(p.end, 4u);
    piece<T> q = read<T>(A, false, 3, 0, 4);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.end, 3u);
}

// A capacity beyond INT32_MAX is cut to INT32_MAX, so the count never wraps; the arrays
// only need room for the entries that exist.
TYPED_TEST(ExtractSparse, CapacityIsCutToThe32BitCount)
{
    using T = TypeParam;
    const dense_matrix<T> d(2, 3, {1, 0, 2, 0, 3, 4});
    for (int32_t kind : stored_kinds) {
        matrix A(with_storage(kind, d));
        // As a signed 32-bit number, the first capacity would turn into INT32_MIN and the other
        // two into -1.
        for (uint64_t nz : {uint64_t(INT32_MAX) + 1, uint64_t(UINT32_MAX), UINT64_MAX}) {
            std::vector<T> values(3);
            std::vector<int64_t> indices(3);
            uint64_t end = 0;
            // Row 0 holds 1 and 2, and column 2 holds 2 and 4, so two entries fit the
            // three-element arrays whatever capacity is claimed.
            EXPECT_EQ(api<T>::extract_row(A, 0, 0, &end, nz, values.data(), indices.data()), 2) << kind_name(kind);
            EXPECT_EQ(end, 3u);
            EXPECT_EQ(api<T>::extract_col(A, 2, 0, &end, nz, values.data(), indices.data()), 2) << kind_name(kind);
            EXPECT_EQ(end, 2u);
        }
    }
}

// Extraction commits queued insertions first.
TYPED_TEST(ExtractSparse, SeesQueuedInsertions)
{
    using T = TypeParam;
    matrix A(api<T>::create(50, 40));
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(3), 7, 30), 0);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(4), 7, 2), 0);
    piece<T> p = read<T>(A, true, 7, 0, 4);
    // Column 30 was queued before column 2, yet the entries come out in column order with their
    // values moved along.
    EXPECT_EQ(p.indices, (std::vector<int64_t>{2, 30}));
    EXPECT_EQ(p.values, (std::vector<T>{make<T>(4), make<T>(3)}));
    EXPECT_EQ(p.end, 40u);
    EXPECT_EQ(A.A->pending.load(), nullptr);
}

} // namespace
} // namespace tessary::test
