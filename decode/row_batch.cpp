// Batches of rows on their way to a sink.
#include "decode/row_batch.h"

namespace talvirex {

bool RowBatch::Open(RowSink& sink, std::size_t row_bytes, int first_row) {
  sink_ = &sink;
  place_ = sink.InPlace();
  row_bytes_ = row_bytes;
  first_ = next_ = first_row;
  if (place_.top) return true;
  const std::size_t size = row_bytes * kRows;
  buffer_ = os::AllocateBlock(size);
  if (!buffer_) return false;
  os::PopulatePages(buffer_.get(), size);
  return true;
}

std::uint8_t* RowBatch::Row(int y) {
  if (place_.top) return place_.Row(y);
  // Offsets count from first_, which moves on at each hand-over, so the buffer is reused: after
  // rows 0 to 15, row 16 lands at its start again.
  return buffer_.get() + static_cast<std::size_t>(y - first_) * row_bytes_;
}

bool RowBatch::Decoded(int y) {
  next_ = y + 1;
  // In a batch begun at row 0, row 15 makes next_ 16 and triggers the hand-over.
  return next_ - first_ < kRows || Finish();
}

bool RowBatch::Finish() {
  if (next_ == first_) return true;
  const RowSpan rows = place_.top ? RowSpan{place_.Row(first_), place_.stride}
                                  : RowSpan{buffer_.get(), static_cast<std::ptrdiff_t>(row_bytes_)};
  const int first = first_;
  // Moved on before the call, so no row is offered twice, even when refused.
  first_ = next_;
  return sink_->RowsReady(first, next_, rows);
}

}  // namespace talvirex
