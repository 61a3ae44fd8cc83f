#include "inspect/counts.hpp"

#include <algorithm>

#include "assembly/commit.hpp"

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
        const int64_t* p = std::lower_bound(first, last, int64_t(m));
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
    case SPARSE_STORAGE_CSC: return s->starts[A->cols];
    case SPARSE_STORAGE_CSR: return s->starts[A->rows];
    case SPARSE_STORAGE_COO: return int64_t(s->count);
    case SPARSE_STORAGE_DENSE_COL_MAJOR:
    case SPARSE_STORAGE_DENSE_ROW_MAJOR: return int64_t(s->counter(A->rows * A->cols, 0, s->values, 1));
    default: return 0;
    }
}

int64_t nonzero_count_for_row(sparse_matrix_record* A, uint64_t row)
{
    if (row >= A->rows) return 0;
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return 0;
    switch (s->kind) {
    case SPARSE_STORAGE_CSR: return s->starts[row + 1] - s->starts[row];
    case SPARSE_STORAGE_CSC: return count_minor(s, A->cols, row);
    case SPARSE_STORAGE_COO: return count_equal(s->indices, s->count, row);
    case SPARSE_STORAGE_DENSE_COL_MAJOR: return int64_t(s->counter(A->cols, row, s->values, A->rows));
    case SPARSE_STORAGE_DENSE_ROW_MAJOR: return int64_t(s->counter(A->cols, row * A->cols, s->values, 1));
    default: return 0;
    }
}

int64_t nonzero_count_for_column(sparse_matrix_record* A, uint64_t col)
{
    if (col >= A->cols) return 0;
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return 0;
    switch (s->kind) {
    case SPARSE_STORAGE_CSC: return s->starts[col + 1] - s->starts[col];
    case SPARSE_STORAGE_CSR: return count_minor(s, A->rows, col);
    case SPARSE_STORAGE_COO: return count_equal(s->starts, s->count, col);
    case SPARSE_STORAGE_DENSE_COL_MAJOR: return int64_t(s->counter(A->rows, col * A->rows, s->values, 1));
    case SPARSE_STORAGE_DENSE_ROW_MAJOR: return int64_t(s->counter(A->rows, col, s->values, A->cols));
    default: return 0;
    }
}

} // namespace tessary::inspect
