// Row and column interchanges in place, for every storage kind.
#include <gtest/gtest.h>

#include <vector>

#include "inspect/inspect_support.hpp"

namespace tessary::test {
namespace {

// Runs in-place row and column interchanges for each element type, on matrices in each of the
// stored kinds, and compares the outcome with a plain dense reference. The usual path builds a
// matrix from a dense one, permutes it through apply, reads it back with to_dense and compares it
// with interchanged, while kind_after_permute gives the storage kind to expect. Other tests
// install storage arrays by hand, queue insertions or make allocations fail, to pin down capacity,
// relabelling, refusal and the state after a failure.
template <class T> class Permute : public ::testing::Test {};
TYPED_TEST_SUITE(Permute, element_types);

template <class T> sparse_status apply(sparse_matrix_handle A, bool by_row, const std::vector<int64_t>& perm)
{
    // No length goes with the pointer, so perm must hold one entry per row when by_row is set and
    // one per column otherwise.
    return by_row ? api<T>::permute_rows(A, perm.data()) : api<T>::permute_cols(A, perm.data());
}

// The reference: for i in order, exchange line i with line perm[i].
template <class T> dense_matrix<T> interchanged(dense_matrix<T> d, bool by_row, const std::vector<int64_t>& perm)
{
    for (uint64_t i = 0; i < perm.size(); ++i) {
        const uint64_t k = uint64_t(perm[i]);
        if (by_row) for (uint64_t j = 0; j < d.cols; ++j) std::swap(d(i, j), d(k, j));
        else for (uint64_t r = 0; r < d.rows; ++r) std::swap(d(r, i), d(r, k));
    }
    return d;
}

// The kind a permutation leaves: dense storage whose permuted lines were strided changes
// layout; every other kind stays.
int32_t kind_after_permute(int32_t kind, bool by_row)
{
    // The elements of a row lie a stride apart in column-major storage, those of a column in
    // row-major storage; only these two pairings change the kind.
    if (by_row && kind == SPARSE_STORAGE_DENSE_COL_MAJOR) return SPARSE_STORAGE_DENSE_ROW_MAJOR;
    if (!by_row && kind == SPARSE_STORAGE_DENSE_ROW_MAJOR) return SPARSE_STORAGE_DENSE_COL_MAJOR;
    return kind;
}

// 3 x 3:  | 1 0 2 |
//         | 0 3 0 |
//         | 4 0 5 |
TYPED_TEST(Permute, InterchangesApplyInOrder)
{
    using T = TypeParam;
    const dense_matrix<T> d(3, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5});
    // rows_permuted is the expected matrix written out row by row. The column direction has no
    // hand-written result and relies on interchanged instead.
    struct perm_case { const char* name; std::vector<int64_t> perm; std::vector<double> rows_permuted; };
    // Traced for perm {2, 0, 1}: exchanging 0 with 2 gives rows (2, 1, 0), then 1 with 0 gives (1,
    // 2, 0), then 2 with 1 gives (1, 0, 2). Read as a gather list, the same perm would give (2, 0,
    // 1), so this case tells the two meanings apart.
    const perm_case cases[] = {
        {"identity", {0, 1, 2}, {1, 0, 2, 0, 3, 0, 4, 0, 5}},
        {"swap of the first two", {1, 1, 2}, {0, 3, 0, 1, 0, 2, 4, 0, 5}},
        // source map (1, 0, 2): perm is a list of interchanges, not a gather list
        {"interchanges, not a gather", {2, 0, 1}, {0, 3, 0, 1, 0, 2, 4, 0, 5}},
        {"a later interchange undoes an earlier one", {2, 1, 0}, {1, 0, 2, 0, 3, 0, 4, 0, 5}},
        // source map (2, 0, 1)
        {"one row moved through every place", {2, 2, 2}, {4, 0, 5, 1, 0, 2, 0, 3, 0}},
    };
    for (const auto& c : cases) {
        dense_matrix<T> rows_want(3, 3);
        for (size_t k = 0; k < 9; ++k) rows_want.a[k] = make<T>(c.rows_permuted[k]);
        for (int32_t kind : stored_kinds) {
            // The permutation works in place, so the row and the column check each need their own
            // matrix built from d.
            matrix A(with_storage(kind, d));
            ASSERT_EQ(apply<T>(A, true, c.perm), SPARSE_STATUS_OK);
            EXPECT_EQ(to_dense<T>(A).a, rows_want.a) << kind_name(kind) << ": " << c.name;
            EXPECT_EQ(storage_kind(A), kind_after_permute(kind, true)) << kind_name(kind) << ": " << c.name;
            matrix B(with_storage(kind, d));
            ASSERT_EQ(apply<T>(B, false, c.perm), SPARSE_STATUS_OK);
            EXPECT_EQ(to_dense<T>(B).a, interchanged(d, false, c.perm).a) << kind_name(kind) << ": " << c.name;
            EXPECT_EQ(storage_kind(B), kind_after_permute(kind, false)) << kind_name(kind) << ": " << c.name;
        }
    }
}

// Random non-square matrices and random interchange sequences against the reference;
// compressed storage keeps its segment order, its capacity and, where the permuted
// direction is scattered, its starts.
TYPED_TEST(Permute, RandomInterchangesMatchTheReference)
{
    using T = TypeParam;
    // The fixed seed makes every run draw the same interchange sequences.
    std::mt19937_64 rng(17);
    for (unsigned seed = 0; seed < 4; ++seed) {
        // The shapes are 6 x 9, 7 x 8, 8 x 7 and 9 x 6: never square, so mixing up the row and
        // column counts shows, and both wide and tall matrices occur.
        const dense_matrix<T> d = random_filled<T>(6 + seed, 9 - seed, 0.4, seed);
        for (bool by_row : {true, false}) {
            const uint64_t n = by_row ? d.rows : d.cols;
            std::vector<int64_t> perm(n);
            // Entries are drawn independently, so they may repeat or point back to an earlier
            // line; perm need not be a permutation of 0 .. n-1.
            for (auto& p : perm) p = int64_t(rng() % n);
            for (int32_t kind : stored_kinds) {
                matrix A(with_storage(kind, d));
                const storage_snapshot before = snapshot(A);
                ASSERT_EQ(apply<T>(A, by_row, perm), SPARSE_STATUS_OK);
                // Values are only moved, with no arithmetic on them, so the comparison can be bit
                // for bit instead of within a tolerance.
                EXPECT_TRUE(bitwise_equal(to_dense<T>(A).a, interchanged(d, by_row, perm).a))
                    << kind_name(kind) << (by_row ? " rows" : " columns") << " seed " << seed;
                EXPECT_EQ(storage_kind(A), kind_after_permute(kind, by_row));
                EXPECT_TRUE(compressed_invariants_hold(A)) << kind_name(kind);
                if (is_compressed(kind)) {
                    const storage_snapshot after = snapshot(A);
                    EXPECT_EQ(after.count, before.count);
                    // True for rows of CSC and columns of CSR. There the permuted index is the one
                    // stored with each entry, so every segment keeps its number of entries and
                    // starts cannot change. In the other two pairings whole segments move, and
                    // starts may differ.
                    const bool scattered = (kind == SPARSE_STORAGE_CSC) == by_row;
                    if (scattered) EXPECT_EQ(after.starts, before.starts) << kind_name(kind);
                }
            }
        }
    }
}

// Storage with spare capacity keeps it through a gather.
TYPED_TEST(Permute, GathersKeepTheCapacity)
{
    using T = TypeParam;
    // CSR 3 x 2: row 0 = {1: a}, row 1 = {}, row 2 = {0: b, 1: c}; capacity 8
    const T a = make<T>(1, 2), b = make<T>(3), c = make<T>(4, -1);
    matrix A(api<T>::create(3, 2));
    install_compressed<T>(A, SPARSE_STORAGE_CSR, {0, 1, 1, 3}, {1, 0, 1}, {a, b, c}, 8);
    // The first exchange does all the work. The last entry is 2, an exchange of row 2 with itself;
    // a 0 there would undo the first step.
    const std::vector<int64_t> perm = {2, 1, 2}; // source map (2, 1, 0)
    ASSERT_EQ(api<T>::permute_rows(A, perm.data()), SPARSE_STATUS_OK);
    const sparse_storage* s = A.A->storage.load();
    EXPECT_EQ(s->count, 8u);
    // The row lengths 1, 0, 2 become 2, 0, 1, hence starts 0, 2, 2, 3. Old row 2 now comes first
    // with its entries in their old order, followed by the single entry of old row 0. Only the
    // first 3 of the 8 places are compared, as the rest hold no entries.
    EXPECT_EQ(std::vector<int64_t>(s->starts, s->starts + 4), (std::vector<int64_t>{0, 2, 2, 3}));
    EXPECT_EQ(std::vector<int64_t>(s->indices, s->indices + 3), (std::vector<int64_t>{0, 1, 1}));
    const T* v = static_cast<const T*>(s->values);
    EXPECT_EQ(std::vector<T>(v, v + 3), (std::vector<T>{b, c, a}));
}

// Coordinate lists have their row or column indices relabelled.
TYPED_TEST(Permute, RelabelsCoordinateLists)
{
    using T = TypeParam;
    dense_matrix<T> d(3, 3);
    d(0, 1) = make<T>(1);
    d(2, 2) = make<T>(2);
    d(1, 0) = make<T>(3);
    for (bool by_row : {true, false}) {
        matrix A(api<T>::create(3, 3));
        install_coordinates<T>(A, {0, 2, 1}, {1, 2, 0}, {d(0, 1), d(2, 2), d(1, 0)});
        const std::vector<int64_t> perm = {2, 2, 2};
        ASSERT_EQ(apply<T>(A, by_row, perm), SPARSE_STATUS_OK);
        EXPECT_EQ(storage_kind(A), SPARSE_STORAGE_COO);
        EXPECT_EQ(to_dense<T>(A).a, interchanged(d, by_row, perm).a) << (by_row ? "rows" : "columns");
    }
}

// An entry outside 0 .. n-1 is refused before anything happens: the queue is not even
// committed.
TYPED_TEST(Permute, OutOfRangeEntriesLeaveTheMatrixAlone)
{
    using T = TypeParam;
    const dense_matrix<T> d = random_filled<T>(3, 4, 0.6, 9);
    // perm has 3 entries for the rows and 4 for the columns of the 3 x 4 matrix. Index 3 is thus
    // refused as a row although it would be a valid column.
    struct refusal { const char* name; bool by_row; std::vector<int64_t> perm; };
    const refusal cases[] = {
        {"row index n", true, {0, 3, 2}},
        {"negative row index", true, {0, 1, -1}},
        {"column index n", false, {4, 0, 1, 2}},
        {"most negative column index", false, {0, 1, 2, INT64_MIN}},
    };
    for (const auto& c : cases) {
        for (int32_t kind : stored_kinds) {
            matrix A(with_storage(kind, d));
            const storage_snapshot before = snapshot(A);
            EXPECT_EQ(apply<T>(A, c.by_row, c.perm), SPARSE_STATUS_BAD_ARGUMENT) << kind_name(kind) << ": " << c.name;
            EXPECT_EQ(snapshot(A), before) << kind_name(kind) << ": " << c.name;
        }
        // A matrix with one queued insertion and no storage yet: after the refusal the queue must
        // still be there and storage still null, which shows that the check of perm comes before
        // the commit.
        matrix B(api<T>::create(3, 4));
        ASSERT_EQ(api<T>::insert_entry(B, make<T>(1), 0, 0), 0);
        EXPECT_EQ(apply<T>(B, c.by_row, c.perm), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_NE(B.A->pending.load(), nullptr) << c.name;
        EXPECT_EQ(B.A->storage.load(), nullptr) << c.name;
    }
}

TYPED_TEST(Permute, MatricesWithoutEntriesDoNotReadPerm)
{
    using T = TypeParam;
    matrix A(api<T>::create(5, 5));
    // A null perm is accepted here because the matrix has neither storage nor queued insertions,
    // so there is nothing to move.
    EXPECT_EQ(api<T>::permute_rows(A, nullptr), SPARSE_STATUS_OK);
    EXPECT_EQ(api<T>::permute_cols(A, nullptr), SPARSE_STATUS_OK);
    EXPECT_EQ(A.A->storage.load(), nullptr);
}

// Every allocation failing in turn: out of memory with the storage exactly as before,
// including the dense layout.
TYPED_TEST(Permute, AllocationFailuresLeaveTheMatrixUnchanged)
{
    using T = TypeParam;
    const dense_matrix<T> d = random_filled<T>(5, 4, 0.5, 13);
    for (int32_t kind : stored_kinds) {
        for (bool by_row : {true, false}) {
            matrix A(with_storage(kind, d));
            // All entries are 1, yet every line moves: five lines end up as (1, 4, 0, 2, 3), four
            // as (1, 3, 0, 2).
            const std::vector<int64_t> perm(by_row ? 5 : 4, 1);
            storage_snapshot before = snapshot(A);
            sparse_status status = 0;
            // A is built once, outside the sweep, so the attempts share it. That works because a
            // failed attempt must leave it equal to before, and each failure is compared with that
            // same first snapshot. status carries the result from the first callback to the
            // second.
            int points = sweep_allocation_failures(
                [&] { status = apply<T>(A, by_row, perm); },
                [&](int n, bool failed) {
                    if (failed) {
                        EXPECT_EQ(status, SPARSE_STATUS_OUT_OF_MEMORY) << kind_name(kind) << " allocation " << n;
                        EXPECT_EQ(snapshot(A), before) << kind_name(kind) << " allocation " << n;
                    } else {
                        EXPECT_EQ(status, SPARSE_STATUS_OK);
                        EXPECT_EQ(to_dense<T>(A).a, interchanged(d, by_row, perm).a) << kind_name(kind);
                    }
                },
                [] {});
            EXPECT_GE(points, 1);
        }
    }
}

// Queued insertions are committed and permuted with the rest; a later product reads the
// permuted matrix.
TYPED_TEST(Permute, CommitsQueuedInsertionsFirst)
{
    using T = TypeParam;
    const dense_matrix<T> d = random_filled<T>(4, 4, 0.9, 2); // dense commit
    matrix A(api<T>::create(4, 4));
    insert_all(A, d);
    // The rows end up in the order (3, 2, 0, 1), which is not its own inverse, so a permutation
    // applied backwards would show.
    const std::vector<int64_t> perm = {3, 2, 3, 3};
    ASSERT_EQ(api<T>::permute_rows(A, perm.data()), SPARSE_STATUS_OK);
    EXPECT_EQ(A.A->pending.load(), nullptr);
    const dense_matrix<T> want = interchanged(d, true, perm);
    EXPECT_EQ(to_dense<T>(A).a, want.a);
    // y starts at zero, so the product alone is left in it to compare with ref.
    std::vector<T> x = random_values<T>(4, 3), y(4, T(0));
    ASSERT_EQ(api<T>::mv(CblasNoTrans, T(1), A, x.data(), 1, y.data(), 1), SPARSE_STATUS_OK);
    std::vector<T> ref(4, T(0));
    for (uint64_t i = 0; i < 4; ++i)
        for (uint64_t j = 0; j < 4; ++j) ref[i] += want(i, j) * x[j];
    expect_near_vectors(y, ref);
}

} // namespace
} // namespace tessary::test
