#pragma once

#include <vector>

// Thresholds of the estimation's edge prediction, embedded by value in
// CalculationParameters<T>. Entry i of each vector belongs to the prediction
// tile of linear index i (y * columns + x). The estimation copies the record
// at the start of every pyramid level, replaces the copy's vectors after each
// prediction and decays them; the host's record is only read.
//
// In the 32-bit host interface the record is 28 bytes (two vectors of three
// 4-byte pointers, the flag and 3 bytes of padding). This platform's vectors
// are 24 bytes each, so that layout cannot be kept here; field order and types
// are. The host's description of the record calls the same three fields, in
// this order, magnitudeThresholds, secondThresholds and thresholdFlag.
template <typename T>
struct PredictionThresholds {
    // Usefulness threshold per prediction tile (two-threshold mode); empty in
    // the one-threshold mode or when the tiles are to compute their thresholds.
    std::vector<T> usefulnessThresholds;
    // Gradient threshold per prediction tile: of the gradient magnitude in the
    // two-threshold mode, of its square in the one-threshold mode; empty: the
    // tiles compute their thresholds.
    std::vector<T> gradientThresholds;
    // Non-zero selects the two-threshold mode (usefulness map and gradient
    // magnitude), zero the one-threshold mode (squared gradient magnitude).
    unsigned char useUsefulnessMap;
};
