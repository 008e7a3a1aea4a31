// A row sink that keeps what it is given in memory, as a file would hold it,
// and checks that every row comes exactly once; it can refuse from a chosen
// row on, as a file whose disk fills up does.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "decode/row_sink.h"

namespace talvirex::test {

class MemoryRowSink : public RowSink {
 public:
  MemoryRowSink() = default;
  // Refuses every batch that holds row refuse_from or a later one.
  explicit MemoryRowSink(int refuse_from) : refuse_from_(refuse_from) {}

  void Begin(TPixelFormat format, std::int32_t width, std::int32_t height) override {
    ++begun;
    this->format = format;
    this->width = width;
    this->height = height;
    row_bytes = static_cast<std::size_t>(width) * (format == TPixelFormat::Bits24 ? 3 : 1);
    pixels.assign(row_bytes * static_cast<std::size_t>(height), 0);
    given.assign(static_cast<std::size_t>(height), 0);
  }
  void SetPalette(TPalette palette) override { this->palette = std::move(palette); }
  bool RowsReady(int first, int end, RowSpan rows) override {
    if (end > refuse_from_) {
      refused = true;
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int y = first; y < end; ++y) {
      const std::uint8_t* row = rows.Row(y - first);
      std::copy(row, row + row_bytes, pixels.begin() + static_cast<std::ptrdiff_t>(y * row_bytes));
      ++given[static_cast<std::size_t>(y)];
    }
    ++batches;
    return true;
  }

  // True when every row was given exactly once.
  bool EveryRowOnce() const {
    for (const int count : given)
      if (count != 1) return false;
    return true;
  }

  int begun = 0;
  TPixelFormat format = TPixelFormat::None;
  std::int32_t width = 0, height = 0;
  std::size_t row_bytes = 0;
  TPalette palette;
  std::vector<std::uint8_t> pixels;  // top row first, without fill bytes
  std::vector<int> given;            // times each row was given
  int batches = 0;
  std::atomic<bool> refused{false};

 private:
  int refuse_from_ = std::numeric_limits<int>::max();
  std::mutex mutex_;
};

}  // namespace talvirex::test
