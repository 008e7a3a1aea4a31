// The bits of a scan's entropy-coded data, as libjpeg's Huffman decoder reads
// them: a stuffed FF (FF 00, fill bytes FF before the 00 dropped) is one FF;
// a marker ends the data, and zeros follow it. Positions count the data's
// own bits (stuffing left out) from the byte the reading started at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvirex {

// Whether any of the 8 bytes of word is FF, in whichever order they stand.
inline bool HasFF(std::uint64_t word) {
  const std::uint64_t v = ~word;
  return ((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0;
}

// The 8 bytes at bytes as one number, the first highest (copied out first:
// compilers then make it one load and a byte swap).
inline std::uint64_t LoadBigEndian(const std::uint8_t* bytes) {
  std::uint8_t copy[8];
  std::memcpy(copy, bytes, 8);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | copy[i];
  return value;
}

class ScanBits {
 public:
  ScanBits() = default;
  // From data[from] on, up to data[size] at most; from must not follow FF.
  ScanBits(const std::uint8_t* data, std::size_t size, std::size_t from)
      : data_(data), size_(size), next_(from) {}

  // The position of the next bit.
  std::uint64_t Position() const { return loaded_ * 8 - bits_; }
  // Where the data's own bits end, once a marker or the end of the buffer
  // was met; until then, never.
  std::uint64_t End() const { return end_; }
  bool Ended() const { return end_ != kNever; }
  // The raw offset of the next byte not read yet.
  std::size_t NextByte() const { return next_; }

  // At least 57 bits ready (zeros past the end).
  void Fill() {
    if (bits_ > 56) return;
    if (next_ + 8 <= size_) {
      const std::uint64_t word = LoadBigEndian(data_ + next_);
      if (!HasFF(word)) {
        const int take = (64 - bits_) >> 3;
        const int after = 64 - bits_ - 8 * take;
        buffer_ |= (word >> bits_) & (~std::uint64_t{0} << after);
        bits_ += 8 * take;
        next_ += static_cast<std::size_t>(take);
        loaded_ += static_cast<std::uint64_t>(take);
        return;
      }
    }
    // Values in and out, so that a walk's reader may stay in registers.
    const Filled filled = FillBytes(data_, size_, {buffer_, bits_, next_, loaded_, end_});
    buffer_ = filled.buffer;
    bits_ = filled.bits;
    next_ = filled.next;
    loaded_ = filled.loaded;
    end_ = filled.end;
  }
  // The next n bits (n at most 32), highest first, without taking them; at
  // least n bits must be ready.
  std::uint32_t Peek(int n) const {
    return n ? static_cast<std::uint32_t>(buffer_ >> (64 - n)) : 0;
  }
  void Drop(int n) {
    buffer_ <<= n;
    bits_ -= n;
  }
  int Ready() const { return bits_; }
  // The bits ready as two plain values, for a loop that keeps them in
  // registers: taken out, refilled (at least 57 then), put back.
  struct Window {
    // Highest first; past the bits ready, zeros or (after TopUp) the data's
    // next bits, never others.
    std::uint64_t buffer;
    int bits;
  };
  Window Take() const { return {buffer_, bits_}; }
  void Put(Window window) {
    buffer_ = window.buffer;
    bits_ = window.bits;
  }
  Window Refill(Window window) {
    Put(window);
    Fill();
    return Take();
  }

  // At least 56 bits ready; on the common path (8 more bytes, no FF among
  // them) without a branch on how many were. All 8 bytes go in where they
  // fit, past the bits ready too: they are the data's next bits, so whatever
  // fills those places later puts the same bits there.
  Window TopUp(Window window) {
    if (next_ + 8 <= size_) {
      const std::uint64_t word = LoadBigEndian(data_ + next_);
      if (!HasFF(word)) {
        // Nothing where all 64 are ready (a shift that far is undefined).
        const bool full = window.bits > 63;
        const int take = full ? 0 : (63 - window.bits) >> 3;
        window.buffer |= full ? 0 : word >> (window.bits & 63);
        window.bits += 8 * take;
        next_ += static_cast<std::size_t>(take);
        loaded_ += static_cast<std::uint64_t>(take);
        return window;
      }
    }
    return Refill(window);
  }

  // Drops the bits read ahead: reading goes on at the next byte not read yet.
  void Resync() {
    buffer_ = 0;
    bits_ = 0;
  }

 private:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  struct Filled {
    std::uint64_t buffer;
    int bits;
    std::size_t next;
    std::uint64_t loaded, end;
  };
  // Byte by byte, through stuffing and up to a marker.
  static Filled FillBytes(const std::uint8_t* data, std::size_t size, Filled state) {
    while (state.bits <= 56) {
      std::uint64_t byte = 0;
      if (state.end == kNever) {
        if (state.next >= size) {
          state.end = state.loaded * 8;
        } else if (data[state.next] != 0xFF) {
          byte = data[state.next++];
        } else {
          std::size_t at = state.next + 1;
          while (at < size && data[at] == 0xFF) ++at;
          if (at < size && data[at] == 0) {
            byte = 0xFF;
            state.next = at + 1;
          } else {
            state.end = state.loaded * 8;
          }
        }
      }
      state.buffer |= byte << (56 - state.bits);
      state.bits += 8;
      ++state.loaded;
    }
    return state;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;  // the bits ready, highest first
  int bits_ = 0;
  std::uint64_t loaded_ = 0;  // bytes of data taken into the buffer, zeros past the end too
  std::uint64_t end_ = kNever;
};

}  // namespace talvirex
