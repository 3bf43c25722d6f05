#include "Platform/Allocator.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

void* heapAllocate(std::size_t bytes, bool zero) { return zero ? std::calloc(bytes, 1) : std::malloc(bytes); }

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
