/* Complex values passed and returned by value between a C99 caller and the shared library. */
#include <complex.h>
#include <stdint.h>
#include <stdio.h>

#include "support/complex_parts.h"
#include "tessary/sparse.h"

/* Shared by both test functions and read once at the end by main, which turns any non-zero count
   into a failing exit status. */
static int failures = 0;
static int checks = 0;

/* Records a mismatch and returns instead of stopping, so one run reports each wrong value along
   with what was actually received. */
static void expect(int ok, const char* what, double re, double im)
{
    ++checks;
    if (!ok) {
        ++failures;
        printf("FAIL: %s gave (%g, %g)\n", what, re, im);
    }
}

/* The result is copied to g_ first because it is used four times and got is usually a library
   call, which must run only once. Comparing with == is deliberate: the inputs are small integers,
   so the products and sums are exact in float and need no tolerance. */
#define EXPECT_FLOAT(got, want_re, want_im, what)                                                 \
    do {                                                                                          \
        float complex g_ = (got);                                                                 \
        expect(crealf(g_) == (want_re) && cimagf(g_) == (want_im), what, crealf(g_), cimagf(g_)); \
    } while (0)
/* Separate from the float macro because creal and cimag take double complex; passing a double
   result through a float complex variable would drop precision before the comparison. */
#define EXPECT_DOUBLE(got, want_re, want_im, what)                                           \
    do {                                                                                     \
        double complex g_ = (got);                                                           \
        expect(creal(g_) == (want_re) && cimag(g_) == (want_im), what, creal(g_), cimag(g_)); \
    } while (0)

/* x = (1, 2) at 0 and (3, -1) at 2; y = (3, 4), (9, 9), (0, 2).
 * x . y = (1 + 2i)(3 + 4i) + (3 - i)(2i) = -3 + 16i. */
static void float_complex(void)
{
    float complex x[2], y[3], v[1], w[3];
    const int64_t x_indices[2] = {0, 2};
    const int64_t y_indices[3] = {0, 1, 2};
    const int64_t at1[1] = {1};
    x[0] = make_float(1, 2);
    x[1] = make_float(3, -1);
    y[0] = make_float(3, 4);
    y[1] = make_float(9, 9);
    y[2] = make_float(0, 2);
    /* Only y[0] and y[2] take part; the (9, 9) in y[1] would spoil the sum if the indices were
       ignored. The product is not conjugated: conjugating x would give 9 + 4i instead of -3 + 16i. */
    EXPECT_FLOAT(sparse_inner_product_dense_float_complex(2, x, x_indices, y, 1), -3, 16,
                 "float complex dense inner product");
    /* Here y is given as a sparse vector too, with its three positions listed, so the matching of
       indices 0 and 2 has to skip y's entry at 1 and reach the same sum. */
    EXPECT_FLOAT(sparse_inner_product_sparse_float_complex(2, 3, x, x_indices, y, y_indices), -3, 16,
                 "float complex sparse inner product");

    /* (2 + 3i)(1 - i) = 5 + i, added to w[1] = (10, 20); w[0] and w[2] stay. */
    v[0] = make_float(1, -1);
    w[0] = make_float(7, 7);
    w[1] = make_float(10, 20);
    w[2] = make_float(8, 8);
    /* The scale travels by value. If its two parts arrived swapped, (3 + 2i)(1 - i) = 5 - i would
       leave w[1] at (15, 19), which the check below catches. */
    sparse_vector_add_with_scale_dense_float_complex(1, make_float(2, 3), v, at1, w, 1);
    EXPECT_FLOAT(w[0], 7, 7, "float complex add with scale, untouched w[0]");
    EXPECT_FLOAT(w[1], 15, 21, "float complex add with scale");
    EXPECT_FLOAT(w[2], 8, 8, "float complex add with scale, untouched w[2]");
}

/* Same numbers as the float case, but a separate check of the call itself: under the x86-64 System
   V ABI a float complex fits in one vector register while a double complex takes two. */
static void double_complex(void)
{
    double complex x[2], y[3], v[1], w[3];
    const int64_t x_indices[2] = {0, 2};
    const int64_t y_indices[3] = {0, 1, 2};
    const int64_t at1[1] = {1};
    x[0] = make_double(1, 2);
    x[1] = make_double(3, -1);
    y[0] = make_double(3, 4);
    y[1] = make_double(9, 9);
    y[2] = make_double(0, 2);
    EXPECT_DOUBLE(sparse_inner_product_dense_double_complex(2, x, x_indices, y, 1), -3, 16,
                  "double complex dense inner product");
    EXPECT_DOUBLE(sparse_inner_product_sparse_double_complex(2, 3, x, x_indices, y, y_indices), -3, 16,
                  "double complex sparse inner product");

    v[0] = make_double(1, -1);
    w[0] = make_double(7, 7);
    w[1] = make_double(10, 20);
    w[2] = make_double(8, 8);
    sparse_vector_add_with_scale_dense_double_complex(1, make_double(2, 3), v, at1, w, 1);
    EXPECT_DOUBLE(w[0], 7, 7, "double complex add with scale, untouched w[0]");
    EXPECT_DOUBLE(w[1], 15, 21, "double complex add with scale");
    EXPECT_DOUBLE(w[2], 8, 8, "double complex add with scale, untouched w[2]");
}

int main(void)
{
    float_complex();
    double_complex();
    printf("%d of %d checks failed\n", failures, checks);
    return failures == 0 ? 0 : 1;
}
