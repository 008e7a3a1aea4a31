// Choosing the strips of a decode.
#include "decode/strip_plan.h"

#include <algorithm>
#include <cstdlib>

namespace talvirex {
namespace {

// Past these counts another thread gains little: strips from markers scale
// until the memory bus or the serial write dominates; strips by skipping
// approach the entropy decoder's share (see SkipStrips) well before.
constexpr int kMaxMarkerStrips = 8;
constexpr int kMaxSkipStrips = 4;
// Below these sizes a thread's start and a second decompressor's set-up cost
// about what they would save. A strip from a marker repeats one row of MCUs;
// one by skipping repeats the entropy decoding of every row above it.
constexpr long long kMinMarkerPixels = 1 << 17;
constexpr long long kMinSkipPixels = 1 << 19;
// Strips from a pre-scan's starts pay from about a megapixel (1024 × 1024):
// below it the pre-scan's and a second round of threads' start cost about
// what strips by skipping save over them (measured on 2 and 4 CPUs of 15).
constexpr long long kMinKnownStartPixels = 1 << 20;
constexpr int kMinMarkerStripImcuRows = 4;

long long Pixels(const SourceShape& shape) {
  return static_cast<long long>(shape.width) * shape.height;
}

// Strips that start at markers: each costs its own rows plus one row of MCUs,
// so equal row counts finish together. Splits go to the marker rows nearest to
// the even ones; none when a marker row lies too far from where it should.
std::vector<int> MarkerStrips(const SourceShape& shape, int strips) {
  std::vector<int> starts{0};
  for (int i = 1; i < strips; ++i) {
    const long long even = static_cast<long long>(shape.height) * i / strips;
    int best = -1;
    long long best_distance = 0;
    for (int row = shape.imcu_height * 2; row < shape.height; row += shape.imcu_height) {
      if (!StartsAtMarker(shape, row)) continue;
      const long long distance = std::llabs(row - even);
      if (best < 0 || distance < best_distance) best = row, best_distance = distance;
    }
    if (best < 0 || best_distance > shape.height / (4 * strips) + shape.imcu_height) return {0};
    if (best > starts.back()) starts.push_back(best);
  }
  return starts;
}

// The share of a whole decode spent in entropy decoding, from the bits per
// pixel. Per pixel, decoding costs about 1 unit for the inverse DCT,
// upsampling and colour conversion, plus 0.28 + 0.48 × bits per pixel units of
// Huffman decoding (fitted to jpeg_skip_scanlines against whole decodes of
// 24-megapixel 4:2:0 photographs at 0.6 and 1.9 bits per pixel: 36 % and 54 %).
double EntropyShare(const SourceShape& shape) {
  const double bits_per_pixel =
      8.0 * static_cast<double>(shape.source_bytes) / static_cast<double>(Pixels(shape));
  const double entropy = 0.28 + 0.48 * std::min(bits_per_pixel, 24.0);
  return entropy / (entropy + 1.0);
}

// Strips by skipping from the top. With the entropy share f of a whole decode
// of H rows taking time 1, strip i ending at row e(i) costs f·e(i)/H for the
// entropy decoding of every row above its end, plus (1 − f)·(e(i) − e(i−1))/H
// for its own rows' remaining work. Equal times t for n strips give
// e(i)/H = (1 − g^(i+1)) / (1 − g^n) with g = 1 − f, and t = f / (1 − g^n):
// upper strips are longer. Starts are rounded to rows of MCUs, where a skip
// needs no partial row group. The powers are products and the rounding is
// done by hand: the program then needs no maths library, which a small image
// would pay for in loading it.
std::vector<int> SkipStrips(const SourceShape& shape, int strips) {
  const double g = 1.0 - EntropyShare(shape);
  double g_to_n = 1.0;
  for (int i = 0; i < strips; ++i) g_to_n *= g;
  const double whole = 1.0 - g_to_n;
  const auto nearest = [](double positive) { return static_cast<int>(positive + 0.5); };
  std::vector<int> starts{0};
  double g_to_i = 1.0;
  for (int i = 1; i < strips; ++i) {
    g_to_i *= g;
    const double end = (1.0 - g_to_i) / whole * shape.height;
    int row = nearest(end / shape.imcu_height) * shape.imcu_height;
    if (row <= 0) row = nearest(end);
    if (row > starts.back() && row < shape.height) starts.push_back(row);
  }
  return starts;
}

}  // namespace

bool StartsAtMarker(const SourceShape& shape, int row) {
  if (shape.starts_known)
    return row >= 2 * shape.imcu_height && row < shape.height && row % shape.imcu_height == 0;
  if (!shape.markers_usable || shape.restart_interval == 0) return false;
  if (row < 2 * shape.imcu_height || row >= shape.height || row % shape.imcu_height) return false;
  const long long mcus_above = static_cast<long long>(row / shape.imcu_height - 1) * shape.mcus_per_row;
  return mcus_above % shape.restart_interval == 0;
}

std::vector<int> PlanStrips(const SourceShape& shape, const std::function<int()>& cpus,
                            const StripRequest& request) {
  if (shape.height <= 1 || shape.width <= 0) return {0};
  if (!request.first_rows.empty()) {
    std::vector<int> starts{0};
    std::vector<int> rows = request.first_rows;
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
      if (row > starts.back() && row < shape.height) starts.push_back(row);
    return starts;
  }
  const bool forced = request.threads > 0;
  const bool marker_strips = (shape.markers_usable && shape.restart_interval > 0) || shape.starts_known;
  const long long least = shape.starts_known ? kMinKnownStartPixels
                          : marker_strips    ? kMinMarkerPixels
                                             : kMinSkipPixels;
  if (!forced && Pixels(shape) < least) return {0};
  const int threads = forced ? request.threads : cpus();
  if (threads <= 1) return {0};

  const int imcu_rows = (shape.height + shape.imcu_height - 1) / shape.imcu_height;
  if (marker_strips) {
    const int most = forced ? imcu_rows : imcu_rows / kMinMarkerStripImcuRows;
    const int strips = std::min({threads, forced ? threads : kMaxMarkerStrips, most});
    if (strips > 1) {
      std::vector<int> starts = MarkerStrips(shape, strips);
      if (starts.size() > 1) return starts;
    }
  }
  if (!forced && Pixels(shape) < kMinSkipPixels) return {0};
  const int strips = std::min({threads, forced ? threads : kMaxSkipStrips,
                               forced ? shape.height : imcu_rows});
  return strips > 1 ? SkipStrips(shape, strips) : std::vector<int>{0};
}

}  // namespace talvirex
