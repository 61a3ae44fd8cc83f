// Creation and queued insertion.
#include "assembly/assembly_support.hpp"

namespace tessary::test {
namespace {

// An empty fixture: the typed suite runs each test once for each type in element_types, and the
// tests share no matrix or other state.
template <class T> class Insertion : public ::testing::Test {};
TYPED_TEST_SUITE(Insertion, element_types);

// Follows the next links from the newest record to the null that ends the list. The walk holds
// nothing while it reads, so no other thread may be queuing into or committing the matrix
// meanwhile.
uint64_t pending_length(const sparse_matrix_record* A)
{
    uint64_t n = 0;
    for (const sparse_pending_insert* r = A->pending.load(); r != nullptr; r = r->next) ++n;
    return n;
}

TYPED_TEST(Insertion, CreationSetsTagAndDimensionsOnly)
{
    using T = TypeParam;
    // The 0 x 0 and UINT64_MAX x 1 shapes show that creation merely stores the dimensions: neither
    // is refused, and a row count above INT64_MAX comes back unchanged.
    for (auto [rows, cols] : {std::pair<uint64_t, uint64_t>{3, 5}, {0, 0}, {UINT64_MAX, 1}}) {
        matrix A(api<T>::create(rows, cols));
        ASSERT_NE(A.A, nullptr);
        // The tag starts at bit 1, so a tag of 2 would give 4. Comparing the whole value also
        // requires bit 0 to be clear.
        EXPECT_EQ(A.A->flags, element<T>::tag << 1);
        EXPECT_EQ(A.A->properties, 0u);
        EXPECT_EQ(A.A->rows, rows);
        EXPECT_EQ(A.A->cols, cols);
        // The OR is zero just when both block dimensions are zero.
        EXPECT_EQ(A.A->block_rows | A.A->block_cols, 0u);
        EXPECT_EQ(A.A->row_block_starts, nullptr);
        EXPECT_EQ(A.A->storage.load(), nullptr);
        EXPECT_EQ(A.A->pending.load(), nullptr);
    }
}

// Every form against a 3 x 4 matrix; a refused call queues nothing.
enum form { entry, entries, column, row };
// One call and the status it must return. f decides which fields run_case reads: an entry needs
// one element in first, and a list needs second as long as first, because the count is taken from
// first alone.
struct insert_case {
    const char* name;
    form f;
    int64_t index;                 // entry: row; column/row: the column or row
    std::vector<int64_t> first;    // entry: {col}; entries: rows; column/row: indices
    std::vector<int64_t> second;   // entries: cols
    sparse_status want;
};
// Indices run to 2 for rows and 3 for columns, so 3 and 4 are the first values outside. Each
// refused case breaks a single rule, so its status can be traced to that rule: {0, 3} as a
// column's rows is increasing but ends out of range, while {1, 1} is in range but not strictly
// increasing. Lists may repeat positions and come in any order.
const insert_case insert_cases[] = {
    {"entry inside", entry, 2, {3}, {}, SPARSE_STATUS_OK},
    {"entry row = rows", entry, 3, {0}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"entry negative row", entry, -1, {0}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"entry col = cols", entry, 0, {4}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"list inside, repeats and any order", entries, 0, {2, 0, 2}, {3, 1, 3}, SPARSE_STATUS_OK},
    {"empty list", entries, 0, {}, {}, SPARSE_STATUS_OK},
    {"list row out of range", entries, 0, {0, 3}, {0, 0}, SPARSE_STATUS_BAD_ARGUMENT},
    {"list negative col", entries, 0, {0, 1}, {0, -1}, SPARSE_STATUS_BAD_ARGUMENT},
    {"column inside", column, 3, {0, 2}, {}, SPARSE_STATUS_OK},
    {"empty column", column, 0, {}, {}, SPARSE_STATUS_OK},
    {"column = cols", column, 4, {0}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"column row index out of range", column, 0, {0, 3}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"column negative row index", column, 0, {-1, 0}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"column repeated row", column, 0, {1, 1}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"column decreasing rows", column, 0, {2, 1}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"row inside", row, 2, {0, 1, 3}, {}, SPARSE_STATUS_OK},
    {"empty row", row, 0, {}, {}, SPARSE_STATUS_OK},
    {"row = rows", row, 3, {0}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"row col index out of range", row, 0, {4}, {}, SPARSE_STATUS_BAD_ARGUMENT},
    {"row decreasing cols", row, 0, {3, 0}, {}, SPARSE_STATUS_BAD_ARGUMENT},
};

template <class T> sparse_status run_case(sparse_matrix_handle A, const insert_case& c)
{
    // At least one value is made even for empty index lists, since the entry form reads v[0] and
    // the other forms then still pass a real array with a count of 0.
    std::vector<T> v(std::max<size_t>(c.first.size(), 1), make<T>(1, 2));
    switch (c.f) {
    case entry: return api<T>::insert_entry(A, v[0], c.index, c.first[0]);
    case entries: return api<T>::insert_entries(A, c.first.size(), v.data(), c.first.data(), c.second.data());
    case column: return api<T>::insert_col(A, c.index, c.first.size(), v.data(), c.first.data());
    default: return api<T>::insert_row(A, c.index, c.first.size(), v.data(), c.first.data());
    }
}

TYPED_TEST(Insertion, ChecksIndicesAndQueuesOneRecordPerAcceptedCall)
{
    using T = TypeParam;
    for (const auto& c : insert_cases) {
        matrix A(api<T>::create(3, 4));
        // Taken after creation, so the matrix itself is in the baseline and anything a refused
        // call left allocated shows as a difference.
        int64_t live = memory::live_allocations();
        EXPECT_EQ(run_case<T>(A, c), c.want) << c.name;
        if (c.want == SPARSE_STATUS_OK) {
            // The matrix is fresh, so the length counts this call's records: one for a list of
            // three entries, and also one for an empty list, column or row.
            EXPECT_EQ(pending_length(A.A), 1u) << c.name;
        } else {
            EXPECT_EQ(A.A->pending.load(), nullptr) << c.name;
            EXPECT_EQ(memory::live_allocations(), live) << c.name;
        }
    }
}

TYPED_TEST(Insertion, BlockStructuredMatrixRefusesEveryForm)
{
    using T = TypeParam;
    for (const auto& c : insert_cases) {
        // Cases with a bad index would be refused anyway and prove nothing about the block flag.
        if (c.want != SPARSE_STATUS_OK) continue;
        matrix A(api<T>::create(3, 4));
        // Setting the flag by hand lets the 3 x 4 cases be reused; the block dimensions stay zero.
        A.A->flags |= flag_block;
        EXPECT_EQ(run_case<T>(A, c), SPARSE_STATUS_BAD_ARGUMENT) << c.name;
        EXPECT_EQ(A.A->pending.load(), nullptr) << c.name;
        // The flag is cleared before A goes out of scope, so the matrix is destroyed as the plain
        // one it was created as.
        A.A->flags &= uint8_t(~flag_block);
    }
}

TYPED_TEST(Insertion, RecordsHoldCopiesOfTheArguments)
{
    using T = TypeParam;
    matrix A(api<T>::create(5, 5));
    std::vector<T> v = {make<T>(1, -1), make<T>(2, 0.5)};
    std::vector<int64_t> r = {1, 3}, c = {4, 0};
    ASSERT_EQ(api<T>::insert_entry(A, make<T>(7, 8), 2, 3), SPARSE_STATUS_OK);
    ASSERT_EQ(api<T>::insert_entries(A, 2, v.data(), r.data(), c.data()), SPARSE_STATUS_OK);
    ASSERT_EQ(api<T>::insert_col(A, 4, 2, v.data(), r.data()), SPARSE_STATUS_OK);
    ASSERT_EQ(api<T>::insert_row(A, 1, 2, v.data(), r.data()), SPARSE_STATUS_OK);
    // Overwrites the arrays in place with the same length, so a record that had kept a pointer
    // would now show -9 or 0 instead of the values checked below.
    v.assign(2, make<T>(-9));
    r.assign({0, 0});
    c.assign({0, 0});

    // Newest first: row, column, list, entry.
    const sparse_pending_insert* p = A.A->pending.load();
    auto* w = static_cast<const pending_vector*>(p);
    // The kind tells which record type the cast may assume, so a mismatch must end the test before
    // further fields are read.
    ASSERT_EQ(w->kind, SPARSE_PENDING_ROW);
    EXPECT_EQ(w->index, 1u);
    EXPECT_EQ(w->count, 2u);
    EXPECT_EQ(w->indices[1], 3);
    EXPECT_EQ(static_cast<const T*>(w->values)[1], make<T>(2, 0.5));
    auto* col = static_cast<const pending_vector*>(p->next);
    ASSERT_EQ(col->kind, SPARSE_PENDING_COLUMN);
    EXPECT_EQ(col->index, 4u);
    EXPECT_EQ(col->indices[0], 1);
    auto* l = static_cast<const pending_entry_list*>(p->next->next);
    ASSERT_EQ(l->kind, SPARSE_PENDING_ENTRY_LIST);
    EXPECT_EQ(l->count, 2u);
    EXPECT_EQ(l->row_indices[1], 3);
    EXPECT_EQ(l->col_indices[0], 4);
    EXPECT_EQ(static_cast<const T*>(l->values)[0], make<T>(1, -1));
    auto* e = static_cast<const pending_entry*>(p->next->next->next);
    ASSERT_EQ(e->kind, SPARSE_PENDING_ENTRY);
    EXPECT_EQ(e->row, 2);
    EXPECT_EQ(e->col, 3);
    T value;
    // Copying the bytes into a T reads the value without assuming that the record stores it
    // aligned for T.
    std::memcpy(static_cast<void*>(&value), e->value, sizeof(T));
    EXPECT_EQ(value, make<T>(7, 8));
    // The entry was queued into an empty list, so it ends the chain and the four calls made
    // exactly four records.
    EXPECT_EQ(e->next, nullptr);
}

TYPED_TEST(Insertion, CreationFailsCleanlyWhenMemoryRunsOut)
{
    using T = TypeParam;
    sparse_matrix_handle A = nullptr;
    // The last function destroys the handle and sets it to null, so a handle from an earlier run
    // can't pass for the result of a failed creation.
    int points = sweep_allocation_failures([&] { A = api<T>::create(4, 4); },
                                           [&](int, bool failed) { EXPECT_EQ(A == nullptr, failed); },
                                           [&] { if (A != nullptr) sparse_matrix_destroy(A); A = nullptr; });
    EXPECT_EQ(points, 1);
}

// The first insertion into a fresh matrix makes one allocation, the record with its copies
// (or the block it is carved from): failing it queues nothing and leaves nothing behind.
TYPED_TEST(Insertion, EveryFormFailsCleanlyWhenMemoryRunsOut)
{
    using T = TypeParam;
    // r serves as the indices of a column or row, so it must increase strictly; c is used for the
    // list alone, where the repeated 2 and the falling order are allowed.
    const std::vector<T> v = {make<T>(1), make<T>(2), make<T>(3)};
    const std::vector<int64_t> r = {0, 1, 3}, c = {2, 2, 0};
    using form = sparse_status (*)(sparse_matrix_handle, const std::vector<T>&, const std::vector<int64_t>&,
                                   const std::vector<int64_t>&);
    // The lambdas capture nothing, so they convert to plain function pointers; they share one
    // signature and ignore the arrays their form doesn't need.
    struct form_case { const char* name; form call; };
    const form_case forms[] = {
        {"entry", [](sparse_matrix_handle A, const std::vector<T>& v, const std::vector<int64_t>&,
                     const std::vector<int64_t>&) { return api<T>::insert_entry(A, v[0], 1, 2); }},
        {"entries", [](sparse_matrix_handle A, const std::vector<T>& v, const std::vector<int64_t>& r,
                       const std::vector<int64_t>& c) { return api<T>::insert_entries(A, 3, v.data(), r.data(), c.data()); }},
        {"column", [](sparse_matrix_handle A, const std::vector<T>& v, const std::vector<int64_t>& r,
                      const std::vector<int64_t>&) { return api<T>::insert_col(A, 1, 3, v.data(), r.data()); }},
        {"row", [](sparse_matrix_handle A, const std::vector<T>& v, const std::vector<int64_t>& r,
                   const std::vector<int64_t>&) { return api<T>::insert_row(A, 1, 3, v.data(), r.data()); }},
    };
    for (const auto& f : forms) {
        // A raw handle, because the sweep's last function replaces the matrix between runs;
        // whichever one A holds at the end is destroyed after the sweep.
        sparse_matrix_handle A = api<T>::create(4, 4);
        sparse_status status = SPARSE_STATUS_OK;
        int points = sweep_allocation_failures(
            [&] { status = f.call(A, v, r, c); },
            [&](int n, bool failed) {
                EXPECT_EQ(status, failed ? SPARSE_STATUS_OUT_OF_MEMORY : SPARSE_STATUS_OK) << f.name << " " << n;
                // Status and queue must agree: a failed run leaves the queue null, and a
                // successful one leaves a record.
                EXPECT_EQ(A->pending.load() != nullptr, !failed) << f.name << " " << n;
            },
            [&] {
                // A fresh matrix for every run, so every run starts from nothing.
                sparse_matrix_destroy(A);
                A = api<T>::create(4, 4);
            });
        EXPECT_EQ(points, 1) << f.name;
        sparse_matrix_destroy(A);
    }
}

} // namespace
} // namespace tessary::test
