#include "assembly/queue.hpp"

#include <new>
#include <thread>

#include "frame/memory.hpp"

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

uint64_t serial_of(sparse_matrix_record* A)
{
    uint64_t s = A->serial.load(std::memory_order_relaxed);
    if (s != 0) return s;
    uint64_t fresh = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    return A->serial.compare_exchange_strong(s, fresh, std::memory_order_relaxed) ? fresh : s;
}

// The calling thread's last matrix and its block for it. The block is touched only while
// the matrix is the one inserted into (it is then alive, and so is the block, which it
// lists); the serial tells a new matrix at the same address from the old one.
struct carving {
    const sparse_matrix_record* matrix = nullptr;
    uint64_t serial = 0;
    pending_block* block = nullptr;
};
thread_local carving here;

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
    default: break;
    }
}

} // namespace

void* allocate_pending(sparse_matrix_record* A, size_t bytes, pending_block** block)
{
    *block = nullptr;
    bytes = (bytes + record_align - 1) / record_align * record_align;
    if (bytes > largest_carved) return memory::allocate(bytes);
    carving& c = here;
    const uint64_t serial = serial_of(A);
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

// The record is linked before it is published, so the list is whole at every moment: no
// reader ever waits for an inserter, and a thread suspended (or lost to a fork) in the
// middle of an insertion holds up nobody.
void push_pending(sparse_matrix_record* A, sparse_pending_insert* record)
{
    sparse_pending_insert* older = A->pending.load(std::memory_order_relaxed);
    do {
        link_of(record).store(older, std::memory_order_relaxed);
    } while (!A->pending.compare_exchange_weak(older, record, std::memory_order_release, std::memory_order_relaxed));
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
    return A->pending.exchange(nullptr, std::memory_order_acq_rel);
}

queue_counts count_queue(const sparse_pending_insert* head)
{
    queue_counts c{0, 0, 0};
    for (const sparse_pending_insert* r = head; r != nullptr; r = older_than(r)) add_counts(c, r, elements_of(r));
    return c;
}

sparse_status view_queue(const sparse_pending_insert* head, queue_view* view)
{
    queue_view v;
    uint64_t capacity = 0;
    int32_t vectors = head != nullptr && (head->kind == SPARSE_PENDING_COLUMN || head->kind == SPARSE_PENDING_ROW)
                          ? head->kind
                          : 0;
    for (const sparse_pending_insert* r = head; r != nullptr; r = older_than(r)) {
        if (v.records + 1 >= capacity) {
            capacity = capacity == 0 ? 256 : 2 * capacity;
            auto* record = memory::reallocate_array(v.record, capacity);
            if (record == nullptr) {
                release_view(&v);
                return SPARSE_STATUS_OUT_OF_MEMORY;
            }
            v.record = record;
            auto* first = memory::reallocate_array(v.first, capacity);
            if (first == nullptr) {
                release_view(&v);
                return SPARSE_STATUS_OUT_OF_MEMORY;
            }
            v.first = first;
        }
        const uint64_t n = elements_of(r);
        v.record[v.records] = r;
        v.first[v.records] = v.elements;
        ++v.records;
        v.elements += n;
        add_counts(v.counts, r, n);
        if (r->kind != vectors) vectors = 0;
    }
    if (v.records == 0) {
        release_view(&v);
    } else {
        v.first[v.records] = v.elements;
        v.vector_kind = vectors;
    }
    *view = v;
    return SPARSE_STATUS_OK;
}

void release_view(queue_view* view)
{
    memory::release(view->record);
    memory::release(view->first);
    view->record = nullptr;
    view->first = nullptr;
}

uint64_t record_of(const queue_view& view, uint64_t p)
{
    // The last record whose first element is at or before p.
    uint64_t lo = 0, hi = view.records;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (view.first[mid] <= p) lo = mid;
        else hi = mid;
    }
    return lo;
}

} // namespace tessary::assembly
