/* Complex values from their parts for the C tests, written part by part so that no
 * arithmetic touches them (an infinity or NaN part stays exactly as given). */
#ifndef TESSARY_TEST_COMPLEX_PARTS_H
#define TESSARY_TEST_COMPLEX_PARTS_H

#include <complex.h>

static inline float complex make_float(float re, float im)
{
    float complex z;
    ((float*)&z)[0] = re;
    ((float*)&z)[1] = im;
    return z;
}

static inline double complex make_double(double re, double im)
{
    double complex z;
    ((double*)&z)[0] = re;
    ((double*)&z)[1] = im;
    return z;
}

#endif
