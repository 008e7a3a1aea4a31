// Where decoded rows go: the raster, or a file that is written while the
// decode runs. The serial decode and the strips share this one way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/bitmap.h"

namespace talvirex {

// Rows in memory: row i of the span at top + i * stride.
struct RowSpan {
  std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  std::uint8_t* Row(int i) const { return top + i * stride; }
};

class RowSink {
 public:
  virtual ~RowSink() = default;

  // The image's pixel format and size, once, on the decoding thread, before
  // any row. Raises what making room for the rows raises.
  virtual void Begin(TPixelFormat format, std::int32_t width, std::int32_t height) = 0;
  // An indexed image's palette, after Begin and before any row.
  virtual void SetPalette(TPalette palette) = 0;
  // Where the decoder may put row y itself: at InPlace().Row(y). Empty when
  // the decoder is to put rows in a small buffer of its own and hand them
  // over. Asked after the palette.
  virtual RowSpan InPlace() { return {}; }
  // Rows [first, end) are ready in rows, row first at rows.top: one byte a
  // pixel when indexed, else blue, green, red triples; no fill counted. Called
  // once for each row, from any thread, for rows of separate strips at the
  // same time. False when the sink takes no more rows: the decode stops.
  virtual bool RowsReady(int first, int end, RowSpan rows) = 0;

  // For a sink with work of its own between the strips' rows. The strip
  // starting at first_row has ended (decoded, failed or never run): its
  // thread hands no more rows. Once for each strip, from its thread.
  virtual void StripEnded(int /*first_row*/) {}
  // The calling thread has decoded its own strips and would now wait for the
  // workers to end: the sink may have it work meanwhile.
  virtual void WhileStripsRun() {}
};

}  // namespace talvirex
