// Every engine slot that reads an image, a batch by grid position or a patch
// grid refuses, with a Status whose message begins with the refusing
// operation's name, an image with a size but no channels, a batch holding
// fewer images than its grid has cells and a grid that cannot be held. Under
// the sanitizer build any read or write past a block fails these cases too.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/BorderWeights.h"
#include "Calculation/DerivativeOperators.h"
#include "Calculation/OverlapAddMatrix.h"
#include "Calculation/SolveTableCache.h"
#include "Calculation/Windows.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Types/BatchImage.h"
#include "Types/RawImage.h"
#include "Types/SmartImage.h"
#include "Types/Status.h"

namespace {

using T = float;
using Size = GeneralSize<unsigned int>;
using Image = RawImage<T>;
using Spectrum = RawImage<Complex<T>>;

// One row of a refusal table. The call is stored, not run, so the table can be built completely
// before expectRefusals runs its rows one by one.
struct Case {
    const char* name;
    // Captures by reference in these tests, so it must run while the locals of the test that built
    // it are still alive.
    std::function<void()> call;
    // Where a slot passes its input on, this is the inner operation that refuses: rowFilter is
    // expected to fail as "padImage:". The colon keeps "add:" from matching "addInplace:". Two
    // rows, one for denoising and one for chopImage, hold opening words of a message instead of a
    // name.
    const char* prefix;  // the refusing operation's name and colon
};

// A 6x6 header whose block holds no elements.
Image hollow() { return Image(Size(6, 6), 0u); }
// The type of the second constructor argument matters: the unsigned 0u is a number of channels,
// while a T, as in filled below, is the value given to the elements. Writing T(0) here would give
// an image of zeros that has a channel, and the refusals would not be tested.
Spectrum hollowSpectrum() { return Spectrum(Size(6, 6), 0u); }
// The counterpart of hollow: an image with elements, used where an operand has to be valid so that
// the other one is the reason for the refusal.
Image filled(Size size, T value = T(1)) { return Image(size, value); }

// Runs every row, even after one has failed, because the checks used here are non-fatal. An
// exception of a type other than Status is not caught, so it leaves this function and ends the
// test with the remaining rows not run.
void expectRefusals(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call returned normally. ADD_FAILURE records the failure and
            // lets the loop go on, and the trace above adds the row's name to the report.
            ADD_FAILURE() << "no Status thrown";
        } catch (const Status& s) {
            EXPECT_TRUE(s.isError);
            // rfind with start position 0 can match only at index 0, so this is a test for "begins
            // with". For "add:" the message "add: ..." gives 0, while "cannot add: ..." gives npos
            // and fails.
            EXPECT_EQ(s.message.rfind(c.prefix, 0), 0u) << s.title << " / " << s.message;
        }
    }
}

// gtest builds a new fixture object for each test, so every test gets its own bundle and engines.
class EngineChecksTest : public testing::Test {
protected:
    // Must stay the first member: members are initialized in the order of declaration, and each
    // reference below is taken from this object.
    IPPCalculationDelegate<T> bundle;
    // The getters return pointers to engines that lie inside the bundle, so these references need
    // no release and stay valid as long as the fixture does.
    IFilterEngine<T>& filter = *bundle.getFilterEngine();
    IMathEngine<T>& math = *bundle.getMathEngine();
    IImageEngine<T>& image = *bundle.getImageEngine();
    ISolveEngine<T>& solve = *bundle.getSolveEngine();
    IFourierEngine<T>& fourier = *bundle.getFourierEngine();
    IResizeEngine<T>& resize = *bundle.getResizeEngine();
    IPatchEngine<T>& patch = *bundle.getPatchEngine();
    IWindowsEngine<T>& windows = *bundle.getWindowsEngine();
    IMaskEngine<T>& mask = *bundle.getMaskEngine();
    ISortEngine<T>& sort = *bundle.getSortEngine();
    IMiscEngine<T>& misc = *bundle.getMiscEngine();
    // Its two rows in the table below expect "subInplace:" and "multiply:", the names of math
    // engine operations, because the refusal comes up from the engine it calls.
    IDeconvolutionEngine<T>& deconvolution = *bundle.getDeconvolutionEngine();
};

TEST_F(EngineChecksTest, ImageWithoutChannelsIsRefusedBySlotsThatReadIt) {
    // A valid patch for the addPatchToImage rows, so the hollow target is what gets refused.
    const Image k3 = filled(Size(3, 3));
    // Has the same 6x6 size as hollow(), so in the two-operand rows a difference in size cannot be
    // the reason for the refusal.
    const Image full = filled(Size(6, 6));
    // One channel, given as an unsigned count; the valid partner of hollowSpectrum() in the rows
    // on complex images.
    const Spectrum spectrum(Size(6, 6), 1u);
    // Passed to solveWithTableCache by reference capture, so it has to be declared before the
    // table and outlive its run.
    SolveTableCache<T> cache(T(10), T(0.01));
    // Rows are grouped by engine. Where a slot works on its argument in place, the lambda makes a
    // named local image, so no row can change the input of another. A new slot that reads an image
    // belongs in its engine's group, with the prefix of the operation that really throws.
    std::vector<Case> cases = {
        // filter engine
        {"rowFilter", [&] { filter.rowFilter(hollow(), filled(Size(3, 1))); }, "padImage:"},
        {"columnFilter", [&] { filter.columnFilter(hollow(), filled(Size(1, 3))); }, "padImage:"},
        {"lowpassFilter", [&] { filter.lowpassFilter(hollow(), Size(3, 3)); }, "padImage:"},
        {"sobelEdgeWeights", [&] { filter.sobelEdgeWeights(hollow(), T(0)); }, "padImage:"},
        {"gaussianFilter2D", [&] { filter.gaussianFilter2D(hollow(), 3, T(1)); }, "padImage:"},
        {"gaussianFilter2DInPlace", [&] { Image h(Size(14, 52), 0u); filter.gaussianFilter2DInPlace(h, 23, T(0.94)); },
         "gaussianFilter2DInPlace:"},
        {"derivativeFilter", [&] { filter.derivativeFilter(hollow(), 1); }, "padImage:"},
        {"bilateralFilter", [&] { filter.bilateralFilter(hollow(), 3, T(1), T(1)); }, "bilateralFilter:"},
        {"shock", [&] { Image h(Size(5, 12), 0u); filter.shock(h, 1, 0.5, 1, 0, Size(7, 17)); }, "shock:"},
        {"shock over a list, guide",
         [&] {
             // The hollow image is last in this list and first in the next row's list. A check
             // that looked at only one end of the list would pass one of the two rows and fail the
             // other.
             std::deque<Image> list{filled(Size(5, 12)), Image(Size(5, 12), 0u)};
             filter.shock(list, 1, 0.5, 1, 0, Size(7, 17));
         },
         "shock:"},
        {"shock over a list, other",
         [&] {
             // The sizes agree, 5x12 for both images, so only the missing channels set the first
             // image apart.
             std::deque<Image> list{Image(Size(5, 12), 0u), filled(Size(5, 12))};
             filter.shock(list, 1, 0.5, 1, 0, Size(7, 17));
         },
         "shock:"},
        {"shockMultiElement", [&] { Image h = hollow(); filter.shockMultiElement(h, 1, 0.5, 1, 0, Size(3, 3)); },
         "getChannel:"},
        {"denoising", [&] { filter.denoising(RawImage<float>(Size(6, 6), 0u), 1, 1, 1, 1, 1, 1); }, "Input image"},
        // math engine
        {"add scalar", [&] { Image h = hollow(); math.add(h, T(1)); }, "add:"},
        {"add images", [&] { math.add(hollow(), full); }, "add:"},
        {"add regions", [&] { math.add(hollow(), Size(0, 0), full, Size(0, 0), Size(2, 2)); }, "add:"},
        {"addInPlace", [&] { Image h = hollow(); math.addInPlace(h, T(1)); }, "add:"},
        {"addInplace", [&] { Image h = hollow(); math.addInplace(h, full); }, "addInplace:"},
        {"subInplace", [&] { Image h = hollow(); math.subInplace(h, full); }, "subInplace:"},
        {"multiply in place", [&] { Image h = hollow(); math.multiply(h, full); }, "multiply:"},
        {"multiply", [&] { math.multiply(hollow(), full); }, "multiply:"},
        {"multiply spectra", [&] { math.multiply(hollowSpectrum(), spectrum); }, "multiply:"},
        {"multiply by scalar", [&] { math.multiply(hollow(), T(2)); }, "multiply:"},
        {"multiplyInPlace", [&] { Image h = hollow(); math.multiplyInPlace(h, T(2)); }, "multiply:"},
        {"matrixMultiply", [&] { math.matrixMultiply(hollow(), full); }, "matrixMultiply:"},
        {"matrixMultiplyTransposed", [&] { math.matrixMultiplyTransposed(hollow(), full); }, "matrixMultiply:"},
        {"divideInplace", [&] { Image h = hollow(); math.divideInplace(h, full); }, "divide:"},
        {"divideInplace spectra", [&] { Spectrum h = hollowSpectrum(); math.divideInplace(h, spectrum); },
         "divideInplace:"},
        {"divideByScalar", [&] { math.divideByScalar(hollow(), T(2)); }, "divideByScalar:"},
        {"sqr", [&] { math.sqr(hollow()); }, "sqr:"},
        {"sqrt", [&] { math.sqrt(hollow()); }, "sqrt:"},
        {"cos", [&] { math.cos(hollow()); }, "cos:"},
        {"abs", [&] { math.abs(hollow()); }, "abs:"},
        {"abs of a spectrum", [&] { math.abs(hollowSpectrum()); }, "abs:"},
        {"addAbs", [&] { math.addAbs(hollow(), full); }, "addAbs:"},
        {"subtract", [&] { math.subtract(hollow(), full); }, "subtract:"},
        {"subtract regions", [&] { math.subtract(hollow(), Size(0, 0), full, Size(0, 0), Size(2, 2)); },
         "subtract:"},
        {"exp", [&] { Image h = hollow(); math.exp(h); }, "exp:"},
        {"ln", [&] { math.ln(hollow()); }, "ln:"},
        {"sum", [&] { math.sum(hollow()); }, "sum:"},
        {"sum along rows", [&] { math.sum(hollow(), 1); }, "sum:"},
        {"multiplyRegion",
         [&] { Image h = hollow(); math.multiplyRegion(h, Size(0, 0), full, Size(0, 0), Size(2, 2)); },
         "multiplyRegion:"},
        {"multiplyConjugated spectra", [&] { math.multiplyConjugated(hollowSpectrum(), spectrum); },
         "multiplyConjugated:"},
        {"divide", [&] { math.divide(hollow(), full); }, "divide:"},
        {"magnitude", [&] { math.magnitude(hollow(), full); }, "magnitude:"},
        {"magnitude2", [&] { math.magnitude2(hollow(), full); }, "magnitude2:"},
        {"atan2", [&] { math.atan2(hollow(), full); }, "atan2:"},
        {"round", [&] { Image h = hollow(); math.round(h); }, "round:"},
        {"mod", [&] { Image h = hollow(); math.mod(h, 3); }, "mod:"},
        {"inv", [&] { Image h = hollow(); math.inv(h); }, "inv:"},
        {"dot", [&] { math.dot(hollow(), full); }, "dot:"},
        {"diag", [&] { math.diag(Image(Size(6, 1), 0u)); }, "diag:"},
        {"transpose", [&] { math.transpose(hollow()); }, "transpose:"},
        {"stdDev", [&] { math.stdDev(hollow()); }, "stdDev:"},
        // image engine
        {"averageChannels", [&] { image.averageChannels({hollow()}); }, "averageChannels:"},
        {"normalizeByMaxAbs", [&] { std::vector<Image> v{hollow()}; image.normalizeByMaxAbs(v); },
         "normalizeByMaxAbs:"},
        {"normalizeToUnitSum", [&] { image.normalizeToUnitSum(hollow()); }, "normalizeToUnitSum:"},
        {"dilate", [&] { image.dilate(hollow(), RawImage<unsigned char>(Size(3, 3), 1u)); }, "dilate:"},
        {"gammaCompress", [&] { Image h = hollow(); image.gammaCompress(h); }, "gammaCompress:"},
        {"fold", [&] { image.fold(hollow()); }, "fold:"},
        {"maxChannels", [&] { image.maxChannels(hollow()); }, "maxChannels:"},
        {"mirror", [&] { image.mirror(hollow(), 0); }, "mirror:"},
        // solve engine
        {"solveWithTableCache", [&] { solve.solveWithTableCache(hollow(), T(1), T(0.5), cache); },
         "solveWithTableCache:"},
        {"solveWithTable", [&] { solve.solveWithTable(hollow(), T(1), filled(Size(4, 1))); }, "solveWithTable:"},
        // Fourier engine
        {"forwardFFT", [&] { fourier.forwardFFT(hollow(), Size(6, 6)); }, "forwardFFT:"},
        {"backwardFFT", [&] { fourier.backwardFFT(hollowSpectrum(), Size(6, 6)); }, "backwardFFT:"},
        // resize engine
        {"padImage", [&] { resize.padImage(hollow(), Size(8, 8), Size(1, 1)); }, "padImage:"},
        {"padImageReplicate", [&] { resize.padImageReplicate(hollow(), 2, 2, 0); }, "padImageReplicate:"},
        {"resample", [&] { resize.resample(hollow(), Size(3, 3), 1); }, "resample:"},
        {"resample a list", [&] { resize.resample(std::deque<Image>{hollow()}, Size(3, 3), 1); }, "resample:"},
        {"cutImage of a vector", [&] { resize.cutImage(Image(Size(6, 1), 0u), 2u, 1u); }, "cutImage:"},
        {"cutImageSingleChannel", [&] { resize.cutImageSingleChannel(hollow(), Size(2, 2), Size(1, 1)); },
         "cutImage:"},
        // patch engine
        {"copyRegionSingleChannel",
         [&] { Image h = hollow(); patch.copyRegionSingleChannel(h, Size(0, 0), full, Size(0, 0), Size(2, 2)); },
         "copyRegion:"},
        {"copyBlock", [&] { Image d = filled(Size(2, 2)); patch.copyBlock(hollow(), 0, 0, d, 2, 2); }, "copyBlock:"},
        {"cloneSingleChannel", [&] { patch.cloneSingleChannel(hollow()); }, "cloneSingleChannel:"},
        {"addPatchToImage", [&] { Image h = hollow(); patch.addPatchToImage(h, 0, 0, k3); }, "addPatchToImage:"},
        {"addPatchToImage at an anchor",
         [&] { Image h = hollow(); patch.addPatchToImage(h, 1, 1, k3, Size(1, 1)); }, "addPatchToImage:"},
        {"selectRows", [&] { patch.selectRows(hollow(), std::vector<unsigned int>{1}); }, "selectRows:"},
        {"selectRows repeated", [&] { patch.selectRows(hollow(), 1u, 2); }, "selectRows:"},
        {"selectColumns", [&] { patch.selectColumns(hollow(), std::vector<unsigned int>{1}); }, "selectColumns:"},
        {"insertRow", [&] { Image h = hollow(); patch.insertRow(h, filled(Size(6, 1)), 1); }, "insertRow:"},
        // windows engine
        {"chopImage", [&] { windows.chopImage(hollow(), Size(2, 2), Size(3, 3), Size(3, 3)); }, "copyBlock:"},
        // mask engine
        {"clampNegative", [&] { Image h = hollow(); mask.clampNegative(h); }, "clampNegative:"},
        {"thresholdByValue", [&] { Image h = hollow(); mask.thresholdByValue(h, T(0), 0); }, "thresholdByValue:"},
        {"thresholdByValueCopy", [&] { mask.thresholdByValueCopy(hollow(), T(0), 0); }, "thresholdByValue:"},
        {"select", [&] { unsigned int n = 0; mask.select(hollow(), full, T(1), n); }, "select:"},
        {"stripElements", [&] { mask.stripElements(hollow(), T(0)); }, "stripElements:"},
        {"threshold to a value", [&] { Image d = filled(Size(6, 6)); mask.threshold(hollow(), d, T(0), 0, T(1)); },
         "threshold:"},
        {"threshold", [&] { Image d = filled(Size(6, 6)); mask.threshold(hollow(), d, T(0), 0); }, "threshold:"},
        // sort engine
        {"unique", [&] { sort.unique(hollow()); }, "unique:"},
        {"diff", [&] { sort.diff(Image(Size(6, 1), 0u)); }, "diff:"},
        {"maxAbs", [&] { sort.maxAbs(hollow()); }, "maxAbs:"},
        {"maxAbs of a list", [&] { sort.maxAbs(std::vector<Image>{full, hollow()}); }, "maxAbs:"},
        {"maxSingleChannel", [&] { sort.maxSingleChannel(hollow()); }, "maxSingleChannel:"},
        {"maxIndex", [&] { sort.maxIndex(hollow()); }, "maxIndex:"},
        {"minmod", [&] { sort.minmod(hollow(), full); }, "minmod:"},
        // misc engine
        {"centroid", [&] { misc.centroid(hollow(), false); }, "normalizeToUnitSum:"},
        {"circShift", [&] { misc.circShift(hollow(), Size(1, 1)); }, "circShift:"},
        {"toComplex", [&] { misc.toComplex(hollow()); }, "toComplex:"},
        {"rowMedians", [&] { misc.rowMedians(hollow()); }, "rowMedians:"},
        // deconvolution engine, through the engines it calls
        {"momentumStep", [&] { Image p = hollow(), e = full; deconvolution.momentumStep(p, e, T(0.5)); },
         "subInplace:"},
        {"applyRegularization",
         [&] { Image t = hollow(), e = full; deconvolution.applyRegularization(t, e, T(0.5)); }, "multiply:"},
    };
    // Has to be called here, inside the test, since the rows refer to the local images, the cache
    // and the fixture's engines.
    expectRefusals(cases);
}

// The overlap-add operator, its engine and the derivative filters over a 6 x 6
// image cut into 2 x 2 cells.
TEST_F(EngineChecksTest, OverlapAddProductsRefuseImagesWithoutChannels) {
    // The PSF size is the same for the valid and the hollow batch below, so only the channels
    // differ between them.
    const Size grid(2, 2), psfSize(3, 3);
    // This local hides the fixture's windows engine for the rest of the test. The operators below
    // are all built with it.
    Windows<T> windows(&bundle, Size(6, 6), grid, 1, 0.5);
    const BatchImage<T> psfs(grid, filled(psfSize, T(0.1)));
    // The batch has the full 2x2 grid, so it is refused for its images without channels and not
    // for a missing cell.
    const BatchImage<T> hollowPsfs(grid, Image(psfSize, 0u));
    const Image full = filled(Size(6, 6));
    // This operator stores the PSFs and is given an image by mtimes. The two below store an image
    // and are given PSFs.
    OverlapAddMatrix<T> overPsfs(&bundle, psfs, 1, 1, windows, nullptr, Image(), false);
    // Building the operator on a hollow image must succeed, because a throw here would end the
    // test before the table runs. The refusal is expected later, as "cutTile:", when mtimes uses
    // the stored image.
    OverlapAddMatrix<T> overHollowImage(&bundle, hollow(), psfSize, 1, 1, windows, nullptr, Image(), false);
    OverlapAddMatrix<T> overImage(&bundle, full, psfSize, 1, 1, windows, nullptr, Image(), false);
    DerivativeOperators<T> derivatives(&bundle);
    // The fixture keeps no reference to this engine, so it is fetched here.
    IOlamatEngine<T>& olamat = *bundle.getOlamatEngine();
    // The three mtimes rows differ in what is hollow: the image argument, the PSF argument or the
    // stored image. They are expected to fail in multiplyPatches, in mtimes itself and in cutTile,
    // so the prefix shows which input was caught.
    expectRefusals({
        {"multiplyPatches",
         [&] { olamat.multiplyPatches(hollow(), Size(6, 6), Size(1, 1), psfSize, psfs, windows, Image(), false, 0); },
         "multiplyPatches:"},
        {"multiplyPatchesTransposed",
         [&] {
             olamat.multiplyPatchesTransposed(hollow(), Size(6, 6), psfSize, psfs, windows, Image(), false, 1,
                                              Size(1, 1), 0);
         },
         "multiplyPatchesTransposed:"},
        {"mtimes", [&] { overPsfs.mtimes(hollow()); }, "multiplyPatches:"},
        {"mtimes over hollow PSFs", [&] { overImage.mtimes(hollowPsfs); }, "mtimes:"},
        {"mtimes of a hollow stored image", [&] { overHollowImage.mtimes(psfs); }, "cutTile:"},
        {"autocorrelationProduct", [&] { overPsfs.autocorrelationProduct(hollow()); }, "autocorrelationProduct:"},
        {"computeDerivative", [&] { derivatives.computeDerivative(hollow(), 0); }, "padImage:"},
        {"regularizationStep", [&] { derivatives.regularizationStep(hollow(), full); }, "add:"},
        {"createBorderWeights", [&] { Image h = hollow(); createBorderWeights<T>(&bundle, h, psfSize, 1); },
         "createBorderWeights:"},
    });
    // Changes the operator itself, so it must come after the table above. The same call,
    // mtimes(hollow()), was refused there by multiplyPatches and is now refused by
    // multiplyPatchesTransposed.
    overPsfs.transpose();
    expectRefusals({{"mtimes transposed", [&] { overPsfs.mtimes(hollow()); }, "multiplyPatchesTransposed:"}});
    // The image stored in overImage is valid, so the refusal from cutTile is about the hollow
    // argument.
    overImage.transpose();
    expectRefusals({{"mtimesTransposed", [&] { overImage.mtimesTransposed(hollow()); }, "cutTile:"}});
}

TEST_F(EngineChecksTest, SmartImageGaussianRefusesImageWithoutChannels) {
    // Set on the class and not on the object, and needed before the filter call below, which
    // reaches the engine through this delegate.
    SmartImage<T>::setCalculationDelegate(&bundle);
    // Wrapping a hollow image must not throw; only the filter call is expected to. Size, 23 and
    // 0.94 are those of the gaussianFilter2DInPlace row in the engine table, and so is the prefix,
    // which shows that the call arrives at that slot.
    SmartImage<T> smart(Image(Size(14, 52), 0u));
    expectRefusals({{"SmartImage::gaussianFilter", [&] { smart.gaussianFilter(23, T(0.94)); },
                     "gaussianFilter2DInPlace:"}});
}

TEST_F(EngineChecksTest, BatchShortOfItsGridIsRefused) {
    // A valid image, so the number of images is the only thing wrong with the batch.
    const Image one = filled(Size(2, 2));
    // The 2x2 grid has 4 cells but the list has 3 images, so a loop over the cells would read
    // index 3, one past the end. Building the batch must itself succeed, because the refusal is
    // expected from the slot. Each call builds a new batch, so the in-place row cannot affect the
    // others.
    auto shortBatch = [&] { return BatchImage<T>(Size(2, 2), std::vector<Image>{one, one, one}); };
    expectRefusals({
        {"threshold of a batch", [&] { mask.threshold(shortBatch(), T(0.5), 0, T(1)); }, "threshold:"},
        {"threshold of a batch in place", [&] { BatchImage<T> b = shortBatch(); mask.threshold(b, T(0.5), 0, T(1)); },
         "threshold:"},
        {"circShift of a batch", [&] { misc.circShift(shortBatch(), Size(1, 1)); }, "circShift:"},
        {"Cubify", [&] { image.Cubify(shortBatch()); }, "Cubify:"},
        {"unfold", [&] { image.unfold(shortBatch()); }, "unfold:"},
        {"averageBatch", [&] { windows.averageBatch(shortBatch()); }, "averageBatch:"},
    });
}

TEST_F(EngineChecksTest, ImpossibleGridIsRefusedBeforeAllocation) {
    // 4294967295 with 32-bit unsigned int. A grid of 1 x 4294967295 still has a cell count that
    // fits in 32 bits, but one more cell would wrap it to 0.
    const unsigned int most = std::numeric_limits<unsigned int>::max();
    const Image source = filled(Size(16, 3));
    // The row with a 0x0 patch needs the cells themselves to be checked: the pixel total is
    // 4294967295 * 0 = 0, which a limit on pixels alone would accept. The first chopImage row asks
    // for 65536 patches of 100000 * 9 = 900000 pixels, 58982400000 in all, and is refused with the
    // text of a failed image allocation. The second is refused under the name chopImage.
    expectRefusals({
        {"createPatchWindows", [&] { windows.createPatchWindows(1, Size(1, most), Size(4, 4), Size(2, 2)); },
         "createPatchWindows:"},
        {"createPatchWindows, patch without pixels",
         [&] { windows.createPatchWindows(0, Size(1, most), Size(0, 0), Size(0, 0)); }, "createPatchWindows:"},
        {"Windows", [&] { Windows<T>(&bundle, Size(6, 6), Size(1, most), 1, 0.5); }, "Windows:"},
        {"chopImage", [&] { windows.chopImage(source, Size(65536, 1), Size(100000, 9), Size(1, 1)); },
         "Not enough memory to allocate image object"},
        {"chopImage, grid beyond 32 bits", [&] { windows.chopImage(source, Size(most, 1), Size(2, 2), Size(2, 2)); },
         "chopImage:"},
        {"mergePatches", [&] { windows.mergePatches(BatchImage<T>(Size(2, 1), filled(Size(2, 2))), Size(most, 0)); },
         "mergePatches:"},
    });
}

}  // namespace
