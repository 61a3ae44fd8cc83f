// Every function that takes a matrix refuses a null handle, and every typed function a
// matrix of another element type, with SPARSE_STATUS_BAD_ARGUMENT in its result type,
// touching nothing.
#include <functional>
#include <string>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class HandleCheck : public ::testing::Test {};
TYPED_TEST_SUITE(HandleCheck, element_types);

// An 8 x 8 lower triangular matrix of element type U with storage and one more insertion queued, so that a
// call that commits changes it; or a block-structured one with a block queued.
template <class U> sparse_matrix_handle occupied(bool block)
{
    // Row 7, column 0 lies below the diagonal, so the lower triangular property admits the queued
    // entry.
    if (!block) {
        sparse_matrix_handle A = committed<U>(SPARSE_STORAGE_CSR, SPARSE_PROP_LOWER_TRIANGLE);
        EXPECT_EQ(api<U>::insert_entry(A, make<U>(5), 7, 0), 0);
        return A;
    }
    // insert_block and extract_block are tried on a matrix created with blocks. Strides 1 and 2
    // make the four values of b fill one 2 x 2 block, which stays queued at block position (1, 1).
    sparse_matrix_handle A = api<U>::block_create(4, 4, 2, 2);
    const U b[] = {make<U>(1), make<U>(2), make<U>(3), make<U>(4)};
    EXPECT_EQ(api<U>::insert_block(A, b, 1, 2, 1, 1), 0);
    return A;
}

sparse_matrix_handle occupied_of_tag(uint8_t tag, bool block)
{
    // The callback's argument only carries a type: decltype turns the run-time tag into the
    // template argument of occupied.
    return dispatch_element(tag, [&](auto zero) { return occupied<decltype(zero)>(block); });
}

// A real result or status as a complex double.
template <class V> std::complex<double> value(V v) { return std::complex<double>(double(v)); }
const std::complex<double> refused = value(SPARSE_STATUS_BAD_ARGUMENT);

// One typed call on A; the result as a complex double, to compare with -1000.
template <class T> struct typed_call {
    const char* name;
    bool block;
    // One signature for all entries, each using the arguments it needs: in is read, out and end
    // may be written, ix holds indices going in or coming out, and good is the matching operand of
    // the sparse products.
    std::function<std::complex<double>(sparse_matrix_handle A, sparse_matrix_handle good, T* in, T* out,
                                       int64_t* ix, uint64_t* end)>
        call;
};

template <class T> std::vector<typed_call<T>> typed_calls()
{
    using A_ = api<T>;
    using C = std::complex<double>;
    // The [=] closures copy these values, since they are called after this function has returned.
    // The triangular solves scale by one, the products by two.
    const T one = make<T>(1), two = make<T>(2, 1);
    return {
        {"insert_entry", false, [=](auto A, auto, T*, T*, int64_t*, uint64_t*) { return value(A_::insert_entry(A, two, 1, 1)); }},
        {"insert_entries", false,
         [](auto A, auto, T* in, T*, int64_t* ix, uint64_t*) { return value(A_::insert_entries(A, 2, in, ix, ix)); }},
        {"insert_col", false, [](auto A, auto, T* in, T*, int64_t* ix, uint64_t*) { return value(A_::insert_col(A, 1, 2, in, ix)); }},
        {"insert_row", false, [](auto A, auto, T* in, T*, int64_t* ix, uint64_t*) { return value(A_::insert_row(A, 1, 2, in, ix)); }},
        {"insert_block", true, [](auto A, auto, T* in, T*, int64_t*, uint64_t*) { return value(A_::insert_block(A, in, 1, 2, 0, 0)); }},
        {"extract_block", true,
         [](auto A, auto, T*, T* out, int64_t*, uint64_t*) { return value(A_::extract_block(A, 1, 1, 1, 2, out)); }},
        {"matrix_vector_product", false,
         [=](auto A, auto, T* in, T* out, int64_t*, uint64_t*) { return value(A_::mv(CblasNoTrans, two, A, in, 1, out, 1)); }},
        {"vector_triangular_solve", false,
         [=](auto A, auto, T*, T* out, int64_t*, uint64_t*) { return value(A_::trsv(CblasNoTrans, one, A, out, 1)); }},
        {"matrix_product_dense", false,
         [=](auto A, auto, T* in, T* out, int64_t*, uint64_t*) {
             // Leading dimension 8 with 2 columns takes 16 of the 64 elements the tests pass as in
             // and out.
             return value(A_::mm(CblasColMajor, CblasNoTrans, 2, two, A, in, 8, out, 8));
         }},
        {"matrix_product_sparse, first operand", false,
         [=](auto A, auto good, T*, T* out, int64_t*, uint64_t*) {
             // An 8 x 8 result with leading dimension 8 needs 64 elements, just what the tests
             // provide in out.
             return value(A_::spmm(CblasColMajor, CblasNoTrans, two, A, good, out, 8));
         }},
        {"matrix_product_sparse, second operand", false,
         [=](auto A, auto good, T*, T* out, int64_t*, uint64_t*) {
             // good comes first here, so the refusal has to come from checking the second operand.
             return value(A_::spmm(CblasColMajor, CblasNoTrans, two, good, A, out, 8));
         }},
        {"matrix_triangular_solve_dense", false,
         [=](auto A, auto, T*, T* out, int64_t*, uint64_t*) {
             return value(A_::trsm(CblasColMajor, CblasNoTrans, 2, one, A, out, 8));
         }},
        {"extract_sparse_row", false,
         [](auto A, auto, T*, T* out, int64_t* ix, uint64_t* end) {
             return value(A_::extract_row(A, 1, 0, end, 4, out, ix));
         }},
        {"extract_sparse_column", false,
         [](auto A, auto, T*, T* out, int64_t* ix, uint64_t* end) {
             return value(A_::extract_col(A, 1, 0, end, 4, out, ix));
         }},
        {"permute_rows", false, [](auto A, auto, T*, T*, int64_t* ix, uint64_t*) { return value(A_::permute_rows(A, ix)); }},
        {"permute_cols", false, [](auto A, auto, T*, T*, int64_t* ix, uint64_t*) { return value(A_::permute_cols(A, ix)); }},
        {"elementwise_norm", false,
         [](auto A, auto, T*, T*, int64_t*, uint64_t*) { return value(A_::elementwise_norm(A, SPARSE_NORM_KIND_ONE)); }},
        {"operator_norm", false,
         [](auto A, auto, T*, T*, int64_t*, uint64_t*) { return value(A_::operator_norm(A, SPARSE_NORM_KIND_TWO)); }},
        {"trace", false, [](auto A, auto, T*, T*, int64_t*, uint64_t*) {
             // trace returns the element type itself, so the refusal arrives as a T, -1000 with no
             // imaginary part; a real T has no real() to call, hence the if constexpr.
             const T t = A_::trace(A, 0);
             if constexpr (is_complex_v<T>) return C(double(t.real()), double(t.imag()));
             else return C(double(t));
         }},
    };
}

// Runs each table entry against null and the three foreign element types, then compares the
// buffers and both matrices with copies taken before the call.
TYPED_TEST(HandleCheck, TypedFunctionsRefuseNullAndOtherElementTypes)
{
    using T = TypeParam;
    matrix good(committed<T>(SPARSE_STORAGE_CSR));
    const matrix_image good_before = image_of(good.A);
    int tried = 0;
    for (const auto& c : typed_calls<T>()) {
        // -1 stands for the null handle and 0 to 3 are the element tags; skipping T's own leaves
        // four handles per call.
        for (int wrong = -1; wrong < 4; ++wrong) {
            if (wrong == element<T>::tag) continue;
            matrix A(wrong < 0 ? nullptr : occupied_of_tag(uint8_t(wrong), c.block));
            const std::string what = std::string(c.name) + (wrong < 0 ? " on null" : " on tag " + std::to_string(wrong));
            matrix_image before;
            if (A.A != nullptr) before = image_of(A.A);
            // Inputs and outputs that a call going ahead would read and write.
            std::vector<T> in(64, make<T>(3, 1)), out(64, make<T>(7, -1));
            // The distinct values 0 to 7 are valid positions in an 8 x 8 matrix and also a
            // permutation of its rows or columns, so they serve the insertions and the
            // permutations alike.
            std::vector<int64_t> ix = {0, 1, 2, 3, 4, 5, 6, 7};
            const auto in0 = in, out0 = out;
            const auto ix0 = ix;
            uint64_t end = 99;
            EXPECT_EQ(c.call(A, good, in.data(), out.data(), ix.data(), &end), refused)
                << what;
            EXPECT_TRUE(bitwise_equal(out, out0)) << what;
            EXPECT_TRUE(bitwise_equal(in, in0)) << what;
            EXPECT_EQ(ix, ix0) << what;
            EXPECT_EQ(end, 99u) << what;
            // A commit alone would alter the image, because A still has an insertion queued.
            if (A.A != nullptr) EXPECT_EQ(image_of(A.A), before) << what;
            EXPECT_EQ(image_of(good.A), good_before) << what;
            ++tried;
        }
    }
    // 19 table entries times 4 handles make 76 calls; an entry added to typed_calls must be
    // counted here too.
    EXPECT_EQ(tried, 19 * 4);
}

// The same calls on a matrix of their own type go ahead: the check refuses only a mismatch.
TYPED_TEST(HandleCheck, MatchingElementTypeIsAccepted)
{
    using T = TypeParam;
    matrix good(committed<T>(SPARSE_STORAGE_CSR));
    for (const auto& c : typed_calls<T>()) {
        matrix A(occupied<T>(c.block));
        std::vector<T> in(64, make<T>(3, 1)), out(64, make<T>(7, -1));
        std::vector<int64_t> ix = {0, 1, 2, 3, 4, 5, 6, 7};
        uint64_t end = 99;
        // Only the argument refusal is ruled out; any other result passes, whether a value or a
        // different status.
        EXPECT_NE(c.call(A, good, in.data(), out.data(), ix.data(), &end), refused)
            << c.name;
    }
}

TEST(HandleCheck, UntypedFunctionsRefuseNull)
{
    EXPECT_EQ(sparse_commit(nullptr), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sparse_set_matrix_property(nullptr, SPARSE_PROP_UPPER_TRIANGLE), SPARSE_STATUS_BAD_ARGUMENT);
    // Unsigned results cannot carry a negative status, so the property, dimension and block
    // queries answer 0 for null.
    EXPECT_EQ(sparse_get_matrix_property(nullptr, ~0u), 0u);
    EXPECT_EQ(sparse_get_matrix_number_of_rows(nullptr), 0u);
    EXPECT_EQ(sparse_get_matrix_number_of_columns(nullptr), 0u);
    // The counts return int64_t, which has room for the status, so null is told apart from an
    // empty matrix.
    EXPECT_EQ(sparse_get_matrix_nonzero_count(nullptr), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(nullptr, 0), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(nullptr, 0), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sparse_get_block_dimension_for_row(nullptr, 0), 0u);
    EXPECT_EQ(sparse_get_block_dimension_for_col(nullptr, 0), 0u);
    // Destroying null succeeds, unlike the other calls that return a status, and must leave the
    // number of live allocations as it was.
    const int64_t live = memory::live_allocations();
    EXPECT_EQ(sparse_matrix_destroy(nullptr), SPARSE_STATUS_OK);
    EXPECT_EQ(memory::live_allocations(), live);
}

} // namespace
} // namespace tessary::test
