#include "Platform/Fft.h"

#include <fftw3.h>

#include <climits>
#include <cstddef>
#include <map>
#include <mutex>
#include <tuple>


namespace platform::fft {
namespace {

// The FFTW entry points of one precision.
template <typename T>
struct Fftw;

template <>
struct Fftw<float> {
    using Plan = fftwf_plan;
    using Cplx = fftwf_complex;
    static Plan planForward(int n0, int n1, float* in, Cplx* out) {
        return fftwf_plan_dft_r2c_2d(n0, n1, in, out, FFTW_ESTIMATE);
    }
    static Plan planBackward(int n0, int n1, Cplx* in, float* out) {
        return fftwf_plan_dft_c2r_2d(n0, n1, in, out, FFTW_ESTIMATE);
    }
    static void executeForward(Plan p, float* in, Cplx* out) { fftwf_execute_dft_r2c(p, in, out); }
    static void executeBackward(Plan p, Cplx* in, float* out) { fftwf_execute_dft_c2r(p, in, out); }
    static int alignmentOf(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <>
struct Fftw<double> {
    using Plan = fftw_plan;
    using Cplx = fftw_complex;
    static Plan planForward(int n0, int n1, double* in, Cplx* out) {
        return fftw_plan_dft_r2c_2d(n0, n1, in, out, FFTW_ESTIMATE);
    }
    static Plan planBackward(int n0, int n1, Cplx* in, double* out) {
        return fftw_plan_dft_c2r_2d(n0, n1, in, out, FFTW_ESTIMATE);
    }
    static void executeForward(Plan p, double* in, Cplx* out) { fftw_execute_dft_r2c(p, in, out); }
    static void executeBackward(Plan p, Cplx* in, double* out) { fftw_execute_dft_c2r(p, in, out); }
    static int alignmentOf(const void* p) { return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
};

// A plan may only be executed on arrays with the alignment of those it was
// made for, so the alignment of both arrays is part of the key.
struct PlanKey {
    unsigned int width;
    unsigned int height;
    bool isDouble;
    bool isForward;
    int inputAlignment;
    int outputAlignment;
    bool operator<(const PlanKey& o) const {
        return std::tie(width, height, isDouble, isForward, inputAlignment, outputAlignment) <
               std::tie(o.width, o.height, o.isDouble, o.isForward, o.inputAlignment, o.outputAlignment);
    }
};

// The process-wide plan cache. The FFTW planner is not thread-safe: every
// plan is made (and, at exit, destroyed) under `mutex`. Plans are never
// removed while the process runs, so a plan pointer handed out stays valid
// and may be executed without the lock.
class PlanCache {
public:
    static PlanCache& instance() {
        static PlanCache cache;
        return cache;
    }

    template <typename T, typename MakePlan>
    typename Fftw<T>::Plan find(const PlanKey& key, MakePlan makePlan) {
        std::lock_guard<std::mutex> lock(mutex);
        auto& plans = plansOf<T>();
        const auto it = plans.find(key);
        if (it != plans.end()) return it->second;
        typename Fftw<T>::Plan plan = makePlan();
        if (plan != nullptr) plans.emplace(key, plan);
        return plan;
    }

    unsigned int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<unsigned int>(singlePlans.size() + doublePlans.size());
    }

    ~PlanCache() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : singlePlans) Fftw<float>::destroy(entry.second);
        for (auto& entry : doublePlans) Fftw<double>::destroy(entry.second);
    }

private:
    template <typename T>
    std::map<PlanKey, typename Fftw<T>::Plan>& plansOf() {
        if constexpr (std::is_same_v<T, float>)
            return singlePlans;
        else
            return doublePlans;
    }

    std::mutex mutex;
    std::map<PlanKey, fftwf_plan> singlePlans;
    std::map<PlanKey, fftw_plan> doublePlans;
};

bool validSize(unsigned int width, unsigned int height) {
    return width != 0 && height != 0 && width <= static_cast<unsigned int>(INT_MAX) &&
           height <= static_cast<unsigned int>(INT_MAX);
}

template <typename T>
StatusCode forwardImpl(const T* in, Complex<T>* out, unsigned int width, unsigned int height) {
    using F = Fftw<T>;
    if (!validSize(width, height)) return StsSizeErr;
    if (in == nullptr || out == nullptr) return StsNullPtrErr;

    // An out-of-place real-to-complex transform leaves its input unchanged;
    // the estimating planner does not touch the arrays either.
    T* input = const_cast<T*>(in);
    auto* output = reinterpret_cast<typename F::Cplx*>(out);
    const PlanKey key{width, height, std::is_same_v<T, double>, true, F::alignmentOf(input), F::alignmentOf(output)};
    const typename F::Plan plan = PlanCache::instance().find<T>(key, [&] {
        return F::planForward(static_cast<int>(height), static_cast<int>(width), input, output);
    });
    if (plan == nullptr) return StsFftPlanErr;
    F::executeForward(plan, input, output);
    return StsNoErr;
}

template <typename T>
StatusCode backwardImpl(const Complex<T>* in, Complex<T>* work, T* out, unsigned int width, unsigned int height,
                        T scale) {
    using F = Fftw<T>;
    if (!validSize(width, height)) return StsSizeErr;
    if (in == nullptr || work == nullptr || out == nullptr) return StsNullPtrErr;
    if (work == in || static_cast<void*>(work) == static_cast<void*>(out)) return StsBadArgErr;

    auto* workArray = reinterpret_cast<typename F::Cplx*>(work);
    const PlanKey key{width, height, std::is_same_v<T, double>, false, F::alignmentOf(work), F::alignmentOf(out)};
    const typename F::Plan plan = PlanCache::instance().find<T>(key, [&] {
        return F::planBackward(static_cast<int>(height), static_cast<int>(width), workArray, out);
    });
    if (plan == nullptr) return StsFftPlanErr;

    // The complex-to-real transform overwrites its input: it runs on the
    // work copy, which also carries the scaling.
    const std::size_t count = (static_cast<std::size_t>(width / 2) + 1) * height;
    for (std::size_t i = 0; i < count; ++i) {
        work[i].re = in[i].re * scale;
        work[i].im = in[i].im * scale;
    }
    F::executeBackward(plan, workArray, out);
    return StsNoErr;
}

template <typename T>
StatusCode backwardOverwritingImpl(Complex<T>* spectrum, T* out, unsigned int width, unsigned int height) {
    using F = Fftw<T>;
    if (!validSize(width, height)) return StsSizeErr;
    if (spectrum == nullptr || out == nullptr) return StsNullPtrErr;
    if (static_cast<void*>(spectrum) == static_cast<void*>(out)) return StsBadArgErr;

    auto* array = reinterpret_cast<typename F::Cplx*>(spectrum);
    const PlanKey key{width, height, std::is_same_v<T, double>, false, F::alignmentOf(spectrum), F::alignmentOf(out)};
    const typename F::Plan plan = PlanCache::instance().find<T>(key, [&] {
        return F::planBackward(static_cast<int>(height), static_cast<int>(width), array, out);
    });
    if (plan == nullptr) return StsFftPlanErr;
    F::executeBackward(plan, array, out);
    return StsNoErr;
}

}  // namespace

StatusCode backwardOverwriting(Complex<float>* spectrum, float* out, unsigned int width, unsigned int height) {
    return backwardOverwritingImpl(spectrum, out, width, height);
}
StatusCode backwardOverwriting(Complex<double>* spectrum, double* out, unsigned int width, unsigned int height) {
    return backwardOverwritingImpl(spectrum, out, width, height);
}

StatusCode forward(const float* in, Complex<float>* out, unsigned int width, unsigned int height) {
    return forwardImpl(in, out, width, height);
}
StatusCode forward(const double* in, Complex<double>* out, unsigned int width, unsigned int height) {
    return forwardImpl(in, out, width, height);
}
StatusCode backward(const Complex<float>* in, Complex<float>* work, float* out, unsigned int width,
                    unsigned int height, float scale) {
    return backwardImpl(in, work, out, width, height, scale);
}
StatusCode backward(const Complex<double>* in, Complex<double>* work, double* out, unsigned int width,
                    unsigned int height, double scale) {
    return backwardImpl(in, work, out, width, height, scale);
}

unsigned int planCount() { return PlanCache::instance().count(); }

}  // namespace platform::fft
