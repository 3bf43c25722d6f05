#pragma once

// The library is built with hidden symbols by default: outside libDravik.so
// only the seven C exports and the run-time type information of what crosses
// the boundary (Status, the interfaces a host calls through) are visible, so a
// host's own FFTW, platform or standard-library symbols can never clash with
// ours. A linker version script (Plugin/Exports.map) holds the same line.
#define DRAVIK_VISIBLE __attribute__((visibility("default")))
