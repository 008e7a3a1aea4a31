// The raw pixel file: no header, the top row first, each pixel as blue, green,
// red, Width * 3 bytes a row and nothing between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Creates the file (an existing one is emptied), raising EInOutError as
// WriteRawPixelFile does when it can't. When the system has no descriptor to
// spare, free_descriptor may let one go (true) and the create is tried once
// more.
os::UniqueHandle CreateRawPixelFile(const std::string& output_name,
                                    const std::function<bool()>& free_descriptor = {});
// WriteRawPixelFile's rows, progress lines and close, through a file just
// created (or emptied) and written at its start.
void WriteRawPixelFile(PixelRows& rows, os::UniqueHandle& file);

// For a file that holds every row already (written while the image
// decoded): the progress lines and the close, with the console and failures
// of WriteRawPixelFile. When a line fails, the file is cut back to the rows
// WriteRawPixelFile would have written by then.
void FinishWrittenRawPixelFile(os::UniqueHandle& file, std::int32_t height, std::size_t row_bytes);

}  // namespace talvirex
