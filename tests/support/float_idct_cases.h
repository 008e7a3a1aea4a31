// A fixed set of float IDCT inputs made without the standard library's
// random distributions, so every CPU and library builds the same blocks, and
// a hash of the samples a routine gives for them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "float_idct_runner.h"

namespace talvirex::test {

struct IdctCase {
  FloatMultipliers table;
  std::array<short, 64> coef;
};

// The hash of libjpeg-turbo's SSE2 samples for FixedIdctCases(), taken from
// the routine itself: the differential test checks it against the routine.
inline constexpr std::uint64_t kSse2FixedCasesHash = 0xA3BDCDB8BF9E8BEAull;

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi inclusive; the small bias of a modulo does not matter here.
  int Between(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::uint64_t state_;
};

// Photo-like blocks under quality-scaled tables, then blocks of any 16-bit
// terms under any 16-bit tables, then a few extreme terms in empty blocks.
inline std::vector<IdctCase> FixedIdctCases() {
  constexpr int kPerKind = 4096;
  SplitMix64 rng(0x7A1F1DC7);
  std::vector<IdctCase> cases;
  std::uint16_t quant[64];
  for (int kind = 0; kind < 3; ++kind)
    for (int n = 0; n < kPerKind; ++n) {
      IdctCase c{};
      const int max_q = kind == 0 ? 1 + n % 120 : 65535;
      for (auto& q : quant) q = static_cast<std::uint16_t>(rng.Between(1, max_q));
      c.table = MakeFloatMultipliers(quant);
      if (kind == 0) {
        c.coef[0] = static_cast<short>(rng.Between(-64, 64));
        for (int i = 1; i < 64; ++i) {
          const int frequency = i / 8 + i % 8;
          if (rng.Between(0, 99) < 60 / frequency) {
            const int spread = 1 + 48 / frequency;
            c.coef[i] = static_cast<short>(rng.Between(-spread, spread));
          }
        }
      } else if (kind == 1) {
        for (auto& v : c.coef) v = static_cast<short>(rng.Between(-32768, 32767));
      } else {
        for (int k = rng.Between(1, 4); k > 0; --k)
          c.coef[rng.Between(0, 63)] = static_cast<short>(rng.Between(-32768, 32767));
      }
      cases.push_back(c);
    }
  return cases;
}

// FNV-1a over every sample of every case, in order.
inline std::uint64_t HashSamples(FloatIdct routine, const std::vector<IdctCase>& cases) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const IdctCase& c : cases)
    for (std::uint8_t sample : RunFloatIdct(routine, c.table, c.coef))
      hash = (hash ^ sample) * 1099511628211ull;
  return hash;
}

}  // namespace talvirex::test
