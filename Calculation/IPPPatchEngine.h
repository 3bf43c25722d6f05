/*
 * Declares an IPatchEngine implementation whose methods fall into two groups. Those taking a
 * non-const image or batch write into it and return nothing; the others take const inputs only and
 * hand their result back by value. Every method overrides one of the interface, and the class adds
 * no data or helpers of its own.
 */
#pragma once

#include "Calculation/IPatchEngine.h"

// Region copies, clones, clipped patch accumulation and row/column gathers.
// Holds no state; calls on different destination images may run at once.
template <typename T>
class IPPPatchEngine : public IPatchEngine<T> {
public:
    // Offsets and size share one type, so swapping them still compiles. The order is destination,
    // its offset, source, its offset, then the one extent that serves both images.
    void copyRegion(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset,
                    const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset,
                    const GeneralSize<unsigned int>& size) override;
    void copyRegionSingleChannel(RawImage<T>& destination, const GeneralSize<unsigned int>& destinationOffset,
                                 const RawImage<T>& source, const GeneralSize<unsigned int>& sourceOffset,
                                 const GeneralSize<unsigned int>& size) override;
    // Unlike in copyRegion, the source comes first here and the destination follows the
    // coordinates.
    void copyBlock(const RawImage<T>& source, const unsigned int& x, const unsigned int& y, RawImage<T>& destination,
                   unsigned int blockWidth, unsigned int blockHeight) override;
    RawImage<T> clone(const RawImage<T>& image) override;
    RawImage<T> cloneSingleChannel(const RawImage<T>& image) override;
    void addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y, const RawImage<T>& patch,
                         const GeneralSize<unsigned int>& anchor) override;
    void addPatchToImage(RawImage<T>& image, const unsigned int& x, const unsigned int& y,
                         const RawImage<T>& patch) override;
    // One x and y serve the whole call, so the patches of a batch cannot be given separate
    // positions.
    void addPatchToImage(BatchImage<T>& images, const unsigned int& x, const unsigned int& y,
                         const BatchImage<T>& patches) override;
    BatchImage<T> cutImagePatchesAndMultiply(const RawImage<T>& image, const BatchImage<T>& windows,
                                             const GeneralSize<unsigned int>& step) override;
    BatchImage<T> cutImagePatchesAndPad(const BatchImage<T>& images, const GeneralSize<unsigned int>& size,
                                        const GeneralSize<unsigned int>& offset) override;
    void multiplyAddPatchesToImage(RawImage<T>& image, const BatchImage<T>& patches, const BatchImage<T>& windows,
                                   const GeneralSize<unsigned int>& step) override;
    RawImage<T> selectRows(const RawImage<T>& matrix, const std::vector<unsigned int>& rows) override;
    RawImage<T> selectRows(const RawImage<T>& matrix, unsigned int row, int count) override;
    RawImage<T> selectColumns(const RawImage<T>& matrix, const std::vector<unsigned int>& columns) override;
    void insertRow(RawImage<T>& matrix, const RawImage<T>& rowImage, unsigned int row) override;
};

// Stops including files from instantiating these two precisions themselves; they link against one
// explicit instantiation. The header holds no member bodies, so another T would find none here.
extern template class IPPPatchEngine<float>;
extern template class IPPPatchEngine<double>;
