// The raw pixel file: no header, the top row first, each pixel as blue, green,
// red, Width * 3 bytes a row and nothing between rows.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The rows the file is written from, top first.
class PixelRows {
 public:
  virtual ~PixelRows() = default;
  virtual std::int32_t Height() const = 0;
  // Bytes a row in the file: three a pixel.
  virtual std::size_t RowBytes() const = 0;
  // Row y as blue, green, red triples; nullptr, with the system's code in
  // os::LastError(), when it can't be had.
  virtual const std::uint8_t* Row(std::int32_t y) = 0;
};

// Creates the file (an existing one is emptied), writes every row followed by
// its progress line and closes it. Raises EInOutError at the first failed
// operation; whatever was written stays in the file.
void WriteRawPixelFile(const TBitmap& raster, const std::string& output_name);
void WriteRawPixelFile(PixelRows& rows, const std::string& output_name);

// For rows that wait in another open file (written there while the image
// decoded): creates the file (an existing one is emptied) and copies them in
// at once, then shows the progress lines and closes it, with the console and
// failures of WriteRawPixelFile. False, with nothing written to the console,
// when the copy fails (a full disk, a size limit): the caller then writes
// the rows one by one, which meets the limit where and as
// WriteRawPixelFile does.
bool CopyRawPixelFile(os::Handle rows, std::int32_t height, std::size_t row_bytes,
                      const std::string& output_name);

// For a file that holds every row already (written while the image
// decoded): the progress lines and the close, with the console and failures
// of WriteRawPixelFile. When a line fails, the file is cut back to the rows
// WriteRawPixelFile would have written by then.
void FinishWrittenRawPixelFile(os::UniqueHandle& file, std::int32_t height, std::size_t row_bytes);

}  // namespace talvirex
