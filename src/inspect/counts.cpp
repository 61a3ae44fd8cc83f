/*
 * Counts non-zeros by committing pending entries, loading the storage pointer once and choosing a
 * method by its kind. Compressed storage answers from its offsets, except for a line across its
 * segments, which needs a search in each. Dense storage is counted through the function pointer it
 * carries, so no element type is needed here.
 */
#include "inspect/counts.hpp"

#include "assembly/commit.hpp"
#include "frame/storage.hpp"

namespace tessary::inspect {
namespace {

// How many of the majors of compressed storage hold minor index m: a binary search in each
// (the minors of a major are strictly increasing). O(majors * log).
int64_t count_minor(const sparse_storage* s, uint64_t n_major, uint64_t m)
{
    int64_t found = 0;
    for (uint64_t j = 0; j < n_major; ++j) {
        const int64_t* first = s->indices + s->starts[j];
        const int64_t* last = s->indices + s->starts[j + 1];
        const int64_t* p = search_not_below(first, last, m);
        // The end test comes first because last must not be read. For m = 2, segments {0, 2} and
        // {1, 3} add 1 and 0.
        found += p != last && *p == int64_t(m);
    }
    return found;
}

// Coordinate-list entries whose index in `where` equals m.
int64_t count_equal(const int64_t* where, uint64_t count, uint64_t m)
{
    int64_t found = 0;
    for (uint64_t p = 0; p < count; ++p) found += where[p] == int64_t(m);
    return found;
}

} // namespace

int64_t nonzero_count(sparse_matrix_record* A)
{
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return 0;
    switch (s->kind) {
    // The final offset is the number of entries; the builder sets count to the capacity, which can
    // be larger.
    case SPARSE_STORAGE_CSC: return s->starts[A->cols];
    case SPARSE_STORAGE_CSR: return s->starts[A->rows];
    case SPARSE_STORAGE_COO: return int64_t(s->count);
    case SPARSE_STORAGE_DENSE_COL_MAJOR:
    case SPARSE_STORAGE_DENSE_ROW_MAJOR: return int64_t(s->counter(A->rows * A->cols, 0, s->values, 1));
    default: return 0;
    }
}

int64_t nonzero_count_of_line(sparse_matrix_record* A, uint64_t index, bool by_row)
{
    const uint64_t extent = by_row ? A->rows : A->cols;  // lines of this direction
    const uint64_t length = by_row ? A->cols : A->rows;  // elements per line
    if (index >= extent) return 0;
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return 0;
    const int32_t along = by_row ? SPARSE_STORAGE_CSR : SPARSE_STORAGE_CSC;
    const int32_t dense_along = by_row ? SPARSE_STORAGE_DENSE_ROW_MAJOR : SPARSE_STORAGE_DENSE_COL_MAJOR;
    if (s->kind == along) return s->starts[index + 1] - s->starts[index];
    // The opposite compression has the negated kind; length is then its number of segments.
    if (s->kind == -along) return count_minor(s, length, index);
    if (s->kind == SPARSE_STORAGE_COO) return count_equal(by_row ? s->indices : s->starts, s->count, index);
    if (s->kind == dense_along) return int64_t(s->counter(length, index * length, s->values, 1));
    // Column 1 of a 3 x 4 row-major matrix reads elements 1, 5 and 9: offset index, stride extent.
    if (s->kind == -dense_along) return int64_t(s->counter(length, index, s->values, extent));
    return 0;
}

} // namespace tessary::inspect
