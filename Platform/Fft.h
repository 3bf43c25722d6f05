#pragma once

#include "Platform/PlatformStatus.h"
#include "Types/Complex.h"

#include <string>
#include <type_traits>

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
// Planning. A key's plan is made at its first call and kept, unchanged, for
// the life of the process, so every call of a key rounds the same way. In
// measured planning (the default) it is the measured plan that the FFTW
// wisdom holds for the key, used at once; without one, the key is measured
// then (FFTW_MEASURE on scratch arrays, within planningTimeLimit seconds),
// the wisdom is saved to a per-user cache file and the plan is taken back
// from the wisdom, exactly as a later run reading that file will take it.
// Measuring costs from a tenth of a second for small sizes to a few seconds
// for the largest, once per key on a machine; measured plans run 1.1 to 3
// times faster than estimated ones. Sizes above measureLimit elements, and a
// key whose measurement ran past the time limit (FFTW then keeps no wisdom
// of it; the next run measures it again), get FFTW's estimated plan. `setPlanning(Planning::Estimate)`, or
// DRAVIK_FFT_PLANNING=estimate in the environment at the first transform,
// gives every key its estimated plan (a few milliseconds, no measuring) and
// neither reads nor writes the wisdom file (the test suite runs so).
//
// Reproducibility. Every plan computes the same transform, but different
// plans round differently (a few units in the last place of the larger
// values). Estimated plans are always made with the wisdom set aside, so
// they are the same in every run on every machine with the same FFTW build.
// Which plan measuring finds depends on the timings of the machine, so
// measured results can differ in the last bits between machines, and after
// the wisdom file is removed; runs on one machine that find the same wisdom
// file, and the first run that wrote it, use the same plans.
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

// T is float or double.
template <typename T>
StatusCode forward(const T* in, Complex<T>* out, unsigned int width, unsigned int height);

template <typename T>
StatusCode backward(const Complex<T>* in, Complex<T>* work, T* out, unsigned int width, unsigned int height,
                    std::type_identity_t<T> scale);

// Backward (c2r) without a copy and without scaling, for callers whose
// spectrum is scratch of their own: `spectrum` holds the half spectrum and is
// left undefined; `out` receives width * height reals, not scaled (multiply by
// 1 / (width * height) to invert `forward`). Statuses as above; StsBadArgErr
// when `out` is the spectrum.
template <typename T>
StatusCode backwardOverwriting(Complex<T>* spectrum, T* out, unsigned int width, unsigned int height);

// True for the statuses that mean the transform could not be set up.
constexpr bool isSetupFailure(StatusCode status) {
    return status == StsNullPtrErr || status == StsSizeErr || status == StsFftPlanErr;
}

// Number of plans made so far (diagnostics and tests).
unsigned int planCount();

enum class Planning { Estimate, Measure };

// Keys of more elements (width * height) than this are never measured.
inline constexpr unsigned long long measureLimit = 2200ull * 2200ull;
// Transforms of more elements than splitAbove() run in the split form: their
// row and column passes of one-dimensional transforms in fixed batches over
// the parallel loops, rounding as that form rounds, for any thread count. It
// is measureLimit unless the calling thread lowered it; the threads of a
// parallel run and the parts of a parallel loop take the value of the thread
// that started them, so one call's transforms of a size all take one form.
unsigned long long splitAbove();
// Sets the calling thread's limit (at most measureLimit).
void setSplitAbove(unsigned long long elements);
// Lowers the calling thread's limit while it lives, then restores it.
class SplitAbove {
public:
    explicit SplitAbove(unsigned long long elements);
    ~SplitAbove();
    SplitAbove(const SplitAbove&) = delete;
    SplitAbove& operator=(const SplitAbove&) = delete;

private:
    unsigned long long previous;
};

// The time FFTW's planner may spend measuring one key, in seconds.
inline constexpr double planningTimeLimit = 30.0;

// The planning mode (see above). Setting it affects plans made afterwards.
Planning planning();
void setPlanning(Planning mode);

// Replaces the wisdom file's path (empty: no file; by default it is formed
// from XDG_CACHE_HOME or HOME) and lets the next plan read the new file.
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
