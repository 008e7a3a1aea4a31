// Huffman tables for walking scan data and writing DC values.
#include "decode/huffman_code.h"

namespace talvirex {

HuffmanCode::Entry HuffmanCode::EntryFor(int symbol, int code_bits) const {
  Entry entry{};
  entry.code_bits = static_cast<std::uint8_t>(code_bits);
  entry.symbol = static_cast<std::uint8_t>(symbol);
  if (dc_) {
    entry.extra_bits = static_cast<std::uint8_t>(symbol);
    return entry;
  }
  // As libjpeg reads an AC symbol: a run r and a size s; s bits of value,
  // the index on by r + 1; with no size, r = 15 skips 16 zeros, anything else
  // ends the block.
  const int run = symbol >> 4, size = symbol & 15;
  entry.extra_bits = static_cast<std::uint8_t>(size);
  entry.advance = static_cast<std::uint8_t>(size ? run + 1 : run == 15 ? 16 : 0);
  return entry;
}

HuffmanCode::HuffmanCode(const JHUFF_TBL& table, bool dc) : dc_(dc) {
  // Canonical codes in length order, paralleling the symbols (as libjpeg's
  // jpeg_make_d_derived_tbl, which has already refused invalid counts).
  std::uint8_t sizes[257];
  std::uint32_t codes[257];
  int count = 0;
  for (int length = 1; length <= 16; ++length)
    for (int i = 0; i < table.bits[length] && count < 256; ++i) sizes[count++] = static_cast<std::uint8_t>(length);
  std::uint32_t code = 0;
  int length = count ? sizes[0] : 0;
  for (int p = 0; p < count;) {
    while (p < count && sizes[p] == length) codes[p++] = code++;
    code <<= 1;
    ++length;
  }
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    if (table.bits[l] && p < count) {
      valoffset_[l] = p - static_cast<std::int32_t>(codes[p]);
      p += table.bits[l];
      if (p > count) p = count;
      maxcode_[l] = static_cast<std::int32_t>(codes[p - 1]);
    } else {
      maxcode_[l] = -1;
    }
  }
  maxcode_[17] = 0xFFFFF;
  for (int i = 0; i < count; ++i) {
    const int symbol = table.huffval[i];
    symbols_[i] = static_cast<std::uint8_t>(symbol);
    if (!bits_of_[symbol]) {
      bits_of_[symbol] = sizes[i];
      code_of_[symbol] = codes[i];
    }
    if (sizes[i] <= kLookBits) {
      const unsigned first = codes[i] << (kLookBits - sizes[i]);
      for (unsigned n = 0; n < (1u << (kLookBits - sizes[i])); ++n)
        look_[first + n] = EntryFor(symbol, sizes[i]);
    }
  }
  if (dc_) {
    // libjpeg refuses DC symbols above 15; the walk, those above 11.
    for (unsigned index = 0; index < (1u << kDcLookBits); ++index) {
      const Entry& entry = look_[index << (kLookBits - kDcLookBits)];
      if (entry.code_bits > kDcLookBits) continue;
      const int extra = entry.extra_bits > 15 ? 15 : entry.extra_bits;
      dc_steps_[index] = static_cast<DcStep>(entry.code_bits | extra << 4);
    }
    return;
  }
  for (unsigned index = 0; index < (1u << kLookBits); ++index) {
    int used = 0, advance = 0;
    bool ends = false;
    for (;;) {
      const unsigned rest = (index << used) & ((1u << kLookBits) - 1);
      const Entry& entry = look_[rest];
      const int length = entry.code_bits + entry.extra_bits;
      if (!entry.code_bits || used + length > kLookBits) break;
      used += length;
      if (!entry.advance) {
        ends = true;
        break;
      }
      advance += entry.advance;
    }
    if (!used) advance = 64;
    runs_[index] = static_cast<Run>(used | (ends ? 64 : 0) | (advance << 7));
  }
}

HuffmanCode::Entry HuffmanCode::Slow(unsigned bits16) const {
  for (int l = kLookBits + 1; l <= 16; ++l) {
    const auto code = static_cast<std::int32_t>(bits16 >> (16 - l));
    if (code <= maxcode_[l]) {
      const int index = code + valoffset_[l];
      if (index < 0 || index > 255) return Entry{};
      return EntryFor(symbols_[index], l);
    }
  }
  return Entry{};
}

bool HuffmanCode::Encode(int symbol, std::uint32_t* code, int* bits) const {
  if (symbol < 0 || symbol > 255 || !bits_of_[symbol]) return false;
  *code = code_of_[symbol];
  *bits = bits_of_[symbol];
  return true;
}

}  // namespace talvirex
