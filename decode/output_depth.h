// The process-wide output depth, fixed once at start-up from the screen.
#pragma once

namespace talvirex {

enum class OutputDepth { Bits8, Bits24 };

// A known depth of 8 bits per pixel or fewer gives 8-bit output.
OutputDepth DepthForScreen(int bits_per_pixel);

// Asks the screen once; called before the run begins.
void FixOutputDepth();
OutputDepth ProcessOutputDepth();

}  // namespace talvirex
