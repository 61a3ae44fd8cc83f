// The matrix record, its storage and its queue of pending insertions.
//
// One record type serves the four element types; the type tag in `flags` tells them
// apart. Storage and pending records are plain structs owned by the matrix and released
// through the allocation seam (memory.hpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "tessary/sparse.h"

namespace tessary {

// Storage kinds. Compressed rows of an m x n matrix are exactly the compressed columns of
// its n x m transpose, so kernels switch on the negated kind.
enum : int32_t {
    SPARSE_STORAGE_CSC = 2,
    SPARSE_STORAGE_CSR = -2,
    SPARSE_STORAGE_COO = 3, // recognised, never produced
    SPARSE_STORAGE_DENSE_COL_MAJOR = 4,
    SPARSE_STORAGE_DENSE_ROW_MAJOR = -4,
};

// Kinds of queued insertions.
enum : int32_t {
    SPARSE_PENDING_ENTRY = 0,
    SPARSE_PENDING_COLUMN = 1,
    SPARSE_PENDING_ROW = -1,
    SPARSE_PENDING_ENTRY_LIST = 3,
    // Internal: a run of whole columns (rows) queued one after another by one thread.
    SPARSE_PENDING_COLUMN_RUN = 2,
    SPARSE_PENDING_ROW_RUN = -2,
};

// Element-type tags, stored in flags bits 1-2.
enum : uint8_t { tag_float = 0, tag_double = 1, tag_float_complex = 2, tag_double_complex = 3 };

constexpr uint8_t flag_block = 1; // block-structured insertion mode

inline bool is_compressed(int32_t kind) { return kind == SPARSE_STORAGE_CSC || kind == SPARSE_STORAGE_CSR; }
inline bool is_dense(int32_t kind)
{
    return kind == SPARSE_STORAGE_DENSE_COL_MAJOR || kind == SPARSE_STORAGE_DENSE_ROW_MAJOR;
}

// Counts the non-zero elements values[offset + k*stride], k = 0 .. n-1, of a dense array of
// the storage's element type. Dense storage carries its type's counter so that untyped code
// can count without knowing the type.
using dense_counter = uint64_t (*)(uint64_t n, uint64_t offset, const void* values, uint64_t stride);

} // namespace tessary

struct sparse_storage {
    int32_t kind;
    void* values;
    union {
        int64_t* indices;               // compressed and coordinate kinds: minor index per entry
        tessary::dense_counter counter; // dense kinds
    };
    int64_t* starts; // compressed: major-axis offsets; coordinate: column indices
    uint64_t count;  // compressed: allocated length of values and indices
};

// A block that one inserting thread carves a matrix's insertion records out of, so that
// queuing costs no allocation of its own and threads inserting at once share no allocator.
// refs holds a large bias while the owning thread may still carve from the block, plus one
// per record not yet released; the block is released when refs reaches zero. A block still
// carved from is linked into its matrix's list (prev, next), where destruction finds it and
// where its owner finds it again after inserting elsewhere; each thread has at most one
// such block per matrix.
struct pending_block {
    pending_block* prev;
    pending_block* next;
    std::atomic<int64_t> refs;
    uint64_t size;      // bytes, this header included
    const void* owner;  // the carving thread
    uint64_t used;      // bytes carved, this header included (owner only)
    int64_t records;    // records carved (owner only)
};

namespace tessary {
constexpr int64_t pending_block_bias = int64_t(1) << 62;
}

// A queued insertion: the header and the copies of the caller's arrays, which the array
// fields point into, in one piece of memory: carved from a block, or allocated on its own
// (block null).
struct sparse_pending_insert {
    sparse_pending_insert* next; // the record queued just before this one
    int32_t kind;
    pending_block* block;
};

// SPARSE_PENDING_ENTRY. The value is kept in 16 raw bytes, room for every element type.
struct pending_entry : sparse_pending_insert {
    alignas(16) unsigned char value[16];
    int64_t row;
    int64_t col;
};

// SPARSE_PENDING_COLUMN and SPARSE_PENDING_ROW. values, indices, index, count stand where a
// column vector has values, indices, capacity, count.
struct pending_vector : sparse_pending_insert {
    void* values;
    int64_t* indices;
    uint64_t index;
    uint64_t count;
};

// SPARSE_PENDING_ENTRY_LIST.
struct pending_entry_list : sparse_pending_insert {
    void* values;
    int64_t* row_indices;
    int64_t* col_indices;
    uint64_t count;
};

// SPARSE_PENDING_COLUMN_RUN and SPARSE_PENDING_ROW_RUN: whole columns (rows) of strictly
// increasing index queued one after another while no other record was queued, laid out as in
// compressed storage, so that commit can take the arrays over as they are. Line k is index[k]
// with elements bounds[k] .. bounds[k+1]-1 of indices and values (bounds[0] = 0), so that a
// run holding every line once is its storage's starts as well. Each matrix has one run, part
// of its record (so that an inserter comparing the list's head with it never touches freed
// memory); it is on the list at most once. `state` is 0 while the run is free, otherwise the
// lines published so far (state >> 2) with the bits run_busy (a thread is appending, or
// setting the run up) and run_sealed (a commit took it: nothing more is appended). Lines are
// appended only while the run is the newest record, so that it stays one record in time.
// The arrays are separate allocations; commit may take values and indices over (and null
// them). A long entry list is queued as a run too, sorted into rows at once and sealed.
struct pending_run : sparse_pending_insert {
    std::atomic<uint64_t> state;
    void* values;
    int64_t* indices;
    uint64_t capacity; // elements room in values and indices
    uint64_t* index;
    uint64_t* bounds;
    uint64_t line_capacity; // lines room in index (and line_capacity + 1 slots in bounds)
    // Non-zero for an entry list queued as rows: the list's length, which commit counts as
    // that many single entries (so that the list weighs in the choice of storage as it was).
    uint64_t listed;
    // The elements of a row run queued by single-entry insertions, which commit counts as
    // single entries, the rest as row values.
    uint64_t entries;
};

namespace tessary {
constexpr uint64_t run_busy = 1, run_sealed = 2;
}

// Data prepared from a matrix's compressed storage behind the caller's back by reading
// operations (a transposed copy, level sets; see level2/inspection.hpp). It belongs to the
// storage it was made from: taking the storage off the matrix drops it (storage.hpp), and so
// does destruction. `release` frees it with everything it holds.
struct sparse_inspection {
    void (*release)(sparse_inspection* self);
};

struct sparse_matrix_record {
    uint32_t properties;
    uint8_t flags; // bit 0: block mode; bits 1-2: element-type tag
    uint64_t rows;
    uint64_t cols;
    uint64_t block_rows;
    uint64_t block_cols;
    uint64_t* row_block_starts; // block_rows + 1 offsets, last = rows
    uint64_t* col_block_starts; // block_cols + 1 offsets, last = cols
    std::atomic<sparse_storage*> storage;
    // Every insertion from every thread swaps pending: nothing else lies within a cache line
    // of it, wherever the allocator places the record, so that the fields insertions only
    // read (the dimensions, the serial) stay in every inserting thread's cache.
    unsigned char before_pending[56];
    std::atomic<sparse_pending_insert*> pending;
    unsigned char after_pending[56];
    std::atomic<sparse_inspection*> inspection; // null until a reading operation prepares one
    // Insertion records' memory: a number that tells this matrix from any other that lived
    // at the same address (0 until first needed), and the blocks threads still carve records
    // from for this matrix, guarded by a spin flag.
    std::atomic<uint64_t> serial;
    std::atomic<bool> blocks_busy;
    pending_block* blocks;
    pending_run run;
};

namespace tessary {

inline uint8_t element_tag_of(const sparse_matrix_record* A) { return uint8_t((A->flags >> 1) & 3u); }

// Releases a storage record and the arrays it owns, by kind. Null is accepted.
void sparse_storage_free(sparse_storage* storage);

// Releases one detached pending record with its arrays.
void pending_insert_free(sparse_pending_insert* record);

// Gives back n records carved from block b; the last one out releases the block.
void pending_block_release(pending_block* b, int64_t n);

// Releases a whole detached pending list, newest first.
void pending_list_free(sparse_pending_insert* head);

// Releases everything A's queue holds: its pending list and the blocks threads still carve
// records from. A must not be in use by any other thread.
void pending_queue_free(sparse_matrix_record* A);

// Stored entries of compressed storage (starts[major count]); 0 for other kinds.
uint64_t stored_entries(const sparse_matrix_record* A, const sparse_storage* s);

} // namespace tessary
