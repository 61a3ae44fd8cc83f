// The matrix-vector product and the triangular solve on a matrix with storage of each kind
// and one more insertion queued, each allocation of the commit they make failing in turn:
// the failure is reported with x and y untouched and the matrix as it was; the call then
// goes through with the result of a run without failures.
#include <functional>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class MatrixVectorAllocationFailure : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixVectorAllocationFailure, element_types);

TYPED_TEST(MatrixVectorAllocationFailure, ProductAndSolveLoseNothing)
{
    using T = TypeParam;
    struct op_case { std::string name; std::function<outcome(sparse_matrix_handle)> op; };
    std::vector<op_case> ops;
    for (int32_t t : {CblasNoTrans, CblasTrans}) {
        ops.push_back({"product", [t](sparse_matrix_handle A) {
                           const std::vector<T> x = random_values<T>(8, 1);
                           std::vector<T> y = random_values<T>(8, 2);
                           const sparse_status st = A ? api<T>::mv(t, make<T>(2), A, x.data(), 1, y.data(), 1) : 0;
                           return outcome{st, bytes_of_vector(y)};
                       }});
        ops.push_back({"solve", [t](sparse_matrix_handle A) {
                           std::vector<T> x = random_values<T>(8, 3);
                           const sparse_status st = A ? api<T>::trsv(t, make<T>(2), A, x.data(), 1) : 0;
                           return outcome{st, bytes_of_vector(x)};
                       }});
    }
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR})
        for (const auto& c : ops) EXPECT_GE(sweep_operation<T>(c.name, kind, SPARSE_PROP_LOWER_TRIANGLE, c.op), 1);
}

} // namespace
} // namespace tessary::test
