#pragma once

#include <cstddef>

namespace platform {

// Heap blocks of pixel memory. Every pixel block of the library comes from
// here, so that tests can make allocation fail without exhausting the machine.
// `allocateBlock` never returns a block for a zero byte count from malloc(0):
// it always asks the heap for at least one byte.
using AllocateFunction = void* (*)(std::size_t bytes, bool zero);

void* allocateBlock(std::size_t bytes, bool zero);
void freeBlock(void* block);

// Replaces the allocation function (null restores the C heap). For tests.
void setAllocateFunction(AllocateFunction function);

}  // namespace platform
