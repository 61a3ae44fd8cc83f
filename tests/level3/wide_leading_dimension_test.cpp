// Row-major right-hand sides further apart than CBLAS's int can carry: the triangular solve
// takes them on every storage kind and gives the result of tightly packed ones.
#include <sys/mman.h>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class WideLeadingDimension : public ::testing::Test {};
TYPED_TEST_SUITE(WideLeadingDimension, element_types);

TYPED_TEST(WideLeadingDimension, RowMajorSolveTakesEveryStorageKind)
{
    using T = TypeParam;
    // One past what a 32-bit int can hold plus one more: 2147483649 elements from one row to the
    // next.
    const uint64_t n = 8, nrhs = 2, ldb = uint64_t(INT32_MAX) + 2;
    // The last row needs only its nrhs elements, not a full stride: 7 * 2147483649 + 2 =
    // 15032385545 elements, about 60 GB of addresses for a 4-byte T and 240 GB for a 16-byte one.
    const size_t bytes = size_t(((n - 1) * ldb + nrhs) * sizeof(T));
    // Without reservation, only pages actually touched take memory, and the test touches just two
    // elements in each of eight distant rows.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no address space for wide leading dimensions";
    T* wide = static_cast<T*>(p);
    const std::vector<T> B0 = random_values<T>(n * nrhs, 91);
    for (int32_t kind : kinds_and_none) {
        if (kind == no_storage) continue;
        for (int32_t t : {CblasNoTrans, CblasTrans}) {
            // The diagonal is (i + 2) + 0.5i, never zero, so both solves are well defined.
            matrix A(committed<T>(kind, SPARSE_PROP_LOWER_TRIANGLE));
            std::vector<T> want = B0;
            ASSERT_EQ(api<T>::trsm(CblasRowMajor, t, nrhs, make<T>(2), A, want.data(), nrhs), SPARSE_STATUS_OK);
            // The solve overwrites its right-hand side, so every kind and direction must start
            // again from B0.
            for (uint64_t i = 0; i < n; ++i)
                for (uint64_t j = 0; j < nrhs; ++j) wide[i * ldb + j] = B0[i * nrhs + j];
            std::vector<T> got(n * nrhs);
            if (is_dense(kind)) {
                // Without room for the copy: reported, B untouched.
                memory::fail_allocation(0);
                EXPECT_EQ(api<T>::trsm(CblasRowMajor, t, nrhs, make<T>(2), A, wide, ldb), SPARSE_STATUS_OUT_OF_MEMORY);
                // Allocation has to work again before the solve below, which reuses the right-hand
                // side the refused call left in place.
                memory::fail_allocation(-1);
                for (uint64_t i = 0; i < n; ++i)
                    for (uint64_t j = 0; j < nrhs; ++j) got[i * nrhs + j] = wide[i * ldb + j];
                EXPECT_EQ(got, B0) << kind_name(kind) << " " << t;
            }
            EXPECT_EQ(api<T>::trsm(CblasRowMajor, t, nrhs, make<T>(2), A, wide, ldb), SPARSE_STATUS_OK)
                << kind_name(kind) << " " << t;
            for (uint64_t i = 0; i < n; ++i)
                for (uint64_t j = 0; j < nrhs; ++j) got[i * nrhs + j] = wide[i * ldb + j];
            // Compared without a tolerance: the stride may not change any value from the packed
            // solve.
            EXPECT_EQ(got, want) << kind_name(kind) << " " << t;
        }
    }
    munmap(p, bytes);
}

} // namespace
} // namespace tessary::test
