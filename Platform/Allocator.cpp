#include "Platform/Allocator.h"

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

void* heapAllocate(std::size_t bytes, bool zero) {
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
