#pragma once

#include <utility>
#include <vector>

#include "Types/RawImage.h"

// The outcome of one edge prediction: the predicted gradients (strong edges
// only, every other pixel 0) and the observed gradients (not thresholded), and
// the thresholds used per prediction tile, by linear tile index y * columns + x.
// usefulnessThresholds stays empty when the prediction ran with one threshold.
// Copies share the images' pixel blocks.
template <typename T>
struct PredictionResult {
    RawImage<T> predictedGradientX;
    RawImage<T> predictedGradientY;
    RawImage<T> observedGradientX;
    RawImage<T> observedGradientY;
    std::vector<T> usefulnessThresholds;
    std::vector<T> gradientThresholds;

    PredictionResult() = default;
    // The images are shared, the vectors copied.
    PredictionResult(const RawImage<T>& predictedX, const RawImage<T>& predictedY, const RawImage<T>& observedX,
                     const RawImage<T>& observedY, std::vector<T> usefulness, std::vector<T> gradient)
        : predictedGradientX(predictedX), predictedGradientY(predictedY), observedGradientX(observedX),
          observedGradientY(observedY), usefulnessThresholds(std::move(usefulness)),
          gradientThresholds(std::move(gradient)) {}
};
