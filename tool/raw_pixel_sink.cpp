// Rows into the output file at their offsets.
#include "tool/raw_pixel_sink.h"

#include <new>

namespace talvirex {

// Has to run before rows arrive: RowBytes(), and through it each file offset, comes from the width
// stored here.
void RawPixelSink::Begin(TPixelFormat format, std::int32_t width, std::int32_t height) {
  TBitmap::CheckRoomFor(format, width, height);
  indexed_ = format == TPixelFormat::Indexed8;
  // A negative width becomes 0, or RowBytes() would turn it into a huge size_t.
  width_ = width > 0 ? width : 0;
  height_ = height > 0 ? height : 0;
}

// Threads expanding rows read triples_ without a lock, so the palette must be set before indexed
// rows come in.
void RawPixelSink::SetPalette(TPalette palette) { triples_ = TriplesOf(palette); }

bool RawPixelSink::Write(const std::uint8_t* data, std::size_t size, int first_row) {
  // One write failed: the file is given up, so every strip stops.
  if (refused_.load(std::memory_order_relaxed)) return false;
  // With width 100, row 8 goes to byte 2400; as the offset is explicit, strips may finish in any
  // order.
  if (os::WriteFileAt(file_, data, size, static_cast<std::uint64_t>(first_row) * RowBytes()))
    return true;
  refused_.store(true, std::memory_order_relaxed);
  return false;
}

bool RawPixelSink::WriteIndexed(int first, int end, RowSpan rows,
                                std::vector<std::uint8_t>& expanded) {
  const std::size_t row_bytes = RowBytes();
  const auto count = static_cast<std::size_t>(end - first);
  try {
    expanded.resize(count * row_bytes);
  } catch (const std::bad_alloc&) {
    // Failing to get the buffer counts as a refused write, so later strips stop too.
    refused_.store(true, std::memory_order_relaxed);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i)
    ExpandIndexedRow(rows.Row(static_cast<int>(i)), width_, triples_, &expanded[i * row_bytes]);
  return Write(expanded.data(), expanded.size(), first);
}

bool RawPixelSink::RowsReady(int first, int end, RowSpan rows) {
  const std::size_t row_bytes = RowBytes();
  const auto count = static_cast<std::size_t>(end - first);
  if (indexed_) {
    for (std::size_t room = 0; room < kRooms; ++room) {
      // An old value of true means another thread holds this room, so the next is tried.
      if (taken_[room].exchange(true, std::memory_order_acquire)) continue;
      const bool written = WriteIndexed(first, end, rows, expanded_[room]);
      // Given back only after the write, which still reads the buffer.
      taken_[room].store(false, std::memory_order_release);
      return written;
    }
    std::vector<std::uint8_t> expanded;  // more threads than rooms: never, as strips go
    return WriteIndexed(first, end, rows, expanded);
  }
  // Rows without gaps go in one write; width 5 with stride 16 leaves a gap after 15 bytes and goes
  // row by row.
  if (rows.stride == static_cast<std::ptrdiff_t>(row_bytes))
    return Write(rows.top, count * row_bytes, first);
  for (std::size_t i = 0; i < count; ++i)
    if (!Write(rows.Row(static_cast<int>(i)), row_bytes, first + static_cast<int>(i))) return false;
  return true;
}

}  // namespace talvirex
