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
  static constexpr int kLookBits = 11;

  // What a code stands for.
  struct Entry {
    std::uint8_t code_bits;  // the code's length; 0: longer than kLookBits
    std::uint8_t extra_bits;  // the bits after it (the symbol's low four bits)
    // For an AC table: how far the coefficient index moves on (the run and
    // one, 16 for ZRL); 0 where the block ends.
    std::uint8_t advance;
    std::uint8_t symbol;
  };

  // table: libjpeg's own, already accepted by its decoder (valid counts, DC
  // symbols at most 15).
  HuffmanCode(const JHUFF_TBL& table, bool dc);
  HuffmanCode() = default;

  // The entry for the next kLookBits bits of the data, highest first.
  const Entry& Look(unsigned bits) const { return look_[bits]; }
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
  std::int32_t maxcode_[18] = {};    // the largest code of each length; -1: none
  std::int32_t valoffset_[18] = {};  // symbol index minus code, per length
  std::uint8_t symbols_[256] = {};
  std::uint32_t code_of_[256] = {};
  std::uint8_t bits_of_[256] = {};  // 0: the symbol has no code
};

}  // namespace talvirex
