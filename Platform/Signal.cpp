#include "Platform/Signal.h"

#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "Platform/Threads.h"

#include "Types/Instantiation.h"

namespace platform::signal {
namespace {

// Common checks of the element-wise routines: pointers present, length not
// negative. An empty vector is accepted and left alone.
inline StatusCode checkElementwise(const void* src, const void* dst, std::ptrdiff_t len) {
    if (len < 0) return StsSizeErr;
    if (len > 0 && (src == nullptr || dst == nullptr)) return StsNullPtrErr;
    return StsNoErr;
}

// dst[i] = op(src[i]) after the element-wise checks.
template <typename S, typename D, typename Op>
StatusCode mapElements(const S* src, D* dst, std::ptrdiff_t len, Op op) {
    if (const StatusCode s = checkElementwise(src, dst, len); s != StsNoErr) return s;
    // Long vectors run in parts on the parallel loops: each element alone, the same result for any team.
    parallelFor(static_cast<std::size_t>(len), 3.0, [=](std::size_t begin, std::size_t end) {
#pragma omp simd
        for (std::size_t i = begin; i < end; ++i) dst[i] = op(src[i]);
    });
    return StsNoErr;
}

// The same for complex vectors, handled as interleaved (re, im) pairs of T so
// that the loop sees plain arrays: op receives the parts of src[i] and
// returns dst[i].
template <typename T, typename Op>
StatusCode mapComplex(const Complex<T>* src, Complex<T>* dst, std::ptrdiff_t len, Op op) {
    if (const StatusCode s = checkElementwise(src, dst, len); s != StsNoErr) return s;
    const T* p = reinterpret_cast<const T*>(src);
    T* q = reinterpret_cast<T*>(dst);
#pragma omp simd
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        const Complex<T> c = op(p[2 * i], p[2 * i + 1]);
        q[2 * i] = c.re;
        q[2 * i + 1] = c.im;
    }
    return StsNoErr;
}

// The part type of a complex element type.
template <typename E>
struct ComplexOf {
    static constexpr bool is = false;
};
template <typename T>
struct ComplexOf<Complex<T>> {
    static constexpr bool is = true;
    using Part = T;
};

}  // namespace

template <typename E>
StatusCode addConstant(const E* src, std::type_identity_t<E> value, E* dst, std::ptrdiff_t len) {
    if constexpr (ComplexOf<E>::is) {
        using T = typename ComplexOf<E>::Part;
        return mapComplex(src, dst, len, [value](T re, T im) { return E{re + value.re, im + value.im}; });
    } else {
        return mapElements(src, dst, len, [value](E x) { return x + value; });
    }
}

template <typename E>
StatusCode multiplyConstant(const E* src, std::type_identity_t<E> value, E* dst, std::ptrdiff_t len) {
    if constexpr (ComplexOf<E>::is) {
        using T = typename ComplexOf<E>::Part;
        return mapComplex(src, dst, len, [value](T re, T im) {
            return E{re * value.re - im * value.im, re * value.im + im * value.re};
        });
    } else {
        return mapElements(src, dst, len, [value](E x) { return x * value; });
    }
}

template <typename T>
StatusCode divideConstant(const T* src, std::type_identity_t<T> value, T* dst, std::ptrdiff_t len) {
    if (const StatusCode s = checkElementwise(src, dst, len); s != StsNoErr) return s;
    if (value == T(0)) return StsDivByZeroErr;
    return mapElements(src, dst, len, [value](T x) { return x / value; });
}

template <typename E>
StatusCode fill(std::type_identity_t<E> value, E* dst, std::ptrdiff_t len) {
    if (const StatusCode s = checkElementwise(dst, dst, len); s != StsNoErr) return s;
    if constexpr (ComplexOf<E>::is) {
        using T = typename ComplexOf<E>::Part;
        T* q = reinterpret_cast<T*>(dst);
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < len; ++i) {
            q[2 * i] = value.re;
            q[2 * i + 1] = value.im;
        }
    } else {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = value;
    }
    return StsNoErr;
}

// Single precision in double, rounded once; double precision through hypot.
template <typename T>
StatusCode magnitude(const T* re, const T* im, T* dst, std::ptrdiff_t len) {
    if (len < 1) return StsSizeErr;
    if (re == nullptr || im == nullptr || dst == nullptr) return StsNullPtrErr;
    if constexpr (std::is_same_v<T, float>) {
#pragma omp simd
        for (std::ptrdiff_t i = 0; i < len; ++i) {
            const double x = re[i], y = im[i];
            dst[i] = static_cast<float>(std::sqrt(x * x + y * y));
        }
    } else {
        for (std::ptrdiff_t i = 0; i < len; ++i) dst[i] = std::hypot(re[i], im[i]);
    }
    return StsNoErr;
}

template <typename S, typename D>
StatusCode convert(const S* src, D* dst, std::ptrdiff_t len) {
    return mapElements(src, dst, len, [](S x) { return static_cast<D>(x); });
}

template <typename T>
StatusCode sum(const T* src, std::ptrdiff_t len, T* sum) {
    if (len < 1) return StsSizeErr;
    if (src == nullptr || sum == nullptr) return StsNullPtrErr;
    double s = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) s += static_cast<double>(src[i]);
    *sum = static_cast<T>(s);
    return StsNoErr;
}

template <typename T>
StatusCode stdDev(const T* src, std::ptrdiff_t len, T* result) {
    if (len < 2) return StsSizeErr;
    if (src == nullptr || result == nullptr) return StsNullPtrErr;
    double total = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) total += static_cast<double>(src[i]);
    const double mean = total / static_cast<double>(len);
    double squares = 0.0;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        const double d = static_cast<double>(src[i]) - mean;
        squares += d * d;
    }
    *result = static_cast<T>(std::sqrt(squares / static_cast<double>(len - 1)));
    return StsNoErr;
}

// Whether `v` replaces `best` in the search for the largest element: it is
// larger, or `best` is NaN and `v` is not. An equal value does not, so the
// first occurrence stays.
template <typename T>
inline bool replacesBest(T v, T best) {
    return v > best || (std::isnan(best) && !std::isnan(v));
}

// The first position of the largest element of [begin, end) by replacesBest.
template <typename T>
std::ptrdiff_t firstLargest(const T* src, std::ptrdiff_t begin, std::ptrdiff_t end) {
    std::ptrdiff_t best = begin;
    T bestValue = src[begin];
    for (std::ptrdiff_t i = begin + 1; i < end; ++i) {
        const T v = src[i];
        if (replacesBest(v, bestValue)) {
            bestValue = v;
            best = i;
        }
    }
    return best;
}

// The largest element and, when index is given, the place of its first
// occurrence. A long vector is searched in contiguous parts on the library's
// parallel loops; the parts' winners are then compared in part order by the
// same rule, which picks the element the one-pass search picks: the earliest
// of the largest values, NaN only when every element is NaN.
template <typename T>
StatusCode maxAndIndex(const T* src, std::ptrdiff_t len, T* max, std::ptrdiff_t* index) {
    if (len < 1) return StsSizeErr;
    if (src == nullptr || max == nullptr) return StsNullPtrErr;
    const std::size_t n = static_cast<std::size_t>(len);
    const unsigned int parts = partsFor(n, 2.0);
    std::vector<std::ptrdiff_t> winners(parts, 0);
    runParts(parts, [&](unsigned int part) {
        std::size_t begin = 0, end = 0;
        partRange(n, parts, part, begin, end);
        winners[part] = begin < end ? firstLargest(src, static_cast<std::ptrdiff_t>(begin),
                                                   static_cast<std::ptrdiff_t>(end))
                                    : -1;
    });
    std::ptrdiff_t best = 0;
    for (const std::ptrdiff_t w : winners)
        if (w >= 0 && replacesBest(src[w], src[best])) best = w;
    *max = src[best];
    if (index != nullptr) *index = best;
    return StsNoErr;
}

template <typename T>
StatusCode max(const T* src, std::ptrdiff_t len, T* max) {
    return maxAndIndex(src, len, max, static_cast<std::ptrdiff_t*>(nullptr));
}

template <typename T>
StatusCode maxIndex(const T* src, std::ptrdiff_t len, T* max, std::ptrdiff_t* index) {
    if (len >= 1 && index == nullptr) return StsNullPtrErr;
    return maxAndIndex(src, len, max, index);
}

#define DRAVIK_INSTANTIATE(E)                                                                 \
    template StatusCode addConstant<E>(const E*, E, E*, std::ptrdiff_t);                      \
    template StatusCode multiplyConstant<E>(const E*, E, E*, std::ptrdiff_t);                 \
    template StatusCode fill<E>(E, E*, std::ptrdiff_t);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
DRAVIK_INSTANTIATE(Complex<float>)
DRAVIK_INSTANTIATE(Complex<double>)
#undef DRAVIK_INSTANTIATE
#define DRAVIK_INSTANTIATE(T)                                                                 \
    template StatusCode divideConstant<T>(const T*, T, T*, std::ptrdiff_t);                   \
    template StatusCode magnitude<T>(const T*, const T*, T*, std::ptrdiff_t);                 \
    template StatusCode sum<T>(const T*, std::ptrdiff_t, T*);                                 \
    template StatusCode stdDev<T>(const T*, std::ptrdiff_t, T*);                              \
    template StatusCode max<T>(const T*, std::ptrdiff_t, T*);                                 \
    template StatusCode maxIndex<T>(const T*, std::ptrdiff_t, T*, std::ptrdiff_t*);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
template StatusCode convert<float, double>(const float*, double*, std::ptrdiff_t);
template StatusCode convert<double, float>(const double*, float*, std::ptrdiff_t);

namespace {
constexpr std::size_t kAlignment = 64;
}

void* mallocAligned(std::size_t bytes) {
    // aligned_alloc wants a multiple of the alignment; round up, at least one line.
    if (bytes > static_cast<std::size_t>(-1) - kAlignment) return nullptr;
    const std::size_t rounded = bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return std::aligned_alloc(kAlignment, rounded);
}

void freeAligned(void* block) { std::free(block); }

}  // namespace platform::signal
