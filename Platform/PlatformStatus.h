#pragma once

// Status values of the platform routines. 0 is success, failures are negative,
// warnings positive. Every value has exactly one name here; a routine that can
// report a new condition adds its name to this list.
//
// An engine that receives a value other than StsNoErr throws a Status whose
// code is the value's 32-bit pattern (statusCode below): the size error -6
// travels as 4294967290.
namespace platform {

using StatusCode = int;

// ---- success ------------------------------------------------------------
inline constexpr StatusCode StsNoErr = 0;

// ---- failures -----------------------------------------------------------
inline constexpr StatusCode StsSizeErr = -6;         // a length, width or height out of range
inline constexpr StatusCode StsNullPtrErr = -7;      // a required pointer is null
inline constexpr StatusCode StsStepErr = -8;         // a stride is zero or negative
inline constexpr StatusCode StsDivByZeroErr = -9;    // a divisor that must not be zero is zero
inline constexpr StatusCode StsMemAllocErr = -10;    // an allocation failed
inline constexpr StatusCode StsBadArgErr = -11;      // an argument outside its documented range

// Morphology (Platform/Morphology.h).
inline constexpr StatusCode StsZeroMaskErr = -40;     // a structuring element without any non-zero element
inline constexpr StatusCode StsAnchorErr = -41;       // an anchor outside the structuring element
inline constexpr StatusCode StsBorderErr = -42;       // a border type the routine does not support
inline constexpr StatusCode StsContextErr = -43;      // a state buffer that was not initialised for this use

// FFT and resize (Platform/Fft.h, Platform/Resize.h).
inline constexpr StatusCode StsFftPlanErr = -50;         // the FFT library could not plan the transform
inline constexpr StatusCode StsInterpolationErr = -51;   // an interpolation code the resize does not know

// Data fitting (Platform/Interpolation.h); threshold and thread routines use the general values above.
inline constexpr StatusCode StsPartitionErr = -60;       // break points that are not finite or not increasing

// Filters (Platform/Filters.h) report StsSizeErr, StsNullPtrErr, StsStepErr,
// StsAnchorErr (an anchor outside the kernel) and StsMemAllocErr.

// ---- warnings -------------------------------------------------------------
// (none yet)

// The Status code that carries a platform status: its two's-complement pattern.
constexpr unsigned int statusCode(StatusCode status) { return static_cast<unsigned int>(status); }

}  // namespace platform
