#pragma once

// Explicit instantiation, one idiom for the whole library: a source file
// defines DRAVIK_INSTANTIATE with the instantiations of one working precision
// T (or one workflow pair T, P), applies it to each of them and undefines it:
//
//   #define DRAVIK_INSTANTIATE(T) template class Windows<T>;
//   DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
//   #undef DRAVIK_INSTANTIATE

// X(T) for both working precisions.
#define DRAVIK_FOR_EACH_PRECISION(X) X(float) X(double)

// X(E) for the element types of working images and their memory pools.
#define DRAVIK_FOR_EACH_ELEMENT(X) X(float) X(double) X(unsigned char) X(Complex<float>) X(Complex<double>)

// X(P) for the three host pixel types.
#define DRAVIK_FOR_EACH_PIXEL(X) X(unsigned char) X(unsigned short) X(unsigned int)

// X(T, P) for the six pairs of working precision and host pixel type.
#define DRAVIK_FOR_EACH_WORKFLOW(X)                                                                              \
    X(float, unsigned char) X(float, unsigned short) X(float, unsigned int) X(double, unsigned char)             \
    X(double, unsigned short) X(double, unsigned int)
