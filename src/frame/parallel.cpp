#include "frame/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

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
// A call runs pieces itself at once; workers claim pieces dynamically, each first from a
// lane of pieces of its own and then from the others' lanes, so whoever is free takes what
// is left and a worker that was preempted holds up only the piece it holds. In a call of a
// piece apiece each awake worker owns one piece, which the caller takes over when its owner
// is late (claim_piece). Workers that finished recently are still spinning (those ranked
// beyond the seats lately wanted only briefly, then they sleep), watching a count of
// publications and the first slot's state: the call publishes its call in one of a few
// slots and they join without any wake-up, the workers ranked below the call's seat count
// first and the others only for seats still free a moment later.
// The caller reserves the ranked workers' threads against the thread limit when it
// publishes, so that they join without moving a shared count on; the others take a seat and
// a thread each. The ranked workers count the pieces they finish on lines of their own,
// which the caller sums, so that workers finishing at once do not queue behind one count.
// Sleeping workers are woken when the caller's first piece shows that the rest of the call
// takes clearly longer than the measured time for the first woken worker to arrive, or
// when the call follows the previous one within the spin window: a run of short calls
// pays for one wake-up and then finds the workers awake. Otherwise the caller finishes
// alone, having published nothing. An idle worker spins with pause for a short window
// sized from that measured wake-up time, then yields the processor for as long again,
// then sleeps on a futex, so that other runtimes' threads get the cores back.
//
// The workers are started on the first call that splits, as a tree (each new worker
// starts two more), so the caller pays for one thread start. After fork the child has
// none of them: the fork handler resets the shared state, and the child's first call that
// splits starts its own.
namespace tessary::parallel {
namespace {

alignas(64) std::atomic<uint32_t> limit_override{0}; // read by every joining worker: a line of its own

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

// A call's pieces as the workers see them. Everything lives in the slot, never on the
// caller's stack, so a worker that is preempted while it looks at a slot holds nothing up;
// the caller waits only for pieces that have been claimed. The generation in state and
// seats tells one call from the next in the same slot: a worker reads state, then the
// call's fields, then state again, and goes on only if the call is still open, so it never
// runs a piece with the fields of another call (a slot is published again only after it
// was closed).
//
// The pieces after the first, which the caller keeps, are split into lanes, even_split of
// them over one lane for the caller and one for each seat: the caller claims from lane 0
// and the worker ranked r from lane r + 1, each through a counter on a cache line of its
// own, so that the participants do not queue behind one shared counter and mostly take the
// same pieces call after call (and find their data still in their caches). Whoever exhausts its lane takes pieces left in
// the others'. A counter holds the generation it counts for beside the pieces claimed, so
// that a call needs no reset of it: an older generation counts none. A call cannot finish
// while a lane has pieces unclaimed, so a claim made with a generation that has finished
// always finds its lane exhausted or counting a later call.
constexpr uint64_t index_mask = 0xffffffffu;
constexpr uint64_t closed = index_mask; // the index of a slot whose call has finished
constexpr uint64_t open = 0;            // the index of a slot whose call takes workers
constexpr unsigned most_lanes = 64;     // participants beyond these take pieces from others' lanes
constexpr uint64_t no_piece = UINT64_MAX;
constexpr uint64_t lane_upkeep_calls = uint64_t(1) << 20;

struct alignas(64) lane {
    std::atomic<uint64_t> claimed{0};  // generation << 32 | pieces claimed from the lane
    std::atomic<uint64_t> finished{0}; // generation << 32 | pieces the lane's owner has run
};

// The fields that every joining worker reads, the claim counter, the seats and the count
// of finished pieces sit on separate cache lines, so that workers moving one on do not
// slow the others' reads and claims.
struct alignas(128) slot {
    std::atomic<uint32_t> owned{0};   // a caller holds the slot
    std::atomic<uint32_t> offered{0}; // seats the call offered: workers ranked below it join at once
    std::atomic<void (*)(void*, uint64_t)> work{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<uint64_t> pieces{0};
    std::atomic<uint32_t> lanes{0};
    std::atomic<uint64_t> owners{0};  // in a call of a piece apiece, bit q: piece q has an owner (see claim_piece)
    std::atomic<uint32_t> granted{0}; // workers ranked below it run within the caller's reservation
    std::atomic<uint64_t> state{0};             // generation << 32 | open or closed: with the fields, one line to read
    std::atomic<uint32_t> copied{0};            // bytes of the context copied below; 0: none
    // A context of plain bytes, copied: on the lines after the fields (a pair with them), so
    // that a worker's reads of it start with its read of the fields rather than after it.
    alignas(64) unsigned char context_copy[copied_context_bytes];
    alignas(64) std::atomic<uint64_t> seats{0}; // generation << 32 | workers that may still join
    // Pieces finished by workers without a lane, and a first piece that the caller ran
    // before publishing; the caller counts the others it runs itself (withdraw).
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> waiting{0};           // the owner sleeps on bell
    std::atomic<uint32_t> bell{0};              // rung by a worker finishing pieces while the owner waits
    lane lane_of[most_lanes];
};

constexpr unsigned slot_count = 16; // more concurrent callers than this run inline
slot slots[slot_count];

struct alignas(64) counter {
    std::atomic<uint32_t> value{0};
};
counter published;   // bumped on every publication; idle workers watch it and sleep on it
counter sleepers;    // workers asleep or about to sleep on published
struct alignas(64) rank_mask {
    std::atomic<uint64_t> value{0};
};
rank_mask ranks_asleep; // bit r: the worker ranked r (below 64) is asleep or about to sleep
rank_mask ranks_late;   // bit r: the worker ranked r lost an owned piece for being late, and has not run one since
counter wake_budget; // workers the first woken worker still has to wake
counter running;     // callers inside run() and workers inside a call: never above the limit by workers
std::atomic<uint32_t> pool_started{0};
std::atomic<int64_t> wake_stamp{0};   // when the caller's wake-up was issued, until measured
alignas(64) std::atomic<int64_t> wake_ns{20000}; // measured time from a wake-up to the first worker's arrival
std::atomic<int64_t> straggle_ns{0};  // measured wait of a caller for pieces still running elsewhere
std::atomic<int64_t> last_end_ns{0};  // when the latest call that could split finished
std::atomic<uint32_t> kept_alone{0};  // calls kept from awake workers by straggle_ns since it was measured

// Idle workers spin about as long as a wake-up takes, within fixed bounds.
int64_t spin_window()
{
    return std::clamp<int64_t>(4 * wake_ns.load(std::memory_order_relaxed), 20000, 200000);
}

// The seats lately wanted: the most that calls published at once within the spin window
// (the seats of every call published and not yet withdrawn, counted when one is
// published), or those of the latest call when the window has passed since. Workers
// ranked below it keep spinning between calls.
// The count of seats published now is moved on by every call, the rest is read by idle
// workers and written only when it changes or the window has half passed: apart, so that
// calls do not take back the workers' copies of the line they read.
struct wanted_seats {
    alignas(64) std::atomic<uint32_t> offered{0}; // seats of the calls published now
    alignas(64) std::atomic<uint32_t> most{0};
    std::atomic<int64_t> since{0};
};
wanted_seats wanted;
constexpr int64_t brief_spin_ns = 5000;

uint32_t seats_wanted() { return wanted.most.load(std::memory_order_relaxed); }

void note_seats(uint32_t seats, int64_t now)
{
    const uint32_t at_once = wanted.offered.fetch_add(seats, std::memory_order_relaxed) + seats;
    const uint32_t most = wanted.most.load(std::memory_order_relaxed);
    const int64_t age = now - wanted.since.load(std::memory_order_relaxed);
    if (at_once >= most) {
        if (at_once > most) wanted.most.store(at_once, std::memory_order_relaxed);
        if (at_once > most || 2 * age > spin_window()) wanted.since.store(now, std::memory_order_relaxed);
    } else if (age > spin_window()) {
        wanted.most.store(at_once, std::memory_order_relaxed);
        wanted.since.store(now, std::memory_order_relaxed);
    }
}

// A moving average over about eight samples. Samples are capped, so that one preemption
// of a few milliseconds does not make every small call look too short to share for the
// many calls it takes to average it out.
void record_sample(std::atomic<int64_t>& average, int64_t sample, int64_t low, int64_t high)
{
    sample = std::clamp<int64_t>(sample, low, high);
    int64_t old = average.load(std::memory_order_relaxed);
    average.store(old + (sample - old) / 8, std::memory_order_relaxed);
}

// Claims the next of the `count` pieces that `counter` counts for the call of `generation`,
// starting from `w` as the counter's expected value: its index among them, or no_piece when
// all are claimed or the counter counts a later call.
uint64_t claim_next(std::atomic<uint64_t>& counter, uint32_t generation, uint64_t count, uint64_t w)
{
    for (;;) {
        const int32_t age = int32_t(uint32_t(w >> 32) - generation);
        if (age > 0) return no_piece;
        const uint64_t taken = age == 0 ? (w & index_mask) : 0;
        if (taken >= count) return no_piece;
        if (counter.compare_exchange_weak(w, uint64_t(generation) << 32 | (taken + 1), std::memory_order_seq_cst))
            return taken;
    }
}

// The next piece of lane q of the call of `generation` (pieces 1 .. pieces-1 split over
// `lanes`), claimed; no_piece when the lane is exhausted or counts a later call.
uint64_t claim_from(slot& s, unsigned q, uint32_t generation, uint64_t pieces, unsigned lanes)
{
    const range r = even_split(pieces - 1, lanes, q);
    std::atomic<uint64_t>& counter = s.lane_of[q].claimed;
    const uint64_t taken = claim_next(counter, generation, r.count, counter.load(std::memory_order_seq_cst));
    return taken == no_piece ? no_piece : 1 + r.first + taken;
}

// A call of a piece apiece (no more pieces than the caller and its seats) gives each
// ranked worker that is awake a piece of its own: the worker ranked r owns piece r + 1, and
// takes it call after call, so that it finds that piece's data still in its cache. It
// claims the piece on its own lane's line, so that no participant queues behind another.
// Pieces without an owner (their worker is asleep) are taken by whoever is free, the caller
// first. An owner that has not claimed its piece by the time the caller has waited a while
// longer than its own piece took (late_after) loses it to the caller, so a preempted worker
// costs one piece.
bool claim_piece(slot& s, unsigned q, uint32_t generation)
{
    // A lane of one piece. Expecting the owner's claim of the slot's previous call saves a
    // read of the line before the exchange takes it.
    return claim_next(s.lane_of[q].claimed, generation, 1, uint64_t(generation - 1) << 32 | 1) != no_piece;
}

int64_t late_after(int64_t piece_ns) { return 2 * piece_ns + 1000; }

// Whether participant `own` counts its finished pieces on a line of its own: the workers
// ranked below the seats offered (own = rank + 1), up to most_lanes - 1 of them. The others
// count on the shared done; the caller (own 0) counts its own (withdraw).
bool counts_apart(unsigned own) { return own != 0 && own < most_lanes; }

// Counts n more pieces finished by participant `own` in the call of `generation`. A worker
// ranked below the seats counts on its own lane's line, which only it writes, so that
// workers finishing at once do not queue behind one shared counter; the caller sums those
// lines. A finish while the caller sleeps rings its bell.
void count_done(slot& s, unsigned own, uint32_t generation, uint32_t n)
{
    // The caller keeps its own count (withdraw), so that done stays as published.
    if (n == 0 || own == 0) return;
    if (counts_apart(own)) {
        std::atomic<uint64_t>& mine = s.lane_of[own].finished;
        const uint64_t w = mine.load(std::memory_order_relaxed);
        const uint64_t before = uint32_t(w >> 32) == generation ? (w & index_mask) : 0;
        mine.store(uint64_t(generation) << 32 | (before + n), std::memory_order_seq_cst);
    } else {
        s.done.fetch_add(n, std::memory_order_seq_cst);
    }
    if (s.waiting.load(std::memory_order_seq_cst) != 0) {
        s.bell.fetch_add(1, std::memory_order_seq_cst);
        wake(s.bell, UINT32_MAX);
    }
}

// Runs, as participant `own`, every piece q (1 <= q < pieces) with bit q set in `which`
// that it can still claim, counting each as it finishes; returns them, a bit each.
uint64_t run_claimable(slot& s, uint64_t which, uint32_t generation, uint64_t pieces, unsigned own,
                       void (*work)(void*, uint64_t), void* context)
{
    uint64_t ran = 0;
    for (unsigned q = 1; q < pieces; ++q)
        if ((which >> q & 1) != 0 && claim_piece(s, q, generation)) {
            work(context, q);
            count_done(s, own, generation, 1);
            ran |= uint64_t(1) << q;
        }
    return ran;
}

// The pieces of the call of `generation` finished so far, `offered` seats offered.
uint64_t finished_pieces(const slot& s, uint32_t generation, uint32_t offered)
{
    uint64_t total = s.done.load(std::memory_order_seq_cst);
    const unsigned last = std::min<unsigned>(offered, most_lanes - 1);
    for (unsigned q = 1; q <= last; ++q) {
        const uint64_t w = s.lane_of[q].finished.load(std::memory_order_seq_cst);
        if (uint32_t(w >> 32) == generation) total += w & index_mask;
    }
    return total;
}

// Claims and runs pieces of the call whose state word was `seen`, first from lane `own`
// (most_lanes: none) and then from the others, until none is left; `already` pieces run
// before count as finished with the lane's. Returns the pieces run, `already` among them.
uint32_t drain(slot& s, uint64_t seen, unsigned own, uint32_t already = 0)
{
    const uint32_t generation = uint32_t(seen >> 32);
    auto* work = s.work.load(std::memory_order_seq_cst);
    void* context = s.copied.load(std::memory_order_seq_cst) != 0 ? static_cast<void*>(s.context_copy)
                                                                     : s.context.load(std::memory_order_seq_cst);
    const uint64_t pieces = s.pieces.load(std::memory_order_seq_cst);
    const unsigned lanes = s.lanes.load(std::memory_order_seq_cst);
    const uint64_t owners = s.owners.load(std::memory_order_seq_cst);
    if (s.state.load(std::memory_order_seq_cst) != seen) return 0; // closed since: the fields may be another call's
    uint32_t ran = already;
    if (owners != 0) {
        // Here in time for pieces again: owns one in the calls after this.
        const uint64_t mine = own != 0 && own < most_lanes ? uint64_t(1) << (own - 1) : 0;
        if ((ranks_late.value.load(std::memory_order_relaxed) & mine) != 0)
            ranks_late.value.fetch_and(~mine, std::memory_order_relaxed);
        if (mine != 0 && (owners >> own & 1) != 0 && claim_piece(s, own, generation)) {
            work(context, own);
            ++ran;
        }
        count_done(s, own, generation, ran);
        return ran + uint32_t(__builtin_popcountll(run_claimable(s, ~owners, generation, pieces, own, work, context)));
    }
    if (own < lanes)
        for (uint64_t i; (i = claim_from(s, own, generation, pieces, lanes)) != no_piece; ++ran) work(context, i);
    // The lane's pieces count at once, so that the caller does not wait for this one's
    // look at the other lanes; a piece taken from them counts as soon as it has run.
    count_done(s, own, generation, ran);
    const unsigned first = own < lanes ? own + 1 : own % lanes;
    for (unsigned n = 0; n < lanes; ++n) {
        const unsigned q = (first + n) % lanes;
        if (q == own) continue;
        for (uint64_t i; (i = claim_from(s, q, generation, pieces, lanes)) != no_piece; ++ran) {
            work(context, i);
            count_done(s, own, generation, 1);
        }
    }
    return ran;
}

// A worker joins a call only while the threads running pieces stay below the thread limit,
// counting every caller: callers that fill the limit (many callers, or callers inside
// another runtime's parallel region) get no workers, since more threads than cores only
// slow everyone down.
// One read-modify-write, not a loop that workers joining at once would retry: a count
// briefly above the limit belongs to a worker that is about to give its place back.
bool reserve_thread()
{
    if (running.value.fetch_add(1, std::memory_order_relaxed) < thread_limit()) return true;
    running.value.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

bool take_seat(slot& s, uint64_t generation)
{
    uint64_t seats = s.seats.load(std::memory_order_seq_cst);
    while ((seats >> 32) == generation && (seats & index_mask) > 0)
        if (s.seats.compare_exchange_weak(seats, seats - 1, std::memory_order_seq_cst)) return true;
    return false;
}

void give_back_seat(slot& s, uint64_t generation)
{
    uint64_t seats = s.seats.load(std::memory_order_seq_cst);
    while ((seats >> 32) == generation && !s.seats.compare_exchange_weak(seats, seats + 1, std::memory_order_seq_cst)) {
    }
}

bool has_seats(const slot& s, uint64_t generation)
{
    const uint64_t seats = s.seats.load(std::memory_order_seq_cst);
    return (seats >> 32) == generation && (seats & index_mask) > 0;
}

enum class joined { none, ran, left_to_others };

// The generation of the call each slot held when the calling worker last joined it with a
// reserved seat.
thread_local uint32_t joined_generation[slot_count] = {};

// Joins every published call that has pieces and seats left. A call offering n seats is
// first left to the workers ranked below n: when every awake worker raced for the seats,
// each join would queue behind the others' on the same cache lines. `rank` is the worker's
// index; patient = false joins whatever its rank (after the others had their chance).
// Leaving a call to others sets *wait to how long this worker gives them: longer the
// further its rank is from the seats, so that on a crowded machine, where ranked workers
// may be waiting for a processor, the next ranks fill in first.
joined work_on_published_calls(unsigned rank, bool patient, int64_t* wait = nullptr)
{
    constexpr int64_t patience_per_rank = 300;
    joined result = joined::none;
    for (unsigned n = 0; n < slot_count; ++n) {
        slot& s = slots[(rank + n) % slot_count];
        // A worker that leaves the call to others reads only the fields written when it was
        // published: were it to read the claim counter and the seats, every claim and every
        // seat taken would have to reach it as well.
        if (s.owned.load(std::memory_order_relaxed) == 0) continue;
        const uint32_t offered = s.offered.load(std::memory_order_relaxed);
        if (patient && rank >= offered) {
            const int64_t mine = std::min<int64_t>(patience_per_rank * (rank - offered + 1), 3000);
            if (result == joined::none || mine < *wait) *wait = mine;
            if (result == joined::none) result = joined::left_to_others;
            continue;
        }
        const uint64_t st = s.state.load(std::memory_order_seq_cst);
        if ((st & index_mask) != open) continue;
        const uint64_t generation = st >> 32;
        // A worker ranked below the threads the caller reserved has its seat and its thread
        // already, and joins each call once; the others take a seat and a thread. Read after
        // state: should the call have closed meanwhile, drain runs nothing.
        const bool reserved = rank < s.granted.load(std::memory_order_relaxed);
        uint32_t& joined_last = joined_generation[(rank + n) % slot_count];
        if (reserved) {
            if (joined_last == uint32_t(generation)) continue;
            joined_last = uint32_t(generation);
        } else {
            if (!has_seats(s, generation)) continue;
            if (!take_seat(s, generation)) continue;
            if (!reserve_thread()) {
                give_back_seat(s, generation);
                break;
            }
        }
        drain(s, st, rank < offered ? rank + 1 : most_lanes + rank);
        result = joined::ran;
        if (!reserved) running.value.fetch_sub(1, std::memory_order_relaxed);
    }
    return result;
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
    int64_t last_ran = 0; // when this worker last ran pieces
    for (;;) {
        uint32_t seen = published.value.load(std::memory_order_acquire);
        // The first slot's state as well: a call published there (a lone caller's always
        // is) reaches a spinning worker with its fields, on the line it reads next anyway,
        // instead of one transfer after the count. Its fields are stored only where they
        // change, so the state is mostly the one store the line takes.
        const uint64_t first_seen = slots[0].state.load(std::memory_order_acquire);
        int64_t patience = 0;
        const joined j = work_on_published_calls(index, true, &patience);
        const int64_t start = now_ns();
        if (j == joined::ran) {
            last_ran = start;
            continue;
        }
        if (j == joined::left_to_others) {
            // Seats the workers ranked first have not taken after a while go to anyone.
            bool changed = false;
            for (unsigned n = 1; !changed; ++n) {
                changed = published.value.load(std::memory_order_acquire) != seen;
                cpu_relax();
                if (n % 16 == 0 && now_ns() - start > patience) break;
            }
            // Not joining then (no seat left, or the limit is reached) means waiting for
            // the next publication like any idle worker.
            if (changed) continue;
            if (work_on_published_calls(index, false) == joined::ran) {
                last_ran = now_ns();
                continue;
            }
        }

        // A worker ranked beyond the seats lately wanted spins briefly and then sleeps: idle
        // spinners slow the workers that do take part (and other runtimes' threads). One that
        // has run no piece for a spin window sleeps at once, so that a run of calls that never
        // needs it does not keep it spinning: with every core busy, the scheduler puts the
        // threads it wakes beside spinning ones, where they wait for milliseconds.
        const bool ranked_out = index >= seats_wanted();
        const int64_t window = !ranked_out ? spin_window() : start - last_ran > spin_window() ? 0 : brief_spin_ns;
        bool changed = false;
        for (unsigned n = 1; !changed && window > 0; ++n) {
            changed = published.value.load(std::memory_order_acquire) != seen ||
                      slots[0].state.load(std::memory_order_acquire) != first_seen;
            cpu_relax();
            if (n % 64 == 0 && now_ns() - start > window) break;
        }
        while (!changed && now_ns() - start < 2 * window) {
            sched_yield();
            changed = published.value.load(std::memory_order_acquire) != seen;
        }
        if (changed) continue;

        const int64_t asleep = now_ns();
        const uint64_t bit = index < 64 ? uint64_t(1) << index : 0;
        if (bit != 0) ranks_asleep.value.fetch_or(bit, std::memory_order_seq_cst);
        sleepers.value.fetch_add(1, std::memory_order_seq_cst);
        if (published.value.load(std::memory_order_seq_cst) == seen) sleep_while(published.value, seen);
        sleepers.value.fetch_sub(1, std::memory_order_seq_cst);
        if (bit != 0) ranks_asleep.value.fetch_and(~bit, std::memory_order_seq_cst);
        // The first worker up after a wake-up measures it; the workers asked for beyond it
        // are woken two at a time by those already up, so the caller pays for one.
        const int64_t stamp = wake_stamp.exchange(0, std::memory_order_relaxed);
        if (stamp > asleep) record_sample(wake_ns, now_ns() - stamp, 1000, 200000);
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
// clearly longer than `cost` (waking a worker, or the measured wait for workers' pieces),
// and how many workers could then help; `granted` of the threads counted running are the
// call's own reservation for them.
uint32_t helpers_worth(int64_t cost, uint64_t pieces, uint64_t claimed, uint32_t offered, uint32_t seats,
                       int64_t piece_ns, uint32_t granted = 0)
{
    const uint64_t left = pieces - std::min(claimed, pieces);
    if (left < 2 || seats == 0) return 0;
    const uint64_t on_it = 1 + (offered - seats);
    const double rest = double(piece_ns) * double(left) / double(on_it);
    if (rest <= 2.0 * double(cost)) return 0;
    const uint64_t limit = uint64_t(thread_limit()) + granted, busy = running.value.load(std::memory_order_relaxed);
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

template <class T> void renew(std::atomic<T>& field, T value)
{
    if (field.load(std::memory_order_relaxed) != value) field.store(value, std::memory_order_relaxed);
}

// Publishes a call whose first piece the caller has taken, `finished` (0 or 1) saying
// whether it has run it already; null when every slot is taken.
slot* publish(void (*work)(void*, uint64_t), void* context, uint64_t context_bytes, uint64_t pieces,
              uint64_t finished, uint32_t seats)
{
    for (slot& s : slots) {
        uint32_t expected = 0;
        if (s.owned.load(std::memory_order_relaxed) != 0 ||
            !s.owned.compare_exchange_strong(expected, 1, std::memory_order_acquire))
            continue;
        const uint64_t generation = uint32_t((s.state.load(std::memory_order_relaxed) >> 32) + 1);
        // The fields are written plainly and published by the release of state: each store
        // a full barrier would wait for every spinning reader's copy of its line to be
        // taken back, one after the other. The fence orders the closing of the slot's last
        // call before them, so that a worker that reads any of them as this call's and
        // then finds state still open with the last call's generation cannot exist.
        std::atomic_thread_fence(std::memory_order_release);
        // Now and then every lane is set to count none of this call: a lane left unused for
        // 2^31 calls would otherwise read as counting a later one (the age of its 32-bit
        // generation wraps), and its pieces would never be claimed. Set ahead, not back, so
        // that a claim made with an earlier call's generation still finds a later one.
        if ((generation & (lane_upkeep_calls - 1)) == 0)
            for (lane& l : s.lane_of) {
                l.claimed.store(generation << 32, std::memory_order_relaxed);
                l.finished.store(generation << 32, std::memory_order_relaxed);
            }
        // Fields, and bytes of the context, are stored only where they change: a run of
        // calls of one operation mostly repeats them, and a store takes the line back from
        // every worker that read it, which then fetches it again.
        renew(s.work, work);
        renew(s.context, context);
        if (context_bytes != 0 && (s.copied.load(std::memory_order_relaxed) != context_bytes ||
                                   std::memcmp(s.context_copy, context, size_t(context_bytes)) != 0))
            std::memcpy(s.context_copy, context, size_t(context_bytes));
        renew(s.copied, uint32_t(context_bytes));
        renew(s.pieces, pieces);
        // Lanes pay where each holds several pieces; a piece apiece is as well claimed from
        // one counter, and then nobody looks through the others' lanes.
        const uint32_t lanes = pieces > 2 * (uint64_t(seats) + 1) ? std::min<uint32_t>(seats + 1, most_lanes) : 1;
        renew(s.lanes, lanes);
        renew(s.offered, seats);
        // The threads for the ranked workers are reserved here at once, within the limit,
        // rather than by each of them as it joins and leaves: one count moved on twice per
        // call instead of twice per worker.
        const uint32_t before = running.value.fetch_add(seats, std::memory_order_relaxed), limit = thread_limit();
        const uint32_t granted = before >= limit ? 0 : std::min(seats, limit - before);
        if (granted < seats) running.value.fetch_sub(seats - granted, std::memory_order_relaxed);
        // A piece apiece for the caller and the workers it reserved: each awake one owns its
        // piece (claim_piece). Bit 0 marks the call as split so.
        uint64_t owners = 0;
        if (lanes == 1 && pieces <= uint64_t(granted) + 1 && pieces <= most_lanes) {
            const uint64_t asleep = ranks_asleep.value.load(std::memory_order_relaxed) |
                                    ranks_late.value.load(std::memory_order_relaxed);
            owners = 1;
            for (uint64_t q = 1; q < pieces; ++q)
                if ((asleep >> (q - 1) & 1) == 0) owners |= uint64_t(1) << q;
        }
        renew(s.owners, owners);
        renew(s.granted, granted);
        renew(s.done, uint32_t(finished));
        s.seats.store(generation << 32 | (seats - granted), std::memory_order_relaxed);
        s.state.store(generation << 32 | open, std::memory_order_release);
        published.value.fetch_add(1, std::memory_order_seq_cst);
        return &s;
    }
    return nullptr;
}

// Waits for the pieces still running elsewhere, then closes the call and frees the slot.
// The caller has run `mine` pieces that it did not count in the slot.
void withdraw(slot& s, bool others_ran, int64_t piece_ns, uint32_t mine)
{
    const uint64_t pieces = s.pieces.load(std::memory_order_relaxed);
    uint64_t counted = pieces - mine; // by the slot's counts, once all have finished
    const uint32_t generation = uint32_t(s.state.load(std::memory_order_relaxed) >> 32);
    const uint32_t seats = s.offered.load(std::memory_order_relaxed);
    const int64_t start = now_ns();
    const int64_t window = spin_window();
    // Owned pieces not claimed in time are taken over before the caller could sleep: from
    // then on every piece has been claimed by someone running it, who rings the bell.
    const uint64_t owners = s.owners.load(std::memory_order_relaxed);
    const int64_t late = std::min(late_after(piece_ns), window);
    bool taken_over = owners == 0;
    for (unsigned n = 1; finished_pieces(s, generation, seats) != counted; ++n) {
        cpu_relax();
        if (n % 64 != 0) continue;
        const int64_t waited = now_ns() - start;
        if (!taken_over && waited > late) {
            taken_over = true;
            const uint64_t taken = run_claimable(s, owners & ~uint64_t(1), generation, pieces, 0,
                                                 s.work.load(std::memory_order_relaxed),
                                                 s.context.load(std::memory_order_relaxed));
            // Piece q's owner is the worker ranked q - 1.
            if (taken != 0) ranks_late.value.fetch_or(taken >> 1, std::memory_order_relaxed);
            counted -= uint64_t(__builtin_popcountll(taken));
        }
        if (taken_over && waited > window) break;
    }
    // A worker stores its count, then looks at waiting; the caller stores waiting, then
    // sums the counts: one of them sees the other's store, and a bell rung after the caller
    // read it makes the sleep return at once.
    bool slept = false;
    while (finished_pieces(s, generation, seats) != counted) {
        const uint32_t rung = s.bell.load(std::memory_order_seq_cst);
        s.waiting.store(1, std::memory_order_seq_cst);
        slept = true;
        if (finished_pieces(s, generation, seats) == counted) break;
        sleep_while(s.bell, rung);
    }
    // Stored only when set: every worker reads the line, and the read-modify-writes below
    // would wait for the store to take it back from all of them.
    if (slept) s.waiting.store(0, std::memory_order_relaxed);
    // A worker preempted with a piece in hand makes the caller wait longer than a piece
    // takes: on a crowded machine that excess grows, and small calls stop handing pieces out.
    if (others_ran) record_sample(straggle_ns, now_ns() - start - 2 * piece_ns, 0, 100000);
    // The counts first, the caller's own thread among them: they are read-modify-writes,
    // which would wait for the stores that close the slot to reach the workers' copies of
    // its line. Those stores then drain while the caller goes on.
    running.value.fetch_sub(s.granted.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    wanted.offered.fetch_sub(seats, std::memory_order_relaxed);
    s.state.store(uint64_t(generation) << 32 | closed, std::memory_order_release);
    s.owned.store(0, std::memory_order_release);
}

void run_inline_from(uint64_t first, uint64_t pieces, void (*work)(void*, uint64_t), void* context)
{
    for (uint64_t i = first; i < pieces; ++i) work(context, i);
}

void run_inline(uint64_t pieces, void (*work)(void*, uint64_t), void* context)
{
    run_inline_from(0, pieces, work, context);
}

// In a child after fork only the forking thread exists: forget the parent's workers and
// jobs; the first call that splits starts new ones.
void reset_after_fork()
{
    for (slot& s : slots) {
        s.owned.store(0, std::memory_order_relaxed);
        s.state.store((s.state.load(std::memory_order_relaxed) >> 32) << 32 | closed, std::memory_order_relaxed);
        s.waiting.store(0, std::memory_order_relaxed);
        s.bell.store(0, std::memory_order_relaxed);
    }
    published.value.store(0, std::memory_order_relaxed);
    // How long the parent's workers kept its callers waiting says nothing of the child's.
    straggle_ns.store(0, std::memory_order_relaxed);
    last_end_ns.store(0, std::memory_order_relaxed);
    wake_stamp.store(0, std::memory_order_relaxed);
    sleepers.value.store(0, std::memory_order_relaxed);
    ranks_asleep.value.store(0, std::memory_order_relaxed);
    ranks_late.value.store(0, std::memory_order_relaxed);
    wake_budget.value.store(0, std::memory_order_relaxed);
    running.value.store(0, std::memory_order_relaxed);
    wanted.offered.store(0, std::memory_order_relaxed);
    wanted.most.store(0, std::memory_order_relaxed);
    wanted.since.store(0, std::memory_order_relaxed);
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

void skip_to_lane_upkeep(uint32_t calls_before)
{
    for (slot& s : slots) {
        uint32_t expected = 0;
        if (!s.owned.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
        const uint64_t now = s.state.load(std::memory_order_relaxed) >> 32;
        const uint64_t next = (now / lane_upkeep_calls + 1) * lane_upkeep_calls;
        const uint64_t generation = uint32_t(next - std::min<uint64_t>(calls_before, next - now));
        s.state.store(generation << 32 | closed, std::memory_order_seq_cst);
        s.owned.store(0, std::memory_order_release);
    }
}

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

void run(uint64_t pieces, uint64_t threads, void (*work)(void*, uint64_t), void* context, uint64_t context_bytes)
{
    threads = std::min(threads, pieces);
    if (threads <= 1 || inside_chunk || pieces >= closed) {
        run_inline(pieces, work, context);
        return;
    }
    if (pool_started.load(std::memory_order_acquire) == 0) start_pool();
    running.value.fetch_add(1, std::memory_order_relaxed);
    const uint32_t seats = uint32_t(std::min<uint64_t>(threads - 1, UINT32_MAX));
    // Workers still awake from earlier calls join at once, unless waiting for their pieces
    // has lately cost more than a small call takes. Otherwise the call is published after
    // its first piece, and only if the rest outlasts that wait or, for sleeping workers,
    // the wake-up.
    const uint32_t asleep = sleepers.value.load(std::memory_order_relaxed);
    const uint32_t started = workers_running.load(std::memory_order_relaxed);
    const uint32_t up = started > asleep ? started - asleep : 0;
    const bool awake = up > 0;
    const int64_t straggle = straggle_ns.load(std::memory_order_relaxed);
    constexpr int64_t join_at_once = 20000;
    // Calls that follow each other within the workers' spin window find them still awake
    // once they have been woken: a call of such a run that finds fewer awake than it has
    // seats wakes the rest at once, for the calls after it, even when its own pieces are
    // too short to pay for the wake-up.
    const int64_t start = now_ns();
    const bool in_a_run = start - last_end_ns.load(std::memory_order_relaxed) < spin_window();
    // A high straggle_ns is measured again now and then, or it would never come down.
    bool join = awake || in_a_run;
    if (join && straggle >= join_at_once) join = (kept_alone.fetch_add(1, std::memory_order_relaxed) + 1) % 32 == 0;
    // The caller keeps the first piece for itself, so it starts without racing the workers.
    slot* s = join ? publish(work, context, context_bytes, pieces, 0, seats) : nullptr;
    if (s != nullptr) note_seats(seats, start);
    // One wake-up in flight at a time: the calls after it would only pile up futex calls
    // and leave budget for needless wake-ups later. One not measured within the spin window
    // reached nobody (the worker it was meant for had not gone to sleep after all).
    // Seats go to the ranked workers first, so one of them asleep leaves its seat (or its
    // piece) to the others however many workers are awake: then every sleeper is woken, the
    // longest asleep first, and those ranked beyond the seats soon sleep again.
    const uint64_t ranked = seats >= 64 ? ~uint64_t(0) : (uint64_t(1) << seats) - 1;
    const bool ranked_asleep = (ranks_asleep.value.load(std::memory_order_relaxed) & ranked) != 0;
    const bool woken = s != nullptr && in_a_run && (up < seats || ranked_asleep) &&
                       start - wake_stamp.load(std::memory_order_relaxed) >= spin_window();
    if (woken) wake_sleepers(ranked_asleep ? asleep : seats - up);
    inside_chunk = true;
    int64_t piece_ns = 0;
    uint32_t ran_first = 0; // the first piece, run after publishing and not yet counted
    if (s == nullptr) {
        const int64_t t0 = now_ns();
        work(context, 0);
        piece_ns = now_ns() - t0;
        const int64_t wake_cost = wake_ns.load(std::memory_order_relaxed);
        const uint32_t to_wake = helpers_worth(wake_cost, pieces, 1, seats, seats, piece_ns);
        if (to_wake > 0 || (awake && helpers_worth(straggle, pieces, 1, seats, seats, piece_ns) > 0))
            s = publish(work, context, context_bytes, pieces, 1, seats);
        if (s != nullptr) note_seats(seats, start);
        if (s != nullptr) wake_sleepers(to_wake);
        if (s == nullptr) run_inline_from(1, pieces, work, context);
    } else {
        // The first piece, timed.
        const int64_t t0 = now_ns();
        work(context, 0);
        piece_ns = now_ns() - t0;
        ran_first = 1;
        // The pieces taken care of: those claimed from the one lane, or the lanes of the
        // caller and of every worker that took a seat.
        const uint32_t left_seats = uint32_t(s->seats.load(std::memory_order_relaxed) & index_mask);
        const uint32_t lanes = s->lanes.load(std::memory_order_relaxed);
        const uint64_t w = s->lane_of[0].claimed.load(std::memory_order_seq_cst);
        const bool counted = (w >> 32) == (s->state.load(std::memory_order_relaxed) >> 32);
        const uint64_t claimed = lanes == 1 ? 1 + (counted ? w & index_mask : 0)
                                            : 1 + (1 + uint64_t(seats - left_seats)) * ((pieces - 1) / lanes);
        if (!woken)
            wake_sleepers(helpers_worth(wake_ns.load(std::memory_order_relaxed), pieces, claimed, seats, left_seats,
                                        piece_ns, s->granted.load(std::memory_order_relaxed)));
    }
    if (s != nullptr) {
        // A first piece run before publishing is counted in the slot already.
        const uint32_t mine = drain(*s, s->state.load(std::memory_order_seq_cst), 0, ran_first);
        withdraw(*s, mine + (ran_first ? 0 : 1) < pieces, piece_ns, mine);
    } else {
        running.value.fetch_sub(1, std::memory_order_relaxed);
    }
    inside_chunk = false;
    last_end_ns.store(now_ns(), std::memory_order_relaxed);
}

} // namespace tessary::parallel
