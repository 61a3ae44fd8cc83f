// Helpers of the export layer: every subsystem's exports.cpp defines its sparse_* functions
// from a type list, one forwarding statement each.
#pragma once

#include <complex>

#include "tessary/sparse.h"

// X(suffix, element type) for the four element types.
#define TESSARY_FOR_EACH_ELEMENT(X)                                                         \
    X(float, float)                                                                       \
    X(double, double)                                                                     \
    X(float_complex, std::complex<float>)                                                  \
    X(double_complex, std::complex<double>)
