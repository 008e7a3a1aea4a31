// The decoded raster as a row sink: rows are decoded straight into it.
#pragma once

#include "decode/bitmap.h"
#include "decode/row_sink.h"

namespace talvirex {

class RasterSink : public RowSink {
 public:
  explicit RasterSink(TBitmap& raster) : raster_(raster) {}

  void Begin(TPixelFormat format, std::int32_t width, std::int32_t height) override;
  void SetPalette(TPalette palette) override { raster_.SetPalette(std::move(palette)); }
  RowSpan InPlace() override;
  bool RowsReady(int, int, RowSpan) override { return true; }

 private:
  TBitmap& raster_;
};

}  // namespace talvirex
