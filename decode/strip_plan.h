// How one decode is cut into strips of rows, each decoded on a thread of its
// own: where the strips start and how many there are.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace talvirex {

// What a caller may force (the tests do; the tool never does).
struct StripRequest {
  // 0: as many strips as pay on this machine. Otherwise this many threads,
  // whatever the source's size, where the source allows strips at all.
  int threads = 0;
  // When not empty: the first rows of the strips after the first, as given.
  std::vector<int> first_rows;
};

// What the plan needs to know of a single-scan colour source.
struct SourceShape {
  int width = 0;
  int height = 0;
  int imcu_height = 8;       // rows per row of MCUs
  int mcus_per_row = 0;
  unsigned restart_interval = 0;  // in MCUs; 0 when there are no markers
  bool markers_usable = false;    // the markers stand exactly as expected
  // A pre-scan found where every row of MCUs starts: strips may start at any
  // of them, as at markers.
  bool starts_known = false;
  std::size_t source_bytes = 0;
};

// True when a strip starting at row may be decoded from a restart marker: row
// starts a row of MCUs, and a marker stands at the start of the row of MCUs
// above it (the strip decodes that row too, for the upsampler's context, and
// drops it); or where the starts are known, at any row of MCUs but the first
// two.
bool StartsAtMarker(const SourceShape& shape, int row);

// The first row of each strip, 0 first, strictly rising; one entry means a
// serial decode. cpus gives the number of CPUs the process may use; it is
// asked only for a source large enough for strips, since finding a CPU quota
// costs a small image's decode a noticeable share of its time.
std::vector<int> PlanStrips(const SourceShape& shape, const std::function<int()>& cpus,
                            const StripRequest& request);

}  // namespace talvirex
