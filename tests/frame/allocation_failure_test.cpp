// The counts on a matrix with storage of each kind and one more insertion queued, each
// allocation of the commit they make failing in turn: the failure comes back as the count,
// the matrix keeps its storage and its queue, and the count then comes out right.
#include <functional>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class CountAllocationFailure : public ::testing::Test {};
TYPED_TEST_SUITE(CountAllocationFailure, element_types);

TYPED_TEST(CountAllocationFailure, CountsLoseNothing)
{
    using T = TypeParam;
    using count_fn = int64_t (*)(sparse_matrix_handle);
    const std::pair<const char*, count_fn> counts[] = {
        {"whole", sparse_get_matrix_nonzero_count},
        {"row", [](sparse_matrix_handle A) { return sparse_get_matrix_nonzero_count_for_row(A, 3); }},
        {"column", [](sparse_matrix_handle A) { return sparse_get_matrix_nonzero_count_for_column(A, 3); }},
    };
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR})
        for (auto [name, f] : counts)
            EXPECT_GE(sweep_operation<T>(name, kind, 0, [f = f](sparse_matrix_handle A) {
                          if (A == nullptr) return outcome{};
                          const int64_t n = f(A);
                          return n < 0 ? outcome{n, ""} : outcome{0, std::to_string(n)};
                      }), 1);
}

} // namespace
} // namespace tessary::test
