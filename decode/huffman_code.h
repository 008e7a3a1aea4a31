// One Huffman table of a scan, built from its DHT segment's counts and
// symbols as libjpeg builds its decoding tables: each code's length and the
// bits after it at one look-up, for walking the scan data without decoding
// it; and each DC symbol's code, for writing a DC value anew.
#pragma once

#include <cstdint>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace talvirex {

class HuffmanCode {
 public:
  // Codes up to this long are found at one look-up; longer ones bit by bit.
  static constexpr int kLookBits = 13;
  // A DC code and its extra bits at one look-up of this many bits (codes
  // longer than that are looked up as any other).
  static constexpr int kDcLookBits = 10;

  // What a code stands for.
  struct Entry {
    std::uint8_t code_bits;  // the code's length; 0: longer than kLookBits
    std::uint8_t extra_bits;  // the bits after it (the symbol's low four bits)
    // For an AC table: how far the coefficient index moves on (the run and
    // one, 16 for ZRL); 0 where the block ends.
    std::uint8_t advance;
    std::uint8_t symbol;
  };

  // The whole AC codes (with their extra bits) the next kLookBits bits hold,
  // up to the first that ends the block.
  // Packed in 16 bits: their length in the low 6 (a shift takes just those),
  // whether the last of them ends the block in bit 6, and how far they move
  // the coefficient index on from bit 7: 64 where the entry holds no code,
  // so that a walk's one test, whether the index stays below 64, sends it
  // to the code-by-code path.
  using Run = std::uint16_t;
  static int RunBits(Run run) { return run & 63; }
  static bool RunEnds(Run run) { return (run & 64) != 0; }
  static int RunAdvance(Run run) { return run >> 7; }

  // A DC code and its extra bits, packed in a byte: the code's length in the
  // low 4 bits (0: longer than kDcLookBits), the extra bits in the high 4.
  using DcStep = std::uint8_t;
  static int DcCodeBits(DcStep step) { return step & 15; }
  static int DcExtraBits(DcStep step) { return step >> 4; }

  // table: libjpeg's own, already accepted by its decoder (valid counts, DC
  // symbols at most 15).
  HuffmanCode(const JHUFF_TBL& table, bool dc);
  HuffmanCode() = default;

  // The entry for the next kLookBits bits of the data, highest first.
  const Entry& Look(unsigned bits) const { return look_[bits]; }
  Run Runs(unsigned bits) const { return runs_[bits]; }
  DcStep Dc(unsigned bits) const { return dc_steps_[bits]; }
  // The code starting the next 16 bits, when Look gave none: its symbol's
  // entry with code_bits set, or code_bits 0 when no code of 16 bits or
  // fewer starts them (corrupt data).
  Entry Slow(unsigned bits16) const;

  // The code of symbol; false when the table has none.
  bool Encode(int symbol, std::uint32_t* code, int* bits) const;

 private:
  Entry EntryFor(int symbol, int code_bits) const;

  bool dc_ = false;
  Entry look_[1 << kLookBits] = {};
  Run runs_[1 << kLookBits] = {};  // an AC table's
  // A DC table's: DC codes are short, and a small table leaves the
  // first-level cache to the AC tables' runs.
  DcStep dc_steps_[1 << kDcLookBits] = {};
  std::int32_t maxcode_[18] = {};    // the largest code of each length; -1: none
  std::int32_t valoffset_[18] = {};  // symbol index minus code, per length
  std::uint8_t symbols_[256] = {};
  std::uint32_t code_of_[256] = {};
  std::uint8_t bits_of_[256] = {};  // 0: the symbol has no code
};

}  // namespace talvirex
