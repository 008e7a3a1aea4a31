// What the JPEG fuzz targets share: how an input picks the output depth, the
// pixel cap that keeps a tiny input from declaring a huge raster, and checks
// that abort with a message (which the fuzzer reports as a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decode/output_depth.h"

#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (false)

namespace talvirex::fuzz {

// The first byte picks the depth (odd: 8 bits, even: 24 bits); the rest is
// the JPEG source.
struct JpegInput {
  OutputDepth depth;
  const std::uint8_t* jpeg;
  std::size_t size;
};
JpegInput SplitInput(const std::uint8_t* data, std::size_t size);

// False when libjpeg reads a header declaring more pixels than a fuzz run
// should allocate, or more scans than it should decode. A header libjpeg
// refuses passes: the tool refuses it before allocating anything large.
bool WithinLimits(const std::uint8_t* jpeg, std::size_t size);

}  // namespace talvirex::fuzz
