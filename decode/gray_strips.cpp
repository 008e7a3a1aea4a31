// Grayscale strips dithered in order.
#include "decode/gray_strips.h"

#include <algorithm>
#include <cstring>

namespace talvirex {
namespace {

// Rows dithered at a time before they go on: long enough that taking and
// leaving the dither costs nothing next to them, short enough that the
// threads share the sink's work.
constexpr int kRun = 32;

}  // namespace

GrayStrips::GrayStrips(RowSink& out, GrayDither& dither, std::int32_t width,
                       std::int32_t height, std::vector<int> starts)
    : out_(out), dither_(dither), width_(width), height_(height), starts_(std::move(starts)) {}

bool GrayStrips::Open(std::size_t backlog_limit) {
  ready_ = std::make_unique<std::atomic<int>[]>(starts_.size());
  for (std::size_t s = 0; s < starts_.size(); ++s) ready_[s].store(starts_[s]);
  place_ = out_.InPlace();
  if (place_.top) return true;
  const std::size_t bytes =
      static_cast<std::size_t>(height_ - starts_[1]) * static_cast<std::size_t>(width_);
  if (bytes > backlog_limit) return false;
  backlog_ = os::AllocateBlock(bytes);
  return static_cast<bool>(backlog_);
}

std::size_t GrayStrips::StripOf(int row) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), row) -
                                  starts_.begin()) - 1;
}

std::uint8_t* GrayStrips::Waiting(int y) const {
  if (place_.top) return place_.Row(y);
  return backlog_.get() + static_cast<std::size_t>(y - starts_[1]) * static_cast<std::size_t>(width_);
}

bool GrayStrips::RowsReady(int first, int end, RowSpan rows) {
  if (refused_.load()) return false;
  const std::size_t strip = StripOf(first);
  if (strip == 0 && !place_.top) {
    // The first strip's rows, in a strip's own small buffer: the dither
    // stands at them (nothing comes before them, and they come in order) and
    // takes them now. No other thread takes the dither until it has left the
    // first strip.
    while (dithering_.exchange(true)) {
    }
    for (int y = first; y < end; ++y) dither_.Row(rows.Row(y - first), rows.Row(y - first));
    next_ = end;
    dithered_.store(end);
    dithering_.store(false);
    if (!out_.RowsReady(first, end, rows)) {
      refused_.store(true);
      return false;
    }
    // Rows of the next strips may wait already.
    if (end >= starts_[1]) Pump();
    return !refused_.load();
  }
  if (!place_.top)
    for (int y = first; y < end; ++y)
      std::memcpy(Waiting(y), rows.Row(y - first), static_cast<std::size_t>(width_));
  ready_[strip].store(end);
  if (place_.top || dithered_.load() >= starts_[1]) Pump();
  return !refused_.load();
}

void GrayStrips::Pump() {
  while (!refused_.load()) {
    if (dithering_.exchange(true)) return;
    const int from = next_;
    int to = from;
    if (from < height_) to = std::max(from, std::min(ready_[StripOf(from)].load(), from + kRun));
    if (to == from) {
      dithering_.store(false);
      // Rows handed over while this thread had the dither were left to it.
      if (from < height_ && ready_[StripOf(from)].load() > from) continue;
      return;
    }
    for (int y = from; y < to; ++y) dither_.Row(Waiting(y), Waiting(y));
    next_ = to;
    dithered_.store(to);
    dithering_.store(false);
    const RowSpan run{Waiting(from), place_.top ? place_.stride : static_cast<std::ptrdiff_t>(width_)};
    if (!out_.RowsReady(from, to, run)) {
      refused_.store(true);
      return;
    }
  }
}

StripOutcome GrayStrips::Settle(StripOutcome strips) {
  if (strips != StripOutcome::Clean) return strips;
  Pump();
  if (refused_.load()) return StripOutcome::Refused;
  return next_ == height_ ? StripOutcome::Clean : StripOutcome::Redo;
}

}  // namespace talvirex
