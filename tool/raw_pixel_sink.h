// The raw pixel file written while the image decodes: each batch of rows at
// its own offset in an open file, from whichever thread decoded it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/row_sink.h"
#include "os/os.h"
#include "tool/pixel_triples.h"

namespace talvirex {

class RawPixelSink : public RowSink {
 public:
  explicit RawPixelSink(os::Handle file) : file_(file) {}

  // Raises, as the raster would, when memory for the raster of this
  // format and size can't be had: the outcome must not depend on the road.
  void Begin(TPixelFormat format, std::int32_t width, std::int32_t height) override;
  void SetPalette(TPalette palette) override;
  // Indexed rows may come from several threads at once (grayscale strips).
  bool RowsReady(int first, int end, RowSpan rows) override;

  std::int32_t Height() const { return height_; }
  // Bytes a row in the file: three a pixel.
  std::size_t RowBytes() const { return 3 * static_cast<std::size_t>(width_); }

 private:
  bool Write(const std::uint8_t* data, std::size_t size, int first_row);
  bool WriteIndexed(int first, int end, RowSpan rows, std::vector<std::uint8_t>& expanded);

  // Room to expand indexed rows in, one for each thread handing rows at once.
  static constexpr std::size_t kRooms = 9;

  os::Handle file_;
  bool indexed_ = false;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  PaletteTriples triples_{};
  std::array<std::vector<std::uint8_t>, kRooms> expanded_;
  std::array<std::atomic<bool>, kRooms> taken_{};
  std::atomic<bool> refused_{false};
};

}  // namespace talvirex
