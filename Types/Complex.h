#pragma once

// Element type of spectra: real part, then imaginary part, two T in a row, the
// interleaved complex layout of the FFT and vector-math routines.
template <typename T>
struct Complex {
    T re;
    T im;
};

static_assert(sizeof(Complex<float>) == 8, "Complex<float> must be two floats");
static_assert(sizeof(Complex<double>) == 16, "Complex<double> must be two doubles");
