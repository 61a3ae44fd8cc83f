// The matrix-matrix operations on a matrix with storage of each kind and one more insertion
// queued, each allocation failing in turn (the commit's, and for the product of two
// matrices the conversion of a dense operand to the layout it needs): the failure is
// reported with B and C untouched and the matrix as it was; the call then goes through with
// the result of a run without failures.
#include <functional>
#include <memory>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

struct operand_pool {
    std::vector<sparse_matrix_handle> fresh, used;
};

template <class T> class MatrixMatrixAllocationFailure : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixMatrixAllocationFailure, element_types);

TYPED_TEST(MatrixMatrixAllocationFailure, ProductsAndSolveLoseNothing)
{
    using T = TypeParam;
    struct op_case { std::string name; std::function<outcome(sparse_matrix_handle)> op; };
    std::vector<op_case> ops;
    std::vector<std::shared_ptr<operand_pool>> pools;
    for (int32_t l : {CblasRowMajor, CblasColMajor}) {
        for (int32_t t : {CblasNoTrans, CblasTrans}) {
            ops.push_back({"product with a dense matrix", [l, t](sparse_matrix_handle A) {
                               const std::vector<T> B = random_values<T>(16, 1);
                               std::vector<T> C = random_values<T>(16, 2);
                               const sparse_status st = A ? api<T>::mm(l, t, 2, make<T>(2), A, B.data(), l == CblasColMajor ? 8 : 2,
                                                                    C.data(), l == CblasColMajor ? 8 : 2)
                                                          : 0;
                               return outcome{st, bytes_of_vector(C)};
                           }});
            ops.push_back({"solve", [l, t](sparse_matrix_handle A) {
                               std::vector<T> B = random_values<T>(16, 3);
                               const sparse_status st = A ? api<T>::trsm(l, t, 2, make<T>(2), A, B.data(), l == CblasColMajor ? 8 : 2) : 0;
                               return outcome{st, bytes_of_vector(B)};
                           }});
            // B dense in the layout the caller does not use, so that it is converted: a fresh
            // one for every call, made before the allocations start failing and released at
            // the end, so that every run of the sweep finds as many live allocations.
            auto pool = std::make_shared<operand_pool>();
            for (int k = 0; k < 160; ++k)
                pool->fresh.push_back(committed<T>(l == CblasColMajor ? SPARSE_STORAGE_DENSE_ROW_MAJOR
                                                                      : SPARSE_STORAGE_DENSE_COL_MAJOR));
            pools.push_back(pool);
            ops.push_back({"product of two matrices", [l, t, pool](sparse_matrix_handle A) {
                               std::vector<T> C = random_values<T>(64, 4);
                               if (A == nullptr) return outcome{0, bytes_of_vector(C)};
                               EXPECT_FALSE(pool->fresh.empty());
                               sparse_matrix_handle B = pool->fresh.back();
                               pool->fresh.pop_back();
                               pool->used.push_back(B);
                               const sparse_status st = api<T>::spmm(l, t, make<T>(2), A, B, C.data(), 8);
                               const int32_t kind = B->storage.load()->kind;
                               return outcome{st, bytes_of_vector(C) + (st == 0 ? bytes_of(&kind, 4) : "")};
                           }});
        }
    }
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR})
        for (const auto& c : ops) EXPECT_GE(sweep_operation<T>(c.name, kind, SPARSE_PROP_LOWER_TRIANGLE, c.op), 1);
    for (const auto& pool : pools)
        for (auto* list : {&pool->fresh, &pool->used})
            for (sparse_matrix_handle B : *list) sparse_matrix_destroy(B);
}

} // namespace
} // namespace tessary::test
