#include "Platform/Allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// Blocks of at least this size are offered to the kernel for transparent huge
// pages: a photograph-sized image then takes one page fault per 2 MiB instead of
// one per 4 KiB when it is first written.
constexpr std::size_t hugePageBytes = std::size_t(2) << 20;
constexpr std::size_t hugePageThreshold = std::size_t(4) << 20;

void adviseHugePages(void* block, std::size_t bytes) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(hugePageBytes - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The C heap serves a block from its own pages once a block of that size was
// freed (its threshold for separate mappings follows the largest freed
// block), and keeps such pages after the block is freed. The patch jobs of
// the estimation free and make many blocks of a few megabytes on many
// threads, so the resident set would keep growing with pages that hold no
// block. A fixed threshold keeps every block of 4 MiB and more in a mapping
// of its own, returned to the system when the block is freed.
//
// Fixing that threshold also fixes the heap's trim threshold, at 128 KiB,
// where the heap would otherwise raise it to twice the largest freed block:
// every freed block of a few hundred kilobytes to 4 MiB at the top of a
// thread's heap then went back to the system, and the next one came as fresh
// zeroed pages again (tens of thousands of page faults per product). The trim
// threshold is set to twice the mapping threshold, the heap's own rule for a
// block of that size, so such blocks are reused, and at most 8 MiB of free
// pages stay at the top of each heap.
void fixLargeBlockThreshold() {
    static const bool fixed = mallopt(M_MMAP_THRESHOLD, static_cast<int>(hugePageThreshold)) == 1 &&
                              mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * hugePageThreshold)) == 1;
    (void)fixed;
}

void* heapAllocate(std::size_t bytes, bool zero) {
    fixLargeBlockThreshold();
    void* block = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (block != nullptr && bytes >= hugePageThreshold) adviseHugePages(block, bytes);
    return block;
}

std::atomic<AllocateFunction> allocateFunction{&heapAllocate};

}  // namespace

void* allocateBlock(std::size_t bytes, bool zero) {
    if (bytes == 0) bytes = 1;
    return allocateFunction.load(std::memory_order_acquire)(bytes, zero);
}

void freeBlock(void* block) { std::free(block); }

void setAllocateFunction(AllocateFunction function) {
    allocateFunction.store(function != nullptr ? function : &heapAllocate, std::memory_order_release);
}

}  // namespace platform
