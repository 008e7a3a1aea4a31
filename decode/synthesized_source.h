// libjpeg's source manager over a stream synthesized for a strip of a
// restart-free source: its headers, with the frame height cut to the rows
// that remain, then its scan data from the start of one row of MCUs on,
// shifted to start at a byte with the stuffing done anew, the first MCU's DC
// differences written as the values themselves (a decoder starts every
// predictor at 0), then the source's bytes after its scan data as they are.
// Made as libjpeg reads it, from the loaded bytes: nothing is copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "decode/prescanned_scan.h"

namespace talvirex {

struct StripStream {
  const std::uint8_t* data = nullptr;  // the loaded source
  std::size_t size = 0;
  std::size_t frame_height_at = 0;
  std::uint16_t frame_height = 0;  // the height written there instead
  std::size_t headers_end = 0;
  std::vector<std::uint8_t> first_mcu;  // its bits, the DC values written anew
  std::uint64_t first_mcu_bits = 0;
  // The source's bits after the first MCU: from the data byte at resume_at,
  // past its first resume_skip bits, this many, up to the last MCU's end.
  std::size_t resume_at = 0;
  int resume_skip = 0;
  std::uint64_t resume_bits = 0;
  std::size_t tail_at = 0;  // the first byte after the scan data's last
};

// The stream for a decode from row of MCUs mcu_row (at least 1) on; false
// when the file's DC table has no code for a value to be written there.
bool MakeStripStream(const PrescannedScan& scan, int mcu_row, std::uint16_t frame_height,
                     StripStream& stream);

// Attaches a source manager reading stream, which must outlive the
// decompressor's use of it. Must run inside a guarded step.
void AttachSynthesizedSource(j_decompress_ptr cinfo, const StripStream& stream);

}  // namespace talvirex
