// Speed-up of the tile-parallel run over the sequential run on this machine:
// a 24-megapixel image (6000 x 4000) in 1024 x 1024 tiles, with a producer that
// does a fixed amount of arithmetic per pixel of its tile. Target: a speed-up
// of at least 0.8 x the hardware thread count, with the same results as the
// sequential run; it prints the ratio and "meets" or "misses".
//
// Build with -DDRAVIK_BENCH=ON, run build-<name>/bench/parallel_bench.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Plugin/IPPCalculationDelegate.h"

namespace {

using Size = GeneralSize<unsigned int>;

constexpr unsigned int width = 6000;
constexpr unsigned int height = 4000;
constexpr unsigned int tileSide = 1024;
constexpr int rounds = 40;  // arithmetic per pixel: this many dependent multiply-adds

// The fixed per-pixel work: a short recurrence that the compiler cannot fold away.
RawImage<float> work(const RawImage<float>& tile) {
    RawImage<float> out(tile.getSize());
    const float* in = tile.data();
    float* o = out.data();
    const std::size_t n = tile.planeSize();
    for (std::size_t i = 0; i < n; ++i) {
        float x = in[i];
        for (int r = 0; r < rounds; ++r) x = x * 0.999f + 0.001f * static_cast<float>(r);
        o[i] = x;
    }
    return out;
}

}  // namespace

int main() {
    IPPCalculationDelegate<float> bundle;
    IParallelEngine<float>* engine = bundle.getParallelEngine();

    RawImage<float> image(Size{width, height});
    for (std::size_t i = 0; i < image.planeSize(); ++i) image.data()[i] = static_cast<float>(i % 1000) * 0.001f;

    const Size tile{tileSide, tileSide};
    const Size grid{(width + tileSide - 1) / tileSide, (height + tileSide - 1) / tileSide};
    std::vector<double> checksum(grid.first * grid.second);

    TileConsumer<float> consumer = [&checksum, grid](const RawImage<float>& result, const Size& position) {
        checksum[position.second * grid.first + position.first] = result.data()[result.planeSize() / 2];
    };
    CroppingTileProducer<float> cropping = [&image](const Size&, TileCropper<float> crop) { return work(crop(image)); };
    TileProducer<float> plain = [&image, engine, tile](const Size& position) {
        RawImage<float> scratch(tile, 1u, true);
        return work(engine->cutTile(image, scratch, position, tile, tile));
    };

    const double sequential = bench::bestSeconds(3, [&] { engine->runSequential(plain, consumer, grid); });
    const std::vector<double> sequentialSums = checksum;
    const double parallel = bench::bestSeconds(3, [&] { engine->runParallel(cropping, consumer, grid, tile, tile); });
    const bool same = checksum == sequentialSums;

    const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
    const double speedUp = sequential / parallel;
    std::printf("parallel_bench: %ux%u image, %ux%u tiles (%u x %u grid), %d multiply-adds per pixel\n", width, height,
                tileSide, tileSide, grid.first, grid.second, rounds);
    std::printf("  runSequential %.3f s, runParallel %.3f s on %u hardware threads\n", sequential, parallel, cores);
    std::printf("  speed-up %.2f x = %.2f x the thread count; parallel vs sequential results %s\n", speedUp,
                speedUp / cores, same ? "identical" : "DIFFER");
    bench::verdict("0.80 x threads / speed-up", 0.80 * cores / speedUp, 1.0, same);
    return same ? 0 : 1;
}
