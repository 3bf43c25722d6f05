// dravik on photographs: synthetic scenes blurred by a known camera-shake
// kernel, written as PNG, TIFF and JPEG files at 8 and 16 bits, grey and
// colour, and restored by the program as a user runs it. Results are judged
// against the sharp scene with the oracles' PSNR and kernel NCC.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ImageFiles.h"
#include "support/HostRun.h"
#include "support/Oracles.h"
#include "support/TempFolder.h"

namespace {

using oracle::Plane;
using Size = GeneralSize<unsigned int>;

constexpr int kernelSide = 15;
const std::string kernelOption = std::to_string(kernelSide);

// Per colour channel: a gain and an offset applied to one scene, so that the
// channels differ but share their edges.
constexpr double channelGain[3] = {0.9, 1.0, 0.75};
constexpr double channelOffset[3] = {0.05, 0.0, 0.1};

struct Scene {
    std::vector<Plane> sharp;    // per channel, in [0, 1]
    std::vector<Plane> blurred;  // per channel, before quantisation
    Plane kernel;
};

// The kernel's spectrum keeps clear of zeros, so that a restoration with the
// true kernel gains well at the default weight; a closed loop, such as the
// walks of some other seeds, leaves stripes at its zeros.
constexpr std::uint64_t kernelSeed = 2;

Scene makeScene(int width, int height, bool grey, std::uint64_t seed) {
    Scene s;
    s.kernel = oracle::randomWalkKernel(kernelSide, kernelSeed, 11.0);
    const Plane base = oracle::syntheticScene(width, height, seed, width * height / 500);
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
        Plane channel = base;
        if (!grey)
            for (double& v : channel.v) v = channelOffset[c] + channelGain[c] * v;
        Plane blurred = oracle::blurReflect(channel, s.kernel);
        oracle::addNoise(blurred, 0.003, seed + 10 + c);
        s.sharp.push_back(channel);
        s.blurred.push_back(blurred);
    }
    return s;
}

Photograph photographOf(const std::vector<Plane>& planes, unsigned int bits) {
    Photograph p;
    p.bits = bits;
    p.grey = planes.size() == 1;
    const Size size(planes[0].width, planes[0].height);
    const double full = bits == 8 ? 255.0 : 65535.0;
    auto fill = [&](auto& image) {
        for (unsigned int y = 0; y < size.second; ++y)
            for (unsigned int x = 0; x < size.first; ++x)
                for (unsigned int c = 0; c < 3; ++c) {
                    const double v = planes[p.grey ? 0 : c].at(x, y);
                    image.pixelAddress(Size(x, y))[c] = static_cast<std::remove_reference_t<decltype(*image.data())>>(
                        std::lround(std::clamp(v, 0.0, 1.0) * full));
                }
    };
    if (bits == 8) {
        p.pixels8 = IntImage<unsigned char>(size, 3, 8, false);
        fill(p.pixels8);
    } else {
        p.pixels16 = IntImage<unsigned short>(size, 3, 16, false);
        fill(p.pixels16);
    }
    return p;
}

void writeFile(const std::filesystem::path& path, const Photograph& p) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    writePhotograph(fd, path.string(), *formatForName(path.string()), p);
    ::close(fd);
}

// Channel c of a photograph on the [0, 1] scale.
Plane channelOf(const Photograph& p, unsigned int c) {
    Plane plane(static_cast<int>(p.width()), static_cast<int>(p.height()));
    const double full = p.bits == 8 ? 255.0 : 65535.0;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const Size at(x, y);
            plane.at(x, y) = (p.bits == 8 ? p.pixels8.pixelAddress(at)[c] : p.pixels16.pixelAddress(at)[c]) / full;
        }
    return plane;
}

// The mean PSNR over the channels of the file against the sharp scene, at the
// best shift of at most 4 pixels with a border of one kernel trimmed.
double psnrOf(const Photograph& p, const Scene& scene) {
    double sum = 0.0;
    for (std::size_t c = 0; c < scene.sharp.size(); ++c)
        sum += oracle::psnrBestShift(channelOf(p, static_cast<unsigned int>(c)), scene.sharp[c], 4, kernelSide);
    return sum / static_cast<double>(scene.sharp.size());
}

struct FileCase {
    const char* name;  // the input file; the output gets the same extension
    unsigned int bits;
    bool grey;
    bool evenKernel = false;  // deconvolve: the kernel file holds a zero row and column first (16 x 16)
};

// The kernel as a text matrix, after `lead` zero rows and columns.
void writeKernel(const std::filesystem::path& path, const Plane& kernel, int lead = 0) {
    std::ofstream file(path);
    file.precision(17);
    for (int y = -lead; y < kernel.height; ++y) {
        for (int x = -lead; x < kernel.width; ++x) file << kernel.get(x, y) << ' ';
        file << '\n';
    }
}

// Runs `command` on each case's file and checks that the result keeps the
// file's format, depth and greyness and gains at least `gain` dB.
void expectGains(const std::vector<std::string>& command, const std::vector<FileCase>& cases, double gain) {
    for (const FileCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.evenKernel ? ", even kernel" : ""));
        const TempFolder folder;
        const Scene scene = makeScene(160, 128, c.grey, 7);
        writeFile(folder.path() / c.name, photographOf(scene.blurred, c.bits));
        writeKernel(folder.path() / "k.txt", scene.kernel, c.evenKernel ? 1 : 0);
        const std::string extension = std::filesystem::path(c.name).extension().string();
        const std::string output = "out" + extension;
        std::vector<std::string> arguments = command;
        arguments.push_back(c.name);
        if (command[0] == "deconvolve") arguments.push_back("k.txt");
        arguments.push_back(output);
        const hostrun::Outcome run = hostrun::runDravik(folder, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // The deconvolution reports before each channel; on success the last
        // progress line shows the bar full.
        const std::size_t last = run.err.rfind('[');
        ASSERT_NE(last, std::string::npos) << run.err;
        EXPECT_EQ(run.err.compare(last, 38, "[##############################] 100% "), 0) << run.err.substr(last);
        EXPECT_EQ(run.err.find('\n', last), run.err.size() - 1) << run.err.substr(last);
        const Photograph in = readPhotograph((folder.path() / c.name).string());
        const Photograph out = readPhotograph((folder.path() / output).string());
        EXPECT_EQ(out.format, in.format);
        EXPECT_EQ(out.bits, in.bits);
        EXPECT_EQ(out.grey, c.grey);
        ASSERT_EQ(out.width(), in.width());
        ASSERT_EQ(out.height(), in.height());
        const double before = psnrOf(in, scene), after = psnrOf(out, scene);
        EXPECT_GE(after - before, gain) << before << " dB -> " << after << " dB";
    }
}

TEST(DravikDeblur, DeblurGainsOnEveryFormatAndDepth) {
    expectGains({"deblur", "--kernel-size", kernelOption},
                {{"rgb8.png", 8, false}, {"grey16.tif", 16, true}, {"rgb8.jpg", 8, false}}, 1.5);
}

TEST(DravikDeblur, DeconvolveWithTheTrueKernelGainsOnEveryFormatAndDepth) {
    expectGains({"deconvolve"},
                {{"rgb8.png", 8, false},
                 {"grey16.png", 16, true},
                 {"rgb16.tif", 16, false},
                 {"grey8.tif", 8, true},
                 {"rgb8.jpg", 8, false},
                 {"rgb8.png", 8, false, true}},
                4.0);
}

// The kernel of a text file written by estimate-motion: one matrix, '#' comments.
Plane parseMatrix(const std::string& text) {
    Plane plane;
    std::istringstream lines(text);
    std::string line;
    std::vector<double> values;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream numbers(line);
        double v;
        int count = 0;
        while (numbers >> v) {
            values.push_back(v);
            ++count;
        }
        if (count == 0) continue;
        if (plane.width == 0) plane.width = count;
        EXPECT_EQ(count, plane.width) << "ragged matrix";
        ++plane.height;
    }
    plane.v = values;
    return plane;
}

TEST(DravikDeblur, EstimateMotionFindsTheKernel) {
    const TempFolder folder;
    const Scene scene = makeScene(192, 160, false, 11);
    writeFile(folder.path() / "in.png", photographOf(scene.blurred, 16));
    const hostrun::Outcome run =
        hostrun::runDravik(folder, {"estimate-motion", "--kernel-size", kernelOption, "in.png", "kernel.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The progress lines: no line for the polls between steps; the last
    // report of the estimation is its end.
    EXPECT_EQ(run.err.find("level 0/0"), std::string::npos);
    const std::size_t last = run.err.rfind("[##");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(run.err.compare(last, 38, "[##############################] 100% "), 0) << run.err.substr(last);
    const Plane estimate = parseMatrix(readWholeFile(folder.path() / "kernel.txt"));
    ASSERT_EQ(estimate.width, kernelSide);
    ASSERT_EQ(estimate.height, kernelSide);
    EXPECT_NEAR(estimate.sum(), 1.0, 1e-6);
    EXPECT_GE(oracle::maxNcc(estimate, scene.kernel, 3), 0.8);
    // The image is the same kernel scaled to its peak.
    const Photograph image = readPhotograph((folder.path() / "kernel.png").string());
    ASSERT_EQ(image.width(), static_cast<unsigned int>(kernelSide));
    const Plane drawn = channelOf(image, 0);
    const double peak = estimate.maxValue();
    for (std::size_t i = 0; i < drawn.v.size(); ++i) EXPECT_NEAR(drawn.v[i], estimate.v[i] / peak, 1.0 / 65535);
}

// A landscape and a portrait photograph blurred by one Gaussian lens PSF: the
// three channel files each hold the 3 x 2 grid (2 x 3 for the portrait) of
// 15 x 15 cells with one-pixel gaps, scaled to the grids' peak, and the cells
// resemble the PSF.
TEST(DravikDeblur, EstimateLensWritesOneGridPerChannel) {
    struct Case {
        int width, height;
        unsigned int columns, rows;
    };
    const Plane psf = oracle::gaussianKernel(kernelSide, 1.6, 1.2, 0.5);
    for (const Case c : {Case{240, 160, 3, 2}, Case{160, 240, 2, 3}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const TempFolder folder;
        const Plane sharp = oracle::syntheticScene(c.width, c.height, 17, c.width * c.height / 500);
        std::vector<Plane> channels;
        for (int k = 0; k < 3; ++k) {
            Plane blurred = oracle::blurReflect(sharp, psf);
            oracle::addNoise(blurred, 0.002, 30 + k);
            channels.push_back(blurred);
        }
        writeFile(folder.path() / "in.tif", photographOf(channels, 16));
        const hostrun::Outcome run = hostrun::runDravik(
            folder, {"estimate-lens", "--kernel-size", kernelOption, "--grid", "3x2", "in.tif", "lens"});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const char* channel : {"red", "green", "blue"}) {
            SCOPED_TRACE(channel);
            const Photograph grid = readPhotograph((folder.path() / ("lens-" + std::string(channel) + ".png")).string());
            EXPECT_TRUE(grid.grey);
            ASSERT_EQ(grid.width(), c.columns * (kernelSide + 1) - 1);
            ASSERT_EQ(grid.height(), c.rows * (kernelSide + 1) - 1);
            const Plane image = channelOf(grid, 0);
            EXPECT_DOUBLE_EQ(image.maxValue(), 1.0);
            for (unsigned int row = 0; row < c.rows; ++row)
                for (unsigned int column = 0; column < c.columns; ++column)
                    EXPECT_GE(oracle::maxNcc(oracle::crop(image, column * (kernelSide + 1), row * (kernelSide + 1),
                                                          kernelSide, kernelSide),
                                             psf, 2),
                              0.8)
                        << "cell " << column << "," << row;
        }
    }
}

// A photograph sharp in its middle and blurred towards its left and right
// edges, as a lens blurs: each patch of a 3 x 1 grid gets a PSF of its own, so
// the outer cells spread wider than the middle one.
TEST(DravikDeblur, EstimateLensGivesEachPatchItsOwnPsf) {
    const Plane wide = oracle::gaussianKernel(kernelSide, 2.2, 2.2);
    const Plane narrow = oracle::gaussianKernel(kernelSide, 0.8, 0.8);
    const Plane sharp = oracle::syntheticScene(240, 160, 17, 240 * 160 / 500);
    const Plane outer = oracle::blurReflect(sharp, wide), middle = oracle::blurReflect(sharp, narrow);
    Plane blurred = outer;
    for (int y = 0; y < blurred.height; ++y)
        for (int x = blurred.width / 3; x < 2 * blurred.width / 3; ++x) blurred.at(x, y) = middle.get(x, y);
    oracle::addNoise(blurred, 0.002, 41);
    const TempFolder folder;
    writeFile(folder.path() / "in.tif", photographOf({blurred, blurred, blurred}, 16));
    const hostrun::Outcome run = hostrun::runDravik(
        folder, {"estimate-lens", "--kernel-size", kernelOption, "--grid", "3x1", "in.tif", "lens"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Plane grid = channelOf(readPhotograph((folder.path() / "lens-green.png").string()), 0);
    // Mean squared distance of a cell's mass from the cell's centre.
    const auto spread = [&](unsigned int column, unsigned int row) {
        const Plane cell = oracle::crop(grid, column * (kernelSide + 1), row * (kernelSide + 1), kernelSide, kernelSide);
        double mass = 0, moment = 0;
        for (int y = 0; y < kernelSide; ++y)
            for (int x = 0; x < kernelSide; ++x) {
                const double dx = x - kernelSide / 2, dy = y - kernelSide / 2;
                mass += cell.get(x, y);
                moment += cell.get(x, y) * (dx * dx + dy * dy);
            }
        return moment / mass;
    };
    for (unsigned int column : {0u, 2u}) EXPECT_GT(spread(column, 0), 1.15 * spread(1, 0)) << "column " << column;
}

TEST(DravikDeblur, PreviewChangesOnlyItsRegion) {
    const TempFolder folder;
    const Scene scene = makeScene(240, 200, false, 5);
    const Photograph in = photographOf(scene.blurred, 8);
    writeFile(folder.path() / "in.png", in);
    writeKernel(folder.path() / "k.txt", scene.kernel);
    // The region runs past the right edge and is clipped there.
    const int x0 = 120, y0 = 60, w = 200, h = 80;
    const hostrun::Outcome run =
        hostrun::runDravik(folder, {"deconvolve", "--preview", "120,60,200,80", "in.png", "k.txt", "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Photograph out = readPhotograph((folder.path() / "out.png").string());
    ASSERT_EQ(out.width(), in.width());
    ASSERT_EQ(out.height(), in.height());
    std::size_t outsideChanged = 0;
    for (unsigned int y = 0; y < in.height(); ++y)
        for (unsigned int x = 0; x < in.width(); ++x) {
            const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            if (inside) continue;
            for (unsigned int c = 0; c < 3; ++c)
                outsideChanged += out.pixels8.pixelAddress(Size(x, y))[c] != in.pixels8.pixelAddress(Size(x, y))[c];
        }
    EXPECT_EQ(outsideChanged, 0u);
    // Inside, away from the region's edges, the region is restored.
    const int cw = static_cast<int>(in.width()) - x0;
    double gain = 0.0;
    for (unsigned int c = 0; c < 3; ++c) {
        const Plane truth = oracle::crop(scene.sharp[c], x0, y0, cw, h);
        gain += oracle::psnr(oracle::crop(channelOf(out, c), x0, y0, cw, h), truth, 1.0, kernelSide) -
                oracle::psnr(oracle::crop(channelOf(in, c), x0, y0, cw, h), truth, 1.0, kernelSide);
    }
    EXPECT_GE(gain / 3.0, 5.0);
}

// A night scene: a dim synthetic scene with small lights far above full
// scale, blurred, then clipped at full scale as a camera clips it. Around the
// lights the deconvolution with the saturation step rings less than without,
// measured against the sharp scene clipped at full scale.
TEST(DravikDeblur, SaturationStepRingsLessAroundClippedLights) {
    const int width = 160, height = 128;
    Plane sharp = oracle::syntheticScene(width, height, 11, width * height / 500);
    for (double& v : sharp.v) v *= 0.5;
    const int lights[][2] = {{40, 32}, {110, 40}, {70, 70}, {30, 96}, {120, 100}};
    for (const auto& at : lights)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sharp.at(at[0] + dx, at[1] + dy) = 20.0;
    const Plane kernel = oracle::randomWalkKernel(kernelSide, kernelSeed, 11.0);
    Plane blurred = oracle::blurReflect(sharp, kernel);
    oracle::addNoise(blurred, 0.003, 12);
    Plane truth = sharp;
    for (double& v : truth.v) v = std::min(v, 1.0);
    // The rings: from 3 to kernelSide pixels of a light's centre.
    auto ringError = [&](const Plane& restored) {
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double nearest = 1e9;
                for (const auto& at : lights) nearest = std::min(nearest, std::hypot(x - at[0], y - at[1]));
                if (nearest < 3.0 || nearest > kernelSide) continue;
                const double d = restored.at(x, y) - truth.at(x, y);
                sum += d * d;
                ++count;
            }
        return std::sqrt(sum / count);
    };
    const TempFolder folder;
    writeFile(folder.path() / "in.png", photographOf({blurred}, 16));
    writeKernel(folder.path() / "k.txt", kernel);
    double error[2] = {0.0, 0.0};
    for (int on = 0; on < 2; ++on) {
        const hostrun::Outcome run = hostrun::runDravik(
            folder, {"deconvolve", on ? "--saturation" : "--no-saturation", "in.png", "k.txt", "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        error[on] = ringError(channelOf(readPhotograph((folder.path() / "out.png").string()), 0));
    }
    EXPECT_LT(error[1], 0.8 * error[0]) << "RMS error around the lights: " << error[0] << " off, " << error[1] << " on";
}

TEST(DravikDeblur, InterruptCancelsAndLeavesNoOutput) {
    const TempFolder folder;
    const Scene scene = makeScene(384, 320, false, 3);
    writeFile(folder.path() / "in.png", photographOf(scene.blurred, 8));
    const std::vector<std::string> before = hostrun::entries(folder);
    const hostrun::Outcome run = hostrun::interruptDravik(folder, {"deblur", "in.png", "out.png"}, "[");
    EXPECT_EQ(run.status, 130);
    const std::string last = "dravik: Processing was cancelled by user\n";
    ASSERT_GE(run.err.size(), last.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
    EXPECT_EQ(hostrun::entries(folder), before);
}

// Sets an environment variable (unset for null) for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name(name) {
        if (const char* old = ::getenv(name)) previous = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// The same photograph deblurred three times with measured FFT planning and a
// fresh wisdom folder: the run that measures and writes the wisdom, a run
// that reads it, and a run pinned to one processor, where the workers
// interleave differently. All three files hold the same bytes.
TEST(DravikDeblur, RepeatedAndSingleProcessorRunsWriteIdenticalFiles) {
    const TempFolder folder;
    const Scene scene = makeScene(384, 320, false, 5);
    writeFile(folder.path() / "in.png", photographOf(scene.blurred, 8));
    const ScopedVariable cache("XDG_CACHE_HOME", (folder.path() / "cache").c_str());
    const ScopedVariable planning("DRAVIK_FFT_PLANNING", nullptr);

    auto deblur = [&](const std::string& output) {
        const hostrun::Outcome run =
            hostrun::runDravik(folder, {"deblur", "--kernel-size", kernelOption, "in.png", output});
        EXPECT_EQ(run.status, 0) << run.err;
        return readWholeFile(folder.path() / output);
    };
    const std::string first = deblur("first.png");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "cache" / "dravik" / "fft-wisdom"));
    const std::string second = deblur("second.png");

    cpu_set_t all, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // inherited by the program
    const std::string pinned = deblur("pinned.png");
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);

    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "a second run wrote other bytes";
    EXPECT_TRUE(first == pinned) << "a run on one processor wrote other bytes";
}

}  // namespace
