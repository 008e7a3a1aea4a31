// The process-wide output depth.
#include "decode/output_depth.h"

#include "os/os.h"

namespace talvirex {
namespace {
// Holds until FixOutputDepth runs; a plain variable without a lock, so set it before other threads
// read it.
OutputDepth output_depth = OutputDepth::Bits24;
}

OutputDepth DepthForScreen(int bits_per_pixel) {
  // 8 gives Bits8, 16 gives Bits24.
  return bits_per_pixel <= 8 ? OutputDepth::Bits8 : OutputDepth::Bits24;
}

void FixOutputDepth() { output_depth = DepthForScreen(os::ScreenColorDepth()); }

OutputDepth ProcessOutputDepth() { return output_depth; }

}  // namespace talvirex
