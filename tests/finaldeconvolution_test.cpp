/*
 * Exercises denoiseLevel, deconvolutionWeight and CPUCalculationWorkflow::finalDeconvolution, from
 * plain number mappings up to restored photographs. The first tests check the mappings alone; the
 * FinalDeconvolution tests then fix what the workflow refuses, when it reports, logs and cancels,
 * and which parameters it writes back. The later tests build planes with values in [0, 1], turn
 * them into interleaved host images with toHost, run the workflow and read channels back with
 * hostChannel to compare them with independently computed planes. The FinalDeconvolution fixture
 * shares one progress recorder and one log between the calls of a test, so a test that calls the
 * workflow repeatedly has to clear or account for what earlier calls left there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "support/Oracles.h"
#include "support/TestSupport.h"
#include "support/WorkflowSupport.h"

namespace {

using namespace workflowtest;

// The pixel counts sit on both sides of the level changes: 12582912 (12 * 2^20) is the first count
// at level 2 and 25165824 (24 * 2^20) the last, so one edge is inclusive from below and the other
// from above. Strengths up to 20 come back unchanged, negative ones included. Above 20 the
// expected values follow 20^(strength / 10 - 1): 25 gives 20^1.5 = 89.44272 and 30 gives 20^2 =
// 400.
TEST(DenoiseLevel, LevelsAndIntensities) {
    const struct {
        unsigned int pixels;
        float strength;
        unsigned int level;
        double intensity;
    } cases[] = {
        {0, 0.0f, 1, 0.0},           {12582911, 5.0f, 1, 5.0},     {12582912, 20.0f, 2, 20.0},
        {25165824, 25.0f, 2, 89.44272}, {25165825, 30.0f, 3, 400.0}, {24000000, -1.0f, 2, -1.0},
        {4000000, 20.5f, 1, 23.231727},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pixels << " " << c.strength);
        unsigned int level = 0;
        float intensity = 0.0f;
        denoiseLevel(c.pixels, c.strength, level, intensity);
        EXPECT_EQ(level, c.level);
        // The tolerance is relative, so it shrinks to zero for the zero-strength case, which must
        // therefore come out as exactly 0.
        EXPECT_NEAR(intensity, c.intensity, 2e-6 * std::fabs(c.intensity));
    }
    unsigned int level = 0;
    float intensity = 0.0f;
    // A NaN strength has to pass through as NaN rather than turn into an ordinary intensity.
    // EXPECT_NEAR could not show this, because comparisons with NaN are false.
    denoiseLevel(1, std::numeric_limits<float>::quiet_NaN(), level, intensity);
    EXPECT_TRUE(std::isnan(intensity));
}

template <typename T>
class Weights : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Weights, Precisions);

TYPED_TEST(Weights, SliderMappingPerMethod) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 1e-6 : 1e-14;
    for (const double w : {0.0, 1.0, -2.0, 0.37}) {
        SCOPED_TRACE(w);
        const T wt = static_cast<T>(w);
        // The expected values start from the weight after rounding to T. 0.37 has no exact float
        // form, and using the double value would add that rounding to the error being measured.
        const double v = static_cast<double>(wt);
        // Indexed by method number. Method 1 runs the other way from the other two: raising the
        // slider lowers its weight, so a slider of -2 gives 2 * 10^2.75, about 1125, against about
        // 112 at 0.
        const double expected[] = {std::pow(10.0, v), 2.0 * std::pow(10.0, 1.75 - 0.5 * v), std::pow(5.0, v + 1.5)};
        for (unsigned int method = 0; method < 3; ++method) {
            EXPECT_NEAR(deconvolutionWeight<T>(method, wt, true), expected[method], tolerance * expected[method]);
            // With the slider flag clear the weight must come back bit for bit, hence the exact
            // comparison.
            EXPECT_EQ(deconvolutionWeight<T>(method, wt, false), wt);
        }
    }
    // The documented values at w = 0.
    EXPECT_NEAR(deconvolutionWeight<T>(2, T(0), true), 11.18034, 1e-5);
    EXPECT_NEAR(deconvolutionWeight<T>(1, T(0), true), 112.46827, 1e-4);
    EXPECT_EQ(deconvolutionWeight<T>(0, T(0), true), T(1));
}

// Runs the workflow for each working type T and sample type P in Pairs, with helpers for a valid
// image, PSF list and parameter record. Tests start from these valid inputs and change only what
// they are about.
template <typename Param>
class FinalDeconvolution : public ::testing::Test {
protected:
    using T = typename Param::T;
    using P = typename Param::P;
    // Declared before workflow, which receives its address: members are built in declaration order
    // and destroyed in reverse, so the recorder outlives the workflow that points to it.
    RecordingProgress host;
    CPUCalculationWorkflow<T, P> workflow{installedBundle<T>(), &host};
    LogScope log;

    // Samples cycle through 20 to 219, so they fit an 8-bit P, none is 0 and none is at full
    // scale. Tests that need saturated pixels have to add them.
    static IntImage<P> photo(Size size, unsigned int channels = 3) {
        // The cast comes before the first multiplication so that the product is formed in size_t
        // rather than in unsigned int.
        std::vector<P> samples(static_cast<std::size_t>(size.first) * size.second * channels);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<P>((i * 37) % 200 + 20);
        return hostImage<P>(size, channels, samples);
    }
    // A box kernel whose entries sum to 1, so blurring with it keeps the overall brightness; a 3 x
    // 3 one holds 1/9 everywhere.
    static RawImage<T> kernel(Size size) {
        return RawImage<T>(size, static_cast<T>(1.0 / (static_cast<double>(size.first) * size.second)));
    }
    static std::deque<BatchImage<T>> onePsf(Size size = {3, 3}, Size grid = {1, 1}) {
        return {BatchImage<T>(grid, kernel(size))};
    }
    // A record that passes validation, with the fast method (1) selected and a positive weight.
    // Values for the other methods are filled in as well, so a test can switch deconvolutionMethod
    // without completing the record first.
    static CalculationParameters<T> parameters() {
        auto params = zeroParameters<T>();
        params.progress = 1;
        params.bitsPerChannel = 8;
        params.kernelSize = {3, 3};
        params.psfGrid = {1, 1};
        params.overlap = 0.5;
        params.windowFunction = 1;
        // Full scale counts as 1.0 inside the workflow, so no sample can reach a level of 2 and
        // the saturation step stays out of the result.
        params.saturationLevel = 2.0;
        params.deconvolutionMethod = 1;
        params.deconvolutionWeight = T(100);
        params.fastDeconvolutionParameter = T(1);
        params.regularizedDeconvolutionParameter = T(0.01);
        params.lucyRichardsonIterations = 5;
        return params;
    }
};
TYPED_TEST_SUITE(FinalDeconvolution, Pairs);

// Each case breaks one condition of an otherwise valid call. The call must fail with its own
// message before the start line is logged or any progress is reported, so a refused call leaves no
// trace with the host.
TYPED_TEST(FinalDeconvolution, RefusesBeforeAnyWork) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    using Psfs = std::deque<BatchImage<T>>;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const BatchImage<T> three = BatchImage<T>({1, 1}, this->kernel({3, 3}));
    const BatchImage<T> five = BatchImage<T>({1, 1}, this->kernel({5, 5}));
    // The odd kernel sits in the second cell, so a check that looked only at the first kernel of
    // the entry would let it through.
    BatchImage<T> mixedGrid({2, 1}, this->kernel({3, 3}));
    mixedGrid.images[1] = this->kernel({3, 5});
    // The grid still promises 2 x 2 cells while only three kernels remain.
    BatchImage<T> shortGrid({2, 2}, this->kernel({3, 3}));
    shortGrid.images.pop_back();
    const struct {
        const char* name;
        unsigned int channels;
        Psfs psfs;
        // Applied to a fresh parameter record for each case, so changes cannot pile up from one
        // case to the next.
        std::function<void(CalculationParameters<T>&)> change;
        const char* message;
        // The offending number where one exists (the channel count, list length or bits per
        // channel), otherwise 0.
        unsigned int code;
    } cases[] = {
        {"one channel", 1, this->onePsf(), [](auto&) {}, "input image must have three channels", 1},
        {"four channels", 4, this->onePsf(), [](auto&) {}, "input image must have three channels", 4},
        {"empty list", 3, Psfs{}, [](auto&) {}, "the PSF list must hold one entry or one per channel", 0},
        {"two entries", 3, Psfs{three, three}, [](auto&) {}, "the PSF list must hold one entry or one per channel", 2},
        {"entry without kernels", 3, Psfs{three, BatchImage<T>(), three}, [](auto&) {},
         "every PSF entry must hold kernels", 0},
        {"empty kernel", 3, Psfs{BatchImage<T>({1, 1}, RawImage<T>())}, [](auto&) {}, "kernels cannot be empty", 0},
        {"kernel sizes differ", 3, Psfs{three, five, three}, [](auto&) {}, "every kernel must have the size of the first", 0},
        {"varying kernel sizes differ", 3, Psfs{mixedGrid}, [](auto& p) { p.spatiallyVarying = 1; },
         "every kernel must have the size of the first", 0},
        {"varying grids differ", 3, Psfs{BatchImage<T>({2, 1}, this->kernel({3, 3})), three, three},
         [](auto& p) { p.spatiallyVarying = 1; }, "every PSF grid must match the patch grid", 0},
        {"varying grid short", 3, Psfs{shortGrid}, [](auto& p) { p.spatiallyVarying = 1; },
         "batch holds fewer images than its grid has cells", 0},
        {"overlap 1", 3, this->onePsf(), [](auto& p) { p.overlap = 1.0; }, "overlap must lie in [0, 1)", 0},
        {"overlap NaN", 3, this->onePsf(), [](auto& p) { p.overlap = std::numeric_limits<double>::quiet_NaN(); },
         "overlap must lie in [0, 1)", 0},
        {"64 bits", 3, this->onePsf(), [](auto& p) { p.bitsPerChannel = 64; }, "bitsPerChannel must lie below 64", 64},
        {"zero fast weight", 3, this->onePsf(), [](auto& p) { p.deconvolutionWeight = T(0); },
         "the fast method's weight must be positive", 0},
        {"negative fast weight", 3, this->onePsf(), [](auto& p) { p.deconvolutionWeight = T(-1); },
         "the fast method's weight must be positive", 0},
        {"NaN weight", 3, this->onePsf(),
         [nan](auto& p) {
             // Moves away from the fast method, whose own check for a positive weight would
             // otherwise be the one concerned.
             p.deconvolutionMethod = 2;
             p.deconvolutionWeight = nan;
         },
         "the deconvolution weight must be finite", 0},
        {"slider weight overflows", 3, this->onePsf(),
         [](auto& p) {
             p.deconvolutionMethod = 0;
             p.weightIsSlider = 1;
             // 400 is finite as given, but the slider mapping of method 0 makes it 10^400, beyond
             // the range of both float and double. The finiteness check must therefore look at the
             // mapped weight, not the input.
             p.deconvolutionWeight = T(400);
         },
         "the deconvolution weight must be finite", 0},
        {"NaN strength", 3, this->onePsf(),
         [](auto& p) {
             p.denoise = 1;
             p.denoiseStrength = std::numeric_limits<float>::infinity();
         },
         "the denoising strength must be finite", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = this->parameters();
        c.change(params);
        const Status s =
            thrownStatus([&] { this->workflow.finalDeconvolution(this->photo({16, 12}, c.channels), c.psfs, params); });
        expectStatus(s, "Incorrect parameters", std::string("finalDeconvolution: ") + c.message, c.code);
        EXPECT_TRUE(this->host.reports.empty());
        // Keeps a stray report from one failing case from failing the cases after it.
        this->host.reports.clear();
    }
    EXPECT_TRUE(this->log.lines().empty());
    (void)sizeof(P);
}

// An unknown method is found later than the other bad parameters: the start line is already logged
// and, with progress on, the first channel already reported.
TYPED_TEST(FinalDeconvolution, UnknownMethodFailsAfterTheFirstReport) {
    using T = typename TestFixture::T;
    for (const bool withProgress : {true, false}) {
        SCOPED_TRACE(withProgress);
        this->host.reports.clear();
        auto params = this->parameters();
        // 3 is the first number past the known methods 0, 1 and 2.
        params.deconvolutionMethod = 3;
        params.deconvolutionWeight = T(0);  // not looked at for an unknown method
        // 7 shows that any nonzero value is meant to switch reporting on, not just 1.
        params.progress = withProgress ? 7 : 0;
        const Status s = thrownStatus([&] { this->workflow.finalDeconvolution(this->photo({16, 12}), this->onePsf(), params); });
        expectStatus(s, "Incorrect parameters", "finalDeconvolution: Unknown deconvolution method", 3);
        // An ASSERT rather than an EXPECT, since the lines below index reports[0].
        ASSERT_EQ(this->host.reports.size(), withProgress ? 1u : 0u);
        if (withProgress) {
            EXPECT_EQ(this->host.reports[0].current, 0u);
            EXPECT_EQ(this->host.reports[0].total, 3u);
        }
        // Written whatever verbose says.
        EXPECT_EQ(this->log.lines(), std::vector<std::string>{"Final non-blind image deconvolution"});
    }
}

// The cancelling report is itself recorded, so the count is 1 and not 0. Cancelling arrives as a
// thrown Status like a failure does, and only isCancelled and isError tell the two apart.
TYPED_TEST(FinalDeconvolution, CancelAtTheFirstReport) {
    this->host.cancelAtReport = 0;
    auto params = this->parameters();
    const Status s = thrownStatus([&] { this->workflow.finalDeconvolution(this->photo({16, 12}), this->onePsf(), params); });
    EXPECT_TRUE(s.isCancelled);
    EXPECT_FALSE(s.isError);
    EXPECT_EQ(s.title, "Processing was cancelled by user");
    EXPECT_EQ(this->host.reports.size(), 1u);
}

// The parameter record is in-out: with spatiallyVarying set, kernelSize and psfGrid are
// overwritten from the PSF list, so callers must not expect their own values to survive even a
// failed call.
TYPED_TEST(FinalDeconvolution, SpatiallyVaryingPsfsWriteTheRecordBack) {
    using T = typename TestFixture::T;
    // Written first, so they stay when the call fails later (here at the method,
    // and in the second case at the list length).
    const struct {
        std::deque<BatchImage<T>> psfs;
        const char* message;
    } cases[] = {
        {this->onePsf({5, 3}, {2, 1}), "finalDeconvolution: Unknown deconvolution method"},
        {{BatchImage<T>({2, 1}, this->kernel({5, 3})), BatchImage<T>({2, 1}, this->kernel({5, 3}))},
         "finalDeconvolution: the PSF list must hold one entry or one per channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto params = this->parameters();
        params.spatiallyVarying = 1;
        params.deconvolutionMethod = 9;
        // Deliberately unlike the list's 5 x 3 kernels and 2 x 1 grid, so the checks after the
        // call can only pass if both fields were overwritten.
        params.kernelSize = {31, 31};
        params.psfGrid = {7, 7};
        const Status s = thrownStatus([&] { this->workflow.finalDeconvolution(this->photo({40, 30}), c.psfs, params); });
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(params.kernelSize, Size(5, 3));
        EXPECT_EQ(params.psfGrid, Size(2, 1));
    }
    // The same entry with the switch clear: the caller's 3 x 3 and 7 x 7 must stay, although the
    // list holds 5 x 3 kernels on a 2 x 1 grid. The returned Status is ignored because only the
    // record matters here.
    auto params = this->parameters();
    params.deconvolutionMethod = 9;
    params.psfGrid = {7, 7};
    thrownStatus([&] { this->workflow.finalDeconvolution(this->photo({40, 30}), this->onePsf({5, 3}, {2, 1}), params); });
    EXPECT_EQ(params.kernelSize, Size(3, 3));
    EXPECT_EQ(params.psfGrid, Size(7, 7));
}

// Lucy-Richardson with no iterations hands the padded channel back, so the
// result shows the output scale and the saturation step alone.
template <typename Params>
void identityMethod(Params& params) {
    params.deconvolutionMethod = 2;
    // A weight of 0 is accepted here because only the fast method demands a positive one; the
    // other methods need it to be finite.
    params.deconvolutionWeight = 0;
    params.lucyRichardsonIterations = 0;
}

// The output scale is 2^bitsPerChannel - 1: 0 bits give a black image, 63 bits
// a scale so large that every sample above 0 is clamped to the top of P.
TYPED_TEST(FinalDeconvolution, OutputScaleFollowsBitsPerChannel) {
    using P = typename TestFixture::P;
    const IntImage<P> input = this->photo({20, 14});
    // The two ends of the accepted range, as 64 is refused. The darkest sample of photo() is 20,
    // so no pixel is exempt from the clamp at 63 bits.
    for (const unsigned int bits : {0u, 63u}) {
        SCOPED_TRACE(bits);
        auto params = this->parameters();
        identityMethod(params);
        params.bitsPerChannel = bits;
        const IntImage<P> out = this->workflow.finalDeconvolution(input, this->onePsf(), params);
        ASSERT_EQ(out.getSize(), input.getSize());
        for (std::size_t i = 0; i < out.numberOfElements(); ++i)
            ASSERT_EQ(out.data()[i], bits == 0 ? P(0) : std::numeric_limits<P>::max()) << i;
    }
}

// A list of one entry holding a grid of different kernels: its kernel at
// (0, 0), here the identity, serves every patch, with or without the
// spatially varying switch; with it, the record still takes the entry's grid
// and kernel size. The saturation step (always taken at level 0) blends the
// blurred channel in around saturated pixels, so the box kernel at (1, 0)
// would change its patches if it were used.
TYPED_TEST(FinalDeconvolution, OneEntryGivesEveryPatchItsFirstKernel) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    RawImage<T> identity(Size(3, 3), T(0));
    // Index 4 is row 1, column 1 of the 3 x 3 kernel: a single 1 at the centre, which leaves an
    // image unchanged when convolved.
    identity.data()[4] = T(1);
    BatchImage<T> entry(Size(2, 1), this->kernel({3, 3}));
    entry.images[0] = identity;
    // Saturated pixels (full scale) all over the image, for the step to blend.
    IntImage<P> input = this->photo({40, 24});
    // Samples are interleaved by channel, so a step of 21 is 7 pixels and every raised sample
    // lands in channel 0. A row holds 120 samples, no multiple of 21, so the raised columns shift
    // from row to row and reach the patches of both grid cells.
    for (std::size_t i = 0; i < input.numberOfElements(); i += 21) input.data()[i] = std::numeric_limits<P>::max();
    for (const unsigned char varying : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(varying));
        auto params = this->parameters();
        identityMethod(params);
        params.spatiallyVarying = varying;
        params.correctSaturation = 1;
        params.saturationLevel = 0.0;
        // Differs from the entry's 2 x 1 grid, so the check after the call shows whether the
        // record was overwritten or left alone.
        params.psfGrid = {5, 5};
        // Makes the output scale equal to the full scale of P; with any other value the output
        // could not be compared with the input sample by sample.
        params.bitsPerChannel = sizeof(P) * 8;
        const IntImage<P> out = this->workflow.finalDeconvolution(input, {entry}, params);
        EXPECT_EQ(params.psfGrid, varying ? Size(2, 1) : Size(5, 5));
        EXPECT_EQ(params.kernelSize, Size(3, 3));
        ASSERT_EQ(out.numberOfElements(), input.numberOfElements());
        // The channel's scale-and-truncate round trip may lose one level; the
        // transforms add rounding of the working precision at full scale.
        const double tolerance =
            1.0 + (std::is_same_v<T, float> ? 1e-6 : 1e-12) * static_cast<double>(std::numeric_limits<P>::max());
        for (std::size_t i = 0; i < out.numberOfElements(); ++i)
            ASSERT_LE(std::abs(static_cast<double>(out.data()[i]) - input.data()[i]), tolerance) << i;
    }
}

// ---- with the deconvolution methods --------------------------------------------------

// A photograph of `size` whose channel c is a scene blurred by kernel c (valid
// convolution of a larger scene, so the border carries real image content),
// with a white block that rings above full scale after deconvolution.
struct BlurredPhoto {
    std::vector<oracle::Plane> truth, blurred, kernels;
};

// Each channel gets its own scene and kernel through its seed, so swapping kernels between
// channels would spoil the restoration. With whiteBlock set, the image must be at least 140 x 90
// to hold the block.
BlurredPhoto blurredPhoto(int width, int height, int kernelSide, bool whiteBlock) {
    BlurredPhoto photo;
    // A valid convolution loses kernelSide - 1 pixels per axis, so the scene is made larger by
    // that much. For a side of 9, m is 8: a 608 x 408 scene gives a 600 x 400 photograph.
    const int m = kernelSide - 1;
    for (int c = 0; c < 3; ++c) {
        oracle::Plane scene = oracle::syntheticScene(width + m, height + m, 100 + c);
        // Shifted by m / 2 so that the block covers columns 60 to 139 and rows 40 to 89 of the
        // finished photograph, not of the larger scene.
        if (whiteBlock)
            for (int y = 40; y < 90; ++y)
                for (int x = 60; x < 140; ++x) scene.at(x + m / 2, y + m / 2) = 1.0;
        oracle::Plane k = oracle::randomWalkKernel(kernelSide, 700 + c);
        photo.blurred.push_back(oracle::convolve(scene, k, 0));
        // Pixel (x, y) of the valid result is centred on scene pixel (x + m / 2, y + m / 2). For
        // odd kernel sides m is even and this offset equals m / 2, for example 4 for a side of 9.
        photo.truth.push_back(oracle::crop(scene, m - m / 2, m - m / 2, width, height));
        photo.kernels.push_back(k);
    }
    return photo;
}

template <typename P>
IntImage<P> toHost(const std::vector<oracle::Plane>& planes, double top) {
    const int w = planes[0].width, h = planes[0].height;
    std::vector<P> samples(static_cast<std::size_t>(w) * h * 3);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
            samples[static_cast<std::size_t>(i) * 3 + c] = static_cast<P>(std::lround(planes[c].v[i] * top));
    return hostImage<P>(Size(w, h), 3, samples);
}

template <typename P>
oracle::Plane hostChannel(const IntImage<P>& image, int c, double top) {
    oracle::Plane p(static_cast<int>(image.width()), static_cast<int>(image.height()));
    for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] = image.data()[i * 3 + c] / top;
    return p;
}

TYPED_TEST(FinalDeconvolution, ReportsEveryChannelAndCancelsAtTheSecond) {
    auto params = this->parameters();
    params.deconvolutionMethod = 0;
    params.denoise = 1;
    params.denoiseStrength = 5.0f;
    const IntImage<typename TestFixture::P> photo = this->photo({48, 32});
    const IntImage<typename TestFixture::P> out = this->workflow.finalDeconvolution(photo, this->onePsf(), params);
    // One report per channel and none for denoising, although it is switched on.
    ASSERT_EQ(this->host.reports.size(), 3u);
    for (unsigned int c = 0; c < 3; ++c) {
        EXPECT_EQ(this->host.reports[c].current, c);
        EXPECT_EQ(this->host.reports[c].total, 3u);
    }
    EXPECT_EQ(out.getBitsPerChannel(), sizeof(typename TestFixture::P) * 8);
    EXPECT_EQ(out.getSize(), photo.getSize());
    // The 48 x 32 image with strength 5 lies in the range where denoiseLevel returns the strength
    // unchanged, hence the intensity of 5 in the log.
    EXPECT_EQ(this->log.lines(), (std::vector<std::string>{"Final non-blind image deconvolution",
                                                            "Denoising started with intensity = 5",
                                                            "Denoising finished"}));

    this->host.reports.clear();
    // Counted from 0, so the first channel is reported and processing stops at the second report.
    // The list was cleared above, so the count of 2 belongs to this run alone.
    this->host.cancelAtReport = 1;
    const Status s = thrownStatus([&] { this->workflow.finalDeconvolution(photo, this->onePsf(), params); });
    EXPECT_TRUE(s.isCancelled);
    EXPECT_FALSE(s.isError);
    EXPECT_EQ(this->host.reports.size(), 2u);
}

// End to end: each method gains PSNR in every channel of a blurred 8-bit
// photograph (every method in single precision; the regularised one, the
// quickest, in double precision too).
template <typename T>
class EndToEnd : public ::testing::Test {
protected:
    // One parameter value feeds both the regularised and the fast method, as a call runs only one
    // of them. bitsPerChannel is left to the test because it depends on the sample type.
    static CalculationParameters<T> parameters(unsigned int method, double weight, double parameter, unsigned int side) {
        auto params = zeroParameters<T>();
        params.kernelSize = {side, side};
        params.overlap = 0.5;
        params.windowFunction = 1;
        params.saturationLevel = 2.0;
        params.deconvolutionMethod = method;
        params.deconvolutionWeight = static_cast<T>(weight);
        params.regularizedDeconvolutionParameter = static_cast<T>(parameter);
        params.fastDeconvolutionParameter = static_cast<T>(parameter);
        params.lucyRichardsonIterations = 5;
        return params;
    }
    static std::deque<BatchImage<T>> psfList(const BlurredPhoto& photo) {
        std::deque<BatchImage<T>> psfs;
        for (const oracle::Plane& k : photo.kernels) psfs.push_back(BatchImage<T>({1, 1}, oracle::toImage<T>(k)));
        return psfs;
    }
};
TYPED_TEST_SUITE(EndToEnd, Precisions);

TYPED_TEST(EndToEnd, EachMethodSharpensEveryChannel) {
    using T = TypeParam;
    const unsigned int side = 9;
    const int border = 12;
    const BlurredPhoto photo = blurredPhoto(600, 400, side, true);
    const IntImage<unsigned char> input = toHost<unsigned char>(photo.blurred, 255.0);
    CPUCalculationWorkflow<T, unsigned char> workflow(installedBundle<T>(), nullptr);
    struct Method {
        // minimumGain is the PSNR improvement in dB that each channel must exceed, not just reach.
        unsigned int method;
        double weight, parameter, minimumGain;
    };
    std::vector<Method> methods = {{0, 0.001, 0.0005, 2.0}};
    if (std::is_same_v<T, float>) methods.insert(methods.end(), {{1, 3000.0, 0.8, 2.0}, {2, 0.0, 0.0, 1.5}});
    for (const Method& m : methods) {
        SCOPED_TRACE(::testing::Message() << "method " << m.method);
        auto params = this->parameters(m.method, m.weight, m.parameter, side);
        params.bitsPerChannel = 8;
        const IntImage<unsigned char> out = workflow.finalDeconvolution(input, this->psfList(photo), params);
        for (int c = 0; c < 3; ++c) {
            const double before = oracle::psnr(hostChannel(input, c, 255.0), photo.truth[c], 1.0, border);
            const double after = oracle::psnr(hostChannel(out, c, 255.0), photo.truth[c], 1.0, border);
            EXPECT_GT(after, before + m.minimumGain) << "channel " << c << ": " << before << " dB -> " << after << " dB";
        }
        // The white block rings above full scale: clamped to 255, never wrapped.
        int dark = 0;
        for (int y = 44; y < 86; ++y)
            for (int x = 64; x < 136; ++x) dark += out.data()[(y * 600 + x) * 3] < 200;
        EXPECT_EQ(dark, 0);
    }
}

// The saturation step, with the method handing its input back (Lucy-Richardson
// without iterations): taken when the channel's largest value reaches
// saturationLevel exactly, the channel comes out as (1 - M) x + M (k * x),
// M the full-scale mask spread by the kernel's normalised autocorrelation and
// clipped at 1; with the level above the largest value, or the switch clear,
// the channel comes out unchanged.
TYPED_TEST(EndToEnd, SaturationStepBlendsTheBlurAroundFullScale) {
    using T = TypeParam;
    const int width = 60, height = 44, reach = 4;  // a 5 x 5 kernel: autocorrelation lags up to 4
    oracle::Random rng(41);
    std::vector<oracle::Plane> planes(3, oracle::Plane(width, height));
    for (oracle::Plane& p : planes) {
        // Rounded to whole 16-bit steps, so toHost stores these values exactly and planes remains
        // what the workflow really receives. The upper bound of 0.9 leaves the pixels set below as
        // the only ones at full scale.
        for (double& v : p.v) v = std::round(rng.uniform(0.05, 0.9) * 65535.0) / 65535.0;
        // Two neighbours and one lone pixel: the spreads of the neighbours overlap and add up,
        // which is where the clip at 1 matters.
        p.at(20, 15) = p.at(21, 15) = p.at(40, 30) = 1.0;
    }
    const IntImage<unsigned short> input = toHost<unsigned short>(planes, 65535.0);
    const oracle::Plane k = oracle::randomWalkKernel(5, 42);
    const oracle::Plane a = oracle::normalisedAutocorrelation(k);
    CPUCalculationWorkflow<T, unsigned short> workflow(installedBundle<T>(), nullptr);
    // A level of 1 + 1e-9 rounds to 1 in single precision, so the second case also requires the
    // comparison to keep the level in double. The third sets a level the channel does reach,
    // leaving the switch as the only reason to skip the step.
    const struct {
        const char* name;
        unsigned char correct;
        double level;
        bool taken;
    } cases[] = {
        {"largest value equal to the level", 1, 1.0, true},
        {"largest value below the level", 1, 1.0 + 1e-9, false},
        {"switch clear", 0, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = this->parameters(2, 0.0, 0.0, 5);
        params.lucyRichardsonIterations = 0;
        params.bitsPerChannel = 16;
        params.correctSaturation = c.correct;
        params.saturationLevel = c.level;
        std::deque<BatchImage<T>> psfs{BatchImage<T>({1, 1}, oracle::toImage<T>(k))};
        const IntImage<unsigned short> out = workflow.finalDeconvolution(input, psfs, params);
        double blendMoves = 0.0;
        for (int ch = 0; ch < 3; ++ch) {
            const oracle::Plane& x = planes[ch];
            oracle::Plane mask(width, height);
            for (std::size_t i = 0; i < x.v.size(); ++i) mask.v[i] = x.v[i] >= 1.0 ? 1.0 : 0.0;
            const oracle::Plane spread = oracle::convolve(mask, a, 1);
            const oracle::Plane blurred = oracle::convolve(x, k, 1);
            const oracle::Plane got = hostChannel(out, ch, 1.0);
            // Away from the border frame, whose taper the blur would reach.
            for (int y = reach + 1; y < height - reach - 1; ++y)
                for (int xx = reach + 1; xx < width - reach - 1; ++xx) {
                    const double m = std::min(1.0, spread.at(xx, y));
                    const double want = c.taken ? (1.0 - m) * x.at(xx, y) + m * blurred.at(xx, y) : x.at(xx, y);
                    // Records, in 16-bit levels, how far the blend should move any checked pixel.
                    blendMoves = std::max(blendMoves, std::fabs(want - x.at(xx, y)) * 65535.0);
                    // Scaled by 65535 and truncated; the transforms round in T.
                    ASSERT_NEAR(got.at(xx, y), std::floor(want * 65535.0 + 1e-6), 1.1) << ch << ": " << xx << "," << y;
                }
        }
        if (c.taken) {
            // Guards the test itself: if the blend hardly changed the channel, the comparison
            // above would pass even with the step left out.
            EXPECT_GT(blendMoves, 1000.0);
        }
    }
}

TYPED_TEST(EndToEnd, SixteenBitInputKeepsItsRange) {
    using T = TypeParam;
    const BlurredPhoto photo = blurredPhoto(200, 150, 7, false);
    const IntImage<unsigned short> input = toHost<unsigned short>(photo.blurred, 65535.0);
    CPUCalculationWorkflow<T, unsigned short> workflow(installedBundle<T>(), nullptr);
    auto params = this->parameters(0, 0.001, 0.0005, 7);
    params.bitsPerChannel = 16;
    const IntImage<unsigned short> out = workflow.finalDeconvolution(input, this->psfList(photo), params);
    EXPECT_EQ(out.getBitsPerChannel(), 16u);
    unsigned int top = 0;
    for (int c = 0; c < 3; ++c) {
        const oracle::Plane restored = hostChannel(out, c, 65535.0);
        EXPECT_GT(oracle::psnr(restored, photo.truth[c], 1.0, 10),
                  oracle::psnr(hostChannel(input, c, 65535.0), photo.truth[c], 1.0, 10) + 2.0);
        // Goes back to whole 16-bit levels. Output wrongly scaled to 8 bits would peak at 255 and
        // fail the check after the loop.
        top = std::max(top, static_cast<unsigned int>(restored.maxValue() * 65535.0 + 0.5));
    }
    // Full 16-bit scale: the scene's brightest parts come back near their 16-bit values.
    double truthTop = 0.0;
    for (const oracle::Plane& t : photo.truth) truthTop = std::max(truthTop, t.maxValue());
    EXPECT_GT(top, 0.9 * truthTop * 65535.0);
}


// A long, thin, near-vertical camera-shake path with its mass off the kernel's
// centre has spectral zeros close to the unit circle at low vertical
// frequencies: a border that falls off faster than the blur allows turns into
// bands across the whole photograph. The fixture's crop (blurred as part of
// its photograph, 1 % noise) and the Wiener PSNR of scikit-image with the true
// kernel come from tools/long_kernel_fixtures.py; the transposed crop with the
// transposed kernel is the near-horizontal case with the same reference.
TEST(LongKernels, TrueKernelNeverLosesToTheBlurredInputNorToWiener) {
    using T = float;
    const auto fixture = readFixture("long_kernel_deconvolution.txt");
    const std::vector<double>& size = fixture.at("case0.size");
    const int side = static_cast<int>(size[0]), m = static_cast<int>(size[2]);
    const double wiener = fixture.at("case0.wiener")[0];
    oracle::Plane sharp(side, side), blurred(side, side), kernel(m, m);
    for (std::size_t i = 0; i < sharp.v.size(); ++i) {
        sharp.v[i] = fixture.at("case0.sharp")[i] / 255.0;
        blurred.v[i] = fixture.at("case0.blurred")[i] / 65535.0;
    }
    kernel.v = fixture.at("case0.kernel");
    // at() takes column before row, so the swapped arguments mirror the plane along its diagonal.
    // The image and its kernel must both be transposed, or the kernel would no longer match the
    // blur.
    auto transposed = [](const oracle::Plane& p) {
        oracle::Plane t(p.height, p.width);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) t.at(y, x) = p.at(x, y);
        return t;
    };
    CPUCalculationWorkflow<T, unsigned short> workflow(installedBundle<T>(), nullptr);
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "near-horizontal" : "near-vertical");
        const oracle::Plane truth = across ? transposed(sharp) : sharp;
        const oracle::Plane observed = across ? transposed(blurred) : blurred;
        const oracle::Plane psf = across ? transposed(kernel) : kernel;
        // The host's defaults: the fast method at slider weight -1.9, exponent 0.8.
        auto params = zeroParameters<T>();
        params.bitsPerChannel = 16;
        params.kernelSize = {static_cast<unsigned int>(m), static_cast<unsigned int>(m)};
        params.psfGrid = {1, 1};
        params.overlap = 0.5;
        params.windowFunction = 1;
        params.saturationLevel = 2.0;
        params.deconvolutionMethod = 1;
        // Read as a slider position, this becomes 2 * 10^(1.75 + 0.95), about 1002. Without
        // weightIsSlider the negative value would be refused for the fast method.
        params.deconvolutionWeight = T(-1.9);
        params.weightIsSlider = 1;
        params.fastDeconvolutionParameter = T(0.8);
        const std::deque<BatchImage<T>> psfs{BatchImage<T>({1, 1}, oracle::toImage<T>(psf))};
        const IntImage<unsigned short> out =
            workflow.finalDeconvolution(toHost<unsigned short>({observed, observed, observed}, 65535.0), psfs, params);
        const double before = oracle::psnrBestShift(observed, truth, 3, 8);
        const double after = oracle::psnrBestShift(hostChannel(out, 0, 65535.0), truth, 3, 8);
        EXPECT_GE(after, before) << "blurred " << before << " dB, restored " << after << " dB";
        // Allows the result to fall at most 1 dB short of the reference, while the check above
        // allows no loss at all against the blurred input.
        EXPECT_GE(after, wiener - 1.0) << "Wiener " << wiener << " dB, restored " << after << " dB";
    }
}

}  // namespace
