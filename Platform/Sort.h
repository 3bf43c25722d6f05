#pragma once

#include <cstddef>

#include "Platform/PlatformStatus.h"

// In-place sort of a contiguous vector, ascending or descending. NaN elements
// have no place in either order: they are gathered after all other elements,
// in both orders, so the sort is always well defined.
//
// Statuses: StsNoErr; StsNullPtrErr for a null vector of at least one element.
namespace platform::sort {

template <typename T>
StatusCode sortAscending(T* data, std::size_t count);
template <typename T>
StatusCode sortDescending(T* data, std::size_t count);

}  // namespace platform::sort
