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
  static constexpr int kLookBits = 12;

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
  // Packed in 16 bits: their length in the low 4 (0: not even one whole
  // code), whether the last of them ends the block in bit 4, and how far
  // they move the coefficient index on from bit 5.
  using Run = std::uint16_t;
  static int RunBits(Run run) { return run & 15; }
  static bool RunEnds(Run run) { return (run & 16) != 0; }
  static int RunAdvance(Run run) { return run >> 5; }

  // table: libjpeg's own, already accepted by its decoder (valid counts, DC
  // symbols at most 15).
  HuffmanCode(const JHUFF_TBL& table, bool dc);
  HuffmanCode() = default;

  // The entry for the next kLookBits bits of the data, highest first.
  const Entry& Look(unsigned bits) const { return look_[bits]; }
  Run Runs(unsigned bits) const { return runs_[bits]; }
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
  Run runs_[1 << kLookBits] = {};
  std::int32_t maxcode_[18] = {};    // the largest code of each length; -1: none
  std::int32_t valoffset_[18] = {};  // symbol index minus code, per length
  std::uint8_t symbols_[256] = {};
  std::uint32_t code_of_[256] = {};
  std::uint8_t bits_of_[256] = {};  // 0: the symbol has no code
};

}  // namespace talvirex
