// The typed public functions by element type, so that tests and the fuzz harness can be
// written once as templates; every typed test goes through it. Codes are taken as plain
// integers, as a C caller may pass them.
#pragma once

#include <complex>
#include <cstdint>

#include "frame/element.hpp"
#include "frame/exports.hpp"
#include "tessary/sparse.h"

namespace tessary::test {

// Only declared here, so using api<T> with a type that has no specialisation stops at compile time
// on an incomplete type instead of falling back to some generic version. The specialisations come
// from the macro below. Members are static and hold no state, so a test names a call as
// api<T>::dot(...) without an object. Handles pass through raw: a test that creates a matrix must
// destroy it with sparse_matrix_destroy, for instance by putting it in the matrix holder of
// test_support.hpp, and the same goes for the handle that outer passes back through C.
template <class T> struct api;

// A macro is needed because the C functions differ by a name suffix, which ## can paste and a
// template parameter cannot. The members forward their arguments unchanged except that the int32_t
// layout and transpose codes are cast to CBLAS_ORDER and CBLAS_TRANSPOSE on the way. Norm kinds go
// through as plain integers. Results keep the C convention: norms return the real type R,
// vector_count and pack return counts, and add and unpack return nothing, so their effect shows
// only in the output array. Lines are joined before comments are removed, so a // comment inside
// the body would swallow the rest of it.
#define TESSARY_TYPED_API(sfx, T)                                                                                 \
    template <> struct api<T> {                                                                                  \
        using R = typename element<T>::real;                                                                     \
        static sparse_matrix_handle create(uint64_t m, uint64_t n) { return sparse_matrix_create_##sfx(m, n); } \
        static sparse_matrix_handle block_create(uint64_t br, uint64_t bc, uint64_t rs, uint64_t cs)            \
        { return sparse_matrix_block_create_##sfx(br, bc, rs, cs); }                                             \
        static sparse_matrix_handle variable_block_create(uint64_t br, uint64_t bc, const uint64_t* rs,          \
                                                          const uint64_t* cs)                                    \
        { return sparse_matrix_variable_block_create_##sfx(br, bc, rs, cs); }                                    \
        static sparse_status insert_entry(sparse_matrix_handle A, T v, int64_t r, int64_t c)                     \
        { return sparse_insert_entry_##sfx(A, v, r, c); }                                                        \
        static sparse_status insert_entries(sparse_matrix_handle A, uint64_t n, const T* v, const int64_t* r,    \
                                            const int64_t* c)                                                    \
        { return sparse_insert_entries_##sfx(A, n, v, r, c); }                                                   \
        static sparse_status insert_col(sparse_matrix_handle A, int64_t j, uint64_t n, const T* v,               \
                                        const int64_t* i)                                                        \
        { return sparse_insert_col_##sfx(A, j, n, v, i); }                                                       \
        static sparse_status insert_row(sparse_matrix_handle A, int64_t j, uint64_t n, const T* v,               \
                                        const int64_t* i)                                                        \
        { return sparse_insert_row_##sfx(A, j, n, v, i); }                                                       \
        static sparse_status insert_block(sparse_matrix_handle A, const T* v, uint64_t rs, uint64_t cs,          \
                                          uint64_t bi, uint64_t bj)                                              \
        { return sparse_insert_block_##sfx(A, v, rs, cs, bi, bj); }                                              \
        static uint64_t vector_count(uint64_t n, const T* x, uint64_t incx)                                      \
        { return sparse_get_vector_nonzero_count_##sfx(n, x, incx); }                                            \
        static uint64_t pack(uint64_t n, uint64_t nz, const T* x, uint64_t incx, T* v, int64_t* i)               \
        { return sparse_pack_vector_##sfx(n, nz, x, incx, v, i); }                                               \
        static void unpack(uint64_t n, uint64_t nz, int32_t zero, const T* v, const int64_t* i, T* y,            \
                           uint64_t incy)                                                                        \
        { sparse_unpack_vector_##sfx(n, nz, zero, v, i, y, incy); }                                              \
        static T dot(uint64_t nz, const T* v, const int64_t* i, const T* y, uint64_t incy)                       \
        { return sparse_inner_product_dense_##sfx(nz, v, i, y, incy); }                                          \
        static T dot_sparse(uint64_t nzx, uint64_t nzy, const T* xv, const int64_t* xi, const T* yv,             \
                            const int64_t* yi)                                                                   \
        { return sparse_inner_product_sparse_##sfx(nzx, nzy, xv, xi, yv, yi); }                                  \
        static void add(uint64_t nz, T alpha, const T* v, const int64_t* i, T* y, uint64_t incy)                 \
        { sparse_vector_add_with_scale_dense_##sfx(nz, alpha, v, i, y, incy); }                                  \
        static R vector_norm(uint64_t nz, const T* v, const int64_t* i, int32_t k)                               \
        { return sparse_vector_norm_##sfx(nz, v, i, k); }                                                        \
        static sparse_status extract_block(sparse_matrix_handle A, uint64_t bi, uint64_t bj, uint64_t rs,        \
                                           uint64_t cs, T* v)                                                    \
        { return sparse_extract_block_##sfx(A, bi, bj, rs, cs, v); }                                             \
        static sparse_status mv(int32_t t, T alpha, sparse_matrix_handle A, const T* x, uint64_t incx, T* y,     \
                                uint64_t incy)                                                                   \
        { return sparse_matrix_vector_product_dense_##sfx(CBLAS_TRANSPOSE(t), alpha, A, x, incx, y, incy); }     \
        static sparse_status trsv(int32_t t, T alpha, sparse_matrix_handle A, T* x, uint64_t incx)               \
        { return sparse_vector_triangular_solve_dense_##sfx(CBLAS_TRANSPOSE(t), alpha, A, x, incx); }            \
        static sparse_status outer(uint64_t m, uint64_t n, uint64_t nz, T alpha, const T* x, uint64_t incx,      \
                                   const T* yv, const int64_t* yi, sparse_matrix_handle* C)                      \
        { return sparse_outer_product_dense_##sfx(m, n, nz, alpha, x, incx, yv, yi, C); }                        \
        static sparse_status mm(int32_t l, int32_t t, uint64_t n, T alpha, sparse_matrix_handle A, const T* B,    \
                                uint64_t ldb, T* C, uint64_t ldc)                                                \
        {                                                                                                        \
            return sparse_matrix_product_dense_##sfx(CBLAS_ORDER(l), CBLAS_TRANSPOSE(t), n, alpha, A, B, ldb, C, \
                                                     ldc);                                                       \
        }                                                                                                        \
        static sparse_status spmm(int32_t l, int32_t t, T alpha, sparse_matrix_handle A, sparse_matrix_handle B,  \
                                  T* C, uint64_t ldc)                                                            \
        { return sparse_matrix_product_sparse_##sfx(CBLAS_ORDER(l), CBLAS_TRANSPOSE(t), alpha, A, B, C, ldc); }   \
        static sparse_status trsm(int32_t l, int32_t t, uint64_t nrhs, T alpha, sparse_matrix_handle A, T* B,     \
                                  uint64_t ldb)                                                                  \
        {                                                                                                        \
            return sparse_matrix_triangular_solve_dense_##sfx(CBLAS_ORDER(l), CBLAS_TRANSPOSE(t), nrhs, alpha, A, \
                                                              B, ldb);                                           \
        }                                                                                                        \
        static int32_t extract_row(sparse_matrix_handle A, uint64_t i, uint64_t s, uint64_t* e, uint64_t nz,     \
                                   T* v, int64_t* ix)                                                            \
        { return sparse_extract_sparse_row_##sfx(A, i, s, e, nz, v, ix); }                                       \
        static int32_t extract_col(sparse_matrix_handle A, uint64_t i, uint64_t s, uint64_t* e, uint64_t nz,     \
                                   T* v, int64_t* ix)                                                            \
        { return sparse_extract_sparse_column_##sfx(A, i, s, e, nz, v, ix); }                                    \
        static sparse_status permute_rows(sparse_matrix_handle A, const int64_t* p)                              \
        { return sparse_permute_rows_##sfx(A, p); }                                                              \
        static sparse_status permute_cols(sparse_matrix_handle A, const int64_t* p)                              \
        { return sparse_permute_cols_##sfx(A, p); }                                                              \
        static R elementwise_norm(sparse_matrix_handle A, int32_t k) { return sparse_elementwise_norm_##sfx(A, k); } \
        static R operator_norm(sparse_matrix_handle A, int32_t k) { return sparse_operator_norm_##sfx(A, k); }   \
        static T trace(sparse_matrix_handle A, int64_t k) { return sparse_matrix_trace_##sfx(A, k); }            \
    };
// Expands the macro once per element type in the list, with the name suffix and the C++ type as
// arguments. The list has to cover the four types in element_types, since the typed suites use
// api<T> with each of them. These are full specialisations, not templates, so their bodies are
// compiled even if no test calls them: adding a member to the macro requires the matching C
// function to be declared for each suffix, and adding a type requires the whole set of functions
// for it. Watch the argument order, where nz is the output capacity in pack but the number of
// entries in unpack.
TESSARY_FOR_EACH_ELEMENT(TESSARY_TYPED_API)
#undef TESSARY_TYPED_API

} // namespace tessary::test
