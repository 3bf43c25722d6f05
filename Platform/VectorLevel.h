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

namespace platform {

// body(begin, end) compiled in both forms; the call takes the form of the
// vector level. The body is inlined into each form, so it should be a lambda
// marked __attribute__((always_inline)) whose loops the compiler vectorises.
template <typename Body>
DRAVIK_TARGET_AVX2 void runRangeAvx2(const Body& body, std::size_t begin, std::size_t end) {
    body(begin, end);
}
template <typename Body>
void runRangeBaseline(const Body& body, std::size_t begin, std::size_t end) {
    body(begin, end);
}
template <typename Body>
struct Vectorized {
    Body body;
    void operator()(std::size_t begin, std::size_t end) const {
        if (useAvx2())
            runRangeAvx2(body, begin, end);
        else
            runRangeBaseline(body, begin, end);
    }
};
// The range body `body` in the form of the vector level, for parallelFor.
template <typename Body>
Vectorized<Body> vectorized(Body body) {
    return Vectorized<Body>{body};
}

}  // namespace platform
