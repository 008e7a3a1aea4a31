// The walk over a source's headers and scan data that finds its restart markers.
#include "decode/restart_map.h"

#include <algorithm>
#include <cstring>

namespace talvirex {
namespace {

constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kRst7 = 0xD7;
constexpr std::uint8_t kStartOfScan = 0xDA;

bool IsFrameHeader(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Segments from the start of image to the first scan header; false when
// anything between them is not a marker segment (libjpeg would skip such
// bytes, but then the offsets here could be another reading than its own).
bool WalkHeaders(const std::uint8_t* data, std::size_t size, RestartMap& map) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  bool frame_seen = false;
  std::size_t at = 2;
  while (at + 1 < size) {
    if (data[at] != 0xFF) return false;
    std::size_t code_at = at + 1;
    while (code_at < size && data[code_at] == 0xFF) ++code_at;
    if (code_at + 2 >= size) return false;
    const std::uint8_t code = data[code_at];
    if (code == 0x01 || (code >= kRst0 && code <= 0xD9)) return false;
    const std::size_t length = (std::size_t{data[code_at + 1]} << 8) | data[code_at + 2];
    if (length < 2) return false;
    if (IsFrameHeader(code)) {
      // After the length: precision (1 byte), then the height (2 bytes).
      if (frame_seen || length < 5) return false;
      frame_seen = true;
      map.frame_height_at = code_at + 4;
    }
    at = code_at + 1 + length;
    if (at > size) return false;
    if (code == kStartOfScan) {
      map.scan_data_at = at;
      return frame_seen;
    }
  }
  return false;
}

}  // namespace

bool MapHeaders(const std::uint8_t* data, std::size_t size, RestartMap& map) {
  map = RestartMap{};
  return WalkHeaders(data, size, map);
}

RestartMap MapRestartMarkers(const std::uint8_t* data, std::size_t size,
                             std::size_t expected_markers) {
  RestartMap map;
  if (!WalkHeaders(data, size, map)) return map;
  // Each marker takes two bytes: a header may promise more than the data holds.
  map.after_marker.reserve(std::min(expected_markers, (size - map.scan_data_at) / 2));
  // In scan data a byte FF is followed by 00 (a stuffed FF), by fill bytes FF,
  // or by a marker's code; RST0 to RST7 stand inside the scan, any other
  // marker ends it.
  std::size_t at = map.scan_data_at;
  while (at < size) {
    const void* found = std::memchr(data + at, 0xFF, size - at);
    if (!found) break;
    std::size_t code_at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) + 1;
    while (code_at < size && data[code_at] == 0xFF) ++code_at;
    if (code_at >= size) break;
    const std::uint8_t code = data[code_at];
    at = code_at + 1;
    if (code == 0x00) continue;
    if (code < kRst0 || code > kRst7) break;
    const std::size_t number = map.after_marker.size();
    if (number == expected_markers || code != kRst0 + number % 8) return map;
    map.after_marker.push_back(at);
  }
  map.usable = map.after_marker.size() == expected_markers;
  return map;
}

}  // namespace talvirex
