// Dense-path calls with the C allocator itself failing: this program replaces malloc,
// calloc and realloc, so that allocations made inside CBLAS fail too, not only those of the
// library's allocation seam. From the n-th allocation of a call on, every allocation fails;
// the call must then report SPARSE_STATUS_OUT_OF_MEMORY with its outputs and the matrix
// untouched, or go through with the result of an undisturbed run, and never end the process.
#include <atomic>
#include <functional>

#include "support/reliability.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARY_ALLOCATOR_REPLACED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TESSARY_ALLOCATOR_REPLACED 0
#endif
#endif
#ifndef TESSARY_ALLOCATOR_REPLACED
#define TESSARY_ALLOCATOR_REPLACED 1
#endif

namespace {
std::atomic<int64_t> fail_from{-1}; // index of the first failing allocation, -1: none fails
std::atomic<int64_t> made{0};       // allocations attempted while armed
int64_t plan = -1;                  // fail_from for the next armed call

bool allocation_fails()
{
    if (fail_from.load(std::memory_order_relaxed) < 0) return false;
    return made.fetch_add(1, std::memory_order_relaxed) >= fail_from.load(std::memory_order_relaxed);
}
} // namespace

#if TESSARY_ALLOCATOR_REPLACED
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) { return allocation_fails() ? nullptr : __libc_malloc(n); }
void* calloc(size_t n, size_t size) { return allocation_fails() ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t n) { return allocation_fails() ? nullptr : __libc_realloc(p, n); }
}
#endif

namespace tessary::test {
namespace {

template <class T> class CAllocatorFailure : public ::testing::Test {};
TYPED_TEST_SUITE(CAllocatorFailure, element_types);

// Runs the library call f with the allocator failing from allocation `plan` on; only the
// call itself is armed, so the test's own vectors are made normally.
template <class F> auto armed(F&& f)
{
    made = 0;
    fail_from = plan;
    auto r = f();
    fail_from = -1;
    return r;
}

// A call on A (B: a dense matrix of the same type for the sparse product).
template <class T> struct dense_call {
    std::string name;
    std::function<outcome(sparse_matrix_handle A, sparse_matrix_handle B)> run;
};

// A norm's result: its value, or the status it stands for.
template <class R> outcome value_outcome(R r)
{
    if (r == R(SPARSE_STATUS_OUT_OF_MEMORY) || r == R(SPARSE_STATUS_BAD_ARGUMENT)) return outcome{int64_t(r), {}};
    return outcome{SPARSE_STATUS_OK, bytes_of(&r, sizeof r)};
}

template <class T> std::vector<dense_call<T>> dense_calls()
{
    const T alpha = make<T>(2, -1);
    std::vector<dense_call<T>> calls;
    for (int32_t t : {CblasNoTrans, CblasTrans, CblasConjTrans}) {
        const std::string tn = std::to_string(t);
        calls.push_back({"product " + tn, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                             const std::vector<T> x = random_values<T>(8, 1);
                             std::vector<T> y = random_values<T>(8, 2);
                             const sparse_status st = armed([&] { return api<T>::mv(t, alpha, A, x.data(), 1, y.data(), 1); });
                             return outcome{st, bytes_of_vector(y)};
                         }});
        calls.push_back({"product, stride 3, " + tn, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                             const std::vector<T> x = random_values<T>(24, 1);
                             std::vector<T> y = random_values<T>(24, 2);
                             const sparse_status st = armed([&] { return api<T>::mv(t, alpha, A, x.data(), 3, y.data(), 3); });
                             return outcome{st, bytes_of_vector(y)};
                         }});
        for (int32_t layout : {CblasRowMajor, CblasColMajor}) {
            const std::string ln = std::to_string(layout) + " " + tn;
            calls.push_back({"dense product " + ln, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                                 const std::vector<T> D = random_values<T>(24, 3);
                                 std::vector<T> C = random_values<T>(24, 4);
                                 const uint64_t ld = layout == CblasColMajor ? 8 : 3;
                                 const sparse_status st =
                                     armed([&] { return api<T>::mm(layout, t, 3, alpha, A, D.data(), ld, C.data(), ld); });
                                 return outcome{st, bytes_of_vector(C)};
                             }});
            calls.push_back({"sparse product " + ln, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                                 std::vector<T> C = random_values<T>(64, 5);
                                 const sparse_status st = armed([&] { return api<T>::spmm(layout, t, alpha, A, B, C.data(), 8); });
                                 return outcome{st, bytes_of_vector(C)};
                             }});
            if (t == CblasConjTrans) continue;
            calls.push_back({"dense solve " + ln, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                                 std::vector<T> X = random_values<T>(24, 6);
                                 const uint64_t ld = layout == CblasColMajor ? 8 : 3;
                                 const sparse_status st = armed([&] { return api<T>::trsm(layout, t, 3, alpha, A, X.data(), ld); });
                                 return outcome{st, bytes_of_vector(X)};
                             }});
        }
        if (t == CblasConjTrans) continue;
        calls.push_back({"solve " + tn, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                             std::vector<T> x = random_values<T>(8, 7);
                             const sparse_status st = armed([&] { return api<T>::trsv(t, alpha, A, x.data(), 1); });
                             return outcome{st, bytes_of_vector(x)};
                         }});
        calls.push_back({"solve, wrapped negative stride, " + tn, [=](sparse_matrix_handle A, sparse_matrix_handle B) {
                             std::vector<T> x = random_values<T>(15, 8);
                             const sparse_status st =
                                 armed([&] { return api<T>::trsv(t, alpha, A, x.data() + 14, uint64_t(0) - 2); });
                             return outcome{st, bytes_of_vector(x)};
                         }});
    }
    for (int32_t k : {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21}) {
        calls.push_back({"elementwise norm " + std::to_string(k),
                         [=](sparse_matrix_handle A, sparse_matrix_handle B) { return value_outcome(api<T>::elementwise_norm(A, k)); }});
        calls.push_back({"operator norm " + std::to_string(k),
                         [=](sparse_matrix_handle A, sparse_matrix_handle B) { return value_outcome(api<T>::operator_norm(A, k)); }});
    }
    return calls;
}

TYPED_TEST(CAllocatorFailure, DensePathsReportAndLoseNothing)
{
#if !TESSARY_ALLOCATOR_REPLACED
    GTEST_SKIP() << "the sanitizer owns the allocator";
#else
    using T = TypeParam;
    matrix B(committed<T>(SPARSE_STORAGE_DENSE_COL_MAJOR));
    int tried = 0;
    for (int32_t kind : {SPARSE_STORAGE_DENSE_COL_MAJOR, SPARSE_STORAGE_DENSE_ROW_MAJOR})
        for (const auto& c : dense_calls<T>()) {
            const std::string what = c.name + " on " + kind_name(kind);
            plan = -1;
            outcome want;
            {
                matrix A(committed<T>(kind, SPARSE_PROP_LOWER_TRIANGLE));
                srand48(11);
                want = c.run(A, B);
            }
            if (want.status == SPARSE_STATUS_BAD_ARGUMENT) continue; // a code this layout refuses
            ASSERT_EQ(want.status, SPARSE_STATUS_OK) << what;
            // The outputs a failed call leaves: those of a call refused before it starts.
            const std::string untouched = c.run(nullptr, B).bytes;
            for (plan = 0;; ++plan) {
                matrix A(committed<T>(kind, SPARSE_PROP_LOWER_TRIANGLE));
                const matrix_image before = image_of(A.A);
                const matrix_image before_B = image_of(B.A);
                srand48(11);
                const outcome got = c.run(A, B);
                const bool failed = made > plan;
                if (failed && got.status == SPARSE_STATUS_OUT_OF_MEMORY) {
                    EXPECT_EQ(got.bytes, untouched) << what << ", failing from " << plan;
                    EXPECT_EQ(image_of(A.A), before) << what << ", failing from " << plan;
                    EXPECT_EQ(image_of(B.A), before_B) << what << ", failing from " << plan;
                    ++tried;
                } else {
                    EXPECT_EQ(got, want) << what << ", failing from " << plan;
                }
                if (!failed) break;
            }
        }
    EXPECT_GT(tried, 0);
#endif
}

} // namespace
} // namespace tessary::test
