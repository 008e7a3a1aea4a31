// The raw pixel file: no header, the top row first, each pixel as blue, green,
// red, Width * 3 bytes a row and nothing between rows.
#pragma once

#include <string>

#include "decode/bitmap.h"

namespace talvirex {

// The destination path, with "_" appended when it equals the source path byte
// for byte, so that the source is never overwritten by mistake.
std::string OutputFileName(const std::string& source, const std::string& destination);

// Creates the file (an existing one is emptied), writes every row followed by
// its progress line and closes it. Raises EInOutError at the first failed
// operation; whatever was written stays in the file.
void WriteRawPixelFile(const TBitmap& raster, const std::string& output_name);

}  // namespace talvirex
