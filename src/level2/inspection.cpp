#include "level2/inspection.hpp"

#include <algorithm>
#include <atomic>
#include <new>

#include "frame/element.hpp"
#include "frame/hardware.hpp"
#include "frame/memory.hpp"

namespace tessary::level2 {
namespace {

std::atomic<int> override_mode{0};

// Parts of what is prepared for one storage.
enum part_kind : unsigned { copy_part = 0, row_levels_part = 1, copy_levels_part = 2, part_count = 3 };

// Part slots hold null (not made yet), one of these two marks, or the part.
void* const building = reinterpret_cast<void*>(uintptr_t(1)); // one reader is making it
void* const refused = reinterpret_cast<void*>(uintptr_t(2));  // not worth it or beyond the bound

inline bool is_part(void* p) { return uintptr_t(p) > uintptr_t(2); }

struct prepared : sparse_inspection {
    const sparse_storage* source; // the storage everything here describes
    uint64_t budget;              // bytes of that storage
    std::atomic<uint64_t> used;   // bytes held here, this record included
    std::atomic<uint32_t> uses[part_count];
    std::atomic<void*> part[part_count]; // each one allocation
};

void release_prepared(sparse_inspection* self)
{
    auto* P = static_cast<prepared*>(self);
    for (auto& slot : P->part) {
        void* p = slot.load(std::memory_order_acquire);
        if (is_part(p)) memory::release(p);
    }
    P->~prepared();
    memory::release(P);
}

// Bytes of compressed storage: the record, starts, and the allocated indices and values.
uint64_t storage_bytes(const sparse_matrix_record* A, const sparse_storage* st, uint64_t element_size)
{
    const uint64_t majors = st->kind == SPARSE_STORAGE_CSC ? A->cols : A->rows;
    return sizeof(sparse_storage) + (majors + 1) * sizeof(int64_t) + st->count * (sizeof(int64_t) + element_size);
}

// What is prepared for st, made on first need; null when inspection is off, allocation fails,
// or what A holds describes another storage.
prepared* prepared_for(sparse_matrix_record* A, const sparse_storage* st, uint64_t element_size)
{
    if (!inspection_active()) return nullptr;
    auto* P = static_cast<prepared*>(A->inspection.load(std::memory_order_acquire));
    if (P == nullptr) {
        void* memory_of_record = memory::allocate_zeroed(1, sizeof(prepared));
        if (memory_of_record == nullptr) return nullptr;
        auto* fresh = new (memory_of_record) prepared{};
        fresh->release = &release_prepared;
        fresh->source = st;
        fresh->budget = storage_bytes(A, st, element_size);
        fresh->used.store(sizeof(prepared), std::memory_order_relaxed);
        sparse_inspection* expected = nullptr;
        if (A->inspection.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
            P = fresh;
        } else {
            release_prepared(fresh);
            P = static_cast<prepared*>(expected);
        }
    }
    return P->source == st ? P : nullptr;
}

// Reserves bytes against the bound; false, nothing reserved, when they do not fit.
bool reserve(prepared* P, uint64_t bytes)
{
    const uint64_t before = P->used.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes <= P->budget && before + bytes >= before) return true;
    P->used.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

// The part of kind `which`: counts the use and, from the second use on, makes it with
// make(P) when nobody has (make returns the part, `refused`, or null when out of memory, in
// which case the next use tries again). Null unless the part is there.
template <class Make> void* part_of(prepared* P, unsigned which, Make make)
{
    std::atomic<void*>& slot = P->part[which];
    void* p = slot.load(std::memory_order_acquire);
    if (p != nullptr) return is_part(p) ? p : nullptr;
    std::atomic<uint32_t>& uses = P->uses[which];
    if (uses.load(std::memory_order_relaxed) < 2 && uses.fetch_add(1, std::memory_order_relaxed) + 1 < 2)
        return nullptr; // the first use: it may be a one-off
    void* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, building, std::memory_order_acq_rel, std::memory_order_acquire))
        return is_part(expected) ? expected : nullptr;
    p = make(P);
    slot.store(p, std::memory_order_release);
    return is_part(p) ? p : nullptr;
}

// ---- the transposed copy ------------------------------------------------------------------

// After placing by cursors first[0 .. n-1], first[i] is where line i+1 begins: moves every
// entry one up and puts 0 in front.
inline void shift_back(uint32_t* first, uint64_t n)
{
    for (uint64_t i = n; i > 0; --i) first[i] = first[i - 1];
    first[0] = 0;
}

struct copy_header {
    uint64_t rows, entries;
};

// Layout of one allocation: header, values, starts, indices.
template <class T> constexpr uint64_t values_offset() { return (sizeof(copy_header) + alignof(T) - 1) / alignof(T) * alignof(T); }

template <class T> transposed_copy<T> copy_in(void* block)
{
    auto* h = static_cast<copy_header*>(block);
    auto* base = static_cast<unsigned char*>(block);
    const T* values = reinterpret_cast<const T*>(base + values_offset<T>());
    const uint32_t* starts = reinterpret_cast<const uint32_t*>(values + h->entries);
    return {h->rows, values, starts + h->rows + 1, starts};
}

template <class T> void* make_copy(prepared* P, const compressed_view<T>& S)
{
    const uint64_t nnz = uint64_t(S.starts[S.columns]);
    if (nnz >= (uint64_t(1) << 32) || S.columns >= (uint64_t(1) << 32) || S.rows >= (uint64_t(1) << 32))
        return refused;
    const uint64_t bytes = values_offset<T>() + nnz * sizeof(T) + (S.rows + 1 + nnz) * sizeof(uint32_t);
    if (!reserve(P, bytes)) return refused;
    void* block = memory::allocate(size_t(bytes));
    if (block == nullptr) {
        P->used.fetch_sub(bytes, std::memory_order_relaxed);
        return nullptr;
    }
    auto* h = static_cast<copy_header*>(block);
    h->rows = S.rows;
    h->entries = nnz;
    transposed_copy<T> C = copy_in<T>(block);
    T* values = const_cast<T*>(C.values);
    uint32_t* starts = const_cast<uint32_t*>(C.starts);
    uint32_t* indices = const_cast<uint32_t*>(C.indices);
    // Counting sort by row. After the prefix sums starts[r] is the beginning of row r;
    // placing runs it to the end of row r, and the shift puts it back.
    std::fill(starts, starts + S.rows + 1, 0u);
    for (uint64_t p = 0; p < nnz; ++p) ++starts[uint64_t(S.indices[p]) + 1];
    for (uint64_t r = 1; r <= S.rows; ++r) starts[r] += starts[r - 1];
    for (uint64_t j = 0; j < S.columns; ++j) {
        for (int64_t p = S.starts[j], e = S.starts[j + 1]; p < e; ++p) {
            const uint32_t at = starts[uint64_t(S.indices[p])]++;
            indices[at] = uint32_t(j);
            values[at] = S.values[p];
        }
    }
    shift_back(starts, S.rows);
    return block;
}

// ---- level sets ---------------------------------------------------------------------------

struct levels_header {
    uint64_t lines, count;
};

level_sets levels_in(void* block)
{
    auto* h = static_cast<levels_header*>(block);
    const uint32_t* order = reinterpret_cast<const uint32_t*>(h + 1);
    return {h->count, order, order + h->lines};
}

// Levels of the n lines of a triangle given by rows (starts, indices), the diagonal last in a
// line (lower) or first (upper). `refused` when most lines sit in levels too small to split.
template <class I> void* make_levels(prepared* P, uint64_t n, const I* starts, const I* indices, bool lower)
{
    if (n >= (uint64_t(1) << 32)) return refused;
    memory::owner<uint32_t> level_of(memory::allocate_array<uint32_t>(n));
    if (!level_of) return nullptr;
    uint32_t* level = level_of.get();
    uint32_t deepest = 0;
    auto place = [&](uint64_t i, uint64_t b, uint64_t e) {
        uint32_t l = 0;
        for (uint64_t p = b; p < e; ++p) l = std::max(l, level[uint64_t(indices[p])] + 1);
        level[i] = l;
        deepest = std::max(deepest, l);
    };
    if (lower) {
        for (uint64_t i = 0; i < n; ++i) place(i, uint64_t(starts[i]), uint64_t(starts[i + 1]) - 1);
    } else {
        for (uint64_t i = n; i-- > 0;) place(i, uint64_t(starts[i]) + 1, uint64_t(starts[i + 1]));
    }
    const uint64_t count = n == 0 ? 0 : uint64_t(deepest) + 1;
    const uint64_t bytes = sizeof(levels_header) + (n + count + 1) * sizeof(uint32_t);
    if (!reserve(P, bytes)) return refused;
    void* block = memory::allocate(size_t(bytes));
    if (block == nullptr) {
        P->used.fetch_sub(bytes, std::memory_order_relaxed);
        return nullptr;
    }
    auto* h = static_cast<levels_header*>(block);
    h->lines = n;
    h->count = count;
    level_sets L = levels_in(block);
    uint32_t* order = const_cast<uint32_t*>(L.order);
    uint32_t* first = const_cast<uint32_t*>(L.starts);
    std::fill(first, first + count + 1, 0u);
    for (uint64_t i = 0; i < n; ++i) ++first[level[i] + 1];
    uint64_t wide = 0; // lines in levels that split
    for (uint64_t l = 0; l < count; ++l)
        if (first[l + 1] >= level_split_rows) wide += first[l + 1];
    if (2 * wide < n) {
        memory::release(block);
        P->used.fetch_sub(bytes, std::memory_order_relaxed);
        return refused;
    }
    for (uint64_t l = 1; l <= count; ++l) first[l] += first[l - 1];
    for (uint64_t i = 0; i < n; ++i) order[first[level[i]]++] = uint32_t(i);
    shift_back(first, count);
    return block;
}

} // namespace

bool inspection_active()
{
    const int mode = override_mode.load(std::memory_order_relaxed);
    if (mode != 0) return mode > 0;
    return inspection_enabled();
}

void set_inspection_override(int mode) { override_mode.store(mode, std::memory_order_relaxed); }

uint64_t prepared_bytes(const sparse_matrix_record* A)
{
    const auto* P = static_cast<const prepared*>(A->inspection.load(std::memory_order_acquire));
    return P == nullptr ? 0 : P->used.load(std::memory_order_relaxed);
}

template <class T> bool scatter_copy(sparse_matrix_record* A, const sparse_storage* st, transposed_copy<T>* copy)
{
    prepared* P = prepared_for(A, st, sizeof(T));
    if (P == nullptr) return false;
    const compressed_view<T> S = view_of<T>(A, st);
    void* block = part_of(P, copy_part, [&](prepared* Q) { return make_copy<T>(Q, S); });
    if (block == nullptr) return false;
    *copy = copy_in<T>(block);
    return true;
}

template <class T>
bool triangular_plan(sparse_matrix_record* A, const sparse_storage* st, bool by_columns, bool lower,
                     solve_plan<T>* plan)
{
    prepared* P = prepared_for(A, st, sizeof(T));
    if (P == nullptr) return false;
    const compressed_view<T> S = view_of<T>(A, st);
    const uint64_t n = S.columns;
    void* levels;
    if (by_columns) {
        // The copy is counted as used by this solve only when it is already there or the
        // levels are due; a first solve leaves both for the second.
        void* block = nullptr;
        levels = part_of(P, copy_levels_part, [&](prepared* Q) -> void* {
            void* c = Q->part[copy_part].load(std::memory_order_acquire);
            if (c == nullptr) {
                void* expected = nullptr;
                if (!Q->part[copy_part].compare_exchange_strong(expected, building, std::memory_order_acq_rel,
                                                                std::memory_order_acquire))
                    return nullptr; // another reader is making it: try again next time
                c = make_copy<T>(Q, S);
                Q->part[copy_part].store(c, std::memory_order_release);
            }
            if (!is_part(c)) return c == refused ? refused : nullptr;
            transposed_copy<T> C = copy_in<T>(c);
            return make_levels(Q, C.rows, C.starts, C.indices, lower);
        });
        if (levels == nullptr) return false;
        block = P->part[copy_part].load(std::memory_order_acquire);
        if (!is_part(block)) return false;
        plan->copy = copy_in<T>(block);
    } else {
        levels = part_of(P, row_levels_part, [&](prepared* Q) { return make_levels(Q, n, S.starts, S.indices, lower); });
        if (levels == nullptr) return false;
    }
    plan->levels = levels_in(levels);
    return true;
}

#define TESSARY_INSTANTIATE(sfx, T)                                                                          \
    template bool scatter_copy<T>(sparse_matrix_record*, const sparse_storage*, transposed_copy<T>*);   \
    template bool triangular_plan<T>(sparse_matrix_record*, const sparse_storage*, bool, bool, solve_plan<T>*);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::level2
