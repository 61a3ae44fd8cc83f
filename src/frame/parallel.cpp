#include "frame/parallel.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>

#include "frame/hardware.hpp"

namespace tessary::parallel {
namespace {

std::atomic<uint32_t> limit_override{0};

// True on a worker, and on a caller while it runs chunks: a nested split runs inline.
thread_local bool inside_chunk = false;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One call of run(). Lives on the caller's stack; workers join it through the queue and
// leave it under the pool lock, after which they never touch it again.
struct job {
    void (*work)(void*, uint64_t);
    void* context;
    uint64_t k;
    std::atomic<uint64_t> next{0};
    std::atomic<uint32_t> active{0}; // workers that joined and have not left
    job* link = nullptr;
};

// Claims and runs chunks of j until none is left.
void drain(job& j)
{
    for (uint64_t i = j.next.fetch_add(1, std::memory_order_relaxed); i < j.k;
         i = j.next.fetch_add(1, std::memory_order_relaxed))
        j.work(j.context, i);
}

class pool {
public:
    explicit pool(unsigned workers)
    {
        for (unsigned w = 0; w < workers; ++w) {
            try {
                std::thread(&pool::worker, this).detach();
            } catch (...) {
                break; // fewer workers; the caller runs whatever they do not take
            }
        }
    }

    void submit_and_wait(job& j)
    {
        {
            std::lock_guard<std::mutex> lock(m);
            if (tail != nullptr) tail->link = &j; else head = &j;
            tail = &j;
            queued.fetch_add(1, std::memory_order_release);
            if (sleepers > 0) work_ready.notify_all();
        }
        inside_chunk = true;
        drain(j);
        inside_chunk = false;
        std::unique_lock<std::mutex> lock(m);
        unlink(j);
        if (j.active.load(std::memory_order_acquire) == 0) return;
        lock.unlock();
        for (int spin = 0; spin < 4000; ++spin) {
            if (j.active.load(std::memory_order_acquire) == 0) {
                lock.lock(); // the last worker may still hold the lock it left under
                return;
            }
            cpu_relax();
        }
        lock.lock();
        ++waiters;
        job_left.wait(lock, [&] { return j.active.load(std::memory_order_acquire) == 0; });
        --waiters;
    }

private:
    void unlink(job& j)
    {
        job** p = &head;
        job* previous = nullptr;
        while (*p != nullptr && *p != &j) {
            previous = *p;
            p = &(*p)->link;
        }
        if (*p == nullptr) return;
        *p = j.link;
        if (tail == &j) tail = previous;
        j.link = nullptr;
        queued.fetch_sub(1, std::memory_order_relaxed);
    }

    void worker()
    {
        inside_chunk = true;
        for (;;) {
            // Spin briefly before sleeping: back-to-back operations then pay no wake-up.
            for (int spin = 0; spin < 20000 && queued.load(std::memory_order_acquire) == 0; ++spin)
                cpu_relax();
            job* j;
            {
                std::unique_lock<std::mutex> lock(m);
                if (head == nullptr) {
                    ++sleepers;
                    work_ready.wait(lock, [&] { return head != nullptr; });
                    --sleepers;
                }
                j = head;
                j->active.fetch_add(1, std::memory_order_relaxed);
            }
            drain(*j);
            std::lock_guard<std::mutex> lock(m);
            unlink(*j);
            j->active.fetch_sub(1, std::memory_order_release);
            if (waiters > 0) job_left.notify_all();
        }
    }

    std::mutex m;
    std::condition_variable work_ready;
    std::condition_variable job_left;
    job* head = nullptr;
    job* tail = nullptr;
    std::atomic<uint32_t> queued{0};
    unsigned sleepers = 0;
    unsigned waiters = 0;
};

// The pool is built on the first split and lives until the process ends; it is never
// destroyed, so workers blocked at exit touch no freed state. A child process after fork
// has none of the parent's workers and may inherit its lock held: the fork handler only
// forgets the pool, and the child's first split builds a fresh one in the same space.
alignas(pool) unsigned char pool_space[sizeof(pool)];
std::atomic<pool*> current_pool{nullptr};
std::atomic<bool> pool_building{false};

[[maybe_unused]] const int atfork_registered = pthread_atfork(nullptr, nullptr, [] {
    current_pool.store(nullptr, std::memory_order_relaxed);
    pool_building.store(false, std::memory_order_relaxed);
});

pool* the_pool()
{
    pool* p = current_pool.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    if (!pool_building.exchange(true, std::memory_order_acq_rel)) {
        uint32_t T = getHardwareInfo()->logical_cores;
        uint32_t o = limit_override.load(std::memory_order_relaxed);
        if (o > T) T = o;
        p = new (pool_space) pool(T > 1 ? T - 1 : 0);
        current_pool.store(p, std::memory_order_release);
        return p;
    }
    while ((p = current_pool.load(std::memory_order_acquire)) == nullptr) std::this_thread::yield();
    return p;
}

} // namespace

uint32_t thread_limit()
{
    uint32_t o = limit_override.load(std::memory_order_relaxed);
    return o != 0 ? o : getHardwareInfo()->logical_cores;
}

void set_thread_limit_override(uint32_t T) { limit_override.store(T, std::memory_order_relaxed); }

void balanced_split(const int64_t* starts, uint64_t columns, uint64_t k, uint64_t* bounds)
{
    uint64_t nnz = uint64_t(starts[columns]);
    uint64_t per = nnz / k;
    uint64_t j = 0;
    for (uint64_t i = 0; i < k; ++i) {
        while (j < columns && uint64_t(starts[j]) < i * per) ++j;
        bounds[i] = j;
    }
    bounds[k] = columns;
}

void run(uint64_t k, void (*work)(void*, uint64_t), void* context)
{
    if (k == 0) return;
    if (k == 1 || inside_chunk) {
        for (uint64_t i = 0; i < k; ++i) work(context, i);
        return;
    }
    job j;
    j.work = work;
    j.context = context;
    j.k = k;
    the_pool()->submit_and_wait(j);
}

} // namespace tessary::parallel
