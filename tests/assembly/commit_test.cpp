// Commit: the storage built from a queue, the precedence of repeated positions, merging
// into existing storage.
#include <algorithm>
#include <numeric>

#include "assembly/assembly_support.hpp"
#include "assembly/build.hpp"
#include "assembly/commit.hpp"

namespace tessary::test {
namespace {

// Checks which storage form commit picks for a queue and whether the committed content is right.
// The form rule is first tried on bare numbers, then matrices are filled through the public
// interface and committed. The larger tests pass every insertion to a queue_model as well, in the
// same order because the order decides which repeated value wins, and then compare content, kind
// and stored count. Some tests also look into the storage itself to see that it was left alone, is
// exact in size or leaks nothing.
template <class T> class Commit : public ::testing::Test {};
TYPED_TEST_SUITE(Commit, element_types);

TEST(CommitForm, ChoiceIsExactAndNeverWraps)
{
    struct kind_case {
        const char* name;
        uint64_t rows, cols, E, C, R;
        int32_t want;
    };
    // big * big is 2^64 and wraps to 0, and even 2^63 - 1 queued values must leave that matrix
    // compressed. big * (big + 1) wraps to 2^32, so with 2^32 values queued a wrapped product
    // would make the matrix look more than a quarter full and turn it dense.
    const uint64_t big = uint64_t(1) << 32;
    // Dense needs strictly more than a quarter: 4 * 25 = 100 is not above 10 * 10, but 4 * 26 =
    // 104 is. Column orientation likewise needs strictly more column values than row values.
    const kind_case cases[] = {
        {"a quarter is still compressed", 10, 10, 25, 0, 0, SPARSE_STORAGE_CSR},
        {"more than a quarter is dense", 10, 10, 26, 0, 0, SPARSE_STORAGE_DENSE_ROW_MAJOR},
        {"column values dense", 10, 10, 0, 26, 0, SPARSE_STORAGE_DENSE_COL_MAJOR},
        {"columns win over rows", 100, 100, 0, 3, 2, SPARSE_STORAGE_CSC},
        {"a tie is row-oriented", 100, 100, 0, 3, 3, SPARSE_STORAGE_CSR},
        {"entries do not orient", 100, 100, 50, 0, 1, SPARSE_STORAGE_CSR},
        {"empty matrix, empty queue", 0, 0, 0, 0, 0, SPARSE_STORAGE_CSR},
        // rows*cols = 2^64 - 1; 4 * 2^62 = 2^64 wraps to 0 in 64 bits.
        {"4 * queued beyond 64 bits", big + 1, big - 1, uint64_t(1) << 62, 0, 0, SPARSE_STORAGE_DENSE_ROW_MAJOR},
        {"rows * cols beyond 64 bits", big, big, UINT64_MAX / 2, 0, 0, SPARSE_STORAGE_CSR},
        {"rows * cols wrapping to a small value", big, big + 1, 1, big, 0, SPARSE_STORAGE_CSC},
    };
    for (const auto& c : cases)
        EXPECT_EQ(assembly::choose_kind(c.rows, c.cols, {c.E, c.C, c.R}), c.want) << c.name;
}

// The forms of Part-sized examples through the public interface.
TYPED_TEST(Commit, BuildsTheKindTheQueueCallsFor)
{
    using T = TypeParam;
    const std::vector<T> v = {make<T>(1), make<T>(2), make<T>(3)};
    const std::vector<int64_t> i = {0, 5, 7};
    {
        matrix A(api<T>::create(10, 10));
        // k / 10 and k % 10 walk the matrix row by row, so all 25 positions differ and the queue
        // holds exactly a quarter of the 100.
        for (int k = 0; k < 25; ++k) ASSERT_EQ(api<T>::insert_entry(A, make<T>(k + 1), k / 10, k % 10), 0);
        ASSERT_EQ(sparse_commit(A), 0);
        EXPECT_EQ(storage_kind(A.A), SPARSE_STORAGE_CSR);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 25);
    }
    {
        matrix A(api<T>::create(10, 10));
        for (int k = 0; k < 26; ++k) ASSERT_EQ(api<T>::insert_entry(A, make<T>(k + 1), k / 10, k % 10), 0);
        ASSERT_EQ(sparse_commit(A), 0);
        EXPECT_EQ(storage_kind(A.A), SPARSE_STORAGE_DENSE_ROW_MAJOR);
        // Dense storage has no starts and keeps its count at 0. The number of non-zeros comes from
        // the counter function, which must match the element type.
        EXPECT_EQ(A.A->storage.load()->counter, &tessary::dense_nonzero_count<T>);
        EXPECT_EQ(A.A->storage.load()->starts, nullptr);
        EXPECT_EQ(A.A->storage.load()->count, 0u);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 26);
    }
    {
        matrix A(api<T>::create(100, 100));
        ASSERT_EQ(api<T>::insert_col(A, 5, 3, v.data(), i.data()), 0);
        ASSERT_EQ(sparse_commit(A), 0);
        EXPECT_EQ(storage_kind(A.A), SPARSE_STORAGE_CSC);
    }
    {
        matrix A(api<T>::create(100, 100));
        // Column 5 and row 5 bring three values each, so the tie goes to rows.
        ASSERT_EQ(api<T>::insert_col(A, 5, 3, v.data(), i.data()), 0);
        ASSERT_EQ(api<T>::insert_row(A, 5, 3, v.data(), i.data()), 0);
        ASSERT_EQ(sparse_commit(A), 0);
        EXPECT_EQ(storage_kind(A.A), SPARSE_STORAGE_CSR);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 5); // (5, 5) given twice
    }
    {
        // 0 x 0 with an empty list: compressed, nothing stored.
        matrix A(api<T>::create(0, 0));
        ASSERT_EQ(api<T>::insert_entries(A, 0, v.data(), i.data(), i.data()), 0);
        ASSERT_EQ(sparse_commit(A), 0);
        EXPECT_EQ(storage_kind(A.A), SPARSE_STORAGE_CSR);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 0);
    }
}

TYPED_TEST(Commit, NothingQueuedLeavesTheMatrixAlone)
{
    using T = TypeParam;
    matrix A(api<T>::create(4, 4));
    EXPECT_EQ(sparse_commit(A), 0);
    // A commit with an empty queue succeeds without creating storage, so the pointer stays null.
    EXPECT_EQ(A.A->storage.load(), nullptr);
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(3), 1, 1), 0);
    ASSERT_EQ(sparse_commit(A), 0);
    sparse_storage* s = A.A->storage.load();
    // Both pointers are kept: the same storage object could still have had its values rebuilt in
    // place.
    void* values = s->values;
    EXPECT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(A.A->storage.load(), s);
    EXPECT_EQ(s->values, values);
}

// Random queues of every form against the model, in both orientations and both forms.
// The minor ranges exercise both the direct counting pass and the radix sort.
TYPED_TEST(Commit, RandomQueuesMatchTheModel)
{
    using T = TypeParam;
    // kind is the form this mix of records must lead to. It depends on the random draws as well as
    // on the sizes, so changing either may call for another kind.
    struct random_case { const char* name; uint64_t rows, cols; int records; bool columns, rows_too; int32_t kind; };
    const random_case cases[] = {
        {"entries and lists", 40, 30, 60, false, false, SPARSE_STORAGE_CSR},
        {"columns dominate", 50, 20, 60, true, false, SPARSE_STORAGE_CSC},
        {"rows and columns", 30, 30, 80, true, true, SPARSE_STORAGE_CSC},
        {"dense", 6, 5, 40, true, true, SPARSE_STORAGE_DENSE_COL_MAJOR},
        {"tall: minor range far beyond the queue", uint64_t(1) << 40, 3, 50, true, false, SPARSE_STORAGE_CSC},
        {"wide: minor range far beyond the queue", 3, uint64_t(1) << 36, 50, false, true, SPARSE_STORAGE_CSR},
    };
    // One generator serves all cases, so adding or resizing a case changes the draws of those
    // after it.
    std::mt19937_64 rng(7);
    for (const auto& c : cases) {
        matrix A(api<T>::create(c.rows, c.cols));
        queue_model<T> model;
        // Few distinct positions, so repeats are frequent.
        auto pick_row = [&] { return int64_t(c.rows <= 64 ? rng() % c.rows : (rng() % 8) * (c.rows / 8) + rng() % 3); };
        // Above 64 columns only 8 * 3 = 24 values can come up. For 2^36 columns they are multiples
        // of 2^33 up to 7 * 2^33, plus 0 to 2, which stays in range yet reaches very large
        // indices.
        auto pick_col = [&] { return int64_t(c.cols <= 64 ? rng() % c.cols : (rng() % 8) * (c.cols / 8) + rng() % 3); };
        // Indices of row and column records are passed in ascending order without repeats. Entry
        // lists skip this step and keep their random order and duplicates.
        auto sorted_unique = [](std::vector<int64_t> x) {
            std::sort(x.begin(), x.end());
            x.erase(std::unique(x.begin(), x.end()), x.end());
            return x;
        };
        for (int k = 0; k < c.records; ++k) {
            // Both parts can be 0, so explicit zeros get queued too. The draw is made for every
            // record, even when only a single entry uses it.
            T v = make<T>(double(rng() % 5), double(rng() % 3));
            // Vector records are columns or rows as the case allows; "columns" adds extra
            // column records so that columns outweigh rows.
            bool vectors = c.columns || c.rows_too;
            // The modulus opens the cases step by step: 2 gives entries and lists, 3 adds vector
            // records, and 4 adds the extra columns of the default case.
            switch (rng() % (vectors ? (c.columns ? 4 : 3) : 2)) {
            case 0: {
                int64_t r = pick_row(), col = pick_col();
                ASSERT_EQ(api<T>::insert_entry(A, v, r, col), 0);
                model.entry(r, col, v);
                break;
            }
            case 1: {
                std::vector<int64_t> r, col;
                std::vector<T> vals;
                // A length of 0 is possible, so empty lists are queued as well.
                for (uint64_t n = rng() % 6; n > 0; --n) {
                    r.push_back(pick_row());
                    col.push_back(pick_col());
                    vals.push_back(make<T>(double(rng() % 7), 1));
                }
                ASSERT_EQ(api<T>::insert_entries(A, vals.size(), vals.data(), r.data(), col.data()), 0);
                model.entries(r, col, vals);
                break;
            }
            case 2: {
                // With both orientations allowed a coin decides. With only one allowed, the short
                // circuit settles it and draws nothing from the generator.
                bool as_row = c.rows_too && (!c.columns || rng() % 2 == 0);
                std::vector<int64_t> idx;
                for (uint64_t n = rng() % 6; n > 0; --n) idx.push_back(as_row ? pick_col() : pick_row());
                idx = sorted_unique(idx);
                std::vector<T> vals;
                // The conversion to double has to come before the subtraction: rng() is unsigned,
                // so 0 - 4 would wrap instead of giving -4.
                for (size_t n = 0; n < idx.size(); ++n) vals.push_back(make<T>(double(rng() % 9) - 4, 2));
                if (as_row) {
                    int64_t r = pick_row();
                    ASSERT_EQ(api<T>::insert_row(A, r, idx.size(), vals.data(), idx.data()), 0);
                    model.row(r, idx, vals);
                } else {
                    int64_t col = pick_col();
                    ASSERT_EQ(api<T>::insert_col(A, col, idx.size(), vals.data(), idx.data()), 0);
                    model.col(col, idx, vals);
                }
                break;
            }
            default: {
                std::vector<int64_t> idx;
                // At least one index is drawn, so each of these records adds weight to the
                // columns.
                for (uint64_t n = 1 + rng() % 6; n > 0; --n) idx.push_back(pick_row());
                idx = sorted_unique(idx);
                std::vector<T> vals(idx.size(), make<T>(-1, 1));
                int64_t col = pick_col();
                ASSERT_EQ(api<T>::insert_col(A, col, idx.size(), vals.data(), idx.data()), 0);
                model.col(col, idx, vals);
            }
            }
        }
        ASSERT_EQ(sparse_commit(A), 0) << c.name;
        int32_t kind = storage_kind(A.A);
        EXPECT_EQ(kind, c.kind) << c.name;
        // The model is asked for the view that fits the storage, since compressed storage keeps an
        // explicit zero as an entry and dense content does not list it.
        if (is_dense(kind)) {
            EXPECT_EQ(content<T>(A.A), model.dense()) << c.name;
        } else {
            auto want = model.compressed();
            EXPECT_EQ(content<T>(A.A), want) << c.name;
            EXPECT_TRUE(compressed_invariants_hold(A.A)) << c.name;
            EXPECT_EQ(A.A->storage.load()->count, want.size()) << c.name; // a fresh build is exact
        }
    }
}

// One column receiving thousands of single entries in random order, many of them repeats.
TYPED_TEST(Commit, LongColumnOfSingleEntries)
{
    using T = TypeParam;
    // 3 * n entries fall on n rows, about three per row. The 60001 queued values are far below a
    // quarter of the 20000 * 1000 positions, so the storage stays compressed.
    const uint64_t n = 20000;
    matrix A(api<T>::create(n, 1000));
    queue_model<T> model;
    std::mt19937_64 rng(11);
    for (uint64_t k = 0; k < 3 * n; ++k) {
        int64_t r = int64_t(rng() % n);
        T v = make<T>(double(k % 1000), 1);
        ASSERT_EQ(api<T>::insert_entry(A, v, r, 2), 0);
        model.entry(r, 2, v);
    }
    // A column record makes the matrix column-oriented.
    const T one = make<T>(1);
    const int64_t zero = 0;
    ASSERT_EQ(api<T>::insert_col(A, 0, 1, &one, &zero), 0);
    model.col(0, {0}, {one});
    ASSERT_EQ(sparse_commit(A), 0);
    EXPECT_EQ(storage_kind(A.A), SPARSE_STORAGE_CSC);
    EXPECT_EQ(content<T>(A.A), model.compressed());
    EXPECT_TRUE(compressed_invariants_hold(A.A));
}

// Whole columns or rows queued once each are taken over as they are; a second record for
// the same column or row, or any other record, takes the general path. Both give the
// model's result.
TYPED_TEST(Commit, WholeVectorsQueuedOnceAreTakenOver)
{
    using T = TypeParam;
    // A negative major stands for an empty record, which works for any major but 0.
    struct vector_case { const char* name; bool rows; std::vector<int> majors; bool extra_entry; };
    const vector_case cases[] = {
        {"columns once each", false, {3, 0, 7, 5}, false},
        {"rows once each", true, {1, 6, 2}, false},
        {"an empty record beside a full one", false, {3, -3, 4}, false}, // -3: empty record for 3
        {"a column given twice", false, {3, 0, 3}, false},
        {"columns and an entry", false, {3, 0}, true},
    };
    for (const auto& c : cases) {
        // Taken before the matrix exists and compared after the inner block has destroyed it, so
        // storage lost on either path shows up as a higher count.
        int64_t live = memory::live_allocations();
        {
            // The largest case queues 4 * 3 = 12 values, and 4 * 12 = 48 stays below 64, so no
            // case turns dense.
            matrix A(api<T>::create(8, 8));
            queue_model<T> model;
            for (size_t k = 0; k < c.majors.size(); ++k) {
                int major = std::abs(c.majors[k]);
                // k + 3 keeps the indices ascending and, with at most four records, below 8. For
                // the column given twice the records hold 0, 2, 3 and 0, 2, 5: they overlap at 0
                // and 2, and the union has four entries.
                std::vector<int64_t> idx = c.majors[k] < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{0, 2, int64_t(k + 3)};
                std::vector<T> v(idx.size(), make<T>(double(k + 1), -1));
                if (c.rows) {
                    ASSERT_EQ(api<T>::insert_row(A, major, idx.size(), v.data(), idx.data()), 0);
                    model.row(major, idx, v);
                } else {
                    ASSERT_EQ(api<T>::insert_col(A, major, idx.size(), v.data(), idx.data()), 0);
                    model.col(major, idx, v);
                }
            }
            if (c.extra_entry) {
                // Row 2 of column 3 already has a value from the first record, so this newer entry
                // must replace it and the count stays at 6.
                ASSERT_EQ(api<T>::insert_entry(A, make<T>(9), 2, 3), 0);
                model.entry(2, 3, make<T>(9));
            }
            ASSERT_EQ(sparse_commit(A), 0) << c.name;
            EXPECT_EQ(storage_kind(A.A), c.rows ? SPARSE_STORAGE_CSR : SPARSE_STORAGE_CSC) << c.name;
            EXPECT_EQ(content<T>(A.A), model.compressed()) << c.name;
            EXPECT_TRUE(compressed_invariants_hold(A.A)) << c.name;
            // The stored count must equal the number of distinct positions, so repeats may not
            // leave spare entries behind.
            EXPECT_EQ(A.A->storage.load()->count, model.compressed().size()) << c.name;
        }
        EXPECT_EQ(memory::live_allocations(), live) << c.name;
    }
}

} // namespace
} // namespace tessary::test
