#pragma once

#include <cstddef>
#include <vector>

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

// A grid of working images in row-major order: the image of cell (x, y) stands
// at y * columns + x. Nothing ties the number of images to the grid. Copies
// copy the vector; the images share their pixel blocks.
template <typename T>
struct BatchImage {
    GeneralSize<unsigned int> size{0, 0};
    std::vector<RawImage<T>> images;
    int index = -1;

    class iterator {
    public:
        RawImage<T>* element;
        GeneralSize<unsigned int> grid;
        unsigned int index;
        unsigned int x;
        unsigned int y;

        iterator(RawImage<T>* element_, GeneralSize<unsigned int> grid_, unsigned int index_)
            : element(element_), grid(grid_), index(index_), x(grid_.first ? index_ % grid_.first : 0),
              y(grid_.first ? index_ / grid_.first : 0) {}
        iterator(const iterator& o) : iterator(o.element, o.grid, o.index) {}
        iterator& operator=(const iterator& o) = default;

        iterator& operator++() {
            ++element;
            ++index;
            ++x;
            if (x >= grid.first) {
                ++y;
                x = 0;
            }
            return *this;
        }
        iterator operator++(int) {
            iterator copy(*this);
            ++*this;
            return copy;
        }
        RawImage<T>& operator*() const { return *element; }
        RawImage<T>* operator->() const { return element; }
        bool operator!=(const iterator& o) const { return element != o.element; }
        bool operator==(const iterator& o) const { return element == o.element; }
    };

    BatchImage() = default;
    BatchImage(GeneralSize<unsigned int> grid, std::vector<RawImage<T>> images_)
        : size(grid), images(std::move(images_)) {}
    BatchImage(GeneralSize<unsigned int> grid, RawImage<T> image) : size(grid), images(grid.area(), image) {}
    BatchImage(const BatchImage&) = default;
    BatchImage& operator=(const BatchImage&) = default;

    // The image of grid cell (x, y), at y * columns + x, and the i-th image.
    // An index past the end of the vector is refused with "Incorrect
    // parameters" before anything is read.
    RawImage<T>& at(const GeneralSize<unsigned int>& position) {
        return images[cellIndex(position.first, position.second)];
    }
    const RawImage<T>& at(const GeneralSize<unsigned int>& position) const {
        return images[cellIndex(position.first, position.second)];
    }
    RawImage<T>& at(unsigned int x, unsigned int y) { return images[cellIndex(x, y)]; }
    const RawImage<T>& at(unsigned int x, unsigned int y) const { return images[cellIndex(x, y)]; }
    RawImage<T>& operator[](unsigned int i) { return images[elementIndex(i)]; }
    const RawImage<T>& operator[](unsigned int i) const { return images[elementIndex(i)]; }

    bool isEmpty() const { return size.isEmpty(); }

    iterator begin() { return iterator(images.data(), size, 0); }
    iterator end() { return iterator(images.data() + images.size(), size, static_cast<unsigned int>(images.size())); }
    // Const iteration walks the same images; the pixel blocks are shared anyway.
    iterator begin() const { return const_cast<BatchImage*>(this)->begin(); }
    iterator end() const { return const_cast<BatchImage*>(this)->end(); }

private:
    std::size_t cellIndex(unsigned int x, unsigned int y) const {
        return checkedIndex(static_cast<std::size_t>(y) * size.first + x,
                            "BatchImage::at: position lies outside the batch");
    }
    std::size_t elementIndex(unsigned int i) const {
        return checkedIndex(i, "BatchImage::operator[]: index lies outside the batch");
    }
    std::size_t checkedIndex(std::size_t i, const char* message) const {
        if (i >= images.size()) throw Status("Incorrect parameters", message, 0);
        return i;
    }
};
