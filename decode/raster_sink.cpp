// Rows straight into the raster.
#include "decode/raster_sink.h"

namespace talvirex {

void RasterSink::Begin(TPixelFormat format, std::int32_t width, std::int32_t height) {
  raster_.SetPixelFormat(format);
  raster_.SetWidth(width);
  raster_.SetHeight(height);
}

RowSpan RasterSink::InPlace() {
  if (raster_.Height() <= 0) return {};
  std::uint8_t* top = raster_.ScanLine(0);
  // The stride is measured between the first two rows, so it is negative if the raster stores them
  // bottom-up; a lone row needs none.
  return {top, raster_.Height() > 1 ? raster_.ScanLine(1) - top : 0};
}

}  // namespace talvirex
