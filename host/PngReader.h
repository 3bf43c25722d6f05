#pragma once

#include <cstdio>
#include <functional>

// The common PNG files (grey or RGB, 8 or 16 bits, not interlaced, no
// palette or transparency) read by the host itself in two stages that run at
// once on the library's parallel loops: one thread inflates the rows while
// another undoes the row filters of those already inflated and hands them
// over. libpng does both on one thread, one row after the other.
//
// Anything else, and any file that is not sound (a CRC or checksum that does
// not match, a stream that ends early or runs on, an unknown filter, a
// missing chunk), is left to libpng, whose reader names the fault: the
// function then returns false and the rows handed over so far do not count.

struct PlainPngLayout {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int channels = 0;  // 1 or 3
    unsigned int bits = 0;      // 8 or 16
};

// Reads `file` from its start. `begin` gets the layout before any room is
// made for the pixels (it may refuse it by throwing); `row` gets the rows in
// order, their samples in the machine's byte order, from one thread (not
// always the calling one). True when the file was read.
bool readPlainPng(std::FILE* file, const std::function<void(const PlainPngLayout&)>& begin,
                  const std::function<void(unsigned int y, const unsigned char* samples)>& row);
