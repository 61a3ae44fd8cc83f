// The element types of the library, listed once.
//
// X(suffix, type) for each of the four element types, in the order of their type tags.
// Every explicit instantiation, every exported family and every dispatch over the type tag
// is generated from this list.
#pragma once

#include <complex>

#define TESSARY_FOR_EACH_ELEMENT(X)                                                         \
    X(float, float)                                                                       \
    X(double, double)                                                                     \
    X(float_complex, std::complex<float>)                                                  \
    X(double_complex, std::complex<double>)
