// One decode cut into strips of rows, decoded side by side on worker threads,
// each strip by a decompressor of its own over the same loaded source,
// straight into the raster's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/jpeg_guard.h"
#include "decode/restart_map.h"
#include "decode/strip_plan.h"

namespace talvirex {

// Row y of the raster lies at top + y * stride (the stride is negative in a
// bottom-up raster).
struct RasterRows {
  std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  std::uint8_t* Row(int y) const { return top + y * stride; }
};

// What every strip reads and where it writes.
struct StripSource {
  const std::uint8_t* data = nullptr;  // the loaded source
  std::size_t size = 0;
  SourceShape shape;
  const RestartMap* markers = nullptr;
  RasterRows rows;
};

// Decodes the strips that start at the given rows (0 first, at least two).
// The first strip is decoded on the calling thread by main, a decompressor
// that has read the headers with the decoder's settings and started, and has
// given no row yet; each other strip gets its own decompressor and, where the
// system gives one, a worker thread (else the calling thread decodes it too).
// The last strip reads the source on to its end, as a whole decode does.
//
// True when every strip decoded without an error or a warning: the raster
// then holds the rows a whole decode gives, since a strip differs from it only
// where the library met something it had to mend. False otherwise, and the
// caller decodes the whole source again on its own: only that decode's pixels
// and failure count. Raises nothing of the strips'.
bool DecodeStrips(Decompressor& main, const StripSource& source, const std::vector<int>& starts);

}  // namespace talvirex
