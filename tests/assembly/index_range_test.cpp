// An index is a position when it is not negative and below the dimension; insertion refuses
// the rest, also where a dimension is above INT64_MAX and a negative index read unsigned
// would be below it.
#include "assembly/assembly_support.hpp"
#include <functional>

namespace tessary::test {
namespace {

template <class T> class IndexRange : public ::testing::Test {};
TYPED_TEST_SUITE(IndexRange, element_types);

TYPED_TEST(IndexRange, NegativeIndicesAreRefusedWhateverTheDimension)
{
    using T = TypeParam;
    using A_ = api<T>;
    const uint64_t above = (uint64_t(1) << 63) + 5;
    const T v[] = {make<T>(1), make<T>(2)};
    struct form {
        const char* name;
        std::function<sparse_status(sparse_matrix_handle, int64_t)> insert; // the index under test
    };
    const form forms[] = {
        {"entry row", [&](sparse_matrix_handle A, int64_t i) { return A_::insert_entry(A, v[0], i, 0); }},
        {"entry col", [&](sparse_matrix_handle A, int64_t i) { return A_::insert_entry(A, v[0], 0, i); }},
        {"list row",
         [&](sparse_matrix_handle A, int64_t i) {
             const int64_t r[] = {0, i}, c[] = {0, 1};
             return A_::insert_entries(A, 2, v, r, c);
         }},
        {"list col",
         [&](sparse_matrix_handle A, int64_t i) {
             const int64_t r[] = {0, 1}, c[] = {i, 0};
             return A_::insert_entries(A, 2, v, r, c);
         }},
        {"column index", [&](sparse_matrix_handle A, int64_t i) { const int64_t r[] = {0}; return A_::insert_col(A, i, 1, v, r); }},
        {"column's row index",
         [&](sparse_matrix_handle A, int64_t i) { const int64_t r[] = {i}; return A_::insert_col(A, 0, 1, v, r); }},
        {"row index", [&](sparse_matrix_handle A, int64_t i) { const int64_t c[] = {0}; return A_::insert_row(A, i, 1, v, c); }},
        {"row's column index",
         [&](sparse_matrix_handle A, int64_t i) { const int64_t c[] = {i}; return A_::insert_row(A, 0, 1, v, c); }},
    };
    for (uint64_t dim : {above, UINT64_MAX, uint64_t(8)})
        for (const auto& f : forms) {
            matrix A(A_::create(dim, dim));
            for (int64_t bad : {int64_t(-1), INT64_MIN, INT64_MIN + 5, int64_t(-8)}) {
                EXPECT_EQ(f.insert(A, bad), SPARSE_STATUS_BAD_ARGUMENT) << f.name << " " << bad << " in " << dim;
                EXPECT_EQ(A.A->pending.load(), nullptr) << f.name;
            }
            // The largest index the dimension allows is taken.
            const int64_t last = dim > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(dim - 1);
            EXPECT_EQ(f.insert(A, last), SPARSE_STATUS_OK) << f.name << " in " << dim;
        }
}

} // namespace
} // namespace tessary::test
