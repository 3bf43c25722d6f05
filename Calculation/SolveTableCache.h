#pragma once

#include <deque>
#include <vector>

#include "Types/RawImage.h"

// Caller-owned record of the sample grid and of the solution tables that the
// solve engine builds on it, one per (beta, exponent) pair in order of first use.
// The three lists always have the same length and are only appended to.
// Tables live in a deque so that appending never relocates a table already
// built: readers may hold a reference to one while another is appended.
template <typename T>
struct SolveTableCache {
    RawImage<T> samples;           // n x 1, ascending and evenly spaced
    std::vector<T> exponents;      // exponent of each table
    std::vector<T> betas;          // beta of each table
    std::deque<RawImage<T>> tables;  // each n x 1: w at every sample

    // Samples i * step - range for i = 0 .. ceil(2 * range / step + 1) - 1,
    // computed in double and stored as T.
    SolveTableCache(T range, T step);
};

extern template struct SolveTableCache<float>;
extern template struct SolveTableCache<double>;
