#pragma once

#include "Platform/PlatformStatus.h"
#include "Types/Complex.h"

// Real two-dimensional FFTs of a width x height grid, the width being the
// contiguous dimension.
//
// Forward (r2c): `in` holds width * height reals row by row; `out` receives
// the half spectrum of (width/2 + 1) x height complex elements, row y holding
// the frequencies 0 to width/2 along the width for frequency y along the
// height. Not scaled.
//
// Backward (c2r): `in` holds such a half spectrum and is never changed;
// `out` receives width * height reals multiplied by `scale`. FFTW's c2r
// overwrites its input, so the transform runs on `work`, a caller's buffer
// of (width/2 + 1) * height complex elements that receives the scaled copy
// of the spectrum and is left undefined.
//
// Plans are made once per (size, precision, direction, array alignment)
// under one mutex and kept for the life of the process; the transforms
// themselves run without a lock, so any number of threads may call at once.
// Planning uses the estimating mode, which never touches the arrays, keeps
// first calls fast (a few milliseconds) and gives the same plan, and so the
// same rounding, in every run. Measuring plans run 1.1 to 2 times faster at
// 512 to 2048 points a side but take 0.2 to 1 s to make per size.
//
// Statuses: StsNoErr; StsNullPtrErr for a null array; StsSizeErr for a zero
// width or height or one above 2^31 - 1; StsFftPlanErr when no plan could be
// made (these three mean the transform could not be set up); StsBadArgErr
// when `work` is the spectrum or the result. Nothing is written unless the
// status is StsNoErr.
namespace platform::fft {

StatusCode forward(const float* in, Complex<float>* out, unsigned int width, unsigned int height);
StatusCode forward(const double* in, Complex<double>* out, unsigned int width, unsigned int height);

StatusCode backward(const Complex<float>* in, Complex<float>* work, float* out, unsigned int width,
                    unsigned int height, float scale);
StatusCode backward(const Complex<double>* in, Complex<double>* work, double* out, unsigned int width,
                    unsigned int height, double scale);

// Backward (c2r) without a copy and without scaling, for callers whose
// spectrum is scratch of their own: `spectrum` holds the half spectrum and is
// left undefined; `out` receives width * height reals, not scaled (multiply by
// 1 / (width * height) to invert `forward`). Statuses as above; StsBadArgErr
// when `out` is the spectrum.
StatusCode backwardOverwriting(Complex<float>* spectrum, float* out, unsigned int width, unsigned int height);
StatusCode backwardOverwriting(Complex<double>* spectrum, double* out, unsigned int width, unsigned int height);

// True for the statuses that mean the transform could not be set up.
constexpr bool isSetupFailure(StatusCode status) {
    return status == StsNullPtrErr || status == StsSizeErr || status == StsFftPlanErr;
}

// Number of plans made so far (diagnostics and tests).
unsigned int planCount();

}  // namespace platform::fft
