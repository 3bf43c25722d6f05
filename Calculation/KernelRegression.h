#pragma once

#include <vector>

#include "Calculation/KDTree.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Types/RawImage.h"

// Nadaraya-Watson (local-constant) kernel regression over box neighbourhoods,
// for T = float and double. Matrices are one-channel images: width = columns,
// height = rows.
//
// kernelRegression(bundle, x, y, H, z, R, kind): x holds n sample points
// (n rows, d columns), y their values (n rows, 1 column), H the bandwidth per
// coordinate (1 x d; replaced in place by its reciprocals), z the m query
// points (m rows, d columns), R the half-width of the neighbourhood box per
// coordinate (1 x d). With the scaled samples Xs = x / H, queries Zs = z / H
// and half-widths Rs = R / H (each coordinate divided by its bandwidth), the
// estimate at query q is
//     sum_j w_j y_j / sum_j w_j,   w_j = exp(-0.5 * sum_c (Zs_qc - Xs_jc)^2),
// over the samples whose scaled coordinates, in single precision, lie inside
// [Zs_q - Rs, Zs_q + Rs] (bounds included). The neighbours come from one
// KDTree over the single-precision Xs. Kind 1 (the Gaussian) is the only
// kernel function.
//
// A query whose weights sum to 0 (all underflow, or no sample in its box)
// estimates 0 and writes the level-1 record "WARNING in kernelRegression():
// lowest float used instead of 0" (the sum is replaced by 2^-126).
//
// Refusals, title "kernelRegression() error", in this order: "y should be a
// vertical vector.", "x and y have different rows.", "z must have the same
// number of columns as x.", then "x must hold at least one sample point." for
// an x without rows or columns. Mismatched H or R surface from the math engine.
//
// The queries run on the tile-parallel engine, in blocks of queries per job,
// each job on buffers of its own; the result does not depend on the blocks or
// the thread count. Samples whose weight is exactly 0 in T do not change the
// sums, so each search is narrowed to the part of the box in which a weight
// can be nonzero (unless some value is not finite, where 0 * value matters).
template <typename T>
RawImage<T> kernelRegression(ICalculationStepsDelegate<T>& bundle, const RawImage<T>& x, const RawImage<T>& y,
                             RawImage<T>& H, const RawImage<T>& z, const RawImage<T>& R, int kind);

// One weight per row of X (rows of scaled coordinate differences): kind 1
// gives exp(-0.5 * sum of the row's squares), computed as squares, row sums,
// a product with -0.5 and the exponential. Any other kind throws
// ("Unknown kernel Function.", "", 0).
template <typename T>
RawImage<T> kernelFunction(ICalculationStepsDelegate<T>& bundle, const RawImage<T>& X, int kind);

// The indices of the tree's points inside [lower, upper] (both 1 x d), in the
// tree's result order. The bounds are converted to single precision; an
// infinite lower bound is clamped to the largest finite float of its sign with
// the level-1 record "WARNING in getPointsInRange(): Value truncated to max
// float" (+infinity) or "... Value truncated to lowest float" (-infinity).
// Uses the tree's own result list: calls on one tree must not overlap.
template <typename T>
std::vector<unsigned int> getPointsInRange(KDTree& tree, const RawImage<T>& lower, const RawImage<T>& upper);
