// Storage conversion between kinds.
#include "assembly/assembly_support.hpp"
#include "assembly/storage_convert.hpp"

namespace tessary::test {
namespace {

using assembly::storage_convert;

// These tests convert a storage record in place from one kind to another and check what is left in
// it. arrays_of copies out the arrays in use, so a test can compare exact layouts, or the state
// before and after, while storage_content compares only the entries. Compressed storage can become
// the other compressed kind or dense, and dense storage can change its layout. Other requests
// report success without converting, and a failed allocation leaves the record as it was. The test
// owns the record throughout and frees it after the last check.
template <class T> class StorageConvert : public ::testing::Test {};
TYPED_TEST_SUITE(StorageConvert, element_types);

// The arrays of a storage record (their used part), typed, to compare before and after.
template <class T> struct storage_arrays {
    int32_t kind;
    uint64_t count;
    std::vector<T> values;
    std::vector<int64_t> indices, starts;
    // The defaulted comparison takes in kind and count as well as the arrays, so a changed
    // capacity alone makes two snapshots differ.
    bool operator==(const storage_arrays&) const = default;
};
template <class T> storage_arrays<T> arrays_of(uint64_t rows, uint64_t cols, const sparse_storage* s)
{
    // Kinds that are neither dense nor compressed keep the three arrays empty, so only kind and
    // count are compared for them.
    storage_arrays<T> r{s->kind, s->count, {}, {}, {}};
    const T* v = static_cast<const T*>(s->values);
    if (is_dense(s->kind)) {
        r.values.assign(v, v + rows * cols);
    } else if (is_compressed(s->kind)) {
        uint64_t n_major = s->kind == SPARSE_STORAGE_CSC ? cols : rows;
        // The number of entries comes from the last start, not from count, which may include spare
        // slots whose content means nothing.
        uint64_t nnz = uint64_t(s->starts[n_major]);
        r.values.assign(v, v + nnz);
        r.indices.assign(s->indices, s->indices + nnz);
        // There is one start per line plus the end of the last: 4 for three columns.
        r.starts.assign(s->starts, s->starts + n_major + 1);
    }
    return r;
}

// A = | . a b |
//     | c . . |
TYPED_TEST(StorageConvert, TransposesCompressedRowsIntoColumns)
{
    using T = TypeParam;
    // Two of the values have an imaginary part, so a conversion that dropped it would show for
    // complex types.
    const T a = make<T>(1, 2), b = make<T>(3), c = make<T>(-4, 1);
    sparse_storage* s = build_storage<T>(2, 3, SPARSE_STORAGE_CSR, {{{0, 1}, a}, {{0, 2}, b}, {{1, 0}, c}});
    ASSERT_EQ(storage_convert<T>(2, 3, s, SPARSE_STORAGE_CSC), 0);
    // Column 0 holds c from row 1, column 1 holds a and column 2 holds b, both from row 0. That
    // gives values c, a, b, rows 1, 0, 0, and one entry per column.
    EXPECT_EQ(arrays_of<T>(2, 3, s), (storage_arrays<T>{SPARSE_STORAGE_CSC, 3, {c, a, b}, {1, 0, 0}, {0, 1, 2, 3}}));
    ASSERT_EQ(storage_convert<T>(2, 3, s, SPARSE_STORAGE_CSR), 0);
    // Going back, row 0 holds a and b in columns 1 and 2, and row 1 holds c in column 0, so the
    // starts are 0, 2, 3, as in the matrix drawn above.
    EXPECT_EQ(arrays_of<T>(2, 3, s), (storage_arrays<T>{SPARSE_STORAGE_CSR, 3, {a, b, c}, {1, 2, 0}, {0, 2, 3}}));
    sparse_storage_free(s);
}

TYPED_TEST(StorageConvert, DenseLayoutsSwapByCopy)
{
    using T = TypeParam;
    // | 1 2 3 |
    // | 4 5 6 |
    std::map<position, T> entries;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) entries[{i, j}] = make<T>(3 * i + j + 1);
    sparse_storage* s = build_storage<T>(2, 3, SPARSE_STORAGE_DENSE_ROW_MAJOR, entries);
    ASSERT_EQ(storage_convert<T>(2, 3, s, SPARSE_STORAGE_DENSE_COL_MAJOR), 0);
    std::vector<T> want;
    // Read down the columns, the matrix gives 1 4, then 2 5, then 3 6.
    for (double x : {1, 4, 2, 5, 3, 6}) want.push_back(make<T>(x));
    EXPECT_EQ(arrays_of<T>(2, 3, s).values, want);
    // The record carries a pointer to its counting function, which has to fit the element type and
    // the dense form after a conversion too.
    EXPECT_EQ(s->counter, &tessary::dense_nonzero_count<T>);
    ASSERT_EQ(storage_convert<T>(2, 3, s, SPARSE_STORAGE_DENSE_ROW_MAJOR), 0);
    EXPECT_EQ(storage_content<T>(2, 3, s), entries);
    sparse_storage_free(s);
}

// Conversions outside the table succeed and change nothing.
TYPED_TEST(StorageConvert, OtherCombinationsLeaveTheStorageAlone)
{
    using T = TypeParam;
    const std::map<position, T> entries = {{{0, 0}, make<T>(1)}, {{2, 1}, make<T>(2)}};
    struct noop_case { int32_t from, to; };
    const noop_case cases[] = {
        {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSC},
        {SPARSE_STORAGE_CSR, SPARSE_STORAGE_COO},
        {SPARSE_STORAGE_CSC, 17},
        {SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_CSC},
        {SPARSE_STORAGE_DENSE_ROW_MAJOR, SPARSE_STORAGE_CSR},
        {SPARSE_STORAGE_DENSE_ROW_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR},
    };
    for (const auto& c : cases) {
        sparse_storage* s = build_storage<T>(3, 2, c.from, entries);
        // This copies the record but not its arrays, so the byte comparison below also proves that
        // the array pointers were not replaced. The snapshot after it covers what they point to.
        sparse_storage copy = *s;
        storage_arrays<T> before = arrays_of<T>(3, 2, s);
        // The status is 0 although nothing was converted, so a caller has to look at the record's
        // kind to know what it has.
        EXPECT_EQ(storage_convert<T>(3, 2, s, c.to), 0) << c.from << " -> " << c.to;
        EXPECT_EQ(std::memcmp(&copy, s, sizeof copy), 0) << c.from << " -> " << c.to;
        EXPECT_EQ(arrays_of<T>(3, 2, s), before) << c.from << " -> " << c.to;
        sparse_storage_free(s);
    }
}

// Random matrices, with empty rows and columns, through every conversion path.
TYPED_TEST(StorageConvert, EveryPathKeepsTheEntries)
{
    using T = TypeParam;
    std::mt19937_64 rng(5);
    // The shapes are tall, wide, middling, a single element and one with no columns at all. 300
    // draws over 9000 rows or columns leave most of them empty.
    for (auto [rows, cols] : {std::pair<uint64_t, uint64_t>{9000, 7}, {7, 9000}, {40, 60}, {1, 1}, {5, 0}}) {
        std::map<position, T> entries;
        // The size test keeps the 5 x 0 shape from taking a remainder by zero. Repeated draws
        // overwrite each other, so there may be fewer than 300 entries, and just one on 1 x 1.
        for (int k = 0; k < 300 && rows * cols != 0; ++k)
            entries[{int64_t(rng() % rows), int64_t(rng() % cols)}] = make<T>(double(k + 1), -1);
        for (int32_t from : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR}) {
            // This relies on the two compressed kinds being each other's negative, so -from is the
            // other one.
            for (int32_t to : {-from, int32_t(SPARSE_STORAGE_DENSE_COL_MAJOR), int32_t(SPARSE_STORAGE_DENSE_ROW_MAJOR)}) {
                // The 5 spare slots make count differ from the number of entries, so the check for
                // an exact count after the conversion means something.
                sparse_storage* s = build_storage<T>(rows, cols, from, entries, entries.size() + 5);
                ASSERT_EQ(storage_convert<T>(rows, cols, s, to), 0);
                EXPECT_EQ(s->kind, to);
                EXPECT_EQ(storage_content<T>(rows, cols, s), entries) << rows << "x" << cols << " " << from << "->" << to;
                if (is_compressed(to)) {
                    EXPECT_EQ(s->count, entries.size()); // exact after a conversion
                    // A bare matrix record is put around the storage because the invariant check
                    // takes a matrix. It only borrows s, which is freed below.
                    sparse_matrix_record M{};
                    M.rows = rows;
                    M.cols = cols;
                    M.storage.store(s);
                    EXPECT_TRUE(compressed_invariants_hold(&M));
                } else {
                    EXPECT_EQ(s->starts, nullptr);
                    // No entry's value is zero, so the nonzero elements of the dense array must
                    // number exactly the entries put in.
                    EXPECT_EQ(s->counter(rows * cols, 0, s->values, 1), entries.size());
                }
                sparse_storage_free(s);
            }
        }
    }
}

// Each allocation of each conversion fails in turn: the storage is exactly as before,
// including dense sizes that cannot be allocated at all.
TYPED_TEST(StorageConvert, FailedAllocationLeavesTheStorageUnchanged)
{
    using T = TypeParam;
    // points is the number of allocations the conversion makes; -1 marks a size that no allocation
    // can meet.
    struct fail_case { uint64_t rows, cols; int32_t from, to; int points; };
    const fail_case cases[] = {
        {4, 5, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC, 3},
        {4, 5, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, 3},
        {4, 5, SPARSE_STORAGE_CSC, SPARSE_STORAGE_DENSE_ROW_MAJOR, 1},
        {4, 5, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR, 1},
        {4, 5, SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR, 1},
        // rows * cols beyond 64 bits; rows * cols elements beyond the address range.
        {uint64_t(1) << 62, 5, SPARSE_STORAGE_CSC, SPARSE_STORAGE_DENSE_COL_MAJOR, -1},
        {uint64_t(1) << 61, 5, SPARSE_STORAGE_CSC, SPARSE_STORAGE_DENSE_ROW_MAJOR, -1},
    };
    for (const auto& c : cases) {
        const std::map<position, T> entries = {{{0, 0}, make<T>(1)}, {{3, 1}, make<T>(2)}, {{2, 4}, make<T>(3)}};
        sparse_storage* s = build_storage<T>(c.rows, c.cols, c.from, entries);
        storage_arrays<T> before = arrays_of<T>(c.rows, c.cols, s);
        // 5 * 2^62 is 2^64 + 2^62, which would wrap to 2^62 in 64 bits, while 5 * 2^61 fits as a
        // number but not as an array of elements. The source is compressed by columns, so its
        // starts depend on the 5 columns and not on the huge row count.
        if (c.points < 0) {
            EXPECT_EQ(storage_convert<T>(c.rows, c.cols, s, c.to), SPARSE_STATUS_OUT_OF_MEMORY);
            EXPECT_EQ(arrays_of<T>(c.rows, c.cols, s), before);
            sparse_storage_free(s);
            continue;
        }
        sparse_status status = 0;
        // before stays valid through the sweep, since it holds values and every rebuilt storage
        // has the same ones.
        int points = sweep_allocation_failures(
            [&] { status = storage_convert<T>(c.rows, c.cols, s, c.to); },
            [&](int n, bool failed) {
                if (failed) {
                    EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << n;
                    EXPECT_EQ(arrays_of<T>(c.rows, c.cols, s), before) << n;
                } else {
                    EXPECT_EQ(status, 0);
                    EXPECT_EQ(storage_content<T>(c.rows, c.cols, s), entries);
                }
            },
            [&] {
                // The storage may have been converted by now, so the next round starts from a new
                // one of the original kind.
                sparse_storage_free(s);
                s = build_storage<T>(c.rows, c.cols, c.from, entries);
            });
        // The number must match exactly, so an allocation added to a conversion, or one the sweep
        // does not reach, fails the test.
        EXPECT_EQ(points, c.points) << c.from << " -> " << c.to;
        sparse_storage_free(s);
    }
}

} // namespace
} // namespace tessary::test
