// Every inspection of a matrix with storage of each kind and one more insertion queued,
// with each allocation failing in turn: the commit the call makes, the conversions of the
// norms and the scratch of the permutations. A failure is reported (as the result, for
// the functions that return a value), the caller's arrays stay as they were and the
// matrix keeps its storage and its queue; the call then goes through with the same result.
#include <functional>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class InspectionAllocationFailure : public ::testing::Test {};
TYPED_TEST_SUITE(InspectionAllocationFailure, element_types);

TYPED_TEST(InspectionAllocationFailure, EveryOperationLosesNothing)
{
    using T = TypeParam;
    using R = real_t<T>;
    struct op_case { std::string name; std::function<outcome(sparse_matrix_handle)> op; };
    std::vector<op_case> ops;
    for (bool by_row : {true, false})
        ops.push_back({by_row ? "extract row" : "extract column", [by_row](sparse_matrix_handle A) {
                           std::vector<T> v(9, make<T>(7));
                           std::vector<int64_t> ix(9, -7);
                           uint64_t end = 99;
                           int64_t st = 0;
                           if (A != nullptr) {
                               const int32_t got = by_row ? api<T>::extract_row(A, 3, 1, &end, 8, v.data(), ix.data())
                                                          : api<T>::extract_col(A, 3, 1, &end, 8, v.data(), ix.data());
                               st = got < 0 ? got : 0;
                           }
                           return outcome{st, bytes_of_vector(v) + bytes_of_vector(ix) + bytes_of(&end, 8)};
                       }});
    for (int64_t offset : {int64_t(0), int64_t(-1)})
        ops.push_back({"trace", [offset](sparse_matrix_handle A) {
                           if (A == nullptr) return outcome{}; // the value is the whole result
                           const T got = api<T>::trace(A, offset);
                           const bool failed = got == make<T>(SPARSE_STATUS_OUT_OF_MEMORY);
                           return outcome{failed ? SPARSE_STATUS_OUT_OF_MEMORY : 0, failed ? "" : bytes_of(&got, sizeof got)};
                       }});
    for (bool elementwise : {true, false})
        for (int32_t norm : {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21})
            ops.push_back({std::string(elementwise ? "elementwise" : "operator") + " norm " + std::to_string(norm),
                           [elementwise, norm](sparse_matrix_handle A) {
                               if (A == nullptr) return outcome{};
                               const R got = elementwise ? api<T>::elementwise_norm(A, norm) : api<T>::operator_norm(A, norm);
                               const bool failed = got == R(SPARSE_STATUS_OUT_OF_MEMORY);
                               // The storage kind a norm leaves behind is part of its result.
                               const int32_t kind = A->storage.load() ? A->storage.load()->kind : 0;
                               return outcome{failed ? SPARSE_STATUS_OUT_OF_MEMORY : 0,
                                              failed ? "" : bytes_of(&got, sizeof got) + bytes_of(&kind, 4)};
                           }});
    for (bool by_row : {true, false})
        ops.push_back({by_row ? "permute rows" : "permute columns", [by_row](sparse_matrix_handle A) {
                           const std::vector<int64_t> perm = {3, 1, 7, 3, 4, 5, 6, 7};
                           if (A == nullptr) return outcome{};
                           const sparse_status st = by_row ? api<T>::permute_rows(A, perm.data()) : api<T>::permute_cols(A, perm.data());
                           if (st != SPARSE_STATUS_OK) return outcome{st, ""};
                           const matrix_image im = image_of(A);
                           return outcome{st, std::to_string(im.storage.kind) + im.storage.starts + im.storage.indices + im.storage.values};
                       }});
    int points = 0;
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR})
        for (const auto& c : ops) points += sweep_operation<T>(c.name, kind, 0, c.op);
    EXPECT_GT(points, 100);
}

} // namespace
} // namespace tessary::test
