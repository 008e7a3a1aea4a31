// The raw pixel file: no header, the top row first, each pixel as blue, green,
// red, Width * 3 bytes a row and nothing between rows.
#pragma once

#include <optional>
#include <string>

#include "decode/bitmap.h"
#include "os/os.h"

namespace talvirex {

// The destination path, with "_" appended when it equals the source path byte
// for byte, or when it names the very file the source was read from under
// another name (./photo.jpg, a link, another letter case on Windows), so that
// the source is never overwritten by mistake. Looked up just before the file
// is created.
std::string OutputFileName(const std::string& source, const std::string& destination,
                           const std::optional<os::FileIdentity>& source_file = std::nullopt);

// Creates the file (an existing one is emptied), writes every row followed by
// its progress line and closes it. Raises EInOutError at the first failed
// operation; whatever was written stays in the file.
void WriteRawPixelFile(const TBitmap& raster, const std::string& output_name);

}  // namespace talvirex
