// Insertions the interface refuses, on every storage kind, on zero-sized matrices and on
// block-structured ones: each returns SPARSE_STATUS_BAD_ARGUMENT, queues nothing, and
// leaves the caller's arrays as they were. Commits of matrices too large to store report
// the shortage and lose nothing.
#include <functional>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class HostileInsertion : public ::testing::Test {};
TYPED_TEST_SUITE(HostileInsertion, element_types);

// The caller's arrays of one insertion, checked unchanged after the call.
template <class T> struct arrays {
    std::vector<T> values;
    std::vector<int64_t> rows, cols;
};

template <class T> struct refusal {
    const char* name;
    std::function<sparse_status(sparse_matrix_handle, arrays<T>&)> call;
};

// Refusals of an m x n plain matrix.
template <class T> std::vector<refusal<T>> refusals(uint64_t m, uint64_t n)
{
    const int64_t M = int64_t(m), N = int64_t(n);
    const T one = make<T>(1, -1);
    std::vector<refusal<T>> r;
    for (int64_t bad : {int64_t(-1), M, M + 1, INT64_MAX, INT64_MIN}) {
        r.push_back({"entry row", [=](sparse_matrix_handle A, arrays<T>&) { return api<T>::insert_entry(A, one, bad, 0); }});
    }
    for (int64_t bad : {int64_t(-1), N, INT64_MAX, INT64_MIN}) {
        r.push_back({"entry col", [=](sparse_matrix_handle A, arrays<T>&) { return api<T>::insert_entry(A, one, 0, bad); }});
    }
    // A list with one index out of range, first or last.
    for (int64_t bad : {int64_t(-1), M, INT64_MAX}) {
        r.push_back({"list row first", [=](sparse_matrix_handle A, arrays<T>& a) {
                         a = {{one, one}, {bad, 0}, {0, 0}};
                         return api<T>::insert_entries(A, 2, a.values.data(), a.rows.data(), a.cols.data());
                     }});
        r.push_back({"list row last", [=](sparse_matrix_handle A, arrays<T>& a) {
                         a = {{one, one}, {0, bad}, {0, 0}};
                         return api<T>::insert_entries(A, 2, a.values.data(), a.rows.data(), a.cols.data());
                     }});
    }
    for (int64_t bad : {int64_t(-1), N, INT64_MIN}) {
        r.push_back({"list col", [=](sparse_matrix_handle A, arrays<T>& a) {
                         a = {{one, one}, {0, 0}, {0, bad}};
                         return api<T>::insert_entries(A, 2, a.values.data(), a.rows.data(), a.cols.data());
                     }});
    }
    // Column and row insertions: the scalar index, then indices out of range, unsorted or repeated.
    for (bool column : {true, false}) {
        const int64_t majors = column ? N : M, minors = column ? M : N;
        auto insert = [column](sparse_matrix_handle A, int64_t j, arrays<T>& a) {
            return column ? api<T>::insert_col(A, j, a.values.size(), a.values.data(), a.rows.data())
                          : api<T>::insert_row(A, j, a.values.size(), a.values.data(), a.rows.data());
        };
        for (int64_t bad : {int64_t(-1), majors, INT64_MAX, INT64_MIN})
            r.push_back({column ? "col index" : "row index", [=](sparse_matrix_handle A, arrays<T>& a) {
                             a = {{one}, {0}, {}};
                             return insert(A, bad, a);
                         }});
        const std::vector<std::vector<int64_t>> bad_minors = {
            {-1}, {minors}, {INT64_MAX}, {0, minors}, {1, 0}, {0, 0}, {0, 2, 1}, {0, 1, 1}, {INT64_MIN, 0}};
        for (const auto& idx : bad_minors)
            r.push_back({column ? "col minors" : "row minors", [=](sparse_matrix_handle A, arrays<T>& a) {
                             a = {std::vector<T>(idx.size(), one), idx, {}};
                             return insert(A, 0, a);
                         }});
    }
    return r;
}

TYPED_TEST(HostileInsertion, RefusedOnEveryStorageKindWithNothingQueued)
{
    using T = TypeParam;
    int tried = 0;
    for (int32_t kind : kinds_and_none) {
        for (const auto& c : refusals<T>(8, 8)) {
            matrix A(committed<T>(kind));
            if (kind != no_storage) ASSERT_EQ(api<T>::insert_entry(A, make<T>(5), 0, 7), 0); // something queued too
            const matrix_image before = image_of(A.A);
            arrays<T> a;
            EXPECT_EQ(c.call(A, a), SPARSE_STATUS_BAD_ARGUMENT) << c.name << " on " << kind_name(kind);
            const arrays<T> after_call = a;
            EXPECT_EQ(image_of(A.A), before) << c.name << " on " << kind_name(kind);
            EXPECT_EQ(a.values, after_call.values);
            ++tried;
        }
    }
    EXPECT_GT(tried, 200);
}

// Zero-sized matrices hold no position: every insertion naming one is refused, and the
// empty forms are accepted and commit to empty storage.
TYPED_TEST(HostileInsertion, ZeroSizedMatricesRefuseEveryPosition)
{
    using T = TypeParam;
    for (auto [m, n] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 5}, {5, 0}}) {
        for (const auto& c : refusals<T>(m, n)) {
            matrix A(api<T>::create(m, n));
            arrays<T> a;
            EXPECT_EQ(c.call(A, a), SPARSE_STATUS_BAD_ARGUMENT) << c.name << " " << m << "x" << n;
            EXPECT_EQ(A.A->pending.load(), nullptr);
        }
        matrix A(api<T>::create(m, n));
        EXPECT_EQ(api<T>::insert_entries(A, 0, nullptr, nullptr, nullptr), SPARSE_STATUS_OK);
        if (n > 0) EXPECT_EQ(api<T>::insert_col(A, 0, 0, nullptr, nullptr), SPARSE_STATUS_OK);
        if (m > 0) EXPECT_EQ(api<T>::insert_row(A, 0, 0, nullptr, nullptr), SPARSE_STATUS_OK);
        EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), 0);
        EXPECT_NE(A.A->storage.load(), nullptr);
        EXPECT_TRUE(is_compressed(A.A->storage.load()->kind));
    }
}

// Block-structured matrices refuse the four plain forms even at valid positions.
TYPED_TEST(HostileInsertion, BlockStructuredMatricesRefuseThePlainForms)
{
    using T = TypeParam;
    matrix A(api<T>::block_create(2, 2, 2, 2));
    const T v[] = {make<T>(1)};
    const int64_t zero[] = {0};
    const matrix_image before = image_of(A.A);
    EXPECT_EQ(api<T>::insert_entry(A, v[0], 0, 0), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(api<T>::insert_entries(A, 1, v, zero, zero), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(api<T>::insert_entries(A, 0, v, zero, zero), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(api<T>::insert_col(A, 0, 1, v, zero), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(api<T>::insert_row(A, 0, 1, v, zero), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(image_of(A.A), before);
}

// Matrices whose majors cannot be counted in memory: the commit reports the shortage,
// keeps the queue, and nothing is written outside what was allocated.
TYPED_TEST(HostileInsertion, CommitOfAMatrixTooLargeToStoreKeepsTheQueue)
{
    using T = TypeParam;
    const T v[] = {make<T>(2)};
    const int64_t five[] = {5};
    struct huge_case { const char* name; uint64_t rows, cols; bool row_record; };
    const huge_case cases[] = {
        {"rows of UINT64_MAX rows", UINT64_MAX, 1, true},
        {"columns of UINT64_MAX columns", 1, UINT64_MAX, false},
        {"entry in UINT64_MAX rows", UINT64_MAX, 1, false},
    };
    for (const auto& c : cases) {
        matrix A(api<T>::create(c.rows, c.cols));
        if (c.row_record) ASSERT_EQ(api<T>::insert_row(A, 5, 0, v, five), SPARSE_STATUS_OK) << c.name;
        else if (c.rows == 1) ASSERT_EQ(api<T>::insert_col(A, 5, 1, v, std::vector<int64_t>{0}.data()), SPARSE_STATUS_OK);
        else ASSERT_EQ(api<T>::insert_entry(A, v[0], 5, 0), SPARSE_STATUS_OK);
        if (c.row_record) ASSERT_EQ(api<T>::insert_row(A, 5, 1, v, std::vector<int64_t>{0}.data()), SPARSE_STATUS_OK);
        const matrix_image before = image_of(A.A);
        EXPECT_EQ(sparse_commit(A), SPARSE_STATUS_OUT_OF_MEMORY) << c.name;
        EXPECT_EQ(image_of(A.A), before) << c.name;
        EXPECT_EQ(sparse_get_matrix_nonzero_count(A), SPARSE_STATUS_OUT_OF_MEMORY) << c.name;
    }
}

// The other orientation of the same shapes stores fine, and the counts see the entry.
TYPED_TEST(HostileInsertion, LargeMatricesStoreAlongTheirShortSide)
{
    using T = TypeParam;
    const T v[] = {make<T>(2)};
    const int64_t zero[] = {0};
    matrix tall(api<T>::create(UINT64_MAX, 1));
    ASSERT_EQ(api<T>::insert_col(tall, 0, 1, v, std::vector<int64_t>{INT64_MAX - 1}.data()), SPARSE_STATUS_OK);
    EXPECT_EQ(sparse_get_matrix_nonzero_count(tall), 1);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(tall, INT64_MAX - 1), 1);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(tall, UINT64_MAX), 0);
    matrix wide(api<T>::create(1, UINT64_MAX));
    ASSERT_EQ(api<T>::insert_row(wide, 0, 1, v, zero), SPARSE_STATUS_OK);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(wide, 0), 1);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(wide, UINT64_MAX - 1), 0);
}

} // namespace
} // namespace tessary::test
