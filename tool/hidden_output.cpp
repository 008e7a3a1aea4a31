// Decoding straight into the output file.
#include "tool/hidden_output.h"

#include <cstdint>
#include <vector>

#include "os/os.h"
#include "tool/raw_pixel_sink.h"
#include "tool/raw_pixel_writer.h"

namespace talvirex {
namespace {

// The decoded rows, read back from the hidden file.
class HiddenFileRows : public PixelRows {
 public:
  HiddenFileRows(os::Handle file, std::int32_t height, std::size_t row_bytes)
      : file_(file), height_(height), row_(row_bytes) {}
  std::int32_t Height() const override { return height_; }
  std::size_t RowBytes() const override { return row_.size(); }
  const std::uint8_t* Row(std::int32_t y) override {
    const std::uint64_t offset = static_cast<std::uint64_t>(y) * row_.size();
    return os::ReadFileAt(file_, row_.data(), row_.size(), offset) ? row_.data() : nullptr;
  }

 private:
  os::Handle file_;
  std::int32_t height_;
  std::vector<std::uint8_t> row_;
};

}  // namespace

bool ConvertThroughHiddenFile(TJPEGImage& image, const std::string& output_name,
                              const std::string& source, const std::string& destination) {
  // An existing file is emptied and written in place, as callers may rely on
  // its identity, links and permissions; FIFOs, devices and the standard
  // streams' names are no file to make.
  if (!os::NothingNamed(output_name)) return false;
  os::UniqueHandle file(os::CreateHiddenFile(output_name));
  if (!file.Valid()) return false;
  RawPixelSink sink(file.Get());
  // A write that failed: the file goes (with the room it took) before the
  // caller decodes again, so that its writes meet the limits as they were.
  if (!image.DecodeInto(sink)) return false;

  if (os::NameHiddenFile(file.Get(), output_name)) {
    FinishWrittenRawPixelFile(file, sink.Height(), sink.RowBytes());
    return true;
  }
  // Something took the name meanwhile: the name is chosen again and the file
  // made as ever, from the hidden file's rows.
  HiddenFileRows rows(file.Get(), sink.Height(), sink.RowBytes());
  WriteRawPixelFile(rows, OutputFileName(source, destination, image.SourceFile()));
  return true;
}

}  // namespace talvirex
