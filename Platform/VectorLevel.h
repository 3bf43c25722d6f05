#pragma once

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
