// Writing the raw pixel file.
#include "tool/raw_pixel_writer.h"

#include <vector>

#include "os/os.h"
#include "tool/console.h"
#include "tool/in_out_error.h"
#include "tool/pixel_triples.h"
#include "tool/row_writer.h"

namespace talvirex {
namespace {

void FailWithLastError() {
  SetInOutResult(os::LastError());
}

// The output file as the row writer sees it: the system's own writes.
class SystemFile : public FileSink {
 public:
  explicit SystemFile(os::Handle handle) : handle_(handle) {}
  bool Write(const std::uint8_t* data, std::size_t size, std::size_t* written,
             std::int32_t* error) override {
    if (os::WriteFile(handle_, data, size, written)) return true;
    *error = os::LastError();
    return false;
  }

 private:
  os::Handle handle_;
};

// The raster's rows; an indexed row holds one byte a pixel, and the file
// wants its colours.
class RasterRows : public PixelRows {
 public:
  explicit RasterRows(const TBitmap& raster)
      : raster_(raster), indexed_(raster.PixelFormat() == TPixelFormat::Indexed8) {
    if (indexed_) triples_ = TriplesOf(raster.Palette());
  }
  std::int32_t Height() const override { return raster_.Height(); }
  std::size_t RowBytes() const override {
    return 3 * static_cast<std::size_t>(raster_.Width() > 0 ? raster_.Width() : 0);
  }
  const std::uint8_t* Row(std::int32_t y) override {
    const std::uint8_t* row = raster_.ScanLine(y);
    if (!indexed_) return row;
    expanded_.resize(RowBytes());
    ExpandIndexedRow(row, raster_.Width(), triples_, expanded_.data());
    return expanded_.data();
  }

 private:
  const TBitmap& raster_;
  bool indexed_;
  PaletteTriples triples_{};
  std::vector<std::uint8_t> expanded_;
};

// Each row (written first, unless the file holds every row already) followed
// by its progress line, then the file closed. A file that holds every row is
// cut back, when a line fails, to the rows that writing them one by one would
// have left by then. Never inlined, so that a failure is raised at the same
// code address whichever way the rows reached the file.
__attribute__((noinline)) void WriteRowsAndProgress(os::UniqueHandle& file, PixelRows* rows,
                                                    std::int32_t height, std::size_t row_bytes) {
  SystemFile sink(file.Get());
  for (std::int32_t y = 0; y < height; ++y) {
    if (rows && row_bytes > 0) {
      const std::uint8_t* row = rows->Row(y);
      if (!row)
        FailWithLastError();
      else if (const std::int32_t code = WriteRow(sink, row, row_bytes))
        SetInOutResult(code);
      CheckIO();
    }

    Output.Write(std::string_view("Line "));
    Output.Write(y);
    Output.Write('\r');
    Output.FlushIfConsole();
    if (!rows) {
      if (const std::int32_t code = TakeInOutResult()) {
        os::TruncateFile(file.Get(), static_cast<std::uint64_t>(y + 1) * row_bytes);
        SetInOutResult(code);
      }
    }
    CheckIO();
  }

  if (!file.Close()) FailWithLastError();
  CheckIO();
}

}  // namespace

std::string OutputFileName(const std::string& source, const std::string& destination,
                           const std::optional<os::FileIdentity>& source_file) {
  // A race remains: the name is looked up here and created a moment later, so
  // another process that puts a link to the source at the name in between
  // still has it emptied. Only the user's own names are guarded against.
  // The name with "_" is looked up too: it may be the source as well (a hard
  // link photo.jpg_ to photo.jpg), and then gets another "_".
  std::string name = destination;
  while (name == source || (source_file && os::NamesFile(name, *source_file))) name += "_";
  return name;
}

void WriteRawPixelFile(const TBitmap& raster, const std::string& output_name) {
  RasterRows rows(raster);
  WriteRawPixelFile(rows, output_name);
}

// Never inlined, so that a refusal is raised at the same code address on
// every road.
__attribute__((noinline)) os::UniqueHandle CreateRawPixelFile(
    const std::string& output_name, const std::function<bool()>& free_descriptor) {
  os::Handle file = os::CreateFileAlways(output_name);
  if (file == os::kInvalidHandle && os::LastError() == os::kErrorTooManyOpenFiles && free_descriptor &&
      free_descriptor())
    file = os::CreateFileAlways(output_name);
  if (file == os::kInvalidHandle) FailWithLastError();
  CheckIO();
  return os::UniqueHandle(file);
}

void WriteRawPixelFile(PixelRows& rows, const std::string& output_name) {
  os::UniqueHandle file = CreateRawPixelFile(output_name);
  WriteRawPixelFile(rows, file);
}

void WriteRawPixelFile(PixelRows& rows, os::UniqueHandle& file) {
  WriteRowsAndProgress(file, &rows, rows.Height(), rows.RowBytes());
}

void FinishWrittenRawPixelFile(os::UniqueHandle& file, std::int32_t height,
                               std::size_t row_bytes) {
  WriteRowsAndProgress(file, nullptr, height, row_bytes);
}

}  // namespace talvirex
