// Where a single-scan source's frame height, scan data and restart markers lie
// in the loaded bytes: what a strip needs to decode from a marker on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvirex {

struct RestartMap {
  // False when the headers or the markers are not plainly as expected: then
  // no strip may start at a marker.
  bool usable = false;
  std::size_t frame_height_at = 0;  // the frame header's two height bytes
  std::size_t scan_data_at = 0;     // the first byte after the scan header
  // For restart marker i (0 first), the offset just past its code byte.
  std::vector<std::size_t> after_marker;
};

// Walks the headers from the start of the file to the first scan: true when
// they are a plain run of segments with one frame header, and then map holds
// where the frame height and the scan data lie (and no markers).
bool MapHeaders(const std::uint8_t* data, std::size_t size, RestartMap& map);

// Walks the headers from the start of the file to the first scan, then the
// scan's entropy-coded data to its end. The map is usable when the headers are
// a plain run of segments, and exactly expected_markers restart markers stand
// in the data, numbered RST0, RST1, ... RST7, RST0 ... in turn.
RestartMap MapRestartMarkers(const std::uint8_t* data, std::size_t size,
                             std::size_t expected_markers);

}  // namespace talvirex
