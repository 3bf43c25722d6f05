#pragma once

#include <cstddef>

namespace platform {

// Heap blocks of pixel memory. Every pixel block of the library comes from
// here, so that tests can make an allocation fail without exhausting the
// machine.
//
// `allocateBlock` returns a block of at least `bytes` bytes (zero-filled when
// `zero` is set) or null when the heap refuses it. A request of 0 bytes asks
// the heap for one byte, so its result never depends on malloc(0).
void* allocateBlock(std::size_t bytes, bool zero);
// Releases a block of allocateBlock (null is ignored).
void freeBlock(void* block);

// The function behind allocateBlock. It receives a byte count of at least 1
// and returns a block that std::free releases, or null. Passing null to the
// setter restores the C heap. For tests.
using AllocateFunction = void* (*)(std::size_t bytes, bool zero);
void setAllocateFunction(AllocateFunction function);

}  // namespace platform
