// Identical calls give identical bits: a transform, the overlap-add forward
// product, the automatic region selection and the lens edge prediction, with
// measured FFT planning in a fresh wisdom folder. Each is called three times
// on every worker, once with a single worker, and (where the call takes a
// window set) with the tiles finishing in a scrambled order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "Calculation/CPUPredictionWorkflow.h"
#include "Calculation/CPUSelectionWorkflow.h"
#include "Calculation/IOlamatEngine.h"
#include "Calculation/OverlapAddConst.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/Windows.h"
#include "Platform/Fft.h"
#include "Platform/Threads.h"
#include "Types/MemoryPool.h"
#include "support/Bundle.h"
#include "support/EstimationSupport.h"
#include "support/ForwardingWindows.h"
#include "support/Oracles.h"
#include "support/TempFolder.h"

namespace {

using Size = GeneralSize<unsigned int>;
namespace fft = platform::fft;

unsigned int oneThread() { return 1; }

// A window set whose windows come late by a time that changes from cell to
// cell out of grid order, so that the tiles of a run finish out of order.
template <typename T>
class ScramblingWindows : public ForwardingWindows<T> {
public:
    using ForwardingWindows<T>::ForwardingWindows;
    bool scramble = false;

protected:
    void beforeWindow(const Size& position) const override {
        if (!scramble) return;
        const unsigned int index = position.linearIndex(this->getPatchesCount());
        std::this_thread::sleep_for(std::chrono::microseconds(400 * ((index * 7) % 5)));
    }
};

template <typename T>
std::vector<unsigned char> bitsOf(const RawImage<T>& image) {
    const std::size_t bytes = image.numberOfElements() * sizeof(T);
    std::vector<unsigned char> out(bytes);
    if (bytes > 0) std::memcpy(out.data(), image.data(), bytes);
    return out;
}

template <typename T>
RawImage<T> randomImage(unsigned int w, unsigned int h, std::uint64_t seed) {
    oracle::Random rng(seed);
    oracle::Plane p(static_cast<int>(w), static_cast<int>(h));
    for (double& v : p.v) v = rng.uniform(0.0, 1.0);
    return oracle::toImage<T>(p);
}

class Reproducible : public ::testing::Test {
protected:
    void SetUp() override {
        fft::setPlanning(fft::Planning::Measure);
        fft::setWisdomPath((folder.path() / "dravik" / "fft-wisdom").string());
    }
    void TearDown() override { platform::setHardwareThreadCountFunction(nullptr); }

    // Runs `call` three times, then once on a single worker, then once more
    // with `scramble` (when given) set; every run must give the first run's bits.
    template <typename Call>
    void expectSameBits(Call call, bool* scramble = nullptr) {
        const auto first = call();
        ASSERT_FALSE(first.empty());
        for (int i = 1; i < 3; ++i) EXPECT_TRUE(call() == first) << "call " << i + 1 << " differs";
        platform::setHardwareThreadCountFunction(&oneThread);
        EXPECT_TRUE(call() == first) << "one worker differs";
        platform::setHardwareThreadCountFunction(nullptr);
        if (scramble != nullptr) {
            *scramble = true;
            EXPECT_TRUE(call() == first) << "scrambled finishing order differs";
            *scramble = false;
        }
        // The plans were measured here, not estimated.
        EXPECT_GT(fft::planCounts().measured, 0u);
    }

    TempFolder folder;
};

TEST_F(Reproducible, Transforms) {
    IPPCalculationDelegate<float>* single = installedBundle<float>();
    IPPCalculationDelegate<double>* dbl = installedBundle<double>();
    const RawImage<float> x = randomImage<float>(64, 64, 1);
    const RawImage<double> y = randomImage<double>(64, 64, 2);
    expectSameBits([&] {
        std::vector<unsigned char> bits = bitsOf(single->getFourierEngine()->forwardFFT(x, Size(64, 64)));
        const std::vector<unsigned char> d = bitsOf(dbl->getFourierEngine()->forwardFFT(y, Size(64, 64)));
        bits.insert(bits.end(), d.begin(), d.end());
        return bits;
    });
}

TEST_F(Reproducible, ForwardProduct) {
    IPPCalculationDelegate<float>* bundle = installedBundle<float>();
    const Size image(230, 170), grid(5, 4), psfSize(9, 9);
    ScramblingWindows<float> windows(Windows<float>(bundle, image, grid, 1, 0.5));
    std::vector<RawImage<float>> psfs;
    for (unsigned int i = 0; i < grid.area(); ++i) psfs.push_back(randomImage<float>(9, 9, 10 + i));
    const BatchImage<float> kernels(grid, psfs);
    const RawImage<float> x = randomImage<float>(image.first, image.second, 3);
    IOlamatEngine<float>* engine = bundle->getOlamatEngine();
    expectSameBits(
        [&] {
            return bitsOf(engine->multiplyPatches(x, image + psfSize - 1u, {0, 0}, psfSize, kernels, windows,
                                                  RawImage<float>(), false, 0));
        },
        &windows.scramble);
}

TEST_F(Reproducible, ForwardProductOfLargeCells) {
    // Two overlapping cells of 1016 x 1016 on blocks of 1024 x 1024: their
    // layout, the PSF spectrum's scaling and the ordered sum share out their
    // rows over the parallel loops.
    IPPCalculationDelegate<float>* bundle = installedBundle<float>();
    const Size image(1524, 1016), grid(2, 1), psfSize(9, 9);
    ScramblingWindows<float> windows(Windows<float>(bundle, image, grid, 1, 0.5));
    ASSERT_EQ(windows.getPatchSize(), Size(1016, 1016));
    const BatchImage<float> kernels(grid, randomImage<float>(9, 9, 30));
    const RawImage<float> x = randomImage<float>(image.first, image.second, 31);
    IOlamatEngine<float>* engine = bundle->getOlamatEngine();
    expectSameBits(
        [&] {
            return bitsOf(engine->multiplyPatches(x, image, {4, 4}, psfSize, kernels, windows, RawImage<float>(),
                                                  false, 0));
        },
        &windows.scramble);
}

TEST_F(Reproducible, AutomaticRegionSelection) {
    // One bright block on a dark 900 x 900 image: many windows hold all of it
    // and score nearly the same, so the choice rests on the last bits of the sums.
    oracle::Plane p(900, 900, 0.1);
    for (int y = 380; y < 420; ++y)
        for (int x = 500; x < 540; ++x) p.at(x, y) = 0.9;
    const RawImage<float> image = oracle::toImage<float>(p);
    CPUSelectionWorkflow<float> selection(installedBundle<float>(), nullptr);
    expectSameBits([&] { return bitsOf(selection.selectBestRegion(image, {31, 31}, SmartImage<float>())); });
}

TEST_F(Reproducible, LensPrediction) {
    IPPCalculationDelegate<float>* bundle = installedBundle<float>();
    const Size predictedSize(160, 130), observedSize(154, 124), kernel(7, 7);
    ScramblingWindows<float> windows(Windows<float>(bundle, predictedSize, Size(4, 3), 1, 0.5));
    const RawImage<float> predicted = randomImage<float>(predictedSize.first, predictedSize.second, 4);
    const RawImage<float> observed = randomImage<float>(observedSize.first, observedSize.second, 5);
    const auto params = std::make_unique<CalculationParameters<float>>();
    CPUPredictionWorkflow<float> prediction(bundle, nullptr);
    expectSameBits(
        [&] {
            PredictionThresholds<float> thresholds;
            thresholds.useUsefulnessMap = 1;
            const PredictionResult<float> r =
                prediction.predictLens(predicted, observed, kernel, windows, thresholds, SmartImage<float>(),
                                       params.get());
            std::vector<unsigned char> bits;
            for (const RawImage<float>* image : {&r.predictedGradientX, &r.predictedGradientY,
                                                 &r.observedGradientX, &r.observedGradientY}) {
                const std::vector<unsigned char> b = bitsOf(*image);
                bits.insert(bits.end(), b.begin(), b.end());
            }
            for (const std::vector<float>* v : {&r.usefulnessThresholds, &r.gradientThresholds}) {
                const auto* begin = reinterpret_cast<const unsigned char*>(v->data());
                bits.insert(bits.end(), begin, begin + v->size() * sizeof(float));
            }
            return bits;
        },
        &windows.scramble);
}

// Leaves free blocks of `size` full of NaN in the pool and in the heap, so
// that a method drawing planes of that size from either starts on them.
template <typename T>
void poisonBlocks(const Size& size) {
    const auto leaveNaN = [&size] {
        std::vector<RawImage<T>> held;
        for (int i = 0; i < 6; ++i) held.emplace_back(size, std::numeric_limits<T>::quiet_NaN());
    };
    MemoryPool<T>::registerSize(size);
    leaveNaN();
    MemoryPool<T>::unregisterSize(size);
    leaveNaN();
}

// The fast and regularised methods over a grid of overlapping patches, whose
// jobs sum their windowed results themselves and store the w-step's parts
// themselves (varying PSFs; the regularised method with gradient priors), and
// one patch of a constant PSF, whose w-step leaves the last column and row 0. Every
// other call starts on pool and heap blocks of the image size left full of
// NaN, which must not change a bit of the results.
TEST_F(Reproducible, FastAndRegularisedDeconvolution) {
    IPPCalculationDelegate<float>* bundle = installedBundle<float>();
    const Size image(120, 90), grid(4, 3);
    Windows<float> windows(bundle, image, grid, 1, 0.5);
    std::vector<RawImage<float>> psfs;
    for (unsigned int i = 0; i < grid.area(); ++i) psfs.push_back(randomImage<float>(9, 9, 20 + i));
    OverlapAddMatrix<float> varying(bundle, BatchImage<float>(grid, psfs), 1, 1, windows, nullptr, RawImage<float>(),
                                    false);
    Windows<float> whole(bundle, image, Size(1, 1), 0, 0.0);
    OverlapAddConst<float> single(bundle, BatchImage<float>(Size(1, 1), psfs[0]), 1, 0, whole, nullptr,
                                  RawImage<float>(), false);
    const RawImage<float> y = randomImage<float>(image.first, image.second, 6);
    const RawImage<float> gx = randomImage<float>(image.first, image.second, 7);
    const RawImage<float> gy = randomImage<float>(image.first, image.second, 8);
    int calls = 0;
    expectSameBits([&] {
        const bool poisoned = calls++ % 2 == 1;
        std::vector<unsigned char> bits;
        for (OverlapAddMatrix<float>* op : {static_cast<OverlapAddMatrix<float>*>(&varying),
                                            static_cast<OverlapAddMatrix<float>*>(&single)}) {
            if (poisoned) poisonBlocks<float>(image);
            const RawImage<float> fast = op->fastDeconvolution(y, false, 300.0f, 0.8f);
            if (poisoned) poisonBlocks<float>(image);
            const RawImage<float> regularised =
                op == &varying ? op->regularizedDeconvolution(y, gx, gy, false, 0.01f, 0.001f, true) : fast;
            for (const RawImage<float>* r : {&fast, &regularised}) {
                const std::vector<unsigned char> b = bitsOf(*r);
                bits.insert(bits.end(), b.begin(), b.end());
            }
        }
        return bits;
    });
}

}  // namespace
