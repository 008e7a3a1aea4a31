// A pre-scan of a restart-free Huffman-coded scan that finds where each row
// of MCUs begins and each component's DC predictor there, on several threads
// at once: each walks an equal share of the data from its first byte as if a
// block began there, and a walk that began truly (the first share's, then
// each one linked to it) meets the next share's walk where their code
// boundaries and block positions agree; from there on the two are the same
// walk. Whatever it cannot vouch for ends it without a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/mcu_walk.h"

namespace talvirex {

// Positions count the scan data's own bits (stuffing left out) from its first
// byte.
struct ScanStarts {
  struct Row {
    std::uint64_t bit = 0;
    std::int32_t dc[ScanLayout::kMaxComponents] = {};  // the predictors there
  };
  struct Checkpoint {
    std::size_t raw = 0;       // an offset in the source, not inside stuffing
    std::uint64_t bytes = 0;   // the data bytes from the scan data's start to it
  };
  std::vector<Row> rows;      // one per row of MCUs asked for, the first at bit 0
  std::uint64_t end_bit = 0;  // past the last MCU
  std::size_t tail_at = 0;    // the offset of the first byte after the last MCU's
  std::size_t scan_data_at = 0;
  std::vector<Checkpoint> checkpoints;  // rising, the first at scan_data_at

  // The offset in the source of data byte n, past any stuffing before it.
  std::size_t RawOffset(const std::uint8_t* data, std::size_t size, std::uint64_t n) const;
};

// A walk started at an arbitrary bit meets the true one after some hundred
// bits, rarely a few thousand: in smaller shares it would often be walked
// through from the share before.
inline constexpr std::size_t kMinShareBytes = std::size_t{1} << 14;

struct ScanToWalk {
  const std::uint8_t* data = nullptr;  // the loaded source
  std::size_t size = 0;
  std::size_t scan_data_at = 0;  // the first byte after the scan header
  const ScanLayout* layout = nullptr;
  int mcus_per_row = 0;
  int mcu_rows = 0;
  std::size_t min_share_bytes = kMinShareBytes;  // fewer shares than threads below
  // The rows of MCUs whose starts are wanted (0: all): the walk then covers
  // the data about that far, and only the scan's last bytes besides, where
  // the end of its last MCU lies.
  int rows_needed = 0;
};

// The pre-scan in shares on this many threads (the calling one among them;
// a share no thread can be had for is walked by it too). False when the walk
// meets anything it cannot vouch for: a bit sequence with no code, data that
// runs out or holds a marker before the last MCU, shares that never meet, a
// source too large for its positions, no memory.
bool PrescanScan(const ScanToWalk& scan, int threads, ScanStarts& starts);

}  // namespace talvirex
