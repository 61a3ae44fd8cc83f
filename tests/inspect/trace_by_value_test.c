/* The complex traces return their value by value to a C99 caller. */
#include <complex.h>
#include <stdint.h>
#include <stdio.h>

#include "support/complex_parts.h"
#include "tessary/sparse.h"

/* Builds the same 3 x 3 matrix in float and double complex, takes the traces at offsets 0 and -2
   by value and compares both parts of each. Problems are counted, not fatal, so one run reports
   them all, and the exit status is 1 if there were any. */
int main(void)
{
    int failures = 0;
    /* 3 x 3, diagonal (1 + 2i), (3 - i), (0.5 + 0.25i); (2, 0) = (4 + 4i) */
    sparse_matrix_handle F = sparse_matrix_create_float_complex(3, 3);
    sparse_matrix_handle D = sparse_matrix_create_double_complex(3, 3);
    const float fre[4] = {1, 3, 0.5f, 4}, fim[4] = {2, -1, 0.25f, 4};
    const int64_t r[4] = {0, 1, 2, 2}, c[4] = {0, 1, 2, 0};
    for (int k = 0; k < 4; ++k) {
        if (sparse_insert_entry_float_complex(F, make_float(fre[k], fim[k]), r[k], c[k]) != SPARSE_STATUS_OK) ++failures;
        if (sparse_insert_entry_double_complex(D, make_double(fre[k], fim[k]), r[k], c[k]) != SPARSE_STATUS_OK) ++failures;
    }
    float complex tf = sparse_matrix_trace_float_complex(F, 0);
    double complex td = sparse_matrix_trace_double_complex(D, 0);
    float complex lf = sparse_matrix_trace_float_complex(F, -2);
    double complex ld = sparse_matrix_trace_double_complex(D, -2);
    /* The main diagonal sums to 1 + 3 + 0.5 = 4.5 and 2 - 1 + 0.25 = 1.25. These values are exact
       in binary, so the comparison needs no tolerance. */
    if (crealf(tf) != 4.5f || cimagf(tf) != 1.25f) { printf("FAIL: float trace (%g, %g)\n", crealf(tf), cimagf(tf)); ++failures; }
    if (creal(td) != 4.5 || cimag(td) != 1.25) { printf("FAIL: double trace (%g, %g)\n", creal(td), cimag(td)); ++failures; }
    /* Offset -2 holds the single position (2, 0). */
    if (crealf(lf) != 4 || cimagf(lf) != 4) { printf("FAIL: float offset -2 (%g, %g)\n", crealf(lf), cimagf(lf)); ++failures; }
    if (creal(ld) != 4 || cimag(ld) != 4) { printf("FAIL: double offset -2 (%g, %g)\n", creal(ld), cimag(ld)); ++failures; }
    sparse_matrix_destroy(F);
    sparse_matrix_destroy(D);
    if (failures == 0) printf("trace by value: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
