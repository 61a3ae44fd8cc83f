/*
 * Computes a norm of a matrix, either from its stored values or as an operator norm, after
 * committing pending insertions. Column or row sums need each line in one piece, so compressed
 * storage of the wrong orientation is converted in place first, and the storage is read after
 * that. The spectral norm instead goes through matrix-vector products and leaves the storage kind
 * to them. Errors travel in the return value: a status is converted to the real result type, while
 * a matrix without storage gives 0.
 */
#include "inspect/matrix_norm.hpp"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>

#include "assembly/commit.hpp"
#include "assembly/storage_convert.hpp"
#include "frame/blas.hpp"
#include "frame/memory.hpp"
#include "frame/reduce.hpp"
#include "level2/matrix_vector_product.hpp"
#include "vector/vector_arithmetic.hpp"

namespace tessary::inspect {
namespace {

template <class T> using real_of = typename element<T>::real;

// y <- op(A) x + y.
template <class T> sparse_status add_product(CBLAS_TRANSPOSE t, sparse_matrix_record* A, const T* x, T* y)
{
    return level2::matrix_vector_product_dense<T>(t, T(1), A, x, 1, y, 1);
}

// Converts A's storage in place to `target` when it has kind `from`, with exclusive access
// to it while it is rewritten.
template <class T> sparse_status convert_if(sparse_matrix_record* A, sparse_storage* s, int32_t from, int32_t target)
{
    // Any other kind passes through with OK, including kinds the caller cannot handle, so callers
    // must test the kind again afterwards.
    if (s->kind != from) return SPARSE_STATUS_OK;
    return assembly::rewrite_storage<T>(A, [&](sparse_storage* taken) {
        return assembly::storage_convert<T>(A->rows, A->cols, taken, target);
    });
}

// Largest magnitude sum over the columns (by_column) or rows of dense or compressed
// storage whose kind lets the lines be read directly; false for any other kind.
template <class T>
bool largest_line_sum(const sparse_matrix_record* A, const sparse_storage* s, bool by_column, real_of<T>* r)
{
    const T* v = static_cast<const T*>(s->values);
    const uint64_t lines = by_column ? A->cols : A->rows;
    const uint64_t length = by_column ? A->rows : A->cols;
    const int32_t compressed = by_column ? SPARSE_STORAGE_CSC : SPARSE_STORAGE_CSR;
    const int32_t dense_along = by_column ? SPARSE_STORAGE_DENSE_COL_MAJOR : SPARSE_STORAGE_DENSE_ROW_MAJOR;
    // Negating a kind gives the same family in the other orientation, so -dense_along is the dense
    // layout in which the wanted lines are strided. Compressed storage of the other orientation is
    // refused here, which is why callers run convert_if first.
    if (s->kind != compressed && s->kind != dense_along && s->kind != -dense_along) return false;
    // One loop per kind, so that each inlines its own reduction.
    auto largest = [lines](auto sum_of) {
        real_of<T> best = 0;
        for (uint64_t j = 0; j < lines; ++j) {
            const real_of<T> sum = sum_of(j);
            best = best > sum ? best : sum;
        }
        return best;
    };
    if (s->kind == compressed) {
        // Line j occupies positions starts[j] up to but not including starts[j + 1]. An empty line
        // has equal bounds and contributes a sum of 0.
        const int64_t* starts = s->starts;
        *r = largest([&](uint64_t j) { return reduce::asum(uint64_t(starts[j + 1] - starts[j]), v + starts[j]); });
    } else if (s->kind == dense_along) {
        *r = largest([&](uint64_t j) { return reduce::asum(length, v + j * length); });
    } else {
        *r = largest([&](uint64_t j) { return reduce::asum(length, v + j, lines); });
    }
    return true;
}

// Power iteration on A^H A from a random start; see operator_norm.
template <class T> real_of<T> two_norm_estimate(sparse_matrix_record* A)
{
    using R = real_of<T>;
    constexpr bool single = std::is_same_v<T, float>;
    const uint64_t rows = A->rows, cols = A->cols;
    // The sum is tested before it is formed, because a wrapped cols + rows would allocate too
    // little for the two vectors.
    if (cols > UINT64_MAX - rows) return R(SPARSE_STATUS_OUT_OF_MEMORY);
    memory::owner<T> workspace(memory::allocate_scratch_array<T>(cols + rows));
    if (!workspace) return R(SPARSE_STATUS_OUT_OF_MEMORY);
    T* x = workspace.get();
    // One allocation holds both vectors: x takes the first cols elements and y the following rows
    // elements.
    T* y = x + cols;

    // Start vector with parts uniform in (-1, 1]; the generator is the process's, unseeded.
    for (uint64_t i = 0; i < cols; ++i) {
        if constexpr (element<T>::is_complex) {
            R re = R(1) - R(2) * R(drand48());
            R im = R(1) - R(2) * R(drand48());
            x[i] = T(re, im);
        } else {
            x[i] = R(1) - R(2) * R(drand48());
        }
    }
    R start = reduce::nrm2(cols, x);
    if (start == 0) { // every draw was exactly 1/2: start from the all-ones vector instead
        for (uint64_t i = 0; i < cols; ++i) x[i] = T(1);
        start = reduce::nrm2(cols, x);
    }
    // The iteration expects a unit x, since the length of A^H A x then estimates the largest
    // eigenvalue directly. Without columns start is still 0, so the division is skipped and the
    // first pass returns 0.
    if (cols != 0) blas::scal(cols, T(R(1) / start), x, 1);

    // Single precision tracks the squared norm, accumulated in double.
    const double tol = single ? 0x1p-28 : std::is_same_v<T, std::complex<float>> ? 0x1p-14 : 0x1p-44;
    const CBLAS_TRANSPOSE adjoint = element<T>::is_complex ? CblasConjTrans : CblasTrans;
    // The counter is tested before it is decremented, so a 3 x 2 matrix starts at 3 and gets at
    // most 4 passes.
    uint64_t steps_left = rows > cols ? rows : cols;
    double prev = 1.0;
    double v = 0;
    for (;;) {
        // The product adds to its output, so y must be cleared before each pass. The same holds
        // for x below, whose old contents are no longer needed once y holds A x.
        for (uint64_t i = 0; i < rows; ++i) y[i] = T(0);
        if (sparse_status status = add_product<T>(CblasNoTrans, A, x, y); status != SPARSE_STATUS_OK) return R(status);
        for (uint64_t i = 0; i < cols; ++i) x[i] = T(0);
        if (sparse_status status = add_product<T>(adjoint, A, y, x); status != SPARSE_STATUS_OK) return R(status);
        R factor;
        if constexpr (single) {
            v = reduce::sum_squares(cols, x);
            // When v is 0 this factor is infinite, but the zero test below returns before it is
            // used.
            factor = float(1.0 / std::sqrt(v));
        } else {
            const R norm = reduce::nrm2(cols, x);
            v = double(norm);
            factor = R(1) / norm;
        }
        // A^H A x = 0 for a unit x: the matrix is zero (or x lies in its null space).
        if (v == 0) return R(0);
        // Scaling back to unit length keeps successive values of v comparable and stops x from
        // growing or shrinking with each pass.
        blas::scal(cols, T(factor), x, 1);
        const double rel = std::fabs(v - prev) / prev;
        // A NaN never compares below tol, so without the second test the loop would use up all its
        // remaining steps.
        if (rel < tol || std::isnan(rel)) break;
        if (steps_left == 0) break;
        --steps_left;
        prev = v;
    }
    // For float v is the squared length of A^H A x, about the fourth power of the singular value;
    // otherwise it is the length itself, about the square. With A = (3), v is 81 or 9, and both
    // branches give 3.
    if constexpr (single) return float(std::sqrt(std::sqrt(v)));
    else return std::sqrt(R(v));
}

} // namespace

template <class T> typename element<T>::real elementwise_norm(sparse_matrix_record* A, sparse_norm_kind norm)
{
    using R = real_of<T>;
    if (sparse_status status = assembly::commit_pending(A); status != SPARSE_STATUS_OK) return R(status);
    sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return 0;

    if (norm == SPARSE_NORM_KIND_L21) {
        if (sparse_status status = convert_if<T>(A, s, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC); status != SPARSE_STATUS_OK)
            return R(status);
        // Taken after convert_if, because a conversion may replace the value array.
        const T* v = static_cast<const T*>(s->values);
        const uint64_t rows = A->rows, cols = A->cols;
        if (s->kind != SPARSE_STORAGE_CSC && !is_dense(s->kind)) return R(SPARSE_STATUS_BAD_ARGUMENT);
        // The column norms summed in column order; one loop per kind.
        auto column_sum = [cols](auto norm_of) {
            R sum = 0;
            for (uint64_t j = 0; j < cols; ++j) sum += norm_of(j);
            return sum;
        };
        if (s->kind == SPARSE_STORAGE_CSC) {
            const int64_t* starts = s->starts;
            return column_sum([&](uint64_t j) { return reduce::nrm2(uint64_t(starts[j + 1] - starts[j]), v + starts[j]); });
        }
        if (s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR)
            return column_sum([&](uint64_t j) { return reduce::nrm2(rows, v + j * rows); });
        // In row-major storage column j starts at element j and continues every cols elements.
        return column_sum([&](uint64_t j) { return reduce::nrm2(rows, v + j, cols); });
    }

    uint64_t n;
    if (is_compressed(s->kind)) n = stored_entries(A, s);
    else if (is_dense(s->kind)) n = A->rows * A->cols;
    else return R(SPARSE_STATUS_BAD_ARGUMENT);
    const T* v = static_cast<const T*>(s->values);
    // For compressed storage n counts stored entries, so absent zeros are skipped; they would
    // change neither a sum nor a maximum.
    return vector::vector_norm<T>(n, v, nullptr, norm); // the stored values as one vector
}

template <class T> typename element<T>::real operator_norm(sparse_matrix_record* A, sparse_norm_kind norm)
{
    using R = real_of<T>;
    if (sparse_status status = assembly::commit_pending(A); status != SPARSE_STATUS_OK) return R(status);
    sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return 0;

    R r = 0;
    if (norm == SPARSE_NORM_KIND_ONE) {
        if (sparse_status status = convert_if<T>(A, s, SPARSE_STORAGE_CSR, SPARSE_STORAGE_CSC); status != SPARSE_STATUS_OK)
            return R(status);
        // For rows (1, -2) and (3, 4) the column sums are 4 and 6, giving 6; the row sums used at
        // the end of this function are 3 and 7, giving 7.
        return largest_line_sum<T>(A, s, true, &r) ? r : R(SPARSE_STATUS_BAD_ARGUMENT);
    }
    if (norm == SPARSE_NORM_KIND_L21) return std::numeric_limits<R>::quiet_NaN();
    if (norm == SPARSE_NORM_KIND_TWO) return two_norm_estimate<T>(A);
    if (sparse_status status = convert_if<T>(A, s, SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR); status != SPARSE_STATUS_OK)
        return R(status);
    return largest_line_sum<T>(A, s, false, &r) ? r : R(SPARSE_STATUS_BAD_ARGUMENT);
}

// The header only declares the templates, so each element type must be instantiated here for
// callers elsewhere to link.
#define TESSARY_INSTANTIATE(sfx, T)                                                                         \
    template element<T>::real elementwise_norm<T>(sparse_matrix_record*, sparse_norm_kind);            \
    template element<T>::real operator_norm<T>(sparse_matrix_record*, sparse_norm_kind);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE)
#undef TESSARY_INSTANTIATE

} // namespace tessary::inspect
