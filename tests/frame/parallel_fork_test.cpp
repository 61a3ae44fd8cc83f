// A child process after fork runs its splits on fresh workers of its own, whatever the
// parent's pool was doing at the fork.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "frame/parallel.hpp"

namespace tessary::parallel {
namespace {

// Runs splits of 16 chunks that each take 4 ms and reports whether every chunk ran once
// each time and, at least once, more than one thread ran them. On a loaded machine the
// workers of a new pool may not get a core in time, and the pool wakes sleepers only for
// work that outlasts its measured wake-up time, so the chunks are long and there are
// many attempts.
bool splits_run_in_parallel()
{
    constexpr uint64_t k = 16;
    bool several = false;
    for (int attempt = 0; attempt < 50 && !several; ++attempt) {
        std::vector<std::thread::id> ran_on(k);
        std::vector<std::atomic<int>> hits(k);
        parallel_for(k, [&](uint64_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            ran_on[i] = std::this_thread::get_id();
            hits[i].fetch_add(1);
        });
        for (uint64_t i = 0; i < k; ++i) {
            if (hits[i].load() != 1) return false;
            several = several || ran_on[i] != ran_on[0];
        }
    }
    return several;
}

// A run of calls whose pieces are far shorter than a wake-up gets workers once the pool
// has gone to sleep: the run pays for one wake-up and then finds them awake. Two pieces
// of half a microsecond (no single call of them could pay for waking anyone), a second of
// calls at most.
bool short_calls_get_workers()
{
    parallel_for(2, [](uint64_t) {}); // the pool exists,
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // and every worker sleeps
    const auto caller = std::this_thread::get_id();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < give_up) {
        std::atomic<bool> helped{false};
        parallel_for(2, [&](uint64_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(500);
            while (std::chrono::steady_clock::now() < until) {
            }
            if (std::this_thread::get_id() != caller) helped.store(true);
        });
        if (helped.load()) return true;
    }
    return false;
}

// Forks, runs check in the child and returns the child's exit code (0: check passed).
template <class F> int in_child(F check)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(check() ? 0 : 1);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ThreadSanitizer does not support threads started in the child of a threaded process.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "threads after fork are not supported"
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "threads after fork are not supported"
#endif
#endif
#ifndef SKIP_UNDER_THREAD_SANITIZER
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// AddressSanitizer's runtime keeps locks of its own that a parent's threads may hold at the
// fork; a child forked from a busy parent then cannot count on starting threads (under load
// its first worker was seen never to start the next). Only the fork from a busy parent is
// left to the builds without it.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "threads after forking a busy process are not supported"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "threads after forking a busy process are not supported"
#endif
#endif
#ifndef SKIP_UNDER_ADDRESS_SANITIZER
#define SKIP_UNDER_ADDRESS_SANITIZER() (void)0
#endif

TEST(ParallelForAfterFork, ChildOfAParentThatUsedThePool)
{
    SKIP_UNDER_THREAD_SANITIZER();
    if (thread_limit() < 2) GTEST_SKIP() << "one core";
    ASSERT_TRUE(splits_run_in_parallel());
    EXPECT_EQ(in_child(splits_run_in_parallel), 0);
    EXPECT_TRUE(splits_run_in_parallel()); // the parent's pool is unharmed
}

TEST(ParallelForAfterFork, ChildOfAParentThatNeverUsedThePool)
{
    SKIP_UNDER_THREAD_SANITIZER();
    if (thread_limit() < 2) GTEST_SKIP() << "one core";
    // The first child has no pool, whatever this process did before; its own child is the
    // child of a process that never split any work. Both run in parallel afterwards.
    EXPECT_EQ(in_child([] { return in_child(splits_run_in_parallel) == 0 && splits_run_in_parallel(); }), 0);
}

// Short calls get workers in the child as they do in the parent: the child starts with
// none of what the parent measured of its own workers.
TEST(ParallelForAfterFork, RunsOfShortCallsGetWorkersInParentAndChild)
{
    SKIP_UNDER_THREAD_SANITIZER();
    if (thread_limit() < 2) GTEST_SKIP() << "one core";
    ASSERT_TRUE(short_calls_get_workers());
    EXPECT_EQ(in_child(short_calls_get_workers), 0);
}

TEST(ParallelForAfterFork, ChildOfAParentWhosePoolIsBusy)
{
    SKIP_UNDER_THREAD_SANITIZER();
    SKIP_UNDER_ADDRESS_SANITIZER();
    if (thread_limit() < 2) GTEST_SKIP() << "one core";
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            while (!stop.load()) parallel_for(64, [](uint64_t) {});
        });
    // Forks while the workers, the job queue and the pool's lock are in use.
    for (int round = 0; round < 20; ++round) {
        int code = in_child(splits_run_in_parallel);
        EXPECT_EQ(code, 0) << "round " << round;
        if (code != 0) break;
    }
    stop.store(true);
    for (auto& c : callers) c.join();
}

} // namespace
} // namespace tessary::parallel
