#include "level3/matrix_product_dense.hpp"

#include <algorithm>

#include <atomic>
#include <complex>
#include <cstring>
#include <type_traits>

#include "assembly/commit.hpp"
#include "frame/memory.hpp"
#include "frame/parallel.hpp"
#include "frame/blas.hpp"
#include "level2/matrix_vector_kernels.hpp"
#include "level2/matrix_vector_product.hpp"
#include "level2/inspection.hpp"

namespace tessary::level3 {
namespace {

// c <- s * b + c: the product rounded, then the sum. Each entry's updates are a row
// update that, like a CBLAS axpy, does nothing when its scale is zero: the walks skip such
// entries, so that an infinity or NaN in B does not reach C through them, and C's -0
// stays.
template <class T> inline void update(T& c, const T& s, const T& b) { c = multiply(s, b) + c; }

// The rows of C a NoTrans kernel call writes: all of them, or, when a split gives each
// chunk a range of C's rows, the rows first .. last-1, with each column's entries in that
// range located by their indices (strictly increasing within a column).
struct row_window {
    uint64_t first, last;
    // Whether an entry's scale may be zero, so that the walks test each (leaving the test
    // out takes a fifth off a product whose rows of B come from far beyond the caches).
    bool checked = true;
};

// The walks take a view V of compressed columns, of which they read starts, indices and
// values: the storage's (compressed_view) or, for the Trans walk, inspection's transposed
// copy (level2::transposed_copy, its rows the view's columns; 32-bit offsets and indices).
// Columns first .. last-1 of either as a view of the same kind:
template <class T, class I>
compressed_view<T, I> columns_of(const compressed_view<T, I>& S, uint64_t first, uint64_t last)
{
    return {last - first, S.values, S.indices, S.starts + first, S.rows};
}
template <class T>
level2::transposed_copy<T> columns_of(const level2::transposed_copy<T>& S, uint64_t first, uint64_t last)
{
    return {last - first, S.values, S.indices, S.starts + first, nullptr}; // its rows cut otherwise
}

// The entries lo .. hi-1 of view column c that a call with window `win` takes; false when
// there are none.
template <bool windowed, class V>
inline bool column_entries(const V& S, uint64_t c, const row_window& win, int64_t* lo, int64_t* hi)
{
    *lo = S.starts[c];
    *hi = S.starts[c + 1];
    if constexpr (windowed)
        return level2::kernel_detail::column_range(S.indices, *lo, *hi, win.first, win.last, lo, hi);
    return true;
}

// Columns B and C of width W in the caller's layout: element (i, w) at i*ld + w (row-major)
// or i + w*ld (column-major). Both steps are fixed at compile time but the leading
// dimension, so a row-major row of W elements is contiguous to the compiler. The W columns
// share one walk over the view. NoTrans: entry p of view column c adds s * B(c, w) to
// C(row, w), the W elements of B held in registers. Trans: C(c, w) gathers s * B(row, w)
// over the entries of column c in a register, in entry order, starting from its current
// value; the same roundings as updating it in place. A window (NoTrans only) skips the
// entries of other rows; the rows it keeps receive the same updates in the same order.
//
// GCC would vectorise the walk over the entries, gathering a lane per entry from rows of B
// (or C) far apart; vectorising across the W contiguous elements of one row is what pays, so
// only straight-line code is vectorised here.
//
// Each walk is inlined into one function per instruction set (see product below), so the
// bodies are forced inline and carry the same optimisation options as those functions.
#if defined(__GNUC__) && !defined(__clang__)
#define TESSARY_ACROSS_ROW_ONLY __attribute__((optimize("no-tree-loop-vectorize")))
#else
#define TESSARY_ACROSS_ROW_ONLY
#endif
#define TESSARY_PRODUCT_BODY inline __attribute__((always_inline)) TESSARY_ACROSS_ROW_ONLY

// B and C may differ in layout (b_rows, c_rows: row-major), for the walk over a row-major
// copy of B's columns.
template <bool trans, bool windowed, bool b_rows, bool c_rows, class T, int W, class V>
TESSARY_PRODUCT_BODY void columns(uint64_t count, const V& S, const T* B, uint64_t ldb, T* C,
                                  uint64_t ldc, const T& alpha, const row_window& win)
{
    static_assert(!(trans && windowed), "only the NoTrans kernels split C's rows");
    const uint64_t b_row = b_rows ? ldb : 1, b_col = b_rows ? 1 : ldb;
    const uint64_t c_row = c_rows ? ldc : 1, c_col = c_rows ? 1 : ldc;
    // The matrix's arrays are the library's own: stores to C never change them.
    const T* __restrict values = S.values;
    const auto* __restrict indices = S.indices;
    const T a = alpha;
    // The walk with the test of each scale, and without it: two loops, not a test of
    // `checked` per entry.
    auto walk = [&](auto checked) __attribute__((always_inline)) {
        for (uint64_t c = 0; c < count; ++c) {
            int64_t lo, hi;
            if (!column_entries<windowed>(S, c, win, &lo, &hi)) continue;
            T held[W];
            const T* first = trans ? C + c * c_row : B + c * b_row;
            const uint64_t step = trans ? c_col : b_col;
            for (int w = 0; w < W; ++w) held[w] = first[uint64_t(w) * step];
            for (int64_t p = lo; p < hi; ++p) {
                T s = multiply(values[p], a);
                if constexpr (decltype(checked)::value)
                    if (is_zero(s)) continue;
                const uint64_t r = uint64_t(indices[p]);
                if constexpr (trans) {
                    const T* Br = B + r * b_row;
                    for (int w = 0; w < W; ++w) update(held[w], s, Br[uint64_t(w) * b_col]);
                } else {
                    T* Cr = C + r * c_row;
                    for (int w = 0; w < W; ++w) update(Cr[uint64_t(w) * c_col], s, held[w]);
                }
            }
            if constexpr (trans)
                for (int w = 0; w < W; ++w) C[c * c_row + uint64_t(w) * c_col] = held[w];
        }
    };
    if (win.checked) walk(std::true_type());
    else walk(std::false_type());
}

// Row-major data. Up to eight columns of B and C go with the width fixed, so that a row of
// B (NoTrans) or of C (Trans) stays in registers while a column of the view is walked;
// wider rows are updated in memory, the view walked once.
constexpr uint64_t row_block = 8;

// c[j] <- s * b[j] + c[j] for j < n, eight at a time; b and c never overlap.
template <class T>
TESSARY_PRODUCT_BODY void update_row(T* __restrict c, const T& s, const T* __restrict b, uint64_t n)
{
    uint64_t j = 0;
    for (; j + row_block <= n; j += row_block)
        for (uint64_t w = 0; w < row_block; ++w) update(c[j + w], s, b[j + w]);
    for (; j < n; ++j) update(c[j], s, b[j]);
}

template <bool trans, bool windowed, class T, class V>
TESSARY_PRODUCT_BODY void colmajor_product(uint64_t count, const V& S, uint64_t n, const T* B, uint64_t ldb, T* C,
                                           const T& alpha, uint64_t ldc, const row_window& win)
{
    // Blocks of eight columns share one walk over the view, then four, then the rest one by one.
    // Where the columns that an entry reads (Trans: B's) or updates (NoTrans: C's) lie a
    // multiple of 4 KiB apart, all of them, and their neighbours of nearby rows, fall into one
    // set of the first-level cache: eight at a time then overflow its ways, and blocks of four
    // run instead (measured: a banded matrix of 2^22 rows, 12 ms against 6.7 ms).
    const bool one_set = ((trans ? ldb : ldc) * sizeof(T)) % 4096 == 0;
    uint64_t j = 0;
    for (; !one_set && j + 8 <= n; j += 8)
        columns<trans, windowed, false, false, T, 8>(count, S, B + j * ldb, ldb, C + j * ldc, ldc, alpha, win);
    for (; j + 4 <= n; j += 4)
        columns<trans, windowed, false, false, T, 4>(count, S, B + j * ldb, ldb, C + j * ldc, ldc, alpha, win);
    for (; j < n; ++j)
        columns<trans, windowed, false, false, T, 1>(count, S, B + j * ldb, ldb, C + j * ldc, ldc, alpha, win);
}

template <bool trans, bool windowed, class T, class V>
TESSARY_PRODUCT_BODY void rowmajor_product(uint64_t count, const V& S, uint64_t n, const T* B, uint64_t ldb, T* C,
                                           const T& alpha, uint64_t ldc, const row_window& win)
{
    // Up to row_block columns with the width fixed.
    auto narrow = [&](auto width) __attribute__((always_inline)) {
        columns<trans, windowed, true, true, T, decltype(width)::value>(count, S, B, ldb, C, ldc, alpha, win);
    };
    switch (n) {
    case 0: return;
    case 1: return narrow(std::integral_constant<int, 1>());
    case 2: return narrow(std::integral_constant<int, 2>());
    case 3: return narrow(std::integral_constant<int, 3>());
    case 4: return narrow(std::integral_constant<int, 4>());
    case 5: return narrow(std::integral_constant<int, 5>());
    case 6: return narrow(std::integral_constant<int, 6>());
    case 7: return narrow(std::integral_constant<int, 7>());
    case 8: return narrow(std::integral_constant<int, 8>());
    default: break;
    }
    // Each entry p of column c updates a row of C from a row of B: NoTrans row indices[p] of C
    // from row c of B, Trans row c of C from row indices[p] of B.
    for (uint64_t c = 0; c < count; ++c) {
        int64_t lo, hi;
        if (!column_entries<windowed>(S, c, win, &lo, &hi)) continue;
        for (int64_t p = lo; p < hi; ++p) {
            T s = multiply(S.values[p], alpha);
            if (win.checked && is_zero(s)) continue;
            const uint64_t r = uint64_t(S.indices[p]);
            update_row(C + (trans ? c : r) * ldc, s, B + (trans ? r : c) * ldb, n);
        }
    }
}

// The walks compiled for the baseline instruction set and, where the compiler can select
// one at run time, for AVX2 and AVX-512 too: the versions differ only in the width of the
// registers a row of W elements is held in. Every element sees the same multiplications and
// additions in the same order, contraction into fused multiply-adds stays off for all of
// them, so the results are the same bits. Complex elements keep the baseline: their checked
// product is a library call whatever the registers. Sanitizer builds keep the baseline.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TESSARY_PRODUCT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TESSARY_PRODUCT_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TESSARY_PRODUCT_SANITIZED)
#define TESSARY_PRODUCT_DISPATCH 1
#endif

// The layouts of B and C a walk takes: the caller's, or (Trans only) eight columns of B
// copied row-major with leading dimension copy_width and C column-major.
enum class operands { column_major, row_major, copied_rows };
constexpr uint64_t copy_width = 8;

// The Trans walk over copy_width columns of B copied row-major (leading dimension
// copy_width) into column-major C. The row of C is held in one vector of the compiler's
// extension: the compiler finds no contiguous group to vectorise from in C's column-major
// elements. The vector operations are the scalar ones lane by lane: s * b, then the sum.
template <bool trans, bool windowed, class T, class V>
TESSARY_PRODUCT_BODY void copied_rows_gather(uint64_t count, const V& S, const T* B, T* C,
                                             uint64_t ldc, const T& alpha, const row_window& win)
{
    static_assert(trans && !windowed, "the copy serves the Trans walk over all rows");
    if constexpr (element<T>::is_complex) {
        columns<true, false, true, false, T, int(copy_width)>(count, S, B, copy_width, C, ldc, alpha, win);
    } else {
        typedef T row __attribute__((vector_size(copy_width * sizeof(T))));
        const T* __restrict values = S.values;
        const auto* __restrict indices = S.indices;
        const T a = alpha;
        auto walk = [&](auto checked) __attribute__((always_inline)) {
            for (uint64_t c = 0; c < count; ++c) {
                const int64_t lo = S.starts[c], hi = S.starts[c + 1];
                if (lo >= hi) continue;
                row held;
                for (uint64_t w = 0; w < copy_width; ++w) held[w] = C[c + w * ldc];
                for (int64_t p = lo; p < hi; ++p) {
                    const T s = multiply(values[p], a);
                    if constexpr (decltype(checked)::value)
                        if (s == T(0)) continue;
                    row b;
                    std::memcpy(&b, B + uint64_t(indices[p]) * copy_width, sizeof b);
                    held = s * b + held;
                }
                for (uint64_t w = 0; w < copy_width; ++w) C[c + w * ldc] = held[w];
            }
        };
        if (win.checked) walk(std::true_type());
        else walk(std::false_type());
    }
}

template <bool trans, bool windowed, operands layout, class T, class V>
TESSARY_PRODUCT_BODY void product_body(uint64_t count, const V& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc, const row_window& win)
{
    if constexpr (layout == operands::row_major)
        rowmajor_product<trans, windowed>(count, S, n, B, ldb, C, alpha, ldc, win);
    else if constexpr (layout == operands::column_major)
        colmajor_product<trans, windowed>(count, S, n, B, ldb, C, alpha, ldc, win);
    else
        copied_rows_gather<trans, windowed>(count, S, B, C, ldc, alpha, win);
}

#define TESSARY_PRODUCT_VERSION(name, attributes)                                                              \
    template <bool trans, bool windowed, operands layout, class T, class V>                                 \
    attributes TESSARY_ACROSS_ROW_ONLY void name(uint64_t count, const V& S, uint64_t n,                      \
                                                 const T* B, uint64_t ldb, T* C, const T& alpha, uint64_t ldc, \
                                                 const row_window& win)                                        \
    {                                                                                                          \
        product_body<trans, windowed, layout>(count, S, n, B, ldb, C, alpha, ldc, win);                        \
    }
TESSARY_PRODUCT_VERSION(product_baseline, )
#ifdef TESSARY_PRODUCT_DISPATCH
TESSARY_PRODUCT_VERSION(product_avx2, __attribute__((target("avx2"))))
TESSARY_PRODUCT_VERSION(product_avx512, __attribute__((target("avx512f"))))

unsigned detect_walk_width()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 2;
    if (__builtin_cpu_supports("avx2")) return 1;
    return 0;
}
const unsigned widest = detect_walk_width();
#endif
std::atomic<unsigned> walk_width_cap{2}; // the test seam's limit
#undef TESSARY_PRODUCT_VERSION

// The walk of the view for `count` columns, in the widest version the processor runs.
template <bool trans, bool windowed, operands layout, class T, class V>
void product(uint64_t count, const V& S, uint64_t n, const T* B, uint64_t ldb, T* C,
             const T& alpha, uint64_t ldc, const row_window& win)
{
#ifdef TESSARY_PRODUCT_DISPATCH
    if constexpr (!element<T>::is_complex) {
        const unsigned width = std::min(widest, walk_width_cap.load(std::memory_order_relaxed));
        if (width == 2) return product_avx512<trans, windowed, layout>(count, S, n, B, ldb, C, alpha, ldc, win);
        if (width == 1) return product_avx2<trans, windowed, layout>(count, S, n, B, ldb, C, alpha, ldc, win);
    }
#endif
    product_baseline<trans, windowed, layout>(count, S, n, B, ldb, C, alpha, ldc, win);
}

constexpr row_window every_row{0, UINT64_MAX};

// Rows 0 .. rows-1 of copy_width columns of B (column-major, leading dimension ldb) into
// `copy` row-major (leading dimension copy_width), split over up to `chunks` threads.
template <class T> void copy_rows(uint64_t rows, const T* B, uint64_t ldb, T* copy, uint64_t chunks)
{
    constexpr uint64_t tile = 8; // rows per step: a cache line of each column for doubles
    const uint64_t tiles = (rows + tile - 1) / tile;
    const uint64_t pieces = chunks <= 1 ? 1 : std::min(tiles, chunks * parallel::slices_per_chunk);
    parallel::parallel_for(pieces, chunks, [&](uint64_t i) {
        const parallel::range r = parallel::even_split(tiles, pieces, i);
        const uint64_t last = std::min(rows, (r.first + r.count) * tile);
        for (uint64_t i0 = r.first * tile; i0 < last; i0 += tile) {
            const uint64_t i1 = std::min(i0 + tile, last);
            for (uint64_t w = 0; w < copy_width; ++w)
                for (uint64_t i = i0; i < i1; ++i) copy[i * copy_width + w] = B[i + w * ldb];
        }
    });
}

// Dense storage: one gemm on the stored array, the transpose folded into the layout when
// the storage and the caller's layout differ.
template <class T>
sparse_status dense_storage_product(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, uint64_t n, const T& alpha,
                                    const sparse_matrix_record* A, const sparse_storage* s, const T* B,
                                    uint64_t ldb, T* C, uint64_t ldc)
{
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;
    CBLAS_ORDER stored = s->kind == SPARSE_STORAGE_DENSE_COL_MAJOR ? CblasColMajor : CblasRowMajor;
    CBLAS_TRANSPOSE t;
    if (stored == layout) {
        if (transA != CblasNoTrans && transA != CblasTrans && transA != CblasConjTrans)
            return SPARSE_STATUS_BAD_ARGUMENT;
        t = transA;
    } else if (transA == CblasNoTrans) {
        t = CblasTrans; // the array read in the other layout is A^T
    } else if (transA == CblasTrans) {
        t = CblasNoTrans;
    } else {
        return SPARSE_STATUS_BAD_ARGUMENT;
    }
    bool plain = transA == CblasNoTrans;
    uint64_t M = plain ? A->rows : A->cols, K = plain ? A->cols : A->rows;
    uint64_t lda = stored == CblasColMajor ? A->rows : A->cols;
    return blas::gemm_accumulate<T>(layout, t, CblasNoTrans, M, n, K, alpha, static_cast<const T*>(s->values), lda,
                                    B, ldb, C, ldc);
}

} // namespace

// The smallest view column c with starts[c] >= i * (nnz / k), count for i = k: the bounds of
// the balanced split of `count` columns into k slices. The 32-bit starts are a whole
// transposed copy's (starts[0] = 0), whose cut inspection gives.
template <class I> uint64_t entry_bound(const I* starts, uint64_t count, uint64_t k, uint64_t i)
{
    if constexpr (std::is_same_v<I, int64_t>) return level2::balanced_bound(starts, count, k, i);
    else return level2::entry_bound(starts, count, k, i);
}

// The Trans walk: C <- alpha * S^T * B + C for the `count` columns of view S, which are the
// rows of C, B's rows b_rows, chunks and work as the split rule gives them for the call.
template <class T, class V>
void gather_product(const V& S, uint64_t count, uint64_t b_rows, bool column_major, uint64_t n, const T* B,
                    uint64_t ldb, T* C, const T& alpha, uint64_t ldc, uint64_t chunks, uint64_t work, bool checked)
{
    const row_window all{0, UINT64_MAX, checked};
    // Balanced split of the view's columns, which are the rows of C, into slices claimed
    // dynamically: a preempted worker holds up one slice. Every row of C is still formed by
    // one kernel call, so the slicing changes no result. Each slice finds its own bounds by
    // binary search, not the calling thread by a pass over all columns first.
    if (chunks > max_product_chunks) chunks = max_product_chunks;
    const uint64_t slices = chunks <= 1 ? 1
                                        : std::min(parallel::slice_count(chunks, count, work, element<T>::split_shift),
                                                   max_product_chunks);
    auto gather = [&](auto walk, uint64_t width, const T* Bw, uint64_t ldbw, T* Cw) {
        if (slices <= 1) return walk(count, S, width, Bw, ldbw, Cw, alpha, ldc, all);
        parallel::parallel_for(slices, chunks, [&](uint64_t i) {
            const uint64_t first = entry_bound(S.starts, count, slices, i);
            const uint64_t last = entry_bound(S.starts, count, slices, i + 1);
            if (first >= last) return;
            walk(last - first, columns_of(S, first, last), width, Bw, ldbw, Cw + (column_major ? first : first * ldc),
                 alpha, ldc, all);
        });
    };
    if (!column_major) {
        gather(product<true, false, operands::row_major, T, V>, n, B, ldb, C);
        return;
    }
    // Column-major B: the eight elements of a row that one entry reads lie in eight columns,
    // a leading dimension apart, so that each entry touches eight cache lines (all in one
    // cache set when the leading dimension is a multiple of the page size). Where B's rows
    // outnumber what the first-level cache holds and are read about once per row or more,
    // each block of eight columns is first copied row-major, so that an entry reads one line.
    // The copy holds the same values: every element of C receives the same updates. It is
    // the size of eight of the caller's columns, at most copy_to_bytes; without it (too
    // large, or refused) the columns are read where they are. A large copy is fresh memory
    // on every call, whose first touch costs more than it saves where consecutive rows of C
    // read nearby rows of B (banded matrices reuse the eight lines from row to row): those
    // large ones read B where it is.
    const uint64_t nnz = uint64_t(S.starts[count]);
    constexpr uint64_t copy_from_bytes = 64 * 1024, copy_to_bytes = uint64_t(1) << 30;
    constexpr uint64_t fresh_copy_bytes = uint64_t(32) << 20;
    const uint64_t copy_bytes = saturating_product(b_rows, copy_width * sizeof(T));
    memory::owner<T> copy;
    if (n >= copy_width && nnz >= b_rows && copy_bytes >= copy_from_bytes && copy_bytes <= copy_to_bytes &&
        (copy_bytes < fresh_copy_bytes || !columns_stay_near(S, count)))
        copy.reset(memory::allocate_scratch_array<T>(saturating_product(b_rows, copy_width)));
    uint64_t j = 0;
    for (; copy && j + copy_width <= n; j += copy_width) {
        copy_rows(b_rows, B + j * ldb, ldb, copy.get(), chunks);
        gather(product<true, false, operands::copied_rows, T, V>, copy_width, copy.get(), copy_width, C + j * ldc);
    }
    if (j < n) gather(product<true, false, operands::column_major, T, V>, n - j, B + j * ldb, ldb, C + j * ldc);
}

unsigned cap_walk_width(unsigned width)
{
    walk_width_cap.store(std::min(width, 2u), std::memory_order_relaxed);
#ifdef TESSARY_PRODUCT_DISPATCH
    return std::min(widest, std::min(width, 2u));
#else
    return 0;
#endif
}

template <bool trans, class T>
void csc_colmajor_matrix_product_dense(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc)
{
    product<trans, false, operands::column_major>(count, S, n, B, ldb, C, alpha, ldc, every_row);
}

template <bool trans, class T>
void csc_rowmajor_matrix_product_dense(uint64_t count, const compressed_view<T>& S, uint64_t n, const T* B,
                                       uint64_t ldb, T* C, const T& alpha, uint64_t ldc)
{
    product<trans, false, operands::row_major>(count, S, n, B, ldb, C, alpha, ldc, every_row);
}

template <class T>
sparse_status matrix_product_dense(CBLAS_ORDER layout, CBLAS_TRANSPOSE transA, uint64_t n, const T& alpha,
                                   sparse_matrix_record* A, const T* B, uint64_t ldb, T* C, uint64_t ldc)
{
    sparse_status status = assembly::commit_pending(A);
    if (status != SPARSE_STATUS_OK) return status;
    const sparse_storage* s = A->storage.load(std::memory_order_acquire);
    if (s == nullptr) return SPARSE_STATUS_OK; // no entries: nothing to add
    if (is_dense(s->kind)) return dense_storage_product(layout, transA, n, alpha, A, s, B, ldb, C, ldc);
    if (!is_compressed(s->kind)) return SPARSE_STATUS_OK;
    if (transA != CblasNoTrans && transA != CblasTrans) return SPARSE_STATUS_BAD_ARGUMENT;
    if (layout != CblasRowMajor && layout != CblasColMajor) return SPARSE_STATUS_BAD_ARGUMENT;

    bool csc = s->kind == SPARSE_STORAGE_CSC;
    bool column_major = layout == CblasColMajor;
    bool notrans = csc == (transA == CblasNoTrans);
    uint64_t count = csc ? A->cols : A->rows;
    compressed_view<T> S = view_of<T>(A, s);
    uint64_t work = saturating_product(uint64_t(S.starts[count]), n);
    uint64_t chunks = parallel::chunk_count(work, element<T>::split_shift, parallel::thread_limit());
    // Whether the walks test each scale: always for calls on one thread, where the test
    // costs little and the look would cost more. Asked only by the paths that take the
    // answer, so that the others do not make inspection keep what they never use.
    auto checked = [&] { return chunks <= 1 || !level2::scales_never_zero<T>(A, s, alpha); };

    if (notrans) {
        auto kernel = column_major ? csc_colmajor_matrix_product_dense<false, T>
                                   : csc_rowmajor_matrix_product_dense<false, T>;
        uint64_t by_columns = std::min(chunks, n);
        // Row-major C: a chunk's columns are a slice of every row. Slices narrower than a
        // cache line would have the chunks writing the same lines; the split does not change
        // any result, so take fewer, wider slices.
        constexpr uint64_t line = 64;
        if (!column_major) by_columns = std::min(by_columns, std::max<uint64_t>(1, n * sizeof(T) / line));
        // Too few columns of B and C to share out (a narrow block such as eight): every chunk
        // takes a range of C's rows instead and walks the blocks of view columns whose entries
        // reach it. An element of C receives the same updates in the same order either way.
        // This pays only when the blocks reach few ranges (banded matrices); otherwise every
        // chunk would read nearly the whole matrix.
        level2::row_envelope_table table;
        if (by_columns < chunks && level2::row_split_pays(S, S.rows, chunks, table)) {
            auto rows = column_major ? product<false, true, operands::column_major, T, compressed_view<T>>
                                     : product<false, true, operands::row_major, T, compressed_view<T>>;
            const uint64_t b_row = column_major ? 1 : ldb; // the step between rows of B
            const level2::column_envelopes& env = table.env;
            const bool test = checked();
            parallel::parallel_for(chunks, [&](uint64_t i) {
                const parallel::range r = parallel::even_split(S.rows, chunks, i);
                const row_window win{r.first, r.first + r.count, test};
                for (uint64_t b = 0; b < env.count && r.count > 0; ++b) {
                    const level2::row_envelope& e = env.block[b];
                    if (e.lo > e.hi || e.hi < win.first || e.lo >= win.last) continue;
                    const uint64_t j0 = b * env.width, j1 = std::min(j0 + env.width, count);
                    const compressed_view<T> V{j1 - j0, S.values, S.indices, S.starts + j0, S.rows};
                    rows(j1 - j0, V, n, B + j0 * b_row, ldb, C, alpha, ldc, win);
                }
            });
            return SPARSE_STATUS_OK;
        }
        // Too few columns to share out and the blocks reach too many row ranges (irregular
        // matrices): the rows of C, over the transposed copy that inspection keeps.
        // Every element of C receives the updates of the serial walk in the same order:
        // increasing view column.
        level2::transposed_copy<T> X;
        if (by_columns < chunks && chunks >= 2 && level2::scatter_copy<T>(A, s, &X)) {
            gather_product(X, X.rows, count, column_major, n, B, ldb, C, alpha, ldc, chunks, work, checked());
            return SPARSE_STATUS_OK;
        }
        chunks = by_columns;
        if (chunks <= 1) {
            kernel(count, S, n, B, ldb, C, alpha, ldc);
            return SPARSE_STATUS_OK;
        }
        // Even split of the columns of B and C, in slices no narrower than a cache line.
        uint64_t slices = parallel::slice_count(chunks, n, work, element<T>::split_shift);
        if (!column_major) slices = std::min(slices, std::max<uint64_t>(chunks, n * sizeof(T) / line));
        parallel::parallel_for(slices, chunks, [&](uint64_t i) {
            parallel::range r = parallel::even_split(n, slices, i);
            uint64_t b_first = column_major ? r.first * ldb : r.first;
            uint64_t c_first = column_major ? r.first * ldc : r.first;
            kernel(count, S, r.count, B + b_first, ldb, C + c_first, alpha, ldc);
        });
        return SPARSE_STATUS_OK;
    }

    // The gather along the storage's orientation: over the narrow indices when inspection
    // keeps them, with the same arithmetic.
    compressed_view<T, uint32_t> N;
    if (level2::narrow_indices<T>(A, s, S, &N))
        gather_product(N, count, S.rows, column_major, n, B, ldb, C, alpha, ldc, chunks, work, checked());
    else
        gather_product(S, count, S.rows, column_major, n, B, ldb, C, alpha, ldc, chunks, work, checked());
    return SPARSE_STATUS_OK;
}

#define TESSARY_INSTANTIATE_KERNELS(trans, T)                                                                  \
    template void csc_colmajor_matrix_product_dense<trans, T>(uint64_t, const compressed_view<T>&, uint64_t,       \
                                                              const T*, uint64_t, T*, const T&, uint64_t);         \
    template void csc_rowmajor_matrix_product_dense<trans, T>(uint64_t, const compressed_view<T>&, uint64_t,       \
                                                              const T*, uint64_t, T*, const T&, uint64_t);
#define TESSARY_INSTANTIATE_PRODUCT_DENSE(sfx, T)                                                                  \
    TESSARY_INSTANTIATE_KERNELS(false, T)                                                                          \
    TESSARY_INSTANTIATE_KERNELS(true, T)                                                                           \
    template sparse_status matrix_product_dense<T>(CBLAS_ORDER, CBLAS_TRANSPOSE, uint64_t, const T&,               \
                                                   sparse_matrix_record*, const T*, uint64_t, T*, uint64_t);
TESSARY_FOR_EACH_ELEMENT(TESSARY_INSTANTIATE_PRODUCT_DENSE)
#undef TESSARY_INSTANTIATE_PRODUCT_DENSE
#undef TESSARY_INSTANTIATE_KERNELS

} // namespace tessary::level3
