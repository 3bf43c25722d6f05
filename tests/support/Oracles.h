#pragma once

// Independent references for the operator, estimation and workflow tests:
// plain double-precision loops that share no code with the library.
//
// Everything works on Plane, a single-channel w x h array of doubles in
// row-major order; toPlane/toImage convert from and to the library's images.
//
// Convolution shapes follow the library's convention for a kernel of side M
// (per axis): 0 = valid (offset M - 1 into the full result, side N - M + 1),
// 1 = same (offset floor(M / 2), side N), 2 = full (offset 0, side N + M - 1).
// For even kernels "same" therefore sits one sample later than SciPy's "same".

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

namespace oracle {

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<double> v;

    Plane() = default;
    Plane(int w, int h, double value = 0.0) : width(w), height(h), v(static_cast<std::size_t>(w) * h, value) {}

    double& at(int x, int y) { return v[static_cast<std::size_t>(y) * width + x]; }
    double at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
    // Zero outside the plane.
    double get(int x, int y) const { return (x < 0 || y < 0 || x >= width || y >= height) ? 0.0 : at(x, y); }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    double sum() const {
        double s = 0.0;
        for (double e : v) s += e;
        return s;
    }
    double maxValue() const { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
};

// Channel c of an image.
template <typename T>
Plane toPlane(const RawImage<T>& image, unsigned int channel = 0) {
    Plane p(static_cast<int>(image.width()), static_cast<int>(image.height()));
    const unsigned int channels = image.getChannels();
    for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] = static_cast<double>(image.data()[i * channels + channel]);
    return p;
}

// A one-channel image of the plane's values rounded to T.
template <typename T>
RawImage<T> toImage(const Plane& p) {
    RawImage<T> image(GeneralSize<unsigned int>(static_cast<unsigned int>(p.width), static_cast<unsigned int>(p.height)), 1u);
    for (std::size_t i = 0; i < p.v.size(); ++i) image.data()[i] = static_cast<T>(p.v[i]);
    return image;
}

// Sub-plane of side (w, h) whose top-left corner is (x0, y0); zero outside the source.
inline Plane crop(const Plane& p, int x0, int y0, int w, int h) {
    Plane out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.at(x, y) = p.get(x0 + x, y0 + y);
    return out;
}

// ---- convolution ------------------------------------------------------------------

// Offset into the full result and side of a shape along one axis (image side n,
// kernel side m).
inline int shapeOffset(int shape, int m) { return shape == 0 ? m - 1 : shape == 1 ? m / 2 : 0; }
inline int shapeSide(int shape, int n, int m) { return shape == 0 ? n - m + 1 : shape == 1 ? n : n + m - 1; }

// The full linear convolution: out(i, j) = sum over (a, b) of x(i - a, j - b) * k(a, b),
// with zeros outside x.
inline Plane convolveFull(const Plane& x, const Plane& k) {
    Plane out(x.width + k.width - 1, x.height + k.height - 1);
    for (int ky = 0; ky < k.height; ++ky)
        for (int kx = 0; kx < k.width; ++kx) {
            const double w = k.at(kx, ky);
            if (w == 0.0) continue;
            for (int y = 0; y < x.height; ++y)
                for (int xx = 0; xx < x.width; ++xx) out.at(xx + kx, y + ky) += w * x.at(xx, y);
        }
    return out;
}

// Convolution of shape 0 (valid), 1 (same) or 2 (full), as described at the top.
inline Plane convolve(const Plane& x, const Plane& k, int shape) {
    const Plane full = convolveFull(x, k);
    return crop(full, shapeOffset(shape, k.width), shapeOffset(shape, k.height), shapeSide(shape, x.width, k.width),
                shapeSide(shape, x.height, k.height));
}

// The adjoint of convolve(., k, shape) applied to y: correlation with k, placed
// back onto an image of side (width, height).
inline Plane convolveAdjoint(const Plane& y, const Plane& k, int shape, int width, int height) {
    const int ox = shapeOffset(shape, k.width), oy = shapeOffset(shape, k.height);
    Plane out(width, height);
    for (int j = 0; j < y.height; ++j)
        for (int i = 0; i < y.width; ++i) {
            const double v = y.at(i, j);
            if (v == 0.0) continue;
            // y(i, j) = full(i + ox, j + oy) = sum x(i + ox - a, j + oy - b) k(a, b)
            for (int b = 0; b < k.height; ++b)
                for (int a = 0; a < k.width; ++a) {
                    const int xx = i + ox - a, yy = j + oy - b;
                    if (out.inside(xx, yy)) out.at(xx, yy) += v * k.at(a, b);
                }
        }
    return out;
}

// The centred autocorrelation of k (lag 0 at (M - 1, M - 1)), divided by its largest magnitude.
inline Plane normalisedAutocorrelation(const Plane& k) {
    Plane a(2 * k.width - 1, 2 * k.height - 1);
    double peak = 0.0;
    for (int dy = -(k.height - 1); dy < k.height; ++dy)
        for (int dx = -(k.width - 1); dx < k.width; ++dx) {
            double s = 0.0;
            for (int y = 0; y < k.height; ++y)
                for (int x = 0; x < k.width; ++x) s += k.at(x, y) * k.get(x + dx, y + dy);
            a.at(dx + k.width - 1, dy + k.height - 1) = s;
            peak = std::max(peak, std::fabs(s));
        }
    for (double& v : a.v) v /= peak;
    return a;
}

// Reflected border (d c b | a b c d | c b a), as numpy's "reflect" mode, used by the
// levin blur protocol.
inline Plane padReflect(const Plane& p, int left, int right, int top, int bottom) {
    auto reflect = [](int i, int n) {
        if (n == 1) return 0;
        const int period = 2 * (n - 1);
        i %= period;
        if (i < 0) i += period;
        return i < n ? i : period - i;
    };
    Plane out(p.width + left + right, p.height + top + bottom);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.at(x, y) = p.at(reflect(x - left, p.width), reflect(y - top, p.height));
    return out;
}

// Blur with reflected borders; the result has the image's size and the kernel's
// centre at floor(M / 2), matching convolve(., ., 1) in the interior.
inline Plane blurReflect(const Plane& x, const Plane& k) {
    const int ox = k.width / 2, oy = k.height / 2;
    const Plane padded = padReflect(x, k.width - 1 - ox, ox, k.height - 1 - oy, oy);
    return convolve(padded, k, 0);
}

// ---- box sums -----------------------------------------------------------------------

// out(x, y) = sum of p over [x - left, x + right] x [y - top, y + bottom], zero outside.
inline Plane boxSum(const Plane& p, int left, int right, int top, int bottom) {
    Plane out(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double s = 0.0;
            for (int dy = -top; dy <= bottom; ++dy)
                for (int dx = -left; dx <= right; ++dx) s += p.get(x + dx, y + dy);
            out.at(x, y) = s;
        }
    return out;
}

// ---- similarity -----------------------------------------------------------------------

// <a, b shifted by (dx, dy)> / (|a| |b|), the planes aligned at their centres
// (floor(side / 2)), zero outside; 0 when either plane is all zero.
inline double nccAtShift(const Plane& a, const Plane& b, int dx, int dy) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (double e : a.v) aa += e * e;
    for (double e : b.v) bb += e * e;
    if (aa == 0.0 || bb == 0.0) return 0.0;
    const int cx = b.width / 2 - a.width / 2 - dx, cy = b.height / 2 - a.height / 2 - dy;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) ab += a.at(x, y) * b.get(x + cx, y + cy);
    return ab / std::sqrt(aa * bb);
}

// The largest nccAtShift over shifts of at most maxShift in each direction: the
// usual kernel similarity, blind to the translation that blind estimation leaves open.
inline double maxNcc(const Plane& a, const Plane& b, int maxShift) {
    double best = -1.0;
    for (int dy = -maxShift; dy <= maxShift; ++dy)
        for (int dx = -maxShift; dx <= maxShift; ++dx) best = std::max(best, nccAtShift(a, b, dx, dy));
    return best;
}

// Mean squared difference over the planes' common interior, border samples trimmed
// on every side; b is read shifted by (dx, dy).
inline double mse(const Plane& a, const Plane& b, int border = 0, int dx = 0, int dy = 0) {
    double s = 0.0;
    std::size_t n = 0;
    for (int y = border; y < a.height - border; ++y)
        for (int x = border; x < a.width - border; ++x) {
            if (!b.inside(x + dx, y + dy)) continue;
            const double d = a.at(x, y) - b.at(x + dx, y + dy);
            s += d * d;
            ++n;
        }
    return n == 0 ? std::numeric_limits<double>::infinity() : s / static_cast<double>(n);
}

inline double psnr(const Plane& a, const Plane& b, double peak = 1.0, int border = 0) {
    return 10.0 * std::log10(peak * peak / mse(a, b, border));
}

// PSNR at the best integer shift of at most maxShift, border trimmed (the levin
// protocol: 15 px border, the estimate may sit a few pixels off).
inline double psnrBestShift(const Plane& estimate, const Plane& truth, int maxShift, int border, double peak = 1.0) {
    double best = std::numeric_limits<double>::infinity();
    for (int dy = -maxShift; dy <= maxShift; ++dy)
        for (int dx = -maxShift; dx <= maxShift; ++dx) best = std::min(best, mse(truth, estimate, border, dx, dy));
    return 10.0 * std::log10(peak * peak / best);
}

// ---- seeded data ------------------------------------------------------------------------

// A small portable generator: the same numbers on every platform and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine(seed) {}
    double uniform() { return static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double normal() {
        const double u1 = 1.0 - uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::mt19937_64 engine;
};

// A piecewise-constant scene in [0.05, 0.95] with straight edges in every
// orientation (rotated rectangles and triangles) and curved ones (discs), on a
// mid-grey background with a faint smooth gradient.
inline Plane syntheticScene(int width, int height, std::uint64_t seed, int shapes = 0) {
    Random rng(seed);
    Plane p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = 0.45 + 0.1 * x / std::max(1, width) - 0.05 * y / std::max(1, height);
    if (shapes <= 0) shapes = std::max(12, width * height / 2500);
    const double scale = std::min(width, height);
    for (int s = 0; s < shapes; ++s) {
        const double cx = rng.uniform(0, width), cy = rng.uniform(0, height);
        const double value = rng.uniform(0.05, 0.95);
        const int kind = s % 3;
        const double angle = rng.uniform(0, 3.141592653589793);
        const double ca = std::cos(angle), sa = std::sin(angle);
        const double a = rng.uniform(0.04, 0.18) * scale, b = rng.uniform(0.03, 0.12) * scale;
        // Triangle corners around the centre.
        double tx[3], ty[3];
        for (int i = 0; i < 3; ++i) {
            const double t = angle + i * 2.0943951023931953 + rng.uniform(-0.4, 0.4);
            const double r = rng.uniform(0.05, 0.16) * scale;
            tx[i] = cx + r * std::cos(t);
            ty[i] = cy + r * std::sin(t);
        }
        // Only the shape's bounding box can change (the result is that of a
        // walk over every pixel).
        double x0 = cx, x1 = cx, y0 = cy, y1 = cy;
        if (kind == 2) {
            for (int i = 0; i < 3; ++i) {
                x0 = std::min(x0, tx[i]), x1 = std::max(x1, tx[i]);
                y0 = std::min(y0, ty[i]), y1 = std::max(y1, ty[i]);
            }
        } else {
            const double reach = kind == 0 ? std::hypot(a, b) : b;
            x0 = cx - reach, x1 = cx + reach, y0 = cy - reach, y1 = cy + reach;
        }
        const int xa = std::max(0, static_cast<int>(std::floor(x0)) - 1);
        const int xb = std::min(width, static_cast<int>(std::ceil(x1)) + 2);
        const int ya = std::max(0, static_cast<int>(std::floor(y0)) - 1);
        const int yb = std::min(height, static_cast<int>(std::ceil(y1)) + 2);
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                bool in = false;
                if (kind == 0) {
                    const double u = ca * dx + sa * dy, w = -sa * dx + ca * dy;
                    in = std::fabs(u) <= a && std::fabs(w) <= b;
                } else if (kind == 1) {
                    in = dx * dx + dy * dy <= b * b;
                } else {
                    double sign = 0.0;
                    in = true;
                    for (int i = 0; i < 3 && in; ++i) {
                        const int j = (i + 1) % 3;
                        const double c = (tx[j] - tx[i]) * (y + 0.5 - ty[i]) - (ty[j] - ty[i]) * (x + 0.5 - tx[i]);
                        if (sign == 0.0) sign = c >= 0 ? 1.0 : -1.0;
                        in = c * sign >= 0.0;
                    }
                }
                if (in) p.at(x, y) = value;
            }
    }
    return p;
}

// A camera-shake kernel of side `size` (odd or even): a random walk with momentum
// drawn with bilinear weights, centred on its centroid, summing to 1. The path
// spans roughly `extent` pixels (at most size - 2).
inline Plane randomWalkKernel(int size, std::uint64_t seed, double extent = 0.0) {
    Random rng(seed);
    if (extent <= 0.0) extent = 0.7 * size;
    extent = std::min(extent, static_cast<double>(size - 2));
    const int steps = 200;
    std::vector<double> px(steps), py(steps);
    double x = 0, y = 0, vx = rng.normal(), vy = rng.normal();
    for (int i = 0; i < steps; ++i) {
        vx = 0.93 * vx + 0.35 * rng.normal();
        vy = 0.93 * vy + 0.35 * rng.normal();
        x += vx;
        y += vy;
        px[i] = x;
        py[i] = y;
    }
    const auto [minx, maxx] = std::minmax_element(px.begin(), px.end());
    const auto [miny, maxy] = std::minmax_element(py.begin(), py.end());
    const double span = std::max({*maxx - *minx, *maxy - *miny, 1e-9});
    const double f = extent / span;
    double mx = 0, my = 0;
    for (int i = 0; i < steps; ++i) {
        px[i] *= f;
        py[i] *= f;
        mx += px[i];
        my += py[i];
    }
    mx /= steps;
    my /= steps;
    Plane k(size, size);
    const double c = size / 2;
    for (int i = 0; i < steps; ++i) {
        const double sx = std::clamp(px[i] - mx + c, 0.0, size - 1.001), sy = std::clamp(py[i] - my + c, 0.0, size - 1.001);
        const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
        const double fx = sx - ix, fy = sy - iy;
        k.at(ix, iy) += (1 - fx) * (1 - fy);
        k.at(ix + 1, iy) += fx * (1 - fy);
        k.at(ix, iy + 1) += (1 - fx) * fy;
        k.at(ix + 1, iy + 1) += fx * fy;
    }
    const double s = k.sum();
    for (double& e : k.v) e /= s;
    return k;
}

// An elliptic Gaussian of side `size`, centred at floor(size / 2), with standard
// deviations sigmaU along the direction `angle` (radians) and sigmaV across it,
// summing to 1.
inline Plane gaussianKernel(int size, double sigmaU, double sigmaV, double angle = 0.0) {
    Plane k(size, size);
    const double c = size / 2, ca = std::cos(angle), sa = std::sin(angle);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x - c, dy = y - c;
            const double u = ca * dx + sa * dy, w = -sa * dx + ca * dy;
            k.at(x, y) = std::exp(-0.5 * (u * u / (sigmaU * sigmaU) + w * w / (sigmaV * sigmaV)));
        }
    const double s = k.sum();
    for (double& e : k.v) e /= s;
    return k;
}

// A lens-like PSF field over a gridW x gridH patch grid of an image of side
// (width, height): each cell's PSF is a Gaussian stretched along the radius from
// the image centre, sharper in the middle and wider towards the corners; channel
// 0, 1, 2 blur progressively more (lateral colour). Cells in row-major order.
inline std::vector<Plane> radialPsfField(int gridW, int gridH, int kernelSize, int width, int height, int channel = 0) {
    std::vector<Plane> cells;
    const double cx = width / 2.0, cy = height / 2.0, rmax = std::hypot(cx, cy);
    const double limit = std::max(0.6, kernelSize / 6.0);
    for (int j = 0; j < gridH; ++j)
        for (int i = 0; i < gridW; ++i) {
            const double x = (i + 0.5) * width / gridW, y = (j + 0.5) * height / gridH;
            const double r = std::hypot(x - cx, y - cy) / rmax;
            const double grow = 1.0 + 0.15 * channel;
            const double sigmaU = std::min(limit, (0.6 + 2.4 * r * r) * grow);
            const double sigmaV = std::min(limit, (0.6 + 0.8 * r) * grow);
            cells.push_back(gaussianKernel(kernelSize, sigmaU, sigmaV, std::atan2(y - cy, x - cx)));
        }
    return cells;
}

// Adds Gaussian noise of the standard deviation.
inline void addNoise(Plane& p, double sigma, std::uint64_t seed) {
    Random rng(seed);
    for (double& e : p.v) e += sigma * rng.normal();
}

}  // namespace oracle
