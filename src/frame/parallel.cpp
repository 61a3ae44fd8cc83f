#include "frame/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include <pthread.h>
#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "frame/hardware.hpp"

// How the pool works.
//
// A call runs pieces itself at once; workers claim pieces from the same counter, so
// whoever is free takes the next piece and a worker that was preempted holds up only the
// piece it holds. Workers that finished recently are still spinning: the call publishes its
// job in one of a few slots and they join without any wake-up. Sleeping workers are woken
// only when the caller's first piece shows that the rest of the call takes clearly longer
// than the measured time for the first woken worker to arrive; otherwise the caller
// finishes alone, having published nothing. An idle worker spins with pause for a short
// window sized from that measured wake-up time, then yields the processor for as long
// again, then sleeps on a futex, so that other runtimes' threads get the cores back.
//
// The workers are started on the first call that splits, as a tree (each new worker
// starts two more), so the caller pays for one thread start. After fork the child has
// none of them: the fork handler resets the shared state, and the child's first call that
// splits starts its own.
namespace tessary::parallel {
namespace {

std::atomic<uint32_t> limit_override{0};

// True on a worker, and on a caller while it runs pieces: a nested split runs inline.
thread_local bool inside_chunk = false;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

inline int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps while word holds value (or until woken); may return spuriously.
void sleep_while(std::atomic<uint32_t>& word, uint32_t value)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    word.wait(value);
#endif
}

void wake(std::atomic<uint32_t>& word, uint32_t count)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, int(std::min<uint32_t>(count, INT_MAX)),
            nullptr, nullptr, 0);
#else
    if (count == 1) word.notify_one(); else word.notify_all();
#endif
}

// One call of run(). Lives on the caller's stack; workers reach it only through a slot.
struct job {
    void (*work)(void*, uint64_t);
    void* context;
    uint64_t pieces;
    uint32_t seats_offered;
    alignas(64) std::atomic<uint64_t> next{0};  // the next piece to claim
    alignas(64) std::atomic<uint32_t> seats{0}; // workers that may still join
};

// A published job. A worker counts itself in users before it reads current and leaves
// after its last piece; the caller clears current and returns once users is 0, so no
// worker touches a job after its caller has returned.
struct alignas(64) slot {
    std::atomic<uint32_t> owned{0}; // a caller holds the slot, up to the end of its wait
    std::atomic<job*> current{nullptr};
    std::atomic<uint32_t> users{0};
    std::atomic<uint32_t> waiting{0}; // the caller sleeps until users is 0
};

constexpr unsigned slot_count = 16; // more concurrent callers than this run inline
slot slots[slot_count];

struct alignas(64) counter {
    std::atomic<uint32_t> value{0};
};
counter published;   // bumped on every publication; idle workers watch it and sleep on it
counter sleepers;    // workers asleep or about to sleep on published
counter wake_budget; // workers the first woken worker still has to wake
counter running;     // callers inside run() and workers inside a job: never above the limit by workers
std::atomic<uint32_t> pool_started{0};
std::atomic<int64_t> wake_stamp{0};   // when the caller's wake-up was issued, until measured
std::atomic<int64_t> wake_ns{20000};  // measured time from a wake-up to the first worker's arrival

// Idle workers spin about as long as a wake-up takes, within fixed bounds.
int64_t spin_window()
{
    return std::clamp<int64_t>(4 * wake_ns.load(std::memory_order_relaxed), 20000, 200000);
}

void record_wake_sample(int64_t sample)
{
    sample = std::clamp<int64_t>(sample, 1000, 2000000);
    int64_t old = wake_ns.load(std::memory_order_relaxed);
    wake_ns.store(old + (sample - old) / 8, std::memory_order_relaxed);
}

void drain(job& j)
{
    for (uint64_t i = j.next.fetch_add(1, std::memory_order_relaxed); i < j.pieces;
         i = j.next.fetch_add(1, std::memory_order_relaxed))
        j.work(j.context, i);
}

// A worker joins a job only while the threads running pieces stay below the thread limit,
// counting every caller: callers that fill the limit (many callers, or callers inside
// another runtime's parallel region) get no workers, since more threads than cores only
// slow everyone down.
bool reserve_thread()
{
    const uint32_t limit = thread_limit();
    uint32_t r = running.value.load(std::memory_order_relaxed);
    while (r < limit)
        if (running.value.compare_exchange_weak(r, r + 1, std::memory_order_relaxed)) return true;
    return false;
}

bool take_seat(job& j)
{
    if (!reserve_thread()) return false;
    uint32_t s = j.seats.load(std::memory_order_relaxed);
    while (s > 0)
        if (j.seats.compare_exchange_weak(s, s - 1, std::memory_order_relaxed)) return true;
    running.value.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void leave(slot& s)
{
    if (s.users.fetch_sub(1, std::memory_order_seq_cst) == 1 && s.waiting.load(std::memory_order_seq_cst) != 0)
        wake(s.users, UINT32_MAX);
}

// Joins every published job that has pieces and seats left; true when it ran any.
bool work_on_published_jobs(unsigned first)
{
    bool worked = false;
    for (unsigned n = 0; n < slot_count; ++n) {
        slot& s = slots[(first + n) % slot_count];
        if (s.current.load(std::memory_order_relaxed) == nullptr) continue;
        s.users.fetch_add(1, std::memory_order_seq_cst);
        job* j = s.current.load(std::memory_order_seq_cst);
        if (j != nullptr && j->next.load(std::memory_order_relaxed) < j->pieces && take_seat(*j)) {
            drain(*j);
            running.value.fetch_sub(1, std::memory_order_relaxed);
            worked = true;
        }
        leave(s);
    }
    return worked;
}

uint32_t worker_count = 0; // written by the thread that starts the pool, before any worker exists
std::atomic<uint32_t> workers_running{0};

void start_worker(uint32_t index);

void* worker_main(void* arg)
{
    const uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(arg));
    inside_chunk = true;
    workers_running.fetch_add(1, std::memory_order_relaxed);
    start_worker(2 * index + 1);
    start_worker(2 * index + 2);
    for (;;) {
        uint32_t seen = published.value.load(std::memory_order_acquire);
        if (work_on_published_jobs(index)) continue;

        const int64_t window = spin_window();
        const int64_t start = now_ns();
        bool changed = false;
        for (unsigned n = 1; !changed; ++n) {
            changed = published.value.load(std::memory_order_acquire) != seen;
            cpu_relax();
            if (n % 64 == 0 && now_ns() - start > window) break;
        }
        while (!changed && now_ns() - start < 2 * window) {
            sched_yield();
            changed = published.value.load(std::memory_order_acquire) != seen;
        }
        if (changed) continue;

        const int64_t asleep = now_ns();
        sleepers.value.fetch_add(1, std::memory_order_seq_cst);
        if (published.value.load(std::memory_order_seq_cst) == seen) sleep_while(published.value, seen);
        sleepers.value.fetch_sub(1, std::memory_order_seq_cst);
        // The first worker up after a wake-up measures it; the workers asked for beyond it
        // are woken two at a time by those already up, so the caller pays for one.
        const int64_t stamp = wake_stamp.exchange(0, std::memory_order_relaxed);
        if (stamp > asleep) record_wake_sample(now_ns() - stamp);
        uint32_t more = wake_budget.value.load(std::memory_order_relaxed);
        while (more > 0 && !wake_budget.value.compare_exchange_weak(more, more - std::min<uint32_t>(more, 2),
                                                                  std::memory_order_relaxed)) {
        }
        if (more > 0) wake(published.value, std::min<uint32_t>(more, 2));
    }
    return nullptr;
}

void start_worker(uint32_t index)
{
    if (index >= worker_count) return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, worker_main, reinterpret_cast<void*>(uintptr_t(index))) == 0)
        pthread_detach(thread);
    // A worker that cannot be started leaves its pieces to the others.
}

void start_pool()
{
    if (pool_started.exchange(1, std::memory_order_acq_rel) != 0) return;
    uint32_t T = getHardwareInfo()->logical_cores;
    T = std::max(T, limit_override.load(std::memory_order_relaxed));
    worker_count = T > 1 ? T - 1 : 0;
    start_worker(0);
}

// After the caller's first piece, which took `piece_ns`: whether the rest of the call takes
// clearly longer than waking a worker, and how many workers could then help.
uint32_t helpers_worth_waking(const job& j, int64_t piece_ns)
{
    const uint64_t claimed = std::min(j.next.load(std::memory_order_relaxed), j.pieces);
    const uint64_t left = j.pieces - claimed;
    const uint32_t seats = j.seats.load(std::memory_order_relaxed);
    if (left < 2 || seats == 0) return 0;
    const uint64_t on_it = 1 + (j.seats_offered - seats);
    const double rest = double(piece_ns) * double(left) / double(on_it);
    if (rest <= 2.0 * double(wake_ns.load(std::memory_order_relaxed))) return 0;
    const uint32_t limit = thread_limit(), busy = running.value.load(std::memory_order_relaxed);
    return uint32_t(std::min<uint64_t>({seats, left - 1, limit > busy ? limit - busy : 0}));
}

void wake_sleepers(uint32_t want)
{
    want = std::min(want, sleepers.value.load(std::memory_order_seq_cst));
    if (want == 0) return;
    wake_stamp.store(now_ns(), std::memory_order_relaxed);
    if (want > 1) wake_budget.value.fetch_add(want - 1, std::memory_order_relaxed);
    wake(published.value, 1);
}

slot* claim_slot(job* j)
{
    for (slot& s : slots) {
        uint32_t expected = 0;
        if (s.owned.load(std::memory_order_relaxed) == 0 &&
            s.owned.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            s.current.store(j, std::memory_order_seq_cst);
            return &s;
        }
    }
    return nullptr;
}

void wait_for_users(slot& s)
{
    const int64_t start = now_ns();
    const int64_t window = spin_window();
    for (unsigned n = 1; s.users.load(std::memory_order_acquire) != 0; ++n) {
        cpu_relax();
        if (n % 64 == 0 && now_ns() - start > window) break;
    }
    for (;;) {
        uint32_t u = s.users.load(std::memory_order_seq_cst);
        if (u == 0) break;
        s.waiting.store(1, std::memory_order_seq_cst);
        u = s.users.load(std::memory_order_seq_cst);
        if (u == 0) break;
        sleep_while(s.users, u);
    }
    s.waiting.store(0, std::memory_order_relaxed);
}

void run_inline(uint64_t pieces, void (*work)(void*, uint64_t), void* context)
{
    for (uint64_t i = 0; i < pieces; ++i) work(context, i);
}

// In a child after fork only the forking thread exists: forget the parent's workers and
// jobs; the first call that splits starts new ones.
void reset_after_fork()
{
    for (slot& s : slots) {
        s.owned.store(0, std::memory_order_relaxed);
        s.current.store(nullptr, std::memory_order_relaxed);
        s.users.store(0, std::memory_order_relaxed);
        s.waiting.store(0, std::memory_order_relaxed);
    }
    published.value.store(0, std::memory_order_relaxed);
    sleepers.value.store(0, std::memory_order_relaxed);
    wake_budget.value.store(0, std::memory_order_relaxed);
    running.value.store(0, std::memory_order_relaxed);
    pool_started.store(0, std::memory_order_relaxed);
    worker_count = 0;
    workers_running.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int atfork_registered = pthread_atfork(nullptr, nullptr, reset_after_fork);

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

namespace {

// Publishes j for the workers; null when every slot is taken.
slot* publish(job& j)
{
    slot* s = claim_slot(&j);
    if (s != nullptr) published.value.fetch_add(1, std::memory_order_seq_cst);
    return s;
}

void withdraw(slot& s)
{
    s.current.store(nullptr, std::memory_order_seq_cst);
    wait_for_users(s);
    s.owned.store(0, std::memory_order_release);
}

} // namespace

void run(uint64_t pieces, uint64_t threads, void (*work)(void*, uint64_t), void* context)
{
    threads = std::min(threads, pieces);
    if (threads <= 1 || inside_chunk) {
        run_inline(pieces, work, context);
        return;
    }
    if (pool_started.load(std::memory_order_acquire) == 0) start_pool();
    running.value.fetch_add(1, std::memory_order_relaxed);
    job j;
    j.work = work;
    j.context = context;
    j.pieces = pieces;
    j.seats_offered = uint32_t(std::min<uint64_t>(threads - 1, UINT32_MAX));
    j.seats.store(j.seats_offered, std::memory_order_relaxed);
    // Workers still awake from earlier calls join at once; when all sleep, the job is
    // published only if waking them pays.
    const bool awake =
        sleepers.value.load(std::memory_order_relaxed) < workers_running.load(std::memory_order_relaxed);
    slot* s = awake ? publish(j) : nullptr;
    inside_chunk = true;
    const uint64_t first = j.next.fetch_add(1, std::memory_order_relaxed); // awake workers may have taken all
    if (first < pieces) {
        const int64_t t0 = now_ns();
        work(context, first);
        const uint32_t wanted = helpers_worth_waking(j, now_ns() - t0);
        if (wanted > 0) {
            if (s == nullptr) s = publish(j);
            if (s != nullptr) wake_sleepers(wanted);
        }
        drain(j);
    }
    inside_chunk = false;
    if (s != nullptr) withdraw(*s);
    running.value.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace tessary::parallel
