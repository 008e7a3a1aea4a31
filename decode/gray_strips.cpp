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

// Costs a row, against its plain gray decode: the dither, and the expansion
// to triples and the write that a file's rows take.
constexpr double kDitherCost = 0.45;
constexpr double kHandOnCost = 1.0;

// A strip that skips to its first row entropy-decodes every row above it:
// the share of a row's decode that takes, from the bits per pixel, as the
// strip plan reckons it.
double EntropyShare(const SourceShape& shape) {
  const double pixels = static_cast<double>(shape.width) * static_cast<double>(shape.height);
  const double bits_per_pixel = 8.0 * static_cast<double>(shape.source_bytes) / pixels;
  const double entropy = 0.28 + 0.48 * std::min(bits_per_pixel, 24.0);
  return entropy / (entropy + 1.0);
}

}  // namespace

namespace {

// Whether a strip of this plan may start at row.
bool StartsHere(const SourceShape& shape, bool markers, int row) {
  return markers ? StartsAtMarker(shape, row) : row % shape.imcu_height == 0;
}

}  // namespace

std::vector<int> GrayStripStarts(const SourceShape& shape, const std::vector<int>& planned,
                                 bool in_place, std::size_t backlog_limit) {
  const std::size_t count = planned.size();
  if (count < 2 || shape.height < 2 || shape.imcu_height < 1) return planned;
  bool markers = true;
  for (std::size_t i = 1; i < count; ++i) markers = markers && StartsAtMarker(shape, planned[i]);
  // With the first strip's x of the rows taking it time m·x, strip k from s
  // to e takes f·s + (e − s) (f: 0 from a marker), so all end at m·x with
  // e = m·x + (1 − f)·s: each start is a multiple of x, and the last end 1.
  const double f = markers ? 0.0 : EntropyShare(shape);
  const double m = 1.0 + kDitherCost + (in_place ? 0.0 : kHandOnCost);
  std::vector<double> multiples{0.0, 1.0};
  for (std::size_t k = 1; k < count; ++k) multiples.push_back(m + (1.0 - f) * multiples.back());
  const double x = 1.0 / multiples.back();

  std::vector<int> starts{0};
  for (std::size_t k = 1; k < count; ++k) {
    const double target = multiples[k] * x * shape.height;
    int best = -1;
    if (markers) {
      double best_distance = 0;
      for (int row = 2 * shape.imcu_height; row < shape.height; row += shape.imcu_height) {
        if (row <= starts.back() || !StartsAtMarker(shape, row)) continue;
        const double distance = row > target ? row - target : target - row;
        if (best < 0 || distance < best_distance) best = row, best_distance = distance;
      }
    } else {
      best = static_cast<int>(target / shape.imcu_height + 0.5) * shape.imcu_height;
    }
    if (best <= starts.back() || best >= shape.height) return planned;
    starts.push_back(best);
  }
  if (in_place || shape.width <= 0) return starts;
  // The backlog holds the rows from the second strip's start on.
  const std::size_t rows_held = backlog_limit / static_cast<std::size_t>(shape.width);
  if (rows_held >= static_cast<std::size_t>(shape.height - starts[1])) return starts;
  int first = shape.height - static_cast<int>(rows_held);
  while (first < shape.height && !StartsHere(shape, markers, first)) ++first;
  if (first >= shape.height) return {0};
  std::vector<int> held{0, first};
  for (std::size_t k = 2; k < starts.size(); ++k)
    if (starts[k] > first) held.push_back(starts[k]);
  return held;
}

GrayStrips::GrayStrips(RowSink& out, GrayDither& dither, std::int32_t width,
                       std::int32_t height, std::vector<int> starts)
    : out_(out), dither_(dither), width_(width), height_(height), starts_(std::move(starts)) {}

bool GrayStrips::Open(std::size_t backlog_limit) {
  ready_ = std::make_unique<std::atomic<int>[]>(starts_.size());
  ended_ = std::make_unique<std::atomic<bool>[]>(starts_.size());
  for (std::size_t s = 0; s < starts_.size(); ++s) {
    ready_[s].store(starts_[s]);
    ended_[s].store(false);
  }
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
    progress_.Raise();
    if (!out_.RowsReady(first, end, rows)) {
      refused_.store(true);
      progress_.Raise();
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
  progress_.Raise();
  if (end >= StripEnd(strip))
    Help();
  else
    Pump();
  return !refused_.load();
}

void GrayStrips::StripEnded(int first_row) {
  ended_[StripOf(first_row)].store(true);
  progress_.Raise();
}

bool GrayStrips::EndedShort() const {
  for (std::size_t s = 0; s < starts_.size(); ++s) {
    if (!ended_[s].load()) continue;
    const int handed = s == 0 && !place_.top ? dithered_.load() : ready_[s].load();
    if (handed < StripEnd(s)) return true;
  }
  return false;
}

void GrayStrips::Help() {
  while (!refused_.load() && dithered_.load() < height_) {
    const std::uint64_t seen = progress_.Now();
    Pump();
    if (refused_.load() || dithered_.load() >= height_ || EndedShort()) return;
    // Another thread has the dither, or the next rows are still decoding:
    // whatever changes that raises the count past what was seen before.
    progress_.WaitPast(seen);
  }
}

void GrayStrips::Pump() {
  // The first strip's rows through its buffer are its own thread's to dither.
  if (!place_.top && dithered_.load() < starts_[1]) return;
  while (!refused_.load()) {
    if (dithering_.exchange(true)) return;
    const int from = next_;
    int to = from;
    if (from < height_) to = std::max(from, std::min(ready_[StripOf(from)].load(), from + kRun));
    if (to == from) {
      dithering_.store(false);
      progress_.Raise();
      // Rows handed over while this thread had the dither were left to it.
      if (from < height_ && ready_[StripOf(from)].load() > from) continue;
      return;
    }
    for (int y = from; y < to; ++y) dither_.Row(Waiting(y), Waiting(y));
    next_ = to;
    dithered_.store(to);
    dithering_.store(false);
    progress_.Raise();
    const RowSpan run{Waiting(from), place_.top ? place_.stride : static_cast<std::ptrdiff_t>(width_)};
    if (!out_.RowsReady(from, to, run)) {
      refused_.store(true);
      progress_.Raise();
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
