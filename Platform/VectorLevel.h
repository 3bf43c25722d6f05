#pragma once

#include <cstddef>

// The one run-time choice of vector code for the whole library.
//
// Loops with a vector form are compiled twice: for the baseline x86-64
// processor (SSE2) and for AVX2. Each call takes the AVX2 form when
// vectorLevel() is Avx2, else the baseline form. Both forms compute every
// value with the same operations in the same order (no FMA contraction, see
// the build flags), so they give the same bits; the test suite runs both and
// compares them.
//
// The level is Avx2 when the processor has AVX2, else Baseline.
// DRAVIK_VECTOR=baseline in the environment at the first query chooses
// Baseline; setVectorLevel replaces the level at any time (tests). A level
// the processor lacks is never chosen.
namespace platform {

enum class VectorLevel { Baseline, Avx2 };

// True when the processor runs AVX2 code.
bool processorHasAvx2();

VectorLevel vectorLevel();
// Sets the level; Avx2 on a processor without it gives Baseline.
void setVectorLevel(VectorLevel level);

inline bool useAvx2() { return vectorLevel() == VectorLevel::Avx2; }

}  // namespace platform

// Marks the AVX2 form of a function.
#define DRAVIK_TARGET_AVX2 __attribute__((target("avx2")))

// Marks a kernel's call operator and every helper that takes or returns a
// vector value: inlined at every optimisation level, Debug (-O0) included.
#define DRAVIK_INLINE __attribute__((always_inline))

// Kernels written once, compiled in both forms.
//
// A kernel is a function object whose call operator is marked DRAVIK_INLINE,
// usually a lambda:
//
//     platform::vectorized([](const Job& job, int b) DRAVIK_INLINE { rowsOf(job, b); }, job, b);
//
// vectorized(kernel, arguments...) calls kernel(arguments...) in the form of
// the vector level and returns its result: the kernel is instantiated twice,
// inlined into inAvx2Form (compiled for AVX2) and into inBaselineForm, and all
// the code it inlines in turn is compiled in that form. vectorized(body) alone
// gives the range body that parallelFor takes: body(begin, end) run so.
//
// Vectors never cross a function call. A function that is not inlined is
// compiled for the baseline processor whichever form calls it, and passes and
// returns 256-bit vectors in another calling convention than AVX2 code: an AVX2
// form that hands a vector to a helper out of line reads garbage or crashes.
// Optimised builds hide such a call by inlining it; a Debug build, which
// inlines only what is forced, crashed on one. Hence:
// - the kernel and every helper with a vector parameter or result are
//   DRAVIK_INLINE (the build fails where such a helper cannot be inlined), and
//   bit casts of vectors use __builtin_bit_cast, never std::bit_cast (a
//   function, called out of line at -O0);
// - tests/vector_test.cpp checks the built library: no function in it that was
//   left out of line has a vector parameter or result, and CI runs it in the
//   Debug build too, where a helper that is merely `inline` stays out of line.
namespace platform {

template <typename Kernel, typename... Arguments>
DRAVIK_TARGET_AVX2 decltype(auto) inAvx2Form(const Kernel& kernel, Arguments&&... arguments) {
    return kernel(static_cast<Arguments&&>(arguments)...);
}
template <typename Kernel, typename... Arguments>
decltype(auto) inBaselineForm(const Kernel& kernel, Arguments&&... arguments) {
    return kernel(static_cast<Arguments&&>(arguments)...);
}

// kernel(first, rest...) in the form of the vector level.
template <typename Kernel, typename First, typename... Rest>
inline decltype(auto) vectorized(const Kernel& kernel, First&& first, Rest&&... rest) {
    if (useAvx2()) return inAvx2Form(kernel, static_cast<First&&>(first), static_cast<Rest&&>(rest)...);
    return inBaselineForm(kernel, static_cast<First&&>(first), static_cast<Rest&&>(rest)...);
}

template <typename Body>
struct Vectorized {
    Body body;
    void operator()(std::size_t begin, std::size_t end) const { vectorized(body, begin, end); }
};
// The range body `body(begin, end)` in the form of the vector level, for parallelFor.
template <typename Body>
Vectorized<Body> vectorized(Body body) {
    return Vectorized<Body>{body};
}

}  // namespace platform
