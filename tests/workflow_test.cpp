// The host operations of the calculation workflow: their failure frame, the
// preview-region geometry and the region path of the deconvolution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Calculation/CPUCalculationWorkflow.h"
#include "Types/MemoryPool.h"
#include "support/EstimationSupport.h"
#include "support/Oracles.h"
#include "support/Photographs.h"
#include "support/Progress.h"
#include "support/TestSupport.h"
#include "support/WorkflowSupport.h"

namespace {

using Size = GeneralSize<unsigned int>;

using workflowtest::Pair;
using workflowtest::Pairs;

// Lists one free block in the real and in the complex pool of T, so that a
// purge can be seen; the registration goes with the object.
template <typename T>
class PoolProbe {
public:
    // Registers the size in both pools first, then makes one image of each element type in a scope
    // of its own. When the scope ends the block goes back to its pool, so both free lists start
    // with an entry. The pools are static state, so the probe sees what the call under test does
    // to them without being passed to it.
    PoolProbe() {
        MemoryPool<T>::registerSize(size);
        MemoryPool<Complex<T>>::registerSize(size);
        { RawImage<T> a(size, T(1)); }
        { RawImage<Complex<T>> b(size, 1u, true); }
    }
    // Takes the registration back in both pools, so that the next test case starts with a
    // registration of its own.
    ~PoolProbe() {
        MemoryPool<T>::unregisterSize(size);
        MemoryPool<Complex<T>>::unregisterSize(size);
    }
    // Looks at both pools together: purged() needs both lists empty and kept() needs both filled.
    // If just one of them was emptied, both functions return false, so kept() is not the negation
    // of purged() and a test that cares should ask both.
    bool purged() const { return MemoryPool<T>::freeCount() == 0 && MemoryPool<Complex<T>>::freeCount() == 0; }
    bool kept() const { return MemoryPool<T>::freeCount() > 0 && MemoryPool<Complex<T>>::freeCount() > 0; }

private:
    // Member initialisers run before the constructor body, so the size is ready when it is
    // registered; being const, it is the same one when it is unregistered.
    const Size size{7, 5};
};

// Fixture of the tests that run once per pair of types: T is the type the calculation works in and
// P the type of the image samples. Tests reach both through TestFixture.
template <typename Pr>
class Workflow : public ::testing::Test {
protected:
    using T = typename Pr::T;
    using P = typename Pr::P;

    // A square test image of the given side. The three planes are copies of one scene, so the
    // colour image is neutral in content. Any count other than 3 gives one channel, whatever the
    // number.
    static IntImage<P> photograph(int side, int channels = 3) {
        const oracle::Plane scene = oracle::syntheticScene(side, side, 5);
        std::vector<oracle::Plane> planes(3, scene);
        IntImage<P> image = photo::toHost<P>(planes);
        if (channels == 3) return image;
        // Takes over the size and the sample width but no pixels of the scene. That is enough for
        // the tests using it, which expect a refusal because of the channel count.
        IntImage<P> one(image.getSize(), 1, sizeof(P) * 8, true);
        return one;
    }
};
TYPED_TEST_SUITE(Workflow, Pairs);

// ---- failure frame ------------------------------------------------------------------

TYPED_TEST(Workflow, FailureFrameOfEveryOperation) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    using WorkflowTP = CPUCalculationWorkflow<T, P>;
    // Makes the host's progress object throw in the middle of an operation. The error then comes
    // from outside the library, which is how the rows below reach the catch-all branch of each
    // operation.
    RecordingProgress throwing = [] {
        RecordingProgress p;
        p.throwsFromHost = true;
        return p;
    }();
    const IntImage<P> colour = this->photograph(64);
    const IntImage<P> grey = this->photograph(64, 1);
    const oracle::Plane strip = oracle::syntheticScene(500, 40, 3);
    // 500 x 40, wide enough for the 482-pixel window that the region case needs.
    const IntImage<P> wide = photo::toHost<P>({strip, strip, strip});
    const std::string gamma = "Gamma decompression is only supported for 3-component pixel data";

    // Tells the checks at the end which member of Outcome a row has filled.
    enum Output { image, kernels, lens };
    // Holds the outputs of all four operations, so that one function signature fits each of them;
    // a run writes the member that belongs to its operation.
    struct Outcome {
        Status status;
        IntImage<P> image;
        BatchImage<T> kernels;
        std::deque<BatchImage<T>> psfs;
    };
    // One failing call: the operation, the change to the request that makes it fail, the expected
    // status and the expected fallback output. purges says whether the operation empties the
    // memory pools even though it failed.
    struct Case {
        const char* name;
        Output output;
        bool purges;
        std::function<Status(WorkflowTP&, CalculationParameters<T>*, Outcome&)> run;
        std::function<void(CalculationParameters<T>&)> change;
        bool withThrowingProgress;
        const char* title;
        std::string message;
        unsigned int code;
        // A kernel output is never left empty after a failure: it holds one 1 x 1 kernel of
        // fallbackValue per cell of this grid. Image rows leave both fields unused.
        Size fallbackGrid;  // of the kernel outputs
        double fallbackValue;
    };
    // The returned function keeps a reference to the image and runs long after this call has
    // ended. That works because the argument is colour, grey or wide, which live as long as the
    // test; a temporary would dangle.
    const auto deblur = [&](const IntImage<P>& in) {
        return [&in](WorkflowTP& w, CalculationParameters<T>* p, Outcome& o) { return w.deblurMotion(in, p, o.image); };
    };
    const auto motion = [&](const IntImage<P>& in) {
        return [&in](WorkflowTP& w, CalculationParameters<T>* p, Outcome& o) {
            return w.estimateMotion(in, p, o.kernels);
        };
    };
    const auto lensOf = [&](const IntImage<P>& in) {
        return [&in](WorkflowTP& w, CalculationParameters<T>* p, Outcome& o) { return w.estimateLens(in, p, o.psfs); };
    };
    // The PSF list is captured by value, unlike the images: it is a by-value parameter, gone when
    // this lambda returns, while the function stored in the table is called later.
    const auto deconvolveWith = [&](std::deque<BatchImage<T>> psfs) {
        return [&colour, psfs](WorkflowTP& w, CalculationParameters<T>* p, Outcome& o) {
            return w.deconvolve(colour, psfs, p, o.image);
        };
    };
    // Asks for gamma decompression, which needs three components, so with the grey image this
    // setting alone is enough to get a refusal.
    const auto linearize = [](CalculationParameters<T>& p) { p.linearize = 1; };
    const auto nothing = [](CalculationParameters<T>&) {};
    const auto gridOf = [](Size grid) { return [grid](CalculationParameters<T>& p) { p.linearize = 1, p.psfGrid = grid; }; };
    // Initial kernels of 3 x 3 samples of 0.25 on a 2 x 1 grid, and a batch
    // that cannot be resampled (an empty kernel).
    const auto initial = [](CalculationParameters<T>& p) {
        // The expected fallback follows these kernels and not psfGrid: two cells, each resampled
        // from 3 x 3 to 1 x 1. Resampling a constant keeps its value, hence 0.25 and not 1.
        p.linearize = 1;
        p.initialKernels = BatchImage<T>(Size(2, 1), RawImage<T>(Size(3, 3), T(0.25)));
    };
    const auto broken = [](CalculationParameters<T>& p) {
        p.linearize = 1;
        // This grid must not show up in the result. When the initial kernels cannot be resampled,
        // the fallback drops to a single kernel of value 1, whatever psfGrid says.
        p.psfGrid = Size(4, 4);
        p.initialKernels = BatchImage<T>(Size(2, 1), RawImage<T>());
    };
    // A rectangle below the 482-pixel window of a 31-pixel kernel on an image
    // that reaches the window in width.
    const auto smallRectangle = [](CalculationParameters<T>& p) {
        // The window for this kernel is 512 - 31 + 1 = 482 pixels. The image is 500 wide and
        // reaches it, the rectangle from 10 to 400 is 390 wide and does not, so the refusal is
        // about the region and not the image.
        p.kernelSize = Size(31, 31);
        p.regionMode = 2;
        p.regionOrigin = Size(10, 0);
        p.regionEnd = Size(400, 40);
    };
    // Nine samples of 1 / 9, a box kernel of unit sum.
    const BatchImage<T> one(Size(1, 1), RawImage<T>(Size(3, 3), T(1) / 9));

    // The refused rows fail on the request, the catch-all rows on the throwing host. The
    // estimations give a catch-all failure a title of their own, while deblurMotion and deconvolve
    // repeat the message as title. deblurMotion is the one operation here that leaves the pools
    // alone. Two PSF entries fit neither one for all channels nor one for each of three, which is
    // the one failure with a code other than 0.
    const Case cases[] = {
        {"deblurMotion refused", image, false, deblur(grey), linearize, false, "Incorrect configuration parameters",
         gamma, 0, {}, 0},
        {"deblurMotion catch-all", image, false, deblur(colour), nothing, true, "Unknown error occurred",
         "Unknown error occurred", 0, {}, 0},
        {"estimateMotion refused", kernels, true, motion(grey), gridOf(Size(2, 3)), false,
         "Incorrect configuration parameters", gamma, 0, Size(2, 3), 1.0},
        {"estimateMotion initial kernels", kernels, true, motion(grey), initial, false,
         "Incorrect configuration parameters", gamma, 0, Size(2, 1), 0.25},
        {"estimateMotion fallback fails", kernels, true, motion(grey), broken, false,
         "Incorrect configuration parameters", gamma, 0, Size(1, 1), 1.0},
        {"estimateMotion region refused", kernels, true, motion(wide), smallRectangle, false, "Invalid Region",
         "Region must be larger for given blur size", 0, Size(1, 1), 1.0},
        {"estimateMotion catch-all", kernels, true, motion(colour), nothing, true, "Error in Motion Estimation",
         "Unknown error occurred", 0, Size(1, 1), 1.0},
        {"estimateLens refused", lens, true, lensOf(grey), gridOf(Size(2, 3)), false,
         "Incorrect configuration parameters", gamma, 0, Size(2, 3), 1.0},
        {"estimateLens catch-all", lens, true, lensOf(colour), nothing, true, "Error in Lens Estimation",
         "Unknown error occurred", 0, Size(1, 1), 1.0},
        {"deconvolve refused", image, true, deconvolveWith({one, one}), nothing, false, "Incorrect parameters",
         "finalDeconvolution: the PSF list must hold one entry or one per channel", 2, {}, 0},
        {"deconvolve catch-all", image, true, deconvolveWith({one}), nothing, true, "Unknown error occurred",
         "Unknown error occurred", 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own workflow, so nothing an earlier failure left behind can affect the
        // next one.
        WorkflowTP workflow(installedBundle<T>(), c.withThrowingProgress ? &throwing : nullptr);
        auto params = photo::requestParameters<T, P>(Size(9, 9));
        c.change(*params);
        Outcome o;
        o.image = IntImage<P>(Size(2, 2), 3, 8, true);  // replaced by the fallback
        // Made last before the call, so that preparing the request cannot disturb the free blocks
        // it listed.
        const PoolProbe<T> probe;
        const Status s = c.run(workflow, params.get(), o);
        expectStatus(s, c.title, c.message, c.code);
        EXPECT_FALSE(s.isCancelled);
        // Both directions are checked because a half-purged state answers false to either
        // question.
        EXPECT_EQ(probe.purged(), c.purges);
        EXPECT_EQ(probe.kept(), !c.purges);
        // The fallback image is the smallest one there is, 1 x 1 with one channel of 1 bit, but it
        // has storage. The 2 x 2 image put in beforehand proves that the operation replaced the
        // output.
        if (c.output == image) {
            EXPECT_EQ(o.image.getSize(), Size(1, 1));
            EXPECT_EQ(o.image.getChannels(), 1u);
            EXPECT_EQ(o.image.getBitsPerChannel(), 1u);
            EXPECT_NE(o.image.data(), nullptr);
        } else {
            // The motion batch, or each of the three lens grids.
            const std::deque<BatchImage<T>> grids = c.output == kernels ? std::deque<BatchImage<T>>{o.kernels} : o.psfs;
            // The lens estimation returns one grid per colour channel even when it fails, so a
            // caller can index all three without looking at the status first.
            ASSERT_EQ(grids.size(), c.output == kernels ? 1u : 3u);
            for (const BatchImage<T>& grid : grids) {
                EXPECT_EQ(grid.size, c.fallbackGrid);
                ASSERT_EQ(grid.images.size(), c.fallbackGrid.area());
                for (const RawImage<T>& k : grid.images) {
                    ASSERT_EQ(k.getSize(), Size(1, 1));
                    // The comparison is not exact because a value of 0.25 has been through a
                    // resampling.
                    EXPECT_NEAR(k.data()[0], c.fallbackValue, 1e-6);
                }
            }
        }
    }
}

TYPED_TEST(Workflow, NoRecordIsRefusedThroughTheFrame) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    // The null record must come back as a status through the same path as other failures, with the
    // output set to its fallback. Nothing may be read from the record on the way, including the
    // grid the fallback kernels would otherwise take, so the grid is 1 x 1.
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    const IntImage<P> colour = this->photograph(16);
    IntImage<P> image;
    BatchImage<T> kernels;
    std::deque<BatchImage<T>> psfs;
    expectStatus(workflow.deblurMotion(colour, nullptr, image), "Incorrect parameters",
                 "deblurMotion: parameter record cannot be null");
    EXPECT_EQ(image.getSize(), Size(1, 1));
    expectStatus(workflow.estimateMotion(colour, nullptr, kernels), "Incorrect parameters",
                 "estimateMotion: parameter record cannot be null");
    EXPECT_EQ(kernels.size, Size(1, 1));
    ASSERT_EQ(kernels.images.size(), 1u);
    EXPECT_EQ(kernels.images[0].data()[0], T(1));
    expectStatus(workflow.estimateLens(colour, nullptr, psfs), "Incorrect parameters",
                 "estimateLens: parameter record cannot be null");
    EXPECT_EQ(psfs.size(), 3u);
    // Empties the image left by the first call. Without this the size check at the end would pass
    // on the old 1 x 1 image even if deconvolve wrote nothing. psfs holds the three fallback
    // grids, so the missing record is the only fault in the request.
    image = IntImage<P>();
    expectStatus(workflow.deconvolve(colour, psfs, nullptr, image), "Incorrect parameters",
                 "deconvolve: parameter record cannot be null");
    EXPECT_EQ(image.getSize(), Size(1, 1));
}

// A success clears the Status, hands out one kernel of the record's size,
// purges the pools and logs its line only with verbose set.
TYPED_TEST(Workflow, MotionEstimationSucceeds) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    for (const unsigned char verbose : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(verbose));
        // The sides differ, so a kernel returned with width and height swapped would fail the size
        // check.
        auto params = photo::requestParameters<T, P>(Size(9, 7));
        params->verbose = verbose;
        params->regionMode = 7;  // as the whole image
        params->iterations = 2;
        BatchImage<T> kernels;
        const PoolProbe<T> probe;
        // Opened after the request is prepared, so the lines it collects are those of the call.
        workflowtest::LogScope log;
        const Status s = workflow.estimateMotion(this->photograph(64), params.get(), kernels);
        EXPECT_FALSE(s.isError);
        EXPECT_FALSE(s.isCancelled);
        EXPECT_EQ(s.title, "");
        EXPECT_EQ(s.message, "");
        EXPECT_EQ(s.code, 0u);
        EXPECT_TRUE(probe.purged());
        ASSERT_EQ(kernels.size, Size(1, 1));
        ASSERT_EQ(kernels.images.size(), 1u);
        EXPECT_EQ(kernels.images[0].getSize(), Size(9, 7));
        const std::vector<std::string> lines = log.lines();
        // verbose doubles as the expected count: no line with 0 and exactly one with 1.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Performed Motion Estimation"), verbose);
    }
}

// The motion operation's own region choices: a photograph whose left half is
// blurred by one camera shake and whose right half by another. A user
// rectangle over the right half (regionMode 2) finds the right half's kernel;
// the 500-pixel window around a point of the left half (regionMode 3) finds
// the left half's.
TEST(MotionRegions, UserRectangleAndWindowAroundAPoint) {
    using T = float;
    using P = unsigned char;
    const int width = 1000, height = 160, side = 9;
    const oracle::Plane scene = oracle::syntheticScene(width, height, 31);
    const oracle::Plane left = oracle::randomWalkKernel(side, 32), right = oracle::randomWalkKernel(side, 33);
    // Both versions are blurred over the full scene and joined afterwards at column 500, so the
    // blur near the seam draws on real neighbours and not on a reflected border.
    const oracle::Plane blurredLeft = oracle::blurReflect(scene, left), blurredRight = oracle::blurReflect(scene, right);
    oracle::Plane observed(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) observed.at(x, y) = x < width / 2 ? blurredLeft.at(x, y) : blurredRight.at(x, y);
    const IntImage<P> input = photo::toHost<P>({observed, observed, observed});
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    // The planes are held by reference, so left and right have to outlive the table. For the
    // rectangle the centre is unused and left at 0, and the other way round for the point. A
    // window of 500 around column 250 spans columns 0 to 499, exactly the left half.
    const struct {
        const char* name;
        unsigned int mode;
        Size origin, end, centre;
        const oracle::Plane& truth;
        const oracle::Plane& other;
    } cases[] = {
        {"user rectangle", 2, {500, 0}, {1000, 160}, {0, 0}, right, left},
        {"window around a point", 3, {0, 0}, {0, 0}, {250, 80}, left, right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A kernel of 13: the window is 512 - 13 + 1 = 500 pixels wide.
        auto params = photo::requestParameters<T, P>(Size(side + 4, side + 4));
        params->regionMode = c.mode;
        params->regionOrigin = c.origin;
        params->regionEnd = c.end;
        params->regionCenter = c.centre;
        BatchImage<T> kernels;
        const Status s = workflow.estimateMotion(input, params.get(), kernels);
        ASSERT_FALSE(s.isError) << s.title << ": " << s.message;
        ASSERT_EQ(kernels.images.size(), 1u);
        const oracle::Plane found = oracle::toPlane(kernels.images[0]);
        // Scores the found kernel against the blur of the chosen half and against that of the
        // other half.
        const double own = oracle::maxNcc(found, c.truth, 3), other = oracle::maxNcc(found, c.other, 3);
        EXPECT_GT(own, 0.8);
        // The margin is the actual proof of the region choice: an estimate over the whole image
        // could resemble both kernels to some degree, and passing 0.8 alone would not tell the
        // halves apart.
        EXPECT_GT(own, other + 0.2) << own << " against " << other;
    }
}

// The lens operation works on an even-sized image, cutting the last column
// or row (and saying so even without verbose), and turns the PSF grid of a
// portrait image; the record keeps the turned grid.
TYPED_TEST(Workflow, LensEstimationCutsOddSizesAndTurnsPortraitGrids) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    // All rows ask for a 4 x 2 grid. The 40 x 49 image is portrait, so its grid is expected as 2 x
    // 4; the square one keeps the grid as asked. The rows with a cut run without verbose, which
    // shows that the notice does not depend on it.
    const struct {
        Size image;
        unsigned char verbose;
        bool cut;
        Size grid;
    } cases[] = {
        {{49, 40}, 0, true, {4, 2}},
        {{40, 49}, 0, true, {2, 4}},
        {{48, 41}, 0, true, {4, 2}},
        {{40, 40}, 1, false, {4, 2}},
    };
    const std::string notice = "Will cut off one pixel to make image even sized";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.first << "x" << c.image.second);
        const oracle::Plane scene = oracle::syntheticScene(c.image.first, c.image.second, 9);
        const IntImage<P> input = photo::toHost<P>({scene, scene, scene});
        // Builds a new record for each run. The operation writes the turned grid back into the
        // record it is given, so a record used twice would start the second run from a changed
        // request.
        const auto lensParameters = [&] {
            auto params = photo::requestParameters<T, P>(Size(5, 5));
            params->verbose = c.verbose;
            params->psfGrid = Size(4, 2);
            params->windowFunction = 1;
            params->overlap = 0.5;
            params->channelMode = 3;
            params->iterations = 1;
            params->kernelRegularization = T(0.01);
            params->latentStepParameter1 = T(0.005);
            params->denoiseParameters.bilateralRadius = 2;
            params->denoiseParameters.shockPatch = Size(3, 3);
            return params;
        };
        auto params = lensParameters();
        std::deque<BatchImage<T>> psfs;
        const PoolProbe<T> probe;
        workflowtest::LogScope log;
        const Status s = workflow.estimateLens(input, params.get(), psfs);
        ASSERT_FALSE(s.isError || s.isCancelled) << s.title << ": " << s.message;
        EXPECT_EQ(s.title, "");
        EXPECT_TRUE(probe.purged());
        // The turned grid is what callers have to read after the call, since the kernels in psfs
        // are laid out by it.
        EXPECT_EQ(params->psfGrid, c.grid);
        ASSERT_EQ(psfs.size(), 3u);
        for (const BatchImage<T>& grid : psfs) {
            EXPECT_EQ(grid.size, c.grid);
            ASSERT_EQ(grid.images.size(), c.grid.area());
            EXPECT_EQ(grid.images[0].getSize(), Size(5, 5));
        }
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), c.cut ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Performed Lens Estimation"), c.verbose);
        if (!c.cut) continue;

        // The same grids as for the image without its last column or row.
        const int w = c.image.first & ~1u, h = c.image.second & ~1u;
        // Clearing the lowest bit rounds each side down to even: 49 becomes 48 and 40 stays 40.
        // The crop starts at the origin, so what falls away is the last column or row.
        const oracle::Plane even = oracle::crop(scene, 0, 0, w, h);
        auto evenParams = lensParameters();
        std::deque<BatchImage<T>> evenPsfs;
        // The reference run asks for the 4 x 2 grid again and turns it by itself where the image
        // is portrait.
        ASSERT_FALSE(workflow.estimateLens(photo::toHost<P>({even, even, even}), evenParams.get(), evenPsfs).isError);
        // Compared for exact equality: cut inside the operation or beforehand, the pixels are the
        // same, so the arithmetic has to be the same too.
        for (int g = 0; g < 3; ++g)
            for (unsigned int i = 0; i < c.grid.area(); ++i)
                EXPECT_EQ(oracle::toPlane(psfs[g].images[i]).v, oracle::toPlane(evenPsfs[g].images[i]).v);
    }
}

// A cancel request during the estimation comes back as a cancellation, not
// an error, with the 1 x 1 image; deblurMotion itself purges nothing.
TYPED_TEST(Workflow, CancelDuringMotionDeblurring) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    RecordingProgress cancelling;
    // The host asks for cancellation at its first opportunity, so the estimation stops early and
    // no deblurred image is produced.
    cancelling.cancelEverything = true;
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), &cancelling);
    auto params = photo::requestParameters<T, P>(Size(9, 9));
    IntImage<P> output;
    const PoolProbe<T> probe;
    const Status s = workflow.deblurMotion(this->photograph(64), params.get(), output);
    // Shows that the operation did contact the host. A cancellation reported without any call
    // would not have come from the request made here.
    EXPECT_GT(cancelling.calls.size() + cancelling.reports.size(), 0u);
    EXPECT_TRUE(s.isCancelled);
    EXPECT_FALSE(s.isError);
    EXPECT_EQ(s.title, "Processing was cancelled by user");
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(output.getSize(), Size(1, 1));
    EXPECT_EQ(output.getChannels(), 1u);
    // Contrasts with the estimation called on its own, which empties the pools on success and on
    // the failures tried above.
    EXPECT_TRUE(probe.kept());
}

// ---- sizes of a request ---------------------------------------------------------------

// Sizes that no estimation or deconvolution can run with are refused before
// any work, each with its smallest input; the record keeps its grid and
// kernel size, and the fallback kernels are never built over a refused grid.
TYPED_TEST(Workflow, RequestSizesAreRefusedBeforeAnyWork) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    using WorkflowTP = CPUCalculationWorkflow<T, P>;
    const std::string config = "Incorrect configuration parameters";
    const unsigned int most = std::numeric_limits<unsigned int>::max();
    // Builds a colour image of three equal planes. A value of 0 or more paints the planes with it;
    // a negative one is the mark for keeping the synthetic scene.
    const auto host = [](Size size, double value) {
        oracle::Plane plane = oracle::syntheticScene(static_cast<int>(size.first), static_cast<int>(size.second), 5);
        if (value >= 0.0)
            for (double& v : plane.v) v = value;
        return photo::toHost<P>({plane, plane, plane});
    };
    const IntImage<P> white = host(Size(64, 64), 1.0);
    const IntImage<P> scene = host(Size(64, 64), -1.0);
    // The sizes are picked to sit right at a limit: 33 rows become 32 after the even cut, 30 rows
    // shrink to 4 on the coarsest level, and 157 columns become 156.
    const IntImage<P> small = host(Size(28, 33), -1.0);
    const IntImage<P> strip = host(Size(64, 30), -1.0);
    const IntImage<P> lensScene = host(Size(157, 66), -1.0);
    IntImage<P> grey(scene.getSize(), 1, sizeof(P) * 8, true);

    // Selects the operation in the switch below, and with it the output that is looked at
    // afterwards.
    enum Run { deblur, motion, lens, deconvolve };
    struct Case {
        const char* name;
        Run run;
        const IntImage<P>* image;
        std::function<void(CalculationParameters<T>&)> change;
        std::string title, message;
        Size fallbackGrid;  // of the motion fallback kernels
    };
    // The cell limit is the pixel count, 64 * 64 = 4096: 4097 cells are refused and 4096 pass. The
    // product has to be taken in more than 32 bits, because 4294967295 squared is 2^64 - 2^33 + 1,
    // which leaves 1 in 32 bits and would pass. Initial kernels bring a grid of their own and are
    // held to the same limit, and to one kernel per cell. The lens kernel of height 33 fits the 33
    // rows given but not the 32 kept, so the check belongs after the cut.
    const Case cases[] = {
        // The saturation mask of an all-white image would be built with the empty kernel.
        {"empty kernel", deblur, &white, [](auto& p) { p.kernelSize = Size(0, 0); }, config,
         "deblurMotion: kernel sizes must not be empty", {}},
        {"kernel with a zero member", deblur, &white, [](auto& p) { p.kernelSize = Size(0, 5); }, config,
         "deblurMotion: kernel sizes must not be empty", {}},
        {"grid of more cells than pixels", motion, &scene, [](auto& p) { p.psfGrid = Size(4097, 1); }, config,
         "estimateMotion: the psfGrid of 4097x1 cells has more cells than the image of 64x64 has pixels", {1, 1}},
        {"grid beyond 32 bits", motion, &scene, [](auto& p) { p.psfGrid = Size(1, 0x80000000u); }, config,
         "estimateMotion: the psfGrid of 1x2147483648 cells has more cells than the image of 64x64 has pixels",
         {1, 1}},
        {"grid whose 32-bit area wraps to 1", motion, &scene, [most](auto& p) { p.psfGrid = Size(most, most); },
         config,
         "estimateMotion: the psfGrid of 4294967295x4294967295 cells has more cells than the image of 64x64 has "
         "pixels",
         {1, 1}},
        // A grid of one cell per pixel passes; the grey image is refused later
        // and the fallback has one 1 x 1 kernel per cell.
        {"grid of one cell per pixel", motion, &grey, [](auto& p) { p.psfGrid = Size(64, 64), p.linearize = 1; },
         config, "Gamma decompression is only supported for 3-component pixel data", {64, 64}},
        {"initial kernels fewer than their grid", motion, &scene,
         [](auto& p) { p.initialKernels = BatchImage<T>(Size(2, 2), std::vector<RawImage<T>>{RawImage<T>(Size(3, 3), T(1))}); },
         config, "estimateMotion: the initial kernels must hold one kernel per cell of their grid", {1, 1}},
        {"initial kernels on a grid beyond the image", motion, &scene,
         [](auto& p) { p.initialKernels = BatchImage<T>(Size(4097, 1), RawImage<T>(Size(3, 3), T(1))); }, config,
         "estimateMotion: the grid of the initial kernels of 4097x1 cells has more cells than the image of 64x64 "
         "has pixels",
         {1, 1}},
        {"kernel wider than the image", motion, &small, [](auto& p) { p.kernelSize = Size(29, 5); }, config,
         "estimateMotion: the kernel of 29x5 is larger than the image of 28x33", {1, 1}},
        // Kernel 29 from 5 in steps of 1.5: 1 + ceil(log(29 / 5) / log 1.5) = 6
        // levels; level 1 divides by 1.5^5 = 7.59: image ceil(64 / 7.59) x
        // ceil(30 / 7.59) = 9 x 4, kernel ceil(29 / 7.59) = 4, made odd 5.
        {"kernel outgrowing a coarse level", motion, &strip, [](auto& p) { p.kernelSize = Size(29, 29); }, config,
         "estimateMotion: at pyramid level 1 of 6 the kernel of 5x5 is larger than the image of 9x4", {1, 1}},
        {"lens kernel taller than the even image", lens, &small, [](auto& p) { p.kernelSize = Size(5, 33); }, config,
         "estimateLens: the kernel of 5x33 is larger than the image of 28x32", {}},
        // 156 x 66 after the even cut, valid shape: latent 164 x 76; 8 x 8
        // patches without overlap of ceil(164 / 8) x ceil(76 / 8) = 21 x 10.
        {"lens patches lower than the kernel", lens, &lensScene,
         [](auto& p) { p.kernelSize = Size(9, 11), p.psfGrid = Size(8, 8), p.shape = 0; }, config,
         "estimateLens: the patches of 21x10 are smaller than the kernel of 9x11", {}},
        {"deconvolution kernel taller than the image", deconvolve, &small, [](auto&) {}, "Incorrect parameters",
         "finalDeconvolution: the kernel of 3x34 is larger than the image of 28x33", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkflowTP workflow(installedBundle<T>(), nullptr);
        auto params = photo::requestParameters<T, P>(Size(9, 9));
        // Below the white image's value of 1, so its pixels count as saturated and the mask would
        // really be needed in the empty-kernel rows.
        params->saturationLevel = 0.5;
        c.change(*params);
        // Taken after the row's change, so the comparison below is with the request as the
        // operation received it.
        const CalculationParameters<T> before = *params;
        IntImage<P> image;
        BatchImage<T> kernels;
        std::deque<BatchImage<T>> psfs;
        Status s;
        switch (c.run) {
            case deblur: s = workflow.deblurMotion(*c.image, params.get(), image); break;
            case motion: s = workflow.estimateMotion(*c.image, params.get(), kernels); break;
            case lens: s = workflow.estimateLens(*c.image, params.get(), psfs); break;
            case deconvolve: {
                // 3 * 34 = 102 samples of unit sum. One row more than the image of 28 x 33 has,
                // while the width fits, so one member alone must lead to the refusal.
                const std::deque<BatchImage<T>> tall{BatchImage<T>(Size(1, 1), RawImage<T>(Size(3, 34), T(1) / 102))};
                s = workflow.deconvolve(*c.image, tall, params.get(), image);
                break;
            }
        }
        expectStatus(s, c.title, c.message);
        EXPECT_EQ(params->kernelSize, before.kernelSize);
        // A refusal may not leave an adjusted grid or kernel size behind, so the caller can
        // correct the request and send the same record again.
        EXPECT_EQ(params->psfGrid, before.psfGrid);
        // After a refused grid the fallback is a single kernel. Built over the requested grid it
        // would mean up to 2^64 or so images, so the grid must be judged before the fallback is
        // made.
        if (c.run == motion) {
            EXPECT_EQ(kernels.size, c.fallbackGrid);
            // The cell count is formed in size_t, so the multiplication itself is not limited to
            // 32 bits.
            ASSERT_EQ(kernels.images.size(), std::size_t(c.fallbackGrid.first) * c.fallbackGrid.second);
            EXPECT_EQ(kernels.images[0].getSize(), Size(1, 1));
            EXPECT_EQ(kernels.images[0].data()[0], T(1));
        }
    }
}

// With no iteration (a count of 0, or 2^31 and more, compared as signed) the
// kernels are the last level's starting ones: the coarsest level's uniform
// kernel resampled to 11 x 11, constant, scaled to unit sum: 1/121 everywhere.
TYPED_TEST(Workflow, NoIterationGivesKernelsOfUnitSum) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    // 0x80000000 read as a signed 32-bit number is -2147483648, so it lies below the first
    // iteration just as 0 does. Compared as unsigned it would mean over two billion iterations.
    for (const unsigned int iterations : {0u, 0x80000000u}) {
        SCOPED_TRACE(iterations);
        auto params = photo::requestParameters<T, P>(Size(11, 11));
        params->iterations = iterations;
        BatchImage<T> kernels;
        const Status s = workflow.estimateMotion(this->photograph(64), params.get(), kernels);
        EXPECT_FALSE(s.isError);
        ASSERT_EQ(kernels.images.size(), 1u);
        ASSERT_EQ(kernels.images[0].getSize(), Size(11, 11));
        // 11 * 11 = 121 samples. The tolerance covers the resampling from level to level and the
        // scaling to unit sum in float.
        for (std::size_t i = 0; i < 121; ++i) EXPECT_NEAR(kernels.images[0].data()[i], 1.0 / 121.0, 1e-6) << i;
    }
}

// An image without edges leaves nothing to estimate a kernel from: both
// estimations say so in their own words, and the lens estimation with patch
// weights refuses the all-zero map before any kernel step and keeps none.
TYPED_TEST(Workflow, ImageWithoutEdgesIsRefusedByTheEstimation) {
    using T = typename TestFixture::T;
    using P = typename TestFixture::P;
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    // A flat image has no gradient anywhere, which leaves the kernel step without data. Its level
    // is of no account, just the absence of edges.
    const oracle::Plane black(64, 64, 0.0);
    const IntImage<P> image = photo::toHost<P>({black, black, black});
    auto params = photo::requestParameters<T, P>(Size(5, 5));
    params->psfGrid = Size(2, 2);
    params->iterations = 1;
    std::deque<BatchImage<T>> psfs;
    // With patch weights the missing edges are noticed earlier, when the weight map turns out to
    // be all zero, so the message speaks of weights and not of a kernel.
    params->usePatchWeights = 1;
    expectStatus(workflow.estimateLens(image, params.get(), psfs), "Calculation error",
                 "estimateLensBlur: no patch of the image has usable edges: every patch weight is 0");
    // The map that caused the refusal is not stored in the record, where it could be taken for a
    // usable one by a later run.
    EXPECT_EQ(params->patchWeights.getSize(), Size(0, 0));
    // Same record without weights: the check on the weights does not apply, and the failure is
    // found once a kernel has come out as zero.
    params->usePatchWeights = 0;
    expectStatus(workflow.estimateLens(image, params.get(), psfs), "Calculation error",
                 "estimateLensBlur: an estimated kernel is zero: where it was estimated the image has no usable "
                 "edges or a patch weight of 0");
    // The motion estimation gets a record of its own, without the 2 x 2 grid of the lens request,
    // and must report the zero kernel under its own name.
    auto motion = photo::requestParameters<T, P>(Size(5, 5));
    motion->iterations = 1;
    BatchImage<T> kernels;
    expectStatus(workflow.estimateMotion(image, motion.get(), kernels), "Calculation error",
                 "estimateMotionBlur: an estimated kernel is zero: where it was estimated the image has no usable "
                 "edges or a patch weight of 0");
}

// ---- region deconvolution: geometry ---------------------------------------------------

using Region = CPUCalculationWorkflow<double, unsigned char>;

// The cut consists of whole strides of the patch grid, since kernels and windows belong to whole
// patches. It takes in the patches that reach the region, and extends to the image's edge when the
// last cell is among them.
TEST(RegionGeometry, CutsOnThePatchStride) {
    struct Case {
        Size image, grid;
        double overlap;
        Size offset, size;
        // first and last count cells from 1 and both are included; cutOffset and cutSize are in
        // pixels.
        Size first, last, cutOffset, cutSize;
    };
    // Worked for the first row, in width: the offset 300 / 200 gives column 1 as the first,
    // because that patch spans 0 to 399 and still covers pixel 300. The region ends at 300 + 200 =
    // 500, within the third stride, so the last is 3 and the cut is 3 * 200 = 600 wide. For
    // overlap 0.75 the cut starts at (4 - 1) * 143 = 429 and runs 1000 - 429 = 571 pixels to the
    // edge.
    const Case cases[] = {
        // p = (400, 400), s = (200, 200)
        {{1000, 800}, {4, 3}, 0.5, {300, 200}, {200, 100}, {1, 1}, {3, 2}, {0, 0}, {600, 400}},
        // the last cells: the cut runs to the image's edge
        {{1000, 800}, {4, 3}, 0.5, {700, 500}, {300, 300}, {3, 2}, {4, 3}, {400, 200}, {600, 600}},
        {{1000, 800}, {4, 3}, 0.5, {0, 0}, {1000, 800}, {1, 1}, {4, 3}, {0, 0}, {1000, 800}},
        // past the right edge: clipped
        {{1000, 800}, {4, 3}, 0.5, {900, 0}, {500, 10}, {4, 1}, {4, 1}, {600, 0}, {400, 200}},
        // three 1 x 1 grids, an offset below twice the stride
        {{300, 200}, {1, 1}, 0.25, {150, 100}, {20, 20}, {1, 1}, {1, 1}, {0, 0}, {300, 200}},
        // overlap 0.75: p = 572, s = 143; the offset lies in the last stride and
        // the first cell (6 by the stride) is pulled back to the last, 4
        {{1000, 1000}, {4, 4}, 0.75, {999, 0}, {1, 1}, {4, 1}, {4, 1}, {429, 0}, {571, 143}},
        // an offset equal to the image size: the last cell, cut to the image's edge
        {{1000, 800}, {4, 3}, 0.5, {1000, 800}, {10, 10}, {4, 3}, {4, 3}, {600, 400}, {400, 400}},
        // no overlap: patches of 250 x 200
        {{1000, 800}, {4, 4}, 0.0, {510, 390}, {10, 20}, {2, 1}, {3, 3}, {250, 0}, {500, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset.first << "," << c.offset.second << " overlap "
                                        << c.overlap);
        auto params = std::make_unique<CalculationParameters<double>>();
        params->overlap = c.overlap;
        params->previewOffset = c.offset;
        params->previewSize = c.size;
        Size cutSize, cutOffset, first, last;
        // The four outputs have the same type, so the compiler cannot catch a wrong order: cut
        // size, cut offset, first cell, last cell.
        Region::regionGeometry(*params, c.grid, c.image, cutSize, cutOffset, first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(cutOffset, c.cutOffset);
        EXPECT_EQ(cutSize, c.cutSize);
    }
}

TEST(RegionGeometry, RefusesOverlapsWithoutAStride) {
    auto params = std::make_unique<CalculationParameters<double>>();
    params->previewSize = Size(10, 10);
    Size a, b, c, d;
    // At 1 the stride is 0 and dividing by it has no meaning; above 1 it would be negative. NaN
    // has to be refused as well, although a test for overlap >= 1 is false for it, so the
    // condition must be one that NaN fails.
    for (const double overlap : {1.0, 1.5, std::nan("")}) {
        params->overlap = overlap;
        expectStatus(thrownStatus([&] { Region::regionGeometry(*params, Size(2, 2), Size(100, 100), a, b, c, d); }),
                     "Incorrect parameters", "regionGeometry: overlap must lie below 1");
    }
    // A negative overlap is below 1 and passes that check. It fails in the size arithmetic
    // instead, as the stride would be wider than the patch, hence the other status.
    params->overlap = -0.25;
    expectStatus(thrownStatus([&] { Region::regionGeometry(*params, Size(2, 2), Size(100, 100), a, b, c, d); }),
                 "Size overflow", "Size cannot be negative");
    params->overlap = 0.5;
    // One empty side is enough, and the overlap is valid again here, so the grid is the only
    // reason left.
    expectStatus(thrownStatus([&] { Region::regionGeometry(*params, Size(0, 2), Size(100, 100), a, b, c, d); }),
                 "Incorrect parameters", "regionGeometry: the PSF grid cannot be empty");
}

// Decides whether a request takes the region path. A region counts when neither side of its size
// is 0, its size does not exceed the image and its offset does not lie beyond the image's size.
// The comparisons include equality.
TEST(RegionGeometry, WhichRegionsAreUsed) {
    const Size image(1000, 800);
    // Offset and size are judged separately and not by their sum: (999, 799) with the full image
    // size is accepted, and the geometry clips what lies outside. An offset of 1000 passes and
    // 1001 does not.
    const struct {
        Size offset, size;
        bool valid;
    } cases[] = {
        {{0, 0}, {1000, 800}, true},   {{300, 200}, {200, 100}, true}, {{999, 799}, {1000, 800}, true},
        {{0, 0}, {0, 0}, false},       {{0, 0}, {0, 10}, false},       {{0, 0}, {10, 0}, false},
        {{0, 0}, {1001, 10}, false},   {{0, 0}, {10, 801}, false},     {{1001, 0}, {10, 10}, false},
        {{0, 900}, {10, 10}, false},   {{1000, 0}, {10, 10}, true},    {{0, 800}, {10, 10}, true},
        {{1000, 800}, {1000, 800}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset.first << "," << c.offset.second << " " << c.size.first << "x"
                                        << c.size.second);
        auto params = std::make_unique<CalculationParameters<double>>();
        params->previewOffset = c.offset;
        params->previewSize = c.size;
        EXPECT_EQ(Region::isRegionValid(*params, image), c.valid);
    }
}

// Cells (x, y) of every entry hold the value 100 c + 10 y + x.
std::deque<BatchImage<double>> numberedGrids(Size grid, int entries) {
    // The value names the cell it came from: entry 2, row 2, column 3 holds 223. This stays
    // unambiguous as long as a grid has at most ten columns and ten rows.
    std::deque<BatchImage<double>> psfs;
    for (int c = 0; c < entries; ++c) {
        std::vector<RawImage<double>> cells;
        // Rows are the outer loop, so cells are appended in the order in which at(x, y) is
        // expected to find them.
        for (unsigned int y = 0; y < grid.second; ++y)
            for (unsigned int x = 0; x < grid.first; ++x) cells.emplace_back(Size(1, 1), 100.0 * c + 10 * y + x);
        psfs.emplace_back(grid, cells);
    }
    return psfs;
}

TEST(RegionKernels, TakesTheCellsOfEachChannel) {
    // Three entries carry one grid per channel; a single entry serves all three. The result has
    // three entries in both cases, so the code after it need not tell them apart.
    for (const int entries : {3, 1}) {
        SCOPED_TRACE(entries);
        // Cells 2 to 4 by 2 to 3, counted from 1, make a 3 x 2 grid. Its cell (0, 0) is cell (1,
        // 1) counted from 0, which holds 211 for the third of three entries and 11 if there is one
        // entry.
        const auto region = Region::regionKernels(numberedGrids(Size(4, 3), entries), Size(2, 2), Size(4, 3));
        ASSERT_EQ(region.size(), 3u);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(region[c].size, Size(3, 2));
            ASSERT_EQ(region[c].images.size(), 6u);
            // A shared entry was numbered as entry 0, so its values carry no channel part.
            const double base = entries == 1 ? 0.0 : 100.0 * c;
            for (unsigned int y = 0; y < 2; ++y)
                for (unsigned int x = 0; x < 3; ++x)
                    EXPECT_EQ(region[c].at(x, y).data()[0], base + 10 * (y + 1) + (x + 1));
        }
    }
    auto mismatched = numberedGrids(Size(4, 3), 3);
    // The third grid has a column fewer. The cells asked for exist in it, yet it is refused,
    // because one range of cells has to mean the same patches in all channels.
    mismatched[2] = numberedGrids(Size(3, 3), 1)[0];
    expectStatus(thrownStatus([&] { Region::regionKernels(mismatched, Size(1, 1), Size(2, 2)); }),
                 "Incorrect parameters", "regionKernels: every PSF grid must match the first");
    // Two entries can neither be shared nor matched to three channels. The status carries code 2,
    // as in the deconvolution without a region.
    expectStatus(thrownStatus([&] { Region::regionKernels(numberedGrids(Size(4, 3), 2), Size(1, 1), Size(2, 2)); }),
                 "Incorrect parameters", "regionKernels: the PSF list must hold one entry or one per channel", 2);
    auto short_ = numberedGrids(Size(4, 3), 1);
    // Leaves 11 images for 12 cells. The missing one is the last cell, outside the range asked
    // for, so the whole batch is checked and not just the cells that are read.
    short_[0].images.pop_back();
    expectStatus(thrownStatus([&] { Region::regionKernels(short_, Size(1, 1), Size(2, 2)); }), "Incorrect parameters",
                 "regionKernels: batch holds fewer images than its grid has cells");
}

// ---- region deconvolution: end to end -------------------------------------------------

template <typename Pr>
class RegionDeconvolution : public ::testing::Test {};
using RegionPairs = ::testing::Types<Pair<float, unsigned char>, Pair<double, unsigned short>>;
// Two pairs are enough here: the narrow types together and the wide ones together.
TYPED_TEST_SUITE(RegionDeconvolution, RegionPairs);

// A 240 x 200 photograph with a 4 x 4 grid of one known PSF at overlap 0.5
// (patches 96 x 80, stride 48 x 40) and the region (110, 90) of 40 x 20: the
// cut is cells 2..4 by 2..3, at (48, 40) of 192 x 80 (to the right edge, to
// the start of the fourth row of patches). Outside it the output is the
// input, bit for bit; inside, the region is sharper.
TYPED_TEST(RegionDeconvolution, OnlyTheCutChangesAndTheRegionGainsPsnr) {
    using T = typename TypeParam::T;
    using P = typename TypeParam::P;
    const oracle::Plane kernel = oracle::randomWalkKernel(11, 11, 6.0);
    const photo::Photograph ph = photo::blurredPhotograph<P>(240, 200, kernel, 0.003, 7);
    const IntImage<P> input = photo::toHost<P>(ph.observed);
    // A deep copy of the samples, taken before the call. Comparing input with output alone would
    // not show a change made to the input itself.
    const std::vector<P> before(input.data(), input.data() + input.numberOfElements());

    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    auto params = photo::requestParameters<T, P>(Size(11, 11));
    params->overlap = 0.5;
    params->windowFunction = 1;
    params->spatiallyVarying = 1;
    params->previewOffset = Size(110, 90);
    params->previewSize = Size(40, 20);
    // All 16 cells hold the same kernel, so the blur is uniform in truth and any seam or misplaced
    // patch comes from the region path.
    const BatchImage<T> grid(Size(4, 4), oracle::toImage<T>(kernel));
    const std::deque<BatchImage<T>> psfs{grid, grid, grid};

    IntImage<P> output;
    workflowtest::LogScope log;
    const Status s = workflow.deconvolve(input, psfs, params.get(), output);
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(s.isError) << s.title << ": " << s.message;
    EXPECT_FALSE(s.isCancelled);
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Done"), 0);  // verbose is off
    // The operation replaces the grid in the record by that of the cut, cells 2 to 4 by 2 to 3. A
    // caller who wants the full 4 x 4 grid for a next request has to set it again.
    EXPECT_EQ(params->psfGrid, Size(3, 2));  // the region's grid

    ASSERT_EQ(output.getSize(), input.getSize());
    ASSERT_EQ(output.getChannels(), 3u);
    EXPECT_EQ(output.getBitsPerChannel(), sizeof(P) * 8);
    // The output needs memory of its own, or writing the cut into it would alter the input.
    EXPECT_NE(output.data(), input.data());
    EXPECT_EQ(std::vector<P>(input.data(), input.data() + input.numberOfElements()), before);
    // Bounds of the cut, with the right and lower ones excluded: columns 48 to 239 and rows 40 to
    // 119.
    const unsigned int x0 = 48, y0 = 40, x1 = 48 + 192, y1 = 40 + 80;
    std::size_t changedInside = 0;
    for (unsigned int y = 0; y < 200; ++y)
        for (unsigned int x = 0; x < 240; ++x)
            for (unsigned int c = 0; c < 3; ++c) {
                // Samples are interleaved, three per pixel, row after row.
                const std::size_t i = (static_cast<std::size_t>(y) * 240 + x) * 3 + c;
                // Exact equality outside the cut: these pixels have to be copied as they are,
                // since a trip through the calculation type could change their last bits.
                if (x < x0 || x >= x1 || y < y0 || y >= y1) {
                    ASSERT_EQ(output.data()[i], input.data()[i]) << x << "," << y;
                } else if (output.data()[i] != input.data()[i]) {
                    ++changedInside;
                }
            }
    // The cut has 192 * 80 * 3 = 46080 samples, so more than a third of them must differ. This
    // rules out an output that is merely a copy, which would satisfy the check outside the cut.
    EXPECT_GT(changedInside, 192u * 80u);

    // Around the region, away from the cut's own borders.
    std::vector<oracle::Plane> truth, observed, restored;
    // Columns 100 to 159 and rows 70 to 104. The crop ends 15 rows above the lower border of the
    // cut at 120 and starts 30 below the upper one at 40, which keeps ringing at those borders out
    // of the score.
    for (int c = 0; c < 3; ++c) {
        truth.push_back(oracle::crop(ph.truth[c], 100, 70, 60, 35));
        observed.push_back(oracle::crop(ph.observed[c], 100, 70, 60, 35));
        restored.push_back(oracle::crop(photo::channelOf(output, c), 100, 70, 60, 35));
    }
    // The restored crop must come at least 3 dB closer to the unblurred scene than the observed
    // one, so changing pixels is not enough; they must change for the better.
    EXPECT_GT(photo::psnr(restored, truth, 0), photo::psnr(observed, truth, 0) + 3.0);
}

TYPED_TEST(RegionDeconvolution, VerboseSuccessLogsDone) {
    using T = typename TypeParam::T;
    using P = typename TypeParam::P;
    CPUCalculationWorkflow<T, P> workflow(installedBundle<T>(), nullptr);
    auto params = photo::requestParameters<T, P>(Size(3, 3));
    // The counterpart of the silent run above: the success line is expected once, and only because
    // of this flag.
    params->verbose = 1;
    const oracle::Plane scene = oracle::syntheticScene(48, 40, 2);
    const IntImage<P> input = photo::toHost<P>({scene, scene, scene});
    // One entry with a 1 x 1 grid is the smallest valid list: a single kernel for the whole image
    // and for all three channels.
    const std::deque<BatchImage<T>> psfs{BatchImage<T>(Size(1, 1), RawImage<T>(Size(3, 3), T(1) / 9))};
    IntImage<P> output;
    workflowtest::LogScope log;
    const Status s = workflow.deconvolve(input, psfs, params.get(), output);
    EXPECT_FALSE(s.isError) << s.message;
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Done"), 1);
    EXPECT_EQ(output.getSize(), input.getSize());
}

}  // namespace
