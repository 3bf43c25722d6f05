/*
 * Checks how a workflow turns integer pixel images into floating-point input: scaling to the 0 to
 * 1 range, optional gamma decoding, and channel selection or grey conversion. The typed fixture
 * builds a workflow and a log capture for each test and supplies one small colour image, whose
 * expected values are recomputed here from 8-bit samples. Later tests cover refused input, the
 * order of log lines and the one-channel shortcut.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/TestSupport.h"
#include "support/WorkflowSupport.h"

namespace {

using namespace workflowtest;

template <typename Param>
class InputPreparation : public ::testing::Test {
protected:
    using T = typename Param::T;
    using P = typename Param::P;
    CPUCalculationWorkflow<T, P> workflow{installedBundle<T>(), nullptr};
    LogScope log;

    // 2 x 1 RGB pixels with samples that are whole multiples of the 8-bit step.
    static IntImage<P> rgb() {
        // Scales 8-bit samples to the full range of P, so one table of expected values serves each
        // pair. With a 16-bit unsigned P the unit is 257, so 10 is stored as 2570, and 2570 /
        // 65535 equals 10 / 255.
        const P unit = static_cast<P>(std::numeric_limits<P>::max() / 255);
        return hostImage<P>({2, 1}, 3, {P(10 * unit), P(128 * unit), P(255 * unit), P(0), P(64 * unit), P(200 * unit)});
    }
    // Must match the multipliers in rgb(), pixel by pixel with channels interleaved.
    static constexpr double eightBit[6] = {10, 128, 255, 0, 64, 200};
    static double tolerance() { return std::is_same_v<T, float> ? 2e-6 : 1e-12; }
};
TYPED_TEST_SUITE(InputPreparation, Pairs);

// The sRGB decoding curve, used as an independent reference. Sample 10 gives 0.0392 and takes the
// linear branch, while 64 gives 0.251 and takes the power branch, so both are exercised.
double decoded(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

TYPED_TEST(InputPreparation, ChannelModes) {
    using T = typename TestFixture::T;
    const double* s = TestFixture::eightBit;
    for (const bool linearize : {false, true})
        for (const unsigned int mode : {0u, 1u, 2u, 3u, 4u, 5u, 1000u}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " linearize " << linearize);
            auto params = zeroParameters<T>();
            params.channelMode = mode;
            params.linearize = linearize ? 255 : 0;
            const RawImage<T> out = this->workflow.prepareInput(TestFixture::rgb(), params);
            auto value = [&](int pixel, int c) {
                const double v = s[pixel * 3 + c] / 255.0;
                return linearize ? decoded(v) : v;
            };
            ASSERT_EQ(out.width(), 2u);
            if (mode <= 2) {
                ASSERT_EQ(out.getChannels(), 1u);
                for (int i = 0; i < 2; ++i) EXPECT_NEAR(out.data()[i], value(i, static_cast<int>(mode)), TestFixture::tolerance());
            } else if (mode == 4) {
                ASSERT_EQ(out.getChannels(), 1u);
                for (int i = 0; i < 2; ++i)
                    EXPECT_NEAR(out.data()[i],
                                0.29893601 * value(i, 0) + 0.58704305 * value(i, 1) + 0.11402091 * value(i, 2),
                                1e-7);  // the weights are single-precision constants
            } else {
                ASSERT_EQ(out.getChannels(), 3u);
                for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.data()[i], value(i / 3, i % 3), TestFixture::tolerance());
            }
        }
    EXPECT_TRUE(this->log.lines().empty()) << "verbose is off";
}

TYPED_TEST(InputPreparation, RefusalsAndLogLines) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    const IntImage<P> grey = hostImage<P>({2, 2}, 1, {1, 2, 3, 4});
    auto params = zeroParameters<T>();
    params.channelMode = 2;
    expectStatus(thrownStatus([&] { this->workflow.prepareInput(grey, params); }), "Incorrect parameters",
                 "getChannel: Requested color channel was not found", 2);

    params.verbose = 2;
    params.linearize = 1;
    // channelMode is still 2, yet the gamma error is expected, which pins linearization ahead of
    // channel selection.
    expectStatus(thrownStatus([&] { this->workflow.prepareInput(grey, params); }),
                 "Incorrect configuration parameters",
                 "Gamma decompression is only supported for 3-component pixel data");
    // The line is written before the decoder refuses.
    EXPECT_EQ(this->log.lines(), std::vector<std::string>{"Linearize input image via inverse gamma compression"});

    params.linearize = 0;
    params.channelMode = 4;
    const RawImage<T> same = this->workflow.prepareInput(grey, params);
    EXPECT_EQ(same.getChannels(), 1u);
    // Only the new line is expected, so this relies on the earlier lines() call having drained the
    // capture.
    EXPECT_EQ(this->log.lines(), std::vector<std::string>{"Convert image to grayscale for kernel estimation"});

    params.verbose = 0;
    params.linearize = 1;
    params.channelMode = 3;
    this->workflow.prepareInput(TestFixture::rgb(), params);
    EXPECT_TRUE(this->log.lines().empty());
}

TYPED_TEST(InputPreparation, GreyConversionPassesOneChannelThrough) {
    using T = typename TestFixture::T;
    auto params = zeroParameters<T>();
    const T values[] = {T(0.25), T(0.5)};
    const RawImage<T> one(values, Size{2, 1});
    const RawImage<T> out = this->workflow.convertToGrayscale(one, params);
    // A one-channel image must come back sharing its storage, not as a copy.
    EXPECT_TRUE(out.sharesBlockWith(one));
    const T pair[] = {T(0.25), T(0.5), T(0.75), T(1)};
    // Two channels are neither grey nor RGB, so the conversion must refuse them.
    const RawImage<T> two(pair, Size{2, 1}, 2);
    EXPECT_TRUE(thrownStatus([&] { this->workflow.convertToGrayscale(two, params); }).isError);
}

}  // namespace
