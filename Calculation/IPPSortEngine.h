#pragma once

#include "Calculation/ISortEngine.h"

// Sorting, distinct values, differences, maxima and minmod. Holds no state:
// calls on different images may run at once.
template <typename T>
class IPPSortEngine : public ISortEngine<T> {
public:
    void sort(RawImage<T>& image, int order, unsigned int count) override;
    RawImage<T> unique(const RawImage<T>& image) override;
    RawImage<T> diff(const RawImage<T>& vector) override;
    T maxAbs(const std::vector<RawImage<T>>& images) override;
    T maxAbs(const RawImage<T>& image) override;
    T max(const RawImage<T>& image) override;
    T maxSingleChannel(const RawImage<T>& image) override;
    GeneralSize<unsigned int> maxIndex(const RawImage<T>& image) override;
    RawImage<T> minmod(const RawImage<T>& a, const RawImage<T>& b) override;
};

extern template class IPPSortEngine<float>;
extern template class IPPSortEngine<double>;
