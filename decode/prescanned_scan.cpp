// Pre-scanning a source for its strips.
#include "decode/prescanned_scan.h"

#include "decode/restart_map.h"

namespace talvirex {

// Gathers the scan's layout and header offsets into scan, then lets PrescanScan find the row
// starts. A false return can leave scan partly filled; scan keeps only a pointer to data, which
// must outlive it.
bool PrescanSource(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t size, int threads,
                   int rows_needed, PrescannedScan& scan, std::size_t min_share_bytes) {
  if (cinfo->restart_interval != 0 || !LayoutOfScan(cinfo, scan.layout)) return false;
  RestartMap headers;
  // Stray bytes between segments, which libjpeg would skip, end the attempt here.
  if (!MapHeaders(data, size, headers)) return false;
  scan.data = data;
  scan.size = size;
  scan.frame_height_at = headers.frame_height_at;
  scan.scan_data_at = headers.scan_data_at;
  ScanToWalk walk;
  walk.data = data;
  walk.size = size;
  walk.scan_data_at = headers.scan_data_at;
  walk.layout = &scan.layout;
  walk.mcus_per_row = static_cast<int>(cinfo->MCUs_per_row);
  walk.mcu_rows = static_cast<int>(cinfo->MCU_rows_in_scan);
  walk.min_share_bytes = min_share_bytes;
  walk.rows_needed = rows_needed;
  return PrescanScan(walk, threads, scan.starts);
}

}  // namespace talvirex
