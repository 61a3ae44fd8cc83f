#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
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

TEST(Splits, SliceCountGivesMoreSlicesThanThreadsWhereWorkAllows)
{
    struct slice_case { uint64_t k, n, w; unsigned s; uint64_t want; };
    const slice_case cases[] = {
        {1, 1000, 1u << 30, 12, 1},    // one thread: one piece
        {4, 6700, 20098, 12, 4},       // cache-resident: the rule's chunks
        {15, 1u << 21, 6u << 20, 12, 120}, // large: eight slices per chunk
        {4, 1000, 40u << 12, 12, 32},
        {4, 1000, 6u << 12, 12, 6},    // each slice keeps 2^s units
        {4, 20, 1u << 30, 12, 20},     // no more slices than items
        {4, 3, 1u << 30, 12, 4},       // fewer items than chunks: the chunks stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(slice_count(c.k, c.n, c.w, c.s), c.want) << c.k << " threads, " << c.n << " items, work " << c.w;
}

TEST(Splits, SplitOutputSpreadsSmallWorkOverMoreThreadsOneSliceEach)
{
    struct split_case { uint64_t k, n, w; unsigned s; uint64_t T, threads, slices; };
    const split_case cases[] = {
        {1, 7000, 8000, 12, 15, 1, 1},             // serial stays serial
        {5, 7000, 21000, 12, 15, 10, 10},          // cache-resident: half-chunk threads, a slice each
        {2, 7000, 8193, 12, 15, 4, 4},             // just above the threshold
        {5, 7000, 21000, 12, 6, 6, 6},             // never above the limit
        {12, 60000, 50000, 12, 15, 15, 15},
        {15, 1u << 21, 6u << 20, 12, 15, 15, 120}, // k = T: slice_count's split
        {15, 60000, 100000, 12, 15, 15, 24},
        {5, 7, 21000, 12, 15, 10, 7},              // no more slices than items
        {5, 3, 21000, 12, 15, 10, 5},              // fewer items than chunks: the chunks stay
    };
    for (const auto& c : cases) {
        const output_split got = split_output(c.k, c.n, c.w, c.s, c.T);
        EXPECT_EQ(got.threads, c.threads) << c.k << " chunks, " << c.n << " items, work " << c.w << ", limit " << c.T;
        EXPECT_EQ(got.slices, c.slices) << c.k << " chunks, " << c.n << " items, work " << c.w << ", limit " << c.T;
    }
}

// Runs a split whose pieces take long enough that the pool wakes its workers; they stay
// awake for a while afterwards, so the next splits find them spinning.
void wake_the_pool()
{
    parallel_for(8, [](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

TEST(ParallelFor, RunsEveryPieceExactlyOnce)
{
    struct run_case { uint64_t pieces, threads; };
    const run_case cases[] = {{1, 1}, {2, 2}, {5, 5}, {64, 64}, {1000, 1000}, {64, 2}, {1000, 15}, {5, 100}};
    for (int round = 0; round < 2; ++round) { // with the workers asleep, then awake
        if (round == 1) wake_the_pool();
        for (const auto& c : cases) {
            std::vector<std::atomic<int>> hits(c.pieces);
            std::atomic<int> outside{0};
            parallel_for(c.pieces, c.threads, [&](uint64_t i) {
                if (i < c.pieces) hits[i].fetch_add(1); else outside.fetch_add(1);
            });
            EXPECT_EQ(outside.load(), 0) << c.pieces << " pieces";
            for (auto& h : hits) EXPECT_EQ(h.load(), 1) << c.pieces << " pieces, " << c.threads << " threads";
        }
    }
}

// Every 2^20 calls of a slot its lanes are set to count none of the next call, so that a
// lane left unused never grows so old that its age wraps. Calls on both sides of that point,
// split in lanes and not, still run every piece once.
TEST(ParallelFor, RunsEveryPieceOnceAcrossTheLaneUpkeep)
{
    wake_the_pool();
    skip_to_lane_upkeep(3);
    for (int call = 0; call < 8; ++call)
        for (uint64_t pieces : {uint64_t(1000), uint64_t(15)}) {
            std::vector<std::atomic<int>> hits(pieces);
            parallel_for(pieces, 15, [&](uint64_t i) { hits[i].fetch_add(1); });
            for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "call " << call << ", " << pieces << " pieces";
        }
}

TEST(ParallelFor, RunsOnAtMostTheThreadsAskedFor)
{
    wake_the_pool();
    std::mutex m;
    std::set<std::thread::id> ran_on;
    parallel_for(32, 2, [&](uint64_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> lock(m);
        ran_on.insert(std::this_thread::get_id());
    });
    EXPECT_LE(ran_on.size(), 2u);
}

TEST(ParallelFor, NestedSplitRunsInline)
{
    std::atomic<int> total{0};
    parallel_for(4, [&](uint64_t) { parallel_for(8, [&](uint64_t) { total.fetch_add(1); }); });
    EXPECT_EQ(total.load(), 32);
}

// In a call of a piece apiece each awake worker owns a piece. Owners held up in another
// caller's long call leave theirs to the caller, which takes them over instead of waiting;
// the calls after it give those workers no piece of their own until they are back.
TEST(ParallelFor, PiecesOfOwnersHeldUpElsewhereAreTakenOver)
{
    if (thread_limit() < 4) GTEST_SKIP() << "fewer than four cores";
    wake_the_pool();
    std::atomic<bool> long_call_done{false};
    std::thread other([&] {
        parallel_for(3, 3, [](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        long_call_done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int call = 0; call < 20; ++call) {
        std::vector<std::atomic<int>> hits(4);
        parallel_for(4, 4, [&](uint64_t i) { hits[i].fetch_add(1); });
        for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "call " << call;
    }
    EXPECT_FALSE(long_call_done.load()) << "the short calls waited for the long one";
    other.join();
}

// Calls of different sizes from many threads reuse the pool's slots quickly: each runs
// every one of its own pieces once, with its own closure.
TEST(ParallelFor, ManyCallersShareThePool)
{
    wake_the_pool();
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                const uint64_t pieces = 2 + uint64_t(t * 31 + round * 7) % 50;
                std::vector<std::atomic<int>> hits(pieces);
                parallel_for(pieces, [&](uint64_t i) {
                    if (i < pieces) hits[i].fetch_add(1); else wrong.fetch_add(1);
                });
                for (auto& h : hits) if (h.load() != 1) wrong.fetch_add(1);
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Callers that already fill the thread limit, like the threads of another runtime's
// parallel region each calling in, get no workers on top of themselves.
TEST(ParallelFor, WorkersNeverRaiseTheThreadsAboveTheLimit)
{
    constexpr uint32_t limit = 3;
    wake_the_pool(); // every worker awake
    set_thread_limit_override(limit);
    std::mutex m;
    std::set<std::thread::id> callers_ids;
    std::atomic<int> on_workers{0}, most_on_workers{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] {
            {
                std::lock_guard<std::mutex> lock(m);
                callers_ids.insert(std::this_thread::get_id());
            }
            for (int round = 0; round < 20; ++round)
                parallel_for(16, [&](uint64_t) {
                    bool worker;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        worker = callers_ids.count(std::this_thread::get_id()) == 0;
                    }
                    if (!worker) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                        return;
                    }
                    int now = on_workers.fetch_add(1) + 1;
                    int seen = most_on_workers.load();
                    while (now > seen && !most_on_workers.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    on_workers.fetch_sub(1);
                });
        });
    for (auto& c : callers) c.join();
    set_thread_limit_override(0);
    EXPECT_LE(most_on_workers.load(), int(limit) - 1);
}

} // namespace
} // namespace tessary::parallel
