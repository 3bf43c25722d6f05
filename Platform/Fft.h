#pragma once

#include "Platform/PlatformStatus.h"
#include "Types/Complex.h"

#include <string>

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
// under one mutex and kept for the life of the process. Each thread keeps its
// own index of the plans it has used, so once a plan exists a transform takes
// no lock and any number of threads may call at once.
//
// Planning. The first call of a key gets FFTW's estimated plan (a few
// milliseconds, arrays untouched) unless the FFTW wisdom already holds a
// measured plan for it, which is then used at once. A key used a third time is
// a size that recurs: it gets a measured plan (FFTW_MEASURE, up to a few
// seconds per size, on scratch arrays), which runs 1.1 to 3 times faster, and
// the wisdom is saved to a per-user cache file, so that a later run on the
// same machine pays nothing for it. Sizes above measureLimit elements stay
// estimated. `setPlanning(Planning::Estimate)`, or DRAVIK_FFT_PLANNING=estimate
// in the environment at the first transform, keeps every plan estimated and
// neither reads nor writes the wisdom file (the test suite runs so).
//
// Reproducibility. Every plan computes the same transform, but different
// plans round differently (differences of a few units in the last place of
// the larger values). With measured planning, which plan a key gets depends on
// timings of this machine, so results can differ in the last bits between
// machines, between a first run (estimated, then measured plans) and later
// runs (measured plans from the wisdom file from the first call on), and after
// the file is removed. Within such a first run, calls of one size before and
// after its plan is measured round differently, so results can then depend on
// the order in which threads reach the size. Runs that start with the same wisdom file use the same
// plans. Estimate mode gives the same plans, and so the same rounding, in every
// run on every machine with the same FFTW build.
//
// The wisdom file. Its default path is $XDG_CACHE_HOME/dravik/fft-wisdom
// (an absolute XDG_CACHE_HOME only), else $HOME/.cache/dravik/fft-wisdom. It
// is read once, at the first plan, and only when it is a regular file of the
// process's user that nobody else may write, opened without following a
// symbolic link; it carries the FFTW version and the processor's vector
// features, and a file from another FFTW build or processor, a broken file
// or one that FFTW refuses is ignored (the plans are then made afresh). It is
// written to a temporary file in the same folder and renamed over the old one,
// so a reader never sees half a file; the folder is made with mode 0700 when
// missing and must be a real folder of the user.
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

enum class Planning { Estimate, Measure };

// Keys of more elements (width * height) than this are never measured.
inline constexpr unsigned long long measureLimit = 2200ull * 2200ull;
// The use of a key that makes its measured plan.
inline constexpr unsigned int measureAtUse = 3;

// The planning mode (see above). Setting it affects plans made afterwards.
Planning planning();
void setPlanning(Planning mode);

// The wisdom file's path; empty when none could be formed (no usable
// XDG_CACHE_HOME or HOME). `setWisdomPath` replaces it (empty: no file) and
// lets the next plan read the new file.
std::string wisdomPath();
void setWisdomPath(const std::string& path);

// Reads the wisdom file now; true when it was accepted. False in estimate
// mode, when there is no file or when it is refused (see above): nothing
// changes then.
bool loadWisdom();
// Writes the wisdom of both precisions to the file now; true on success.
bool saveWisdom();

// How the plans made so far came about (diagnostics and tests).
struct PlanCounts {
    unsigned int estimated = 0;   // estimated plans
    unsigned int measured = 0;    // plans measured by this process
    unsigned int fromWisdom = 0;  // measured plans taken from the wisdom without measuring
};
PlanCounts planCounts();

}  // namespace platform::fft
