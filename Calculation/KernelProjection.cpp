#include "Calculation/KernelProjection.h"

#include <cmath>
#include <cstddef>
#include <mutex>
#include <vector>

#include "Calculation/EngineChecks.h"
#include "Calculation/IMaskEngine.h"
#include "Calculation/IMathEngine.h"
#include "Calculation/IMiscEngine.h"
#include "Calculation/IParallelEngine.h"
#include "Calculation/IPatchEngine.h"
#include "Calculation/ISortEngine.h"
#include "Calculation/KernelRegression.h"
#include "Types/Instantiation.h"
#include "Types/Status.h"

namespace {

using Size = GeneralSize<unsigned int>;

// One row of `count` elements over the image's block.
template <typename T>
RawImage<T> asRow(const RawImage<T>& image, unsigned int count) {
    return RawImage<T>(image, Size{count, 1});
}

// Stacks each vector of G per-patch images into one row of N = K * G values:
// every entry is read as one row of its K elements, row r = y * gw + x of a
// K x G matrix receives entry r (one job per patch, each writing its own
// rows), the vectors are emptied and each matrix is returned as one row.
template <typename T>
std::vector<RawImage<T>> stackPatchRows(IParallelEngine<T>& parallel, IPatchEngine<T>& patch,
                                        const std::vector<std::vector<RawImage<T>>*>& vectors, unsigned int K,
                                        unsigned int G, const Size& grid) {
    std::vector<RawImage<T>> matrices;
    for (std::vector<RawImage<T>>* v : vectors) {
        for (RawImage<T>& entry : *v) entry = asRow(entry, static_cast<unsigned int>(entry.planeSize()));
        matrices.emplace_back(Size{K, G});
    }
    auto insertPatchRowsJob = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        const unsigned int r = position.linearIndex(grid);
        for (std::size_t i = 0; i < matrices.size(); ++i) patch.insertRow(matrices[i], (*vectors[i])[r], r);
        return RawImage<T>();
    };
    parallel.runParallel(insertPatchRowsJob, [](const RawImage<T>&, const Size&) {}, grid, Size{0, 0}, Size{0, 0});
    for (std::vector<RawImage<T>>* v : vectors) v->clear();
    for (RawImage<T>& m : matrices) m = asRow(m, K * G);
    return matrices;
}

// A new image of three rows holding the three one-row images, which are released.
template <typename T>
RawImage<T> threeRows(IPatchEngine<T>& patch, std::vector<RawImage<T>>& rows, unsigned int N) {
    RawImage<T> matrix(Size{N, 3});
    for (unsigned int i = 0; i < 3; ++i) {
        patch.insertRow(matrix, rows[i], i);
        rows[i].clear();
    }
    return matrix;
}

}  // namespace

template <typename T>
BatchImage<T> projectKernels(ICalculationStepsDelegate<T>& bundle, BatchImage<T>& kernelArray,
                             const StepImages<T>& geometry) {
    IMathEngine<T>& math = *bundle.getMathEngine();
    IPatchEngine<T>& patch = *bundle.getPatchEngine();
    ISortEngine<T>& sort = *bundle.getSortEngine();
    IMaskEngine<T>& mask = *bundle.getMaskEngine();
    IMiscEngine<T>& misc = *bundle.getMiscEngine();
    IParallelEngine<T>& parallel = *bundle.getParallelEngine();
    auto none = [](const RawImage<T>&, const Size&) {};

    // 1. Sizes and the check of the totals.
    const Size kernelSize = kernelArray[0].getSize();
    const unsigned int kw = kernelSize.first, kh = kernelSize.second;
    const Size grid = kernelArray.size;
    const unsigned int gw = grid.first, gh = grid.second;
    const std::size_t K = static_cast<std::size_t>(kw) * kh;
    const std::size_t G = static_cast<std::size_t>(gw) * gh;
    const std::size_t geometryTotal =
        geometry.rotatedX[0].planeSize() * (static_cast<std::size_t>(geometry.rotatedX.size.first) *
                                            geometry.rotatedX.size.second);
    if (K * G != geometryTotal)
        refuse("Incorrect parameters", "geometry size is not equal to kernelArray size", 0);
    if (K * G == 0) refuse("Incorrect parameters", "projectKernels: kernelArray holds no kernel elements", 0);
    // The point and query matrices hold 3 * K * G elements under 32-bit sizes.
    if (K * G > 0xFFFFFFFFull / (3 * sizeof(T))) detail::failAllocation();
    const unsigned int k32 = static_cast<unsigned int>(K);
    const unsigned int g32 = static_cast<unsigned int>(G);
    const unsigned int n32 = static_cast<unsigned int>(K * G);
    const T notANumber = std::sqrt(T(-1));

    // 2. Run 1: per patch, transposed geometry and kernel into entry x * gh + y;
    // unusable kernels give NaN entries.
    std::vector<RawImage<T>> dataX(G), dataY(G), dataRadius(G), dataValue(G);
    bool invalidPatch = false;
    std::mutex invalidMutex;
    const BatchImage<T>& kernels = kernelArray;
    auto collectPatchJob = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        const unsigned int x = position.first, y = position.second;
        const RawImage<T>& k = kernels[y * gw + x];
        const std::size_t j = static_cast<std::size_t>(x) * gh + y;
        const T s = math.sum(k);
        if (mask.isNaN(s) || s <= T(0)) {
            // One NaN image in all four entries: they are only read from here on.
            const RawImage<T> filled = misc.createFilled(Size{kh, kw}, notANumber);
            dataX[j] = dataY[j] = dataRadius[j] = dataValue[j] = filled;
            std::lock_guard<std::mutex> lock(invalidMutex);
            invalidPatch = true;
        } else {
            dataX[j] = math.transpose(geometry.rotatedX[y * gw + x]);
            dataY[j] = math.transpose(geometry.rotatedY[y * gw + x]);
            dataRadius[j] = math.transpose(geometry.radius[y * gw + x]);
            dataValue[j] = math.transpose(k);
        }
        return RawImage<T>();
    };
    parallel.runParallel(collectPatchJob, none, grid, Size{0, 0}, Size{0, 0});

    // 3. The input kernels are no longer needed.
    kernelArray.images.clear();
    kernelArray.size = Size{0, 0};

    // 4-6. Run 2: the data rows, then the point matrix of rows rotatedX, rotatedY, radius.
    std::vector<RawImage<T>> dataRows =
        stackPatchRows<T>(parallel, patch, {&dataX, &dataY, &dataRadius, &dataValue}, k32, g32, grid);
    RawImage<T> values = dataRows[3];
    RawImage<T> points = threeRows(patch, dataRows, n32);
    dataRows.clear();

    // 7-8. Runs 3 and 4: the queries, one per element of every patch.
    std::vector<RawImage<T>> queryX(G), queryY(G), queryRadius(G);
    auto reindexPatchJob = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        const unsigned int x = position.first, y = position.second;
        const std::size_t j = static_cast<std::size_t>(x) * gh + y;
        queryX[j] = math.transpose(geometry.rotatedX[y * gw + x]);
        queryY[j] = math.transpose(geometry.rotatedY[y * gw + x]);
        queryRadius[j] = math.transpose(geometry.radius[y * gw + x]);
        return RawImage<T>();
    };
    parallel.runParallel(reindexPatchJob, none, grid, Size{0, 0}, Size{0, 0});
    std::vector<RawImage<T>> queryStack =
        stackPatchRows<T>(parallel, patch, {&queryX, &queryY, &queryRadius}, k32, g32, grid);
    // The radius row of the queries stays for the radius gap.
    const RawImage<T> queryRadiusRow = queryStack[2];
    RawImage<T> queries = threeRows(patch, queryStack, n32);

    RawImage<T> estimates;
    const bool everyPatchUnusable = invalidPatch && [&] {
        const T* v = values.data();
        for (unsigned int i = 0; i < n32; ++i)
            if (!std::isnan(v[i])) return false;
        return true;
    }();
    if (!everyPatchUnusable) {
        // 9. Unusable patches leave the samples.
        if (invalidPatch) {
            points = mask.stripElements(points, notANumber);
            values = mask.stripElements(values, notANumber);
        }

        // 10-11. Half-widths: the spreads of the turned coordinates and the
        // largest radius gap.
        RawImage<T> halfWidths = math.stdDev(points);
        if (halfWidths.planeSize() < 3) refuse("projectKernels", "neighborhood size is less then 3", 0);
        const T largest = sort.max(queryRadiusRow);
        RawImage<T> radii = sort.unique(patch.selectRows(points, 2u, 1));
        sort.sort(radii, 0, 0);
        T gap = sort.max(sort.diff(radii));
        const T first = radii.data()[0], last = radii.data()[radii.planeSize() - 1];
        if (gap < first - T(0)) gap = first;
        if (gap < largest - last) gap = largest - last;
        halfWidths.data()[2] = gap;

        // 12-14. The regression over the samples at every query.
        const RawImage<T> halfWidthRow = math.transpose(halfWidths);
        const RawImage<T> pointRows = math.transpose(points);
        const RawImage<T> valueColumn = math.transpose(values);
        const RawImage<T> queryRows = math.transpose(queries);
        points.clear();
        values.clear();
        queries.clear();
        RawImage<T> bandwidths(Size{3, 1});
        bandwidths.data()[0] = static_cast<T>(0.3);
        bandwidths.data()[1] = static_cast<T>(0.3);
        bandwidths.data()[2] = static_cast<T>(150.0);
        estimates = kernelRegression<T>(bundle, pointRows, valueColumn, bandwidths, queryRows, halfWidthRow, 1);
    } else {
        estimates = RawImage<T>(Size{1, n32}, T(0));
    }

    // 15-16. Run 5: every patch's estimates back in the kernel layout, scaled to unit sum.
    const RawImage<T> estimateRows(estimates, Size{k32, g32});
    std::vector<RawImage<T>> output(G);
    auto renormalizePatchJob = [&](const Size& position, TileCropper<T>) -> RawImage<T> {
        const unsigned int x = position.first, y = position.second;
        const RawImage<T> q = patch.selectRows(estimateRows, x * gh + y, 1);
        const RawImage<T> kernel = math.transpose(RawImage<T>(q, Size{kh, kw}));
        const T s = math.sum(kernel);
        if (mask.isNaN(s) || s <= T(0)) return misc.createFilled(Size{kw, kh}, T(0));
        return math.divideByScalar(kernel, s);
    };
    auto storePatchPut = [&](const RawImage<T>& kernel, const Size& position) {
        output[position.linearIndex(grid)] = kernel;
    };
    parallel.runParallel(renormalizePatchJob, storePatchPut, grid, Size{0, 0}, Size{0, 0});
    return BatchImage<T>(grid, std::move(output));
}

#define DRAVIK_INSTANTIATE(T) \
    template BatchImage<T> projectKernels<T>(ICalculationStepsDelegate<T>&, BatchImage<T>&, const StepImages<T>&);
DRAVIK_FOR_EACH_PRECISION(DRAVIK_INSTANTIATE)
#undef DRAVIK_INSTANTIATE
