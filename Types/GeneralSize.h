#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "Types/Status.h"

// A pair used as a size (width, height), a grid (columns, rows) or a
// position/offset (x, y). Instantiated for unsigned int, int, float and double.
//
// Only the unsigned form refuses to go below zero: its subtraction, scaling and
// division throw "Size overflow" / "Size cannot be negative" before any
// arithmetic. Its sums, products and areas wrap modulo 2^32. The floating forms
// return to unsigned sizes through their rounding conversions.
template <typename T>
struct GeneralSize {
    T first{};
    T second{};

    static constexpr bool isUnsigned = std::is_same_v<T, unsigned int>;
    static constexpr bool isFloating = std::is_floating_point_v<T>;

    constexpr GeneralSize() = default;
    constexpr GeneralSize(T f, T s) : first(f), second(s) {}

    // ---- unsigned int ---------------------------------------------------
    GeneralSize operator+(const GeneralSize& o) const requires isUnsigned {
        return {first + o.first, second + o.second};
    }
    GeneralSize operator+(const unsigned int& v) const requires isUnsigned { return {first + v, second + v}; }
    GeneralSize operator-(const GeneralSize& o) const requires isUnsigned {
        if (first < o.first || second < o.second) refuse();
        return {first - o.first, second - o.second};
    }
    GeneralSize operator-(const unsigned int& v) const requires isUnsigned {
        if (first < v || second < v) refuse();
        return {first - v, second - v};
    }
    GeneralSize operator*(const GeneralSize& o) const requires isUnsigned {
        return {first * o.first, second * o.second};
    }
    GeneralSize operator*(const int& k) const requires isUnsigned {
        if (k < 0) refuse();
        const unsigned int u = static_cast<unsigned int>(k);
        return {first * u, second * u};
    }
    GeneralSize<float> operator*(const float& f) const requires isUnsigned {
        if (f < 0) refuse();
        return {static_cast<float>(first) * f, static_cast<float>(second) * f};
    }
    GeneralSize<double> operator*(const double& f) const requires isUnsigned {
        if (f < 0) refuse();
        return {static_cast<double>(first) * f, static_cast<double>(second) * f};
    }
    GeneralSize operator/(const int& d) const requires isUnsigned {
        if (d < 0) refuse();
        const unsigned int u = static_cast<unsigned int>(d);
        return {first / u, second / u};
    }
    GeneralSize operator%(const unsigned int& d) const requires isUnsigned { return {first % d, second % d}; }

    unsigned int area() const requires isUnsigned { return first * second; }
    unsigned int linearIndex(const GeneralSize& grid) const requires isUnsigned {
        return second * grid.first + first;
    }
    unsigned int maxSide() const requires isUnsigned { return first > second ? first : second; }
    bool isEmpty() const requires isUnsigned { return first == 0 || second == 0; }
    bool anyOdd() const requires isUnsigned { return (first & 1u) != 0 || (second & 1u) != 0; }

    template <typename U>
    GeneralSize<U> convert() const requires isUnsigned && std::is_floating_point_v<U> {
        return {static_cast<U>(first), static_cast<U>(second)};
    }

    bool operator==(const GeneralSize& o) const { return first == o.first && second == o.second; }
    bool operator!=(const GeneralSize& o) const { return first != o.first || second != o.second; }
    bool operator>(const GeneralSize& o) const requires isUnsigned { return first > o.first && second > o.second; }
    bool isSmallerThan(const GeneralSize& o) const requires isUnsigned {
        return first < o.first && second < o.second;
    }
    bool isNotSmallerThan(const GeneralSize& o) const requires isUnsigned {
        return first >= o.first && second >= o.second;
    }
    bool isNotGreaterThan(const GeneralSize& o) const requires isUnsigned {
        return first <= o.first && second <= o.second;
    }

    // Key order of the maps keyed by a size: by height, then by width. Written as
    // a lexicographic test so that it stays a strict weak ordering for every key,
    // including those whose documented packed key would wrap in 32 bits.
    bool operator<(const GeneralSize& o) const requires isUnsigned {
        if (second != o.second) return second < o.second;
        return first < o.first;
    }

    // ---- float and double -----------------------------------------------
    GeneralSize operator-(const GeneralSize& o) const requires isFloating {
        return {first - o.first, second - o.second};
    }
    GeneralSize operator+(const double& v) const requires std::is_same_v<T, double> { return {first + v, second + v}; }
    GeneralSize operator*(const double& f) const requires std::is_same_v<T, double> { return {first * f, second * f}; }
    GeneralSize operator/(const int& d) const requires isFloating {
        const T dt = static_cast<T>(d);
        return {first / dt, second / dt};
    }
    GeneralSize operator/(const float& d) const requires std::is_same_v<T, float> { return {first / d, second / d}; }
    GeneralSize operator/(const double& d) const requires isFloating {
        return {static_cast<T>(static_cast<double>(first) / d), static_cast<T>(static_cast<double>(second) / d)};
    }
    GeneralSize operator/(const GeneralSize& o) const requires isFloating {
        return {first / o.first, second / o.second};
    }

    GeneralSize<unsigned int> ceilToUnsigned() const requires isFloating {
        if (first < 0 || second < 0) refuse();
        return {toU32(std::ceil(first)), toU32(std::ceil(second))};
    }
    GeneralSize<unsigned int> floorToUnsigned() const requires isFloating {
        if (first < 0 || second < 0) refuse();
        return {toU32(std::floor(first)), toU32(std::floor(second))};
    }
    GeneralSize<unsigned int> roundToUnsigned() const requires isFloating {
        return {roundMember(first), roundMember(second)};
    }
    GeneralSize<unsigned int> toUnsigned() const requires std::is_same_v<T, double> {
        return {toU32(std::trunc(first)), toU32(std::trunc(second))};
    }
    GeneralSize<unsigned int> log2Ceil() const requires std::is_same_v<T, double> {
        return {halvings(first), halvings(second)};
    }

    // ---- int ------------------------------------------------------------
    GeneralSize operator-(const int& v) const requires std::is_same_v<T, int> { return {first - v, second - v}; }
    GeneralSize operator/(const int& d) const requires std::is_same_v<T, int> { return {first / d, second / d}; }

private:
    [[noreturn]] static void refuse() { throw Status("Size overflow", "Size cannot be negative", 0); }

    // A rounded, non-negative member to unsigned int, values up to below 2^32
    // included. Callers produce no others; a member that is not a number
    // gives 0 and one of 2^32 or more saturates.
    static unsigned int toU32(double v) {
        if (!(v >= 0.0)) return 0;
        if (v >= 4294967296.0) return 0xFFFFFFFFu;
        return static_cast<unsigned int>(static_cast<std::uint64_t>(v));
    }

    // Half away from zero, in double. The result is kept modulo 2^32, so a
    // negative result becomes its two's complement (-3 gives 4294967293) and
    // results from 2^31 to below 2^32 keep their value. Beyond that range,
    // and for a member that is not a number, 0.
    static unsigned int roundMember(T x) {
        const double d = static_cast<double>(x);
        const double r = d > 0 ? std::floor(d + 0.5) : std::ceil(d - 0.5);
        if (!(r >= -2147483648.0 && r < 4294967296.0)) return 0;
        return static_cast<unsigned int>(static_cast<std::int64_t>(r));
    }

    // ceil(log2 v) by repeated halving; 0 when v is not greater than 1 or not
    // a number. An infinite member would never halve down to 1: it counts one
    // more than the largest finite double (1024).
    static unsigned int halvings(double v) {
        if (std::isinf(v) && v > 0) return 1025;
        unsigned int count = 0;
        while (v > 1.0) {
            v *= 0.5;
            ++count;
        }
        return count;
    }
};

using SizeU = GeneralSize<unsigned int>;

// True when the rectangle at `offset` with `extent` lies inside an image of
// `size` in both dimensions. Written so that no sum can wrap in 32 bits.
inline bool regionInside(const GeneralSize<unsigned int>& offset, const GeneralSize<unsigned int>& extent,
                         const GeneralSize<unsigned int>& size) {
    return offset.first <= size.first && extent.first <= size.first - offset.first && offset.second <= size.second &&
           extent.second <= size.second - offset.second;
}

// Step between neighbouring patches of `size` that overlap by `fraction`.
inline GeneralSize<unsigned int> stepForOverlap(const GeneralSize<unsigned int>& size, double fraction) {
    const GeneralSize<double> scaled = size * fraction;
    const GeneralSize<unsigned int> overlap = scaled.floorToUnsigned();
    return size - overlap;
}
