// Walking a Huffman-coded scan MCU by MCU without decoding it: each code's
// length and the DC differences, exactly as libjpeg's decoder takes them.
#pragma once

#include <cstdint>
#include <vector>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "decode/huffman_code.h"
#include "decode/scan_bits.h"

namespace talvirex {

// The blocks of one MCU of an interleaved scan, in the order they are coded.
struct ScanLayout {
  static constexpr int kMaxBlocks = 10;  // libjpeg's limit (D_MAX_BLOCKS_IN_MCU)
  static constexpr int kMaxComponents = 4;
  struct Block {
    int dc = 0, ac = 0;  // indexes into the tables
    int component = 0;   // the scan's component index
  };
  std::vector<HuffmanCode> dc_tables, ac_tables;
  Block blocks[kMaxBlocks];
  int block_count = 0;
  int components = 0;
};

// The layout of the scan a started decompressor reads; false where the
// walk can't follow it: anything but one sequential Huffman-coded 8-bit scan
// of every component, a scan whose blocks all use one pair of tables (a walk
// started at an arbitrary bit could not tell which block it is in), or an
// MCU of more blocks than libjpeg allows.
bool LayoutOfScan(j_decompress_ptr cinfo, ScanLayout& layout);

// Where each block's DC code lies in one MCU, and its difference.
struct McuDetail {
  std::uint64_t dc_begin[ScanLayout::kMaxBlocks];
  std::uint64_t dc_end[ScanLayout::kMaxBlocks];  // past its extra bits
  int difference[ScanLayout::kMaxBlocks];
};

// Takes one MCU from bits, adding each component's DC differences to
// dc_sums (indexed by the scan's component). False at a bit sequence no
// table has a code for, or a DC difference of more than 11 bits (no 8-bit
// source has one); the caller checks bits.End() for data that ran out.
bool WalkMcu(ScanBits& bits, const ScanLayout& layout, std::int32_t* dc_sums,
             McuDetail* detail = nullptr);

}  // namespace talvirex
