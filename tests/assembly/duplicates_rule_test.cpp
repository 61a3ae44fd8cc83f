// One rule for repeated positions, whatever storage commit builds: the newest insertion call
// wins; within one call's array the earlier element wins.
#include <functional>

#include "assembly/assembly_support.hpp"

namespace tessary::test {
namespace {

template <class T> class DuplicatesRule : public ::testing::Test {};
TYPED_TEST_SUITE(DuplicatesRule, element_types);

// Every sequence touches only the top-left 2 x 2 corner and queues at least two values, so a
// 2 x 2 matrix commits it to dense storage and a 64 x 64 matrix to compressed storage.
TYPED_TEST(DuplicatesRule, DenseAndCompressedCommitsAgree)
{
    using T = TypeParam;
    using A_ = api<T>;
    const auto v = [](double x) { return make<T>(x, -x); };
    struct sequence {
        const char* name;
        std::function<void(sparse_matrix_handle)> insert;
        std::map<position, T> want;
    };
    const int64_t zero2[] = {0, 0}, one_zero[] = {1, 0}, zero_one[] = {0, 1};
    const sequence cases[] = {
        {"two entries: the newer wins",
         [&](sparse_matrix_handle A) {
             ASSERT_EQ(A_::insert_entry(A, v(1), 0, 0), 0);
             ASSERT_EQ(A_::insert_entry(A, v(2), 0, 0), 0);
         },
         {{{0, 0}, v(2)}}},
        {"one list repeating a position: the earlier element wins",
         [&](sparse_matrix_handle A) {
             const T x[] = {v(1), v(2)};
             ASSERT_EQ(A_::insert_entries(A, 2, x, zero2, zero2), 0);
         },
         {{{0, 0}, v(1)}}},
        {"a list, then an entry: the entry wins",
         [&](sparse_matrix_handle A) {
             const T x[] = {v(1), v(2)};
             ASSERT_EQ(A_::insert_entries(A, 2, x, zero2, zero2), 0);
             ASSERT_EQ(A_::insert_entry(A, v(3), 0, 0), 0);
         },
         {{{0, 0}, v(3)}}},
        {"an entry, then a list: the list's first element wins",
         [&](sparse_matrix_handle A) {
             ASSERT_EQ(A_::insert_entry(A, v(3), 0, 0), 0);
             const T x[] = {v(4), v(1), v(2)};
             const int64_t r[] = {1, 0, 0}, c[] = {1, 0, 0};
             ASSERT_EQ(A_::insert_entries(A, 3, x, r, c), 0);
         },
         {{{0, 0}, v(1)}, {{1, 1}, v(4)}}},
        {"a column, then a crossing row, then a column again",
         [&](sparse_matrix_handle A) {
             const T c0[] = {v(1), v(2)}, r0[] = {v(3), v(4)}, c1[] = {v(5)};
             const int64_t i[] = {0, 1}, one[] = {1};
             ASSERT_EQ(A_::insert_col(A, 0, 2, c0, i), 0);
             ASSERT_EQ(A_::insert_row(A, 0, 2, r0, i), 0);
             ASSERT_EQ(A_::insert_col(A, 1, 1, c1, one), 0);
         },
         {{{0, 0}, v(3)}, {{1, 0}, v(2)}, {{0, 1}, v(4)}, {{1, 1}, v(5)}}},
        {"an explicit zero inserted last is kept as the value",
         [&](sparse_matrix_handle A) {
             const T x[] = {v(1), v(2)};
             ASSERT_EQ(A_::insert_entries(A, 2, x, one_zero, zero_one), 0);
             ASSERT_EQ(A_::insert_entry(A, T(0), 1, 0), 0);
         },
         {{{1, 0}, T(0)}, {{0, 1}, v(2)}}},
    };
    for (const auto& c : cases) {
        matrix small(A_::create(2, 2)), large(A_::create(64, 64));
        c.insert(small);
        c.insert(large);
        ASSERT_EQ(sparse_commit(small), 0) << c.name;
        ASSERT_EQ(sparse_commit(large), 0) << c.name;
        ASSERT_TRUE(is_dense(storage_kind(small.A))) << c.name;
        ASSERT_TRUE(is_compressed(storage_kind(large.A))) << c.name;
        // Dense content holds no zeros; compare the compressed content without them too.
        std::map<position, T> want, got_large;
        for (const auto& [p, e] : c.want)
            if (!(e == T(0))) want[p] = e;
        for (const auto& [p, e] : content<T>(large.A))
            if (!(e == T(0))) got_large[p] = e;
        EXPECT_EQ(content<T>(small.A), want) << c.name;
        EXPECT_EQ(got_large, want) << c.name;
    }
}

// Blocks queued twice at one block: the newer block's non-zeros win, the older block shows
// through the newer one's zeros, with dense and with compressed storage, both for a fresh
// commit and for one merged into storage that is already dense or compressed.
TYPED_TEST(DuplicatesRule, RepeatedBlocksFollowTheRule)
{
    using T = TypeParam;
    using A_ = api<T>;
    const T first[] = {make<T>(1), make<T>(2), make<T>(3), make<T>(4)}; // column-major 2 x 2
    const T second[] = {make<T>(5), T(0), T(0), make<T>(8)};
    const T third[] = {make<T>(9), make<T>(10), make<T>(11), make<T>(12)};
    const std::map<position, T> want = {
        {{0, 0}, make<T>(5)}, {{1, 0}, make<T>(2)}, {{0, 1}, make<T>(3)}, {{1, 1}, make<T>(8)}};
    for (uint64_t blocks : {1u, 32u})
        for (bool committed_first : {false, true}) {
            matrix A(A_::block_create(blocks, blocks, 2, 2));
            if (committed_first) {
                ASSERT_EQ(A_::insert_block(A, third, 1, 2, 0, 0), 0);
                ASSERT_EQ(sparse_commit(A), 0);
                ASSERT_EQ(is_dense(storage_kind(A.A)), blocks == 1);
            }
            ASSERT_EQ(A_::insert_block(A, first, 1, 2, 0, 0), 0);
            ASSERT_EQ(A_::insert_block(A, second, 1, 2, 0, 0), 0);
            ASSERT_EQ(sparse_commit(A), 0);
            EXPECT_EQ(content<T>(A.A), want) << blocks << " blocks, committed first " << committed_first;
        }
}

} // namespace
} // namespace tessary::test
