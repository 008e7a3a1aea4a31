// The decoder's fixed settings, shared by the whole decode and by every strip
// of one, so that each gives the same pixels.
#pragma once

#include <cstdio>

#include <jpeglib.h>

namespace talvirex {

// Applies the settings after jpeg_read_header; indexed asks for the 8-bit
// path's colormap indices, otherwise three-component rows come blue first.
void ApplyDecoderSettings(j_decompress_ptr cinfo, bool indexed);

}  // namespace talvirex
