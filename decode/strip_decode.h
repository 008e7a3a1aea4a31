// One decode cut into strips of rows, decoded side by side on worker threads,
// each strip by a decompressor of its own over the same loaded source, each
// handing its rows to the sink itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/jpeg_guard.h"
#include "decode/prescanned_scan.h"
#include "decode/restart_map.h"
#include "decode/row_sink.h"
#include "decode/strip_plan.h"

namespace talvirex {

// What every strip reads and where it writes.
struct StripSource {
  const std::uint8_t* data = nullptr;  // the loaded source
  std::size_t size = 0;
  SourceShape shape;
  const RestartMap* markers = nullptr;
  const PrescannedScan* prescan = nullptr;  // where every row of MCUs starts
  RowSink* sink = nullptr;  // begun: it knows the format and size
  int components = 3;       // 3: blue, green, red rows; 1: plain gray
};

enum class StripOutcome {
  Clean,    // every strip decoded without an error or a warning
  Redo,     // a strip met one: the whole source must be decoded again
  Refused,  // the sink took no more rows
};

// Decodes the strips that start at the given rows (0 first, at least two).
// The first strip is decoded on the calling thread by main, a decompressor
// that has read the headers with the decoder's settings and started, and has
// given no row yet; each other strip gets its own decompressor and, where the
// system gives one, a worker thread (else the calling thread decodes it too).
// The last strip reads the source on to its end, as a whole decode does.
//
// Clean when every strip decoded without an error or a warning: the sink
// then has the rows a whole decode gives, since a strip differs from it only
// where the library met something it had to mend. Redo otherwise, and the
// caller decodes the whole source again on its own: only that decode's pixels
// and failure count. Refused when the sink refused rows: every strip stopped
// at its next batch. Raises nothing of the strips'.
StripOutcome DecodeStrips(Decompressor& main, const StripSource& source,
                          const std::vector<int>& starts);

}  // namespace talvirex
