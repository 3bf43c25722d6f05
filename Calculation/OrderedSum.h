#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Threads.h"
#include "Platform/VectorMath.h"
#include "Types/GeneralSize.h"
#include "Types/RawImage.h"

// Where a cell's block lands in the result: its element (0, 0) at (x, y),
// which may be negative, and the width and height of the part that is
// added; zero for a cell that adds nothing.
struct Placement {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// The sum of the cells' blocks, formed in an order fixed by the grid. Blocks
// are added by the jobs that made them, concurrently: the result is divided
// into lock tiles of 64 rows by 256 columns, and a block adds its part of each
// tile it covers under that tile's lock, the tiles taken in row-major order.
// Within a tile the parts are added in the row-major order of their cells: a
// part that comes before the parts of earlier cells covering the tile is
// copied aside and added in its turn by the job whose part comes next in that
// order. Neighbouring cells therefore wait for each other only where they
// overlap, and every sum is the same whatever the order in which jobs finish.
// Each element is added as sum + block, or with `blockFirst` as block + sum
// (the two differ only in which NaN a sum of two NaNs keeps).
template <typename T>
class OrderedSum {
public:
    using Size = GeneralSize<unsigned int>;

    template <typename Place>
    OrderedSum(RawImage<T>& result, const Size& grid, Place place, bool blockFirst = false)
        : result(result), blockFirst(blockFirst), columns((result.width() + tileWidth - 1) / tileWidth),
          tiles(static_cast<std::size_t>(columns) * ((result.height() + tileHeight - 1) / tileHeight)),
          gridWidth(grid.first) {
        placements.reserve(static_cast<std::size_t>(grid.first) * grid.second);
        for (unsigned int y = 0; y < grid.second; ++y)
            for (unsigned int x = 0; x < grid.first; ++x) {
                const auto cell = static_cast<std::uint32_t>(placements.size());
                placements.push_back(place(Size(x, y)));
                forEachTile(cell, [&](Tile& tile, const Part&) { tile.turns.push_back(cell); });
            }
    }

    // Adds the block of the cell at `position` (its placement's part of it).
    void add(const RawImage<T>& block, const Size& position) {
        const std::uint32_t cell = position.second * gridWidth + position.first;
        forEachTile(cell, [&](Tile& tile, const Part& part) {
            std::lock_guard<std::mutex> lock(tile.mutex);
            if (tile.turns[tile.next] != cell) {
                tile.early.emplace(cell, copyOf(block, cell, part));
                return;
            }
            addPart(block.data(), block.width(), cell, part);
            for (++tile.next; tile.next < tile.turns.size(); ++tile.next) {
                const auto it = tile.early.find(tile.turns[tile.next]);
                if (it == tile.early.end()) break;
                const Part early = partOf(it->first, tile);
                addPart(it->second.data(), static_cast<std::size_t>(early.colEnd - early.colBegin), -1, early);
                tile.early.erase(it);
            }
        }, true);
    }

private:
    // The rows and columns of the result that one cell adds inside one tile.
    struct Part {
        std::int64_t rowBegin, rowEnd, colBegin, colEnd;
    };
    struct Tile {
        std::mutex mutex;
        std::vector<std::uint32_t> turns;  // the cells covering the tile, in row-major order
        std::size_t next = 0;              // the turn to be added next
        std::map<std::uint32_t, std::vector<T>> early;  // parts copied aside, by cell
    };

    // The clipped rectangle of the cell's part in the result.
    bool clipped(std::uint32_t cell, std::int64_t& x0, std::int64_t& x1, std::int64_t& y0, std::int64_t& y1) const {
        const Placement& p = placements[cell];
        x0 = std::max<std::int64_t>(0, p.x);
        x1 = std::min<std::int64_t>(result.width(), p.x + p.width);
        y0 = std::max<std::int64_t>(0, p.y);
        y1 = std::min<std::int64_t>(result.height(), p.y + p.height);
        return x0 < x1 && y0 < y1;
    }

    // Visits the lock tiles that the cell covers. With `shared`, the rows of
    // tiles are shared out over the parallel loops (a large block then adds,
    // and first touches the result's pages, on several threads); each tile is
    // visited once either way and takes only its own lock.
    template <typename Visit>
    void forEachTile(std::uint32_t cell, Visit visit, bool shared = false) {
        std::int64_t x0, x1, y0, y1;
        if (!clipped(cell, x0, x1, y0, y1)) return;
        const std::int64_t firstRow = y0 / tileHeight, rows = (y1 - 1) / tileHeight - firstRow + 1;
        const auto visitRows = [&](std::size_t begin, std::size_t end) {
            for (std::int64_t ty = firstRow + static_cast<std::int64_t>(begin);
                 ty < firstRow + static_cast<std::int64_t>(end); ++ty)
                for (std::int64_t tx = x0 / tileWidth; tx <= (x1 - 1) / tileWidth; ++tx) {
                    const Part part{std::max<std::int64_t>(y0, ty * tileHeight),
                                    std::min<std::int64_t>(y1, (ty + 1) * tileHeight),
                                    std::max<std::int64_t>(x0, tx * tileWidth),
                                    std::min<std::int64_t>(x1, (tx + 1) * tileWidth)};
                    visit(tiles[static_cast<std::size_t>(ty * columns + tx)], part);
                }
        };
        if (shared)
            platform::parallelFor(static_cast<std::size_t>(rows), rowWork * static_cast<double>(x1 - x0), visitRows);
        else
            visitRows(0, static_cast<std::size_t>(rows));
    }

    // The part of `cell` inside `tile`.
    Part partOf(std::uint32_t cell, const Tile& tile) const {
        const std::size_t t = static_cast<std::size_t>(&tile - tiles.data());
        const std::int64_t ty = static_cast<std::int64_t>(t) / columns, tx = static_cast<std::int64_t>(t) % columns;
        std::int64_t x0, x1, y0, y1;
        clipped(cell, x0, x1, y0, y1);
        return {std::max<std::int64_t>(y0, ty * tileHeight), std::min<std::int64_t>(y1, (ty + 1) * tileHeight),
                std::max<std::int64_t>(x0, tx * tileWidth), std::min<std::int64_t>(x1, (tx + 1) * tileWidth)};
    }

    // Adds a part: from the cell's block (`cell` its index, rows `stride`
    // apart) or, with `cell` -1, from a copy holding just the part.
    void addPart(const T* source, std::size_t stride, std::int64_t cell, const Part& part) {
        const std::int64_t originX = cell < 0 ? part.colBegin : placements[static_cast<std::size_t>(cell)].x;
        const std::int64_t originY = cell < 0 ? part.rowBegin : placements[static_cast<std::size_t>(cell)].y;
        for (std::int64_t y = part.rowBegin; y < part.rowEnd; ++y) {
            const T* src = source + static_cast<std::size_t>(y - originY) * stride + (part.colBegin - originX);
            T* dst = result.data() + static_cast<std::size_t>(y) * result.width() + part.colBegin;
            if (blockFirst)
                platform::vec::add(part.colEnd - part.colBegin, src, dst, dst);
            else
                platform::vec::add(part.colEnd - part.colBegin, dst, src, dst);
        }
    }

    std::vector<T> copyOf(const RawImage<T>& block, std::uint32_t cell, const Part& part) const {
        const Placement& p = placements[cell];
        const std::size_t width = static_cast<std::size_t>(part.colEnd - part.colBegin);
        std::vector<T> copy(width * static_cast<std::size_t>(part.rowEnd - part.rowBegin));
        for (std::int64_t y = part.rowBegin; y < part.rowEnd; ++y) {
            const T* src = block.data() + static_cast<std::size_t>(y - p.y) * block.width() + (part.colBegin - p.x);
            std::copy(src, src + width, copy.data() + static_cast<std::size_t>(y - part.rowBegin) * width);
        }
        return copy;
    }

    static constexpr std::int64_t tileWidth = 256, tileHeight = 64;
    // Work units (see platform::partsFor) of one column of a row of lock tiles.
    static constexpr double rowWork = 4.0 * tileHeight;
    RawImage<T>& result;
    bool blockFirst;
    std::int64_t columns;
    std::vector<Tile> tiles;
    unsigned int gridWidth;
    std::vector<Placement> placements;
};
