#include "assembly/queue.hpp"

#include <new>
#include <thread>

#include "frame/memory.hpp"
#include "frame/parallel.hpp"

namespace tessary::assembly {
namespace {

std::atomic_ref<sparse_pending_insert*> link_of(const sparse_pending_insert* r)
{
    return std::atomic_ref<sparse_pending_insert*>(const_cast<sparse_pending_insert*>(r)->next);
}

// Block sizes: the first block a thread takes for a matrix, the largest, and the largest
// record carved from one. Blocks stay below the size the C allocator maps afresh from the
// system, so blocks released by one commit are reused by the next insertions without new
// page faults.
constexpr size_t first_block = size_t(1) << 10;
constexpr size_t largest_block = size_t(64) << 10;
constexpr size_t largest_carved = largest_block / 8;
constexpr size_t record_align = 16;
constexpr size_t block_header = (sizeof(pending_block) + record_align - 1) / record_align * record_align;

std::atomic<uint64_t> serials{0};

// A serial no matrix has had before.
uint64_t fresh_serial() { return serials.fetch_add(1, std::memory_order_relaxed) + 1; }

uint64_t serial_of(sparse_matrix_record* A)
{
    uint64_t s = A->serial.load(std::memory_order_relaxed);
    if (s != 0) return s;
    const uint64_t fresh = fresh_serial();
    return A->serial.compare_exchange_strong(s, fresh, std::memory_order_relaxed) ? fresh : s;
}

// The calling thread's last matrix and its block for it. The block is touched only while
// the matrix is the one inserted into (it is then alive, and so is the block, which it
// lists); the serial tells a new matrix at the same address from the old one.
struct carving {
    const sparse_matrix_record* matrix = nullptr;
    uint64_t serial = 0;
    pending_block* block = nullptr;
    // The matrix and record of this thread's latest push: the guess at the head for its next.
    const sparse_matrix_record* pushed_to = nullptr;
    uint64_t pushed_serial = 0; // tells pushed_to from a matrix that lived at its address before
    const sparse_pending_insert* pushed = nullptr;
    uint32_t as_records = 0; // insertions queued as records since the run was last looked at
};
thread_local carving here;

// A line queued on an empty queue sets up the matrix's run, so that the "reserve, then
// insert every line" pattern goes in place from its first line, when the run's arrays would
// take at least smallest_run_bytes. The run is sized for the lines still to come after its
// first, each as long as the first (the usual case of lines queued in order, each once),
// within these bounds; it doubles when that was too little, and commit gives back what was
// too much.
constexpr uint64_t fewest_run_elements = 64, most_first_run_elements = uint64_t(1) << 22;
constexpr uint64_t smallest_run_bytes = uint64_t(1) << 20;

class blocks_guard {
public:
    explicit blocks_guard(sparse_matrix_record* A) : A(A)
    {
        while (A->blocks_busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~blocks_guard() { A->blocks_busy.store(false, std::memory_order_release); }

private:
    sparse_matrix_record* A;
};

// The calling thread's block for A, found on A's list; null when it has none.
pending_block* own_block(sparse_matrix_record* A)
{
    blocks_guard guard(A);
    for (pending_block* b = A->blocks; b != nullptr; b = b->next)
        if (b->owner == &here) return b;
    return nullptr;
}

// A new block of the calling thread's for A, listed in place of `old` (which gives up its
// bias, so that the last of its records released releases it); null, nothing changed, when
// out of memory.
pending_block* replace_block(sparse_matrix_record* A, pending_block* old, size_t at_least)
{
    size_t size = old == nullptr ? first_block : (old->size < largest_block ? 2 * old->size : largest_block);
    while (size < at_least) size *= 2;
    auto* b = static_cast<pending_block*>(memory::allocate(size));
    if (b == nullptr) return nullptr;
    new (b) pending_block{nullptr, nullptr, {pending_block_bias}, size, &here, block_header, 0};
    {
        blocks_guard guard(A);
        if (old != nullptr) {
            if (old->prev != nullptr) old->prev->next = old->next;
            else A->blocks = old->next;
            if (old->next != nullptr) old->next->prev = old->prev;
        }
        b->next = A->blocks;
        if (A->blocks != nullptr) A->blocks->prev = b;
        A->blocks = b;
    }
    if (old != nullptr) pending_block_release(old, pending_block_bias - old->records);
    return b;
}

// Adds the n elements of r to the count of its kind.
void add_counts(queue_counts& c, const sparse_pending_insert* r, uint64_t n)
{
    switch (r->kind) {
    case SPARSE_PENDING_ENTRY:
    case SPARSE_PENDING_ENTRY_LIST: c.entries += n; break;
    case SPARSE_PENDING_COLUMN: c.column_values += n; break;
    case SPARSE_PENDING_ROW: c.row_values += n; break;
    case SPARSE_PENDING_COLUMN_RUN:
    case SPARSE_PENDING_ROW_RUN: {
        auto* run = static_cast<const pending_run*>(r);
        if (run->listed != 0) {
            c.entries += run->listed;
            break;
        }
        c.entries += run->entries;
        if (r->kind == SPARSE_PENDING_ROW_RUN) c.row_values += n - run->entries;
        else c.column_values += n - run->entries;
        break;
    }
    default: break;
    }
}

// The vector kind of a line record or run; 0 for other records.
int32_t line_kind(int32_t kind)
{
    switch (kind) {
    case SPARSE_PENDING_COLUMN:
    case SPARSE_PENDING_COLUMN_RUN: return SPARSE_PENDING_COLUMN;
    case SPARSE_PENDING_ROW:
    case SPARSE_PENDING_ROW_RUN: return SPARSE_PENDING_ROW;
    default: return 0;
    }
}

// Grows an array to hold at least `need` entries (doubling); false, the array as it was, when
// memory runs out.
template <class E> bool grow(E*& a, uint64_t& capacity, uint64_t need, uint64_t first)
{
    if (need <= capacity) return true;
    uint64_t n = capacity == 0 ? first : capacity;
    while (n < need) n = n > UINT64_MAX / 2 ? need : 2 * n;
    E* p = memory::reallocate_array(a, n);
    if (p == nullptr) return false;
    a = p;
    capacity = n;
    return true;
}

uint64_t clamp_room(uint64_t n)
{
    return n < fewest_run_elements ? fewest_run_elements : (n > most_first_run_elements ? most_first_run_elements : n);
}

// Appends line `index` to the run, which the caller holds busy with `lines` lines published,
// or with `extend` the elements to the end of its last line; a run still without arrays gets
// room for `lines_to_come` lines like this one. False, the run as it was, when memory runs out.
bool append_line(pending_run& run, uint64_t lines, uint64_t index, uint64_t count, const void* values,
                 size_t element_size, const int64_t* indices, uint64_t lines_to_come, bool extend = false)
{
    const uint64_t held = lines == 0 ? 0 : run.bounds[lines];
    if (count > UINT64_MAX / 2 - held) return false;
    // Values and indices share one capacity: grow a copy of it for each and keep the
    // smaller, so that a failed second growth leaves a consistent (if roomier) run.
    uint64_t value_room = run.capacity, index_room = run.capacity;
    unsigned char* v = static_cast<unsigned char*>(run.values);
    bool grown = true;
    if (held + count > run.capacity) {
        uint64_t bytes_room = run.capacity * element_size;
        // Sized only when the run gets its arrays (lines_to_come is 0 for an append).
        const uint64_t guess =
            clamp_room(count != 0 && lines_to_come > UINT64_MAX / count ? UINT64_MAX : count * lines_to_come);
        const uint64_t first = guess > count ? guess : count;
        if (held + count > UINT64_MAX / element_size ||
            !grow(v, bytes_room, (held + count) * element_size, first * element_size))
            return false;
        run.values = v;
        value_room = bytes_room / element_size;
        grown = grow(run.indices, index_room, held + count, first);
        run.capacity = value_room < index_room ? value_room : index_room;
    }
    uint64_t line_room = run.line_capacity, bound_room = run.bounds == nullptr ? 0 : run.line_capacity + 1;
    if (grown && !extend && lines + 1 > run.line_capacity) {
        const uint64_t first_lines = clamp_room(lines_to_come);
        grown = grow(run.index, line_room, lines + 1, first_lines) &&
                grow(run.bounds, bound_room, lines + 2, first_lines + 1);
        // Without bounds (their first growth failed) the run has room for no line yet.
        run.line_capacity = bound_room == 0 ? 0 : (line_room < bound_room - 1 ? line_room : bound_room - 1);
    }
    if (!grown) return false;
    if (lines == 0) run.bounds[0] = 0;
    if (count != 0) {
        std::memcpy(v + held * element_size, values, size_t(count) * element_size);
        std::memcpy(run.indices + held, indices, size_t(count) * sizeof(int64_t));
    }
    if (extend) {
        run.bounds[lines] = held + count;
        return true;
    }
    run.index[lines] = index;
    run.bounds[lines + 1] = held + count;
    return true;
}

// Stops appends to a run taken off the list, waiting for one in progress (a bounded copy) to
// finish. A run already sealed (by a commit that failed and put it back) stays as it is.
void seal_run(pending_run* run)
{
    uint64_t s = run->state.load(std::memory_order_acquire);
    for (;;) {
        if ((s & run_sealed) != 0) return;
        if ((s & run_busy) != 0) {
            std::this_thread::yield();
            s = run->state.load(std::memory_order_acquire);
            continue;
        }
        if (run->state.compare_exchange_weak(s, s | run_sealed, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

} // namespace

namespace {

// allocate_pending for the calling thread's state c, A's serial known.
void* carve(sparse_matrix_record* A, carving& c, uint64_t serial, size_t bytes, pending_block** block)
{
    *block = nullptr;
    bytes = (bytes + record_align - 1) / record_align * record_align;
    if (bytes > largest_carved) return memory::allocate(bytes);
    if (c.matrix != A || c.serial != serial) {
        c.matrix = A;
        c.serial = serial;
        c.block = own_block(A);
    }
    pending_block* b = c.block;
    if (b == nullptr || b->used + bytes > b->size) {
        b = replace_block(A, b, block_header + bytes);
        if (b == nullptr) return nullptr;
        c.block = b;
    }
    void* p = reinterpret_cast<unsigned char*>(b) + b->used;
    b->used += bytes;
    ++b->records;
    *block = b;
    return p;
}

// push_pending for the calling thread's state c, A's serial known.
//
// The record is linked before it is published, so the list is whole at every moment: no
// reader ever waits for an inserter, and a thread suspended (or lost to a fork) in the
// middle of an insertion holds up nobody.
//
// The swap starts from a guess at the head, this thread's latest record for A, instead of
// reading it: where other threads insert too, a read would fetch the line only for the swap
// to fetch it again for writing; a wrong guess fails the first swap, which reads the head.
void push(sparse_matrix_record* A, carving& c, uint64_t serial, sparse_pending_insert* record)
{
    sparse_pending_insert* older = c.pushed_to == A ? const_cast<sparse_pending_insert*>(c.pushed)
                                                    : A->pending.load(std::memory_order_relaxed);
    do {
        link_of(record).store(older, std::memory_order_relaxed);
    } while (!A->pending.compare_exchange_weak(older, record, std::memory_order_release, std::memory_order_relaxed));
    c.pushed_to = A;
    c.pushed_serial = serial;
    c.pushed = record;
}

} // namespace

void* allocate_pending(sparse_matrix_record* A, size_t bytes, pending_block** block)
{
    return carve(A, here, serial_of(A), bytes, block);
}

void push_pending(sparse_matrix_record* A, sparse_pending_insert* record) { push(A, here, serial_of(A), record); }

namespace {

// Whether the calling thread looks at A's head for its run. A thread whose latest insertion
// into A went in as a record has other threads inserting beside it, or a matrix that takes
// no run: it looks at the head, a line all inserting threads take from each other, only for
// one insertion in 64.
bool looks_for_run(sparse_matrix_record* A, carving& c, uint64_t serial)
{
    return !(c.pushed_to == A && c.pushed != &A->run && c.pushed_serial == serial && (++c.as_records & 63) != 0);
}

// Holds A's run busy when it is open and A's newest record: nothing was queued since its last
// element, so an element appended now is ordered exactly as a record pushed now would be.
// Returns its published lines, or 0 (not held) when it is not such a run.
uint64_t hold_newest_run(pending_run& run)
{
    uint64_t s = run.state.load(std::memory_order_acquire);
    if ((s & (run_busy | run_sealed)) != 0 || s == 0) return 0;
    if (!run.state.compare_exchange_strong(s, s | run_busy, std::memory_order_acquire, std::memory_order_relaxed))
        return 0;
    return s >> 2;
}

// Gives the held run back with `lines` lines published; when something was appended, the
// run is the calling thread's latest insertion into A (whose serial is `serial`).
void release_run(sparse_matrix_record* A, carving& c, uint64_t serial, uint64_t lines, bool appended)
{
    A->run.state.store(lines << 2, std::memory_order_release);
    if (appended) c.pushed_to = A, c.pushed_serial = serial, c.pushed = &A->run;
}

// Sets up A's run of `run_kind` holding line `index` of `count` elements, queued as A's
// newest record, when nothing is queued and the run's arrays would be large; false, nothing
// queued, otherwise.
bool set_up_run(sparse_matrix_record* A, int32_t run_kind, uint64_t index, uint64_t count, const void* values,
                size_t element_size, const int64_t* indices, uint64_t entries)
{
    pending_run& run = A->run;
    const uint64_t majors = run_kind == SPARSE_PENDING_ROW_RUN ? A->rows : A->cols;
    const uint64_t lines_to_come = majors - index;
    // Small matrices stay with records carved from the thread's blocks, which the C
    // allocator hands back warm; a run pays off where its arrays would be fresh memory anyway.
    if (count == 0 || lines_to_come < (smallest_run_bytes / element_size + count - 1) / count) return false;
    if (!claim_run(A)) return false; // the run is on the list already, or being set up by another thread
    run.kind = run_kind;
    if (!append_line(run, 0, index, count, values, element_size, indices, lines_to_come)) {
        pending_insert_free(&run); // releases what was grown and frees the run again
        return false;
    }
    run.entries = entries;
    run.state.store(uint64_t(1) << 2, std::memory_order_release);
    push_pending(A, &run);
    return true;
}

} // namespace

bool queue_line_in_run(sparse_matrix_record* A, int32_t kind, uint64_t index, uint64_t count, const void* values,
                       size_t element_size, const int64_t* indices)
{
    pending_run& run = A->run;
    const int32_t run_kind = kind == SPARSE_PENDING_ROW ? SPARSE_PENDING_ROW_RUN : SPARSE_PENDING_COLUMN_RUN;
    carving& c = here;
    const uint64_t serial = serial_of(A);
    if (!looks_for_run(A, c, serial)) return false;
    const sparse_pending_insert* head = A->pending.load(std::memory_order_acquire);
    if (head == &run) {
        const uint64_t lines = hold_newest_run(run);
        if (lines == 0) return false;
        const bool appended = run.kind == run_kind && index > run.index[lines - 1] &&
                              append_line(run, lines, index, count, values, element_size, indices, 0);
        release_run(A, c, serial, lines + (appended ? 1 : 0), appended);
        return appended;
    }
    return head == nullptr && set_up_run(A, run_kind, index, count, values, element_size, indices, 0);
}

namespace {

// One element of element_size bytes (4, 8 or 16), copied at a fixed size.
inline void copy_element(void* to, const void* from, size_t element_size)
{
    if (element_size == 16) std::memcpy(to, from, 16);
    else if (element_size == 8) std::memcpy(to, from, 8);
    else std::memcpy(to, from, 4);
}

// The entry appended to A's run, which is A's newest record: as the end of its last line or
// as a new line; or a new row run set up for it when nothing is queued. False, nothing
// queued, when it does not fit the run's order (or memory runs out).
bool entry_into_run(sparse_matrix_record* A, carving& c, uint64_t serial, uint64_t row, uint64_t col,
                    const void* value, size_t element_size)
{
    pending_run& run = A->run;
    const sparse_pending_insert* head = A->pending.load(std::memory_order_acquire);
    if (head == &run) {
        const uint64_t lines = hold_newest_run(run);
        if (lines == 0) return false;
        // A run of either orientation: the entry ends its last line or starts a new one.
        const bool by_row = run.kind == SPARSE_PENDING_ROW_RUN;
        const uint64_t major = by_row ? row : col, last = run.index[lines - 1];
        const int64_t minor = int64_t(by_row ? col : row);
        const uint64_t from = run.bounds[lines - 1], to = run.bounds[lines];
        const bool extend = major == last && (from == to || run.indices[to - 1] < minor);
        bool appended = false;
        if ((extend || major > last) && to < run.capacity && (extend || lines < run.line_capacity)) {
            // Room for it: stored in place, as append_line would.
            copy_element(static_cast<unsigned char*>(run.values) + to * element_size, value, element_size);
            run.indices[to] = minor;
            if (!extend) run.index[lines] = major;
            run.bounds[extend ? lines : lines + 1] = to + 1;
            appended = true;
        } else if (extend || major > last) {
            appended = append_line(run, lines, major, 1, value, element_size, &minor, 0, extend);
        }
        run.entries += appended ? 1 : 0;
        release_run(A, c, serial, lines + (appended && major != last ? 1 : 0), appended);
        return appended;
    }
    const int64_t minor = int64_t(col);
    return head == nullptr && set_up_run(A, SPARSE_PENDING_ROW_RUN, row, 1, value, element_size, &minor, 1);
}

} // namespace

sparse_status queue_entry(sparse_matrix_record* A, uint64_t row, uint64_t col, const void* value, size_t element_size)
{
    // The thread's state is looked up once for the whole insertion: where many threads
    // insert at once, even a few nanoseconds more between their swaps slow all of them.
    carving& c = here;
    const uint64_t serial = serial_of(A);
    if (looks_for_run(A, c, serial) && entry_into_run(A, c, serial, row, col, value, element_size))
        return SPARSE_STATUS_OK;
    pending_block* block;
    void* bytes = carve(A, c, serial, sizeof(pending_entry), &block);
    if (bytes == nullptr) return SPARSE_STATUS_OUT_OF_MEMORY;
    auto* record = new (bytes) pending_entry{};
    record->block = block;
    record->kind = SPARSE_PENDING_ENTRY;
    std::memcpy(record->value, value, sizeof(record->value));
    record->row = int64_t(row);
    record->col = int64_t(col);
    push(A, c, serial, record);
    return SPARSE_STATUS_OK;
}

bool claim_run(sparse_matrix_record* A)
{
    uint64_t free_state = 0;
    if (!A->run.state.compare_exchange_strong(free_state, run_busy, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    A->run.block = nullptr;
    return true;
}

void queue_claimed_run(sparse_matrix_record* A, uint64_t lines)
{
    A->run.state.store(lines << 2 | run_sealed, std::memory_order_release);
    push_pending(A, &A->run);
}

sparse_pending_insert* older_than(const sparse_pending_insert* r)
{
    return link_of(r).load(std::memory_order_acquire);
}

void requeue_oldest(sparse_matrix_record* A, sparse_pending_insert* head)
{
    // Whatever was queued meanwhile is newer: take it off the list, hang the old list
    // behind it, and try again to put the whole on an empty list.
    sparse_pending_insert* list = head;
    while (list != nullptr) {
        sparse_pending_insert* expected = nullptr;
        if (A->pending.compare_exchange_strong(expected, list, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
        sparse_pending_insert* newer = A->pending.exchange(nullptr, std::memory_order_acq_rel);
        if (newer == nullptr) continue;
        sparse_pending_insert* tail = newer;
        for (sparse_pending_insert* n = older_than(tail); n != nullptr; n = older_than(tail)) tail = n;
        link_of(tail).store(list, std::memory_order_relaxed);
        list = newer;
    }
}

sparse_pending_insert* detach_pending(sparse_matrix_record* A)
{
    sparse_pending_insert* head = A->pending.exchange(nullptr, std::memory_order_acq_rel);
    // A new serial tells every inserting thread that the queue it last pushed to is gone, so
    // that a thread whose latest insertion went in as a record looks for the run again at
    // once: an ordered stream after a commit starts a run however the thread inserted before.
    if (head != nullptr) A->serial.store(fresh_serial(), std::memory_order_relaxed);
    return head;
}

queue_counts count_queue(const sparse_pending_insert* head)
{
    queue_counts c{0, 0, 0};
    for (const sparse_pending_insert* r = head; r != nullptr; r = older_than(r)) add_counts(c, r, elements_of(r));
    return c;
}

namespace {

// Fresh memory is mapped page by page on first write, several times faster from many
// threads than from one: the slots of a long walk's arrays are written first on the pool, a
// window at a time ahead of the walk, which then finds their pages in place. Only slots not
// yet reached are written, and their values do not matter.
constexpr uint64_t mapped_ahead_slots = uint64_t(1) << 20, page_slots = 4096 / sizeof(uint64_t);

// The walk's arrays double while small. Past near_slots they move once, into far_slots
// slots: an allocation the C allocator maps from the system on its own and grows later by
// remapping. Doubling on through the allocator's heap instead would copy the arrays at each
// step (the heap takes blocks up to 32 MiB once large blocks have been freed). Untouched
// slots cost no memory. Measured on 5.2 M records from 15 threads: the growth took 3.3 ms of
// a 22 ms walk, 1.4 ms this way.
constexpr uint64_t near_slots = uint64_t(1) << 19, far_slots = uint64_t(1) << 23;

uint64_t next_capacity(uint64_t capacity)
{
    return capacity == 0 ? 256 : capacity == near_slots ? far_slots : 2 * capacity;
}

// a, holding `used` slots, grown to `capacity` slots; null, a as it was, when out of memory.
template <class E> E* regrow(E* a, uint64_t used, uint64_t capacity)
{
    if (capacity != far_slots) return memory::reallocate_array(a, capacity);
    E* b = memory::allocate_array<E>(capacity);
    if (b == nullptr) return nullptr;
    std::memcpy(b, a, size_t(used) * sizeof(E));
    memory::release(a);
    return b;
}

template <class E> void map_ahead(E* a, uint64_t from, uint64_t to)
{
    const uint64_t first = (from + page_slots - 1) / page_slots, last = (to + page_slots - 1) / page_slots;
    if (last <= first) return;
    const uint64_t k = parallel::chunk_count(last - first, 6, parallel::thread_limit());
    parallel::parallel_for(k, [&](uint64_t c) {
        const parallel::range r = parallel::even_split(last - first, k, c);
        for (uint64_t page = first + r.first; page < first + r.first + r.count; ++page) a[page * page_slots] = E{};
    });
}

} // namespace

namespace {

// Lists record v.records, of other than one element, in a sparse view; false when out of memory.
bool list_odd(queue_view& v)
{
    if (v.odd_count == v.odd_capacity) {
        const uint64_t n = v.odd_capacity == 0 ? 64 : 2 * v.odd_capacity;
        uint64_t* odd = memory::reallocate_array(v.odd, n);
        if (odd == nullptr) return false;
        v.odd = odd;
        uint64_t* odd_first = memory::reallocate_array(v.odd_first, n);
        if (odd_first == nullptr) return false;
        v.odd_first = odd_first;
        v.odd_capacity = n;
    }
    v.odd[v.odd_count] = v.records;
    v.odd_first[v.odd_count] = v.elements;
    ++v.odd_count;
    return true;
}

// Turns a sparse view into one with every record's position, in an array of `capacity`
// slots; false, the view as it was, when out of memory.
bool list_every_record(queue_view& v, uint64_t capacity)
{
    uint64_t* first = memory::allocate_array<uint64_t>(capacity);
    if (first == nullptr) return false;
    for (record_cursor c(v, 0); c.i < v.records; c.advance()) first[c.i] = c.at;
    memory::release(v.odd);
    memory::release(v.odd_first);
    v.odd = v.odd_first = nullptr;
    v.odd_count = v.odd_capacity = 0;
    v.first = first;
    return true;
}

} // namespace

sparse_status view_queue(const sparse_pending_insert* head, queue_view* view)
{
    queue_view v;
    uint64_t capacity = 0;
    uint64_t mapped = 0; // slots below this are known to be mapped
    int32_t vectors = head != nullptr ? line_kind(head->kind) : 0;
    auto fail = [&] {
        release_view(&v);
        return SPARSE_STATUS_OUT_OF_MEMORY;
    };
    for (const sparse_pending_insert* r = head; r != nullptr; r = older_than(r)) {
        // A thread's records are carved one after another from its blocks, so the record its
        // thread queued before r usually lies just below r: fetch that memory ahead, since the
        // walk comes back to this thread's records after those of the threads in between.
        // Three lines per record keep the window moving down as fast as records of up to
        // 192 bytes (a row of eight doubles) do, so that every header has been fetched.
        const char* below = reinterpret_cast<const char*>(r) - 512;
        __builtin_prefetch(below);
        __builtin_prefetch(below - 64);
        __builtin_prefetch(below - 128);
        if (is_run(r->kind)) seal_run(const_cast<pending_run*>(static_cast<const pending_run*>(r)));
        const uint64_t n = elements_of(r);
        if (v.records + 1 >= capacity) {
            capacity = next_capacity(capacity);
            auto* record = regrow(v.record, v.records, capacity);
            if (record == nullptr) return fail();
            v.record = record;
            if (v.first != nullptr) {
                auto* first = regrow(v.first, v.records, capacity);
                if (first == nullptr) return fail();
                v.first = first;
            }
        }
        if (v.first == nullptr && n != 1) {
            // Records of other than one element are listed while they are few (a long queue
            // of single entries with a line or a list among them keeps no array of positions);
            // past a quarter of the records, every record's position is kept.
            if (v.odd_count < v.records / 4 + 1024) {
                if (!list_odd(v)) return fail();
            } else if (!list_every_record(v, capacity)) {
                return fail();
            }
        }
        if (v.records >= mapped && capacity >= mapped_ahead_slots) {
            mapped = std::min(capacity, v.records + mapped_ahead_slots);
            map_ahead(v.record, v.records, mapped);
            if (v.first != nullptr) map_ahead(v.first, v.records, mapped);
        }
        v.record[v.records] = r;
        if (v.first != nullptr) v.first[v.records] = v.elements;
        ++v.records;
        v.elements += n;
        add_counts(v.counts, r, n);
        if (line_kind(r->kind) != vectors) vectors = 0;
    }
    if (v.records == 0) {
        release_view(&v);
    } else {
        if (v.first != nullptr) v.first[v.records] = v.elements;
        v.vector_kind = vectors;
    }
    *view = v;
    return SPARSE_STATUS_OK;
}

void release_view(queue_view* view)
{
    memory::release(view->record);
    memory::release(view->first);
    memory::release(view->odd);
    memory::release(view->odd_first);
    view->record = nullptr;
    view->first = view->odd = view->odd_first = nullptr;
    view->odd_count = view->odd_capacity = 0;
}

uint64_t record_of(const queue_view& view, uint64_t p)
{
    if (view.first != nullptr) {
        // The last record whose first element is at or before p.
        uint64_t lo = 0, hi = view.records;
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (view.first[mid] <= p) lo = mid;
            else hi = mid;
        }
        return lo;
    }
    if (view.odd_count == 0 || p < view.odd_first[0]) return p;
    // The last listed record starting at or before p; p is in it, or in the records of one
    // element after it.
    uint64_t lo = 0, hi = view.odd_count;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (view.odd_first[mid] <= p) lo = mid;
        else hi = mid;
    }
    const uint64_t end = odd_end(view, lo);
    return p < end ? view.odd[lo] : view.odd[lo] + 1 + (p - end);
}

} // namespace tessary::assembly
