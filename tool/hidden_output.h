// The raw pixel file written while the image decodes, into a hidden file
// beside the destination that takes the destination's name only once the
// whole image is in it: no raster, and a run that fails, faults or is killed
// leaves nothing behind.
#pragma once

#include <string>

#include "decode/jpeg_image.h"

namespace talvirex {

// Decodes the image straight into a hidden file in output_name's folder, then
// gives it that name and shows the progress lines, with the file and every
// failure that decoding into a raster and writing it would give. A failed
// decode raises as Decode does, leaving nothing behind.
//
// False, having left nothing and written nothing to the console, when this
// road is closed: something stands at output_name already, its folder can't
// hold a hidden file that can be named, a write into it failed, or it could
// not take the name (something took it meanwhile, or the folder had no room
// for it). The caller then decodes into a raster and writes the file as
// ever, choosing the name again.
bool ConvertThroughHiddenFile(TJPEGImage& image, const std::string& output_name);

}  // namespace talvirex
