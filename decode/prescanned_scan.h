// A restart-free Huffman-coded source's scan as a strip decode needs it: the
// scan's layout and tables, where its headers and data lie, and where each
// row of MCUs starts (found by the pre-scan).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "decode/huffman_prescan.h"
#include "decode/mcu_walk.h"

namespace talvirex {

struct PrescannedScan {
  const std::uint8_t* data = nullptr;  // the loaded source
  std::size_t size = 0;
  std::size_t frame_height_at = 0;  // the frame header's two height bytes
  std::size_t scan_data_at = 0;     // the first byte after the scan header
  ScanLayout layout;
  ScanStarts starts;
};

// Pre-scans the source a started decompressor reads, on threads threads,
// for the starts of its first rows_needed rows of MCUs (0: all); false where
// it can't (see LayoutOfScan and PrescanScan), and then no strip may start
// from it.
bool PrescanSource(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t size, int threads,
                   int rows_needed, PrescannedScan& scan, std::size_t min_share_bytes = kMinShareBytes);

}  // namespace talvirex
