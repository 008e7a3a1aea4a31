// A decoder's side of a row sink: rows go in place where the sink has room
// for them, else through a small buffer handed over a batch at a time, so
// that a strip's rows reach a file without a whole-image raster.
#pragma once

#include <cstddef>
#include <cstdint>
#include "decode/row_sink.h"
#include "os/os.h"

namespace talvirex {

class RowBatch {
 public:
  // Rows handed over at once when they go through the buffer.
  static constexpr int kRows = 16;

  // For rows of row_bytes each, from first_row on, in turn. False when there
  // is no memory for the buffer.
  bool Open(RowSink& sink, std::size_t row_bytes, int first_row);
  // Where row y, the next in turn, is to be decoded.
  std::uint8_t* Row(int y);
  // Where a row above first_row is decoded and dropped.
  std::uint8_t* Dropped() { return Row(first_); }
  // Row y, the next in turn, is decoded: a full batch is handed over. False
  // when the sink refused it.
  bool Decoded(int y);
  // Hands over the rows not handed over yet; false when the sink refused them.
  bool Finish();

 private:
  RowSink* sink_ = nullptr;
  RowSpan place_;  // the sink's own room, when it has some
  os::Block buffer_;
  std::size_t row_bytes_ = 0;
  int first_ = 0;  // the first row not handed over yet
  int next_ = 0;   // the row after the last one decoded
};

}  // namespace talvirex
