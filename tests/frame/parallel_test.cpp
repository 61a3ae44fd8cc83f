#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/parallel.hpp"

namespace tessary::parallel {
namespace {

TEST(ChunkCount, SplitsOnlyAboveTwiceTheMinimumChunk)
{
    struct chunk_case { uint64_t w; unsigned s; uint64_t T; uint64_t want; };
    const chunk_case cases[] = {
        {16384, 13, 8, 1}, {16385, 13, 8, 2}, {8192, 12, 8, 1}, {8193, 12, 8, 2},
        {4097, 11, 8, 2},  {2049, 10, 8, 2},  {2048, 10, 8, 1}, {1u << 20, 10, 8, 8},
        {1u << 20, 10, 1, 1}, {1u << 20, 10, 0, 1}, {0, 10, 8, 1}, {UINT64_MAX, 13, 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chunk_count(c.w, c.s, c.T), c.want) << c.w << " >> " << c.s << " T " << c.T;
}

TEST(Splits, CoverEveryItemOnce)
{
    for (uint64_t n : {0u, 1u, 7u, 16u, 1000u}) {
        for (uint64_t k : {1u, 2u, 3u, 8u}) {
            std::vector<int> seen(n, 0);
            uint64_t next = 0;
            for (uint64_t i = 0; i < k; ++i) {
                range r = even_split(n, k, i);
                EXPECT_EQ(r.first, next);
                for (uint64_t j = r.first; j < r.first + r.count; ++j) ++seen[j];
                next = r.first + r.count;
            }
            EXPECT_EQ(next, n);
            range last = tail_split(n, k, k - 1);
            EXPECT_EQ(last.first + last.count, (n / k) * k);
            for (int s : seen) EXPECT_EQ(s, 1);
        }
    }
    // Tail split of 16385 into 2 leaves one item for the caller.
    EXPECT_EQ(tail_split(16385, 2, 1).first + tail_split(16385, 2, 1).count, 16384u);
}

TEST(Splits, BalancedSplitFollowsStoredEntries)
{
    // Columns hold 4, 0, 0, 4, 8 entries.
    const int64_t starts[] = {0, 4, 4, 4, 8, 16};
    uint64_t bounds[5];
    balanced_split(starts, 5, 4, bounds);
    const uint64_t want[] = {0, 1, 4, 5, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bounds[i], want[i]) << i;
    // Everything in one column: the other chunks are empty.
    const int64_t one[] = {0, 0, 100, 100};
    balanced_split(one, 3, 3, bounds);
    EXPECT_EQ(bounds[0], 0u);
    EXPECT_EQ(bounds[1], 2u);
    EXPECT_EQ(bounds[2], 2u);
    EXPECT_EQ(bounds[3], 3u);
}

TEST(ParallelFor, RunsEveryChunkExactlyOnce)
{
    for (uint64_t k : {1u, 2u, 5u, 64u, 1000u}) {
        std::vector<std::atomic<int>> hits(k);
        parallel_for(k, [&](uint64_t i) { hits[i].fetch_add(1); });
        for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    }
}

TEST(ParallelFor, NestedSplitRunsInline)
{
    std::atomic<int> total{0};
    parallel_for(4, [&](uint64_t) { parallel_for(8, [&](uint64_t) { total.fetch_add(1); }); });
    EXPECT_EQ(total.load(), 32);
}

TEST(ParallelFor, ManyCallersShareThePool)
{
    std::vector<std::thread> callers;
    std::atomic<uint64_t> sum{0};
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                parallel_for(6, [&](uint64_t i) { sum.fetch_add(i + 1); });
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(sum.load(), 8u * 200u * 21u);
}

} // namespace
} // namespace tessary::parallel
