// Decoding straight into the output file.
#include "tool/hidden_output.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "os/os.h"
#include "tool/raw_pixel_sink.h"
#include "tool/raw_pixel_writer.h"

namespace talvirex {
namespace {

// The decoded rows, read back from the hidden file in order, a block at a
// time. Each block's room goes back to the file system as soon as the block
// is read, before any of its rows is written elsewhere, so that the hidden
// file and the file its rows go to never take more room together than the
// image alone: a disk with room for the output once holds them both.
class ReleasedRows : public PixelRows {
 public:
  ReleasedRows(os::Handle file, std::int32_t height, std::size_t row_bytes)
      : file_(file), height_(height), row_bytes_(row_bytes),
        size_(static_cast<std::uint64_t>(height) * row_bytes) {}

  // Reads the first block; false where its room can't be given back (the
  // file system has no such call), and then nothing is lost.
  bool Start() { return size_ == 0 || Load(); }

  std::int32_t Height() const override { return height_; }
  std::size_t RowBytes() const override { return row_bytes_; }
  const std::uint8_t* Row(std::int32_t y) override {
    const std::uint64_t start = static_cast<std::uint64_t>(y) * row_bytes_;
    if (loaded_ < start + row_bytes_) {
      // Rows come in order: what lies before this one has been written.
      bytes_.erase(bytes_.begin(),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(start - bytes_start_));
      bytes_start_ = start;
      while (loaded_ < start + row_bytes_)
        if (!Load()) return nullptr;
    }
    return bytes_.data() + (start - bytes_start_);
  }

 private:
  // Multiple of every file system's block size, so whole blocks go back.
  static constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;

  // Appends the next block to the bytes held and gives its room back: the
  // last one by cutting the file there, which frees its partial block too.
  bool Load() {
    const std::uint64_t size = std::min(kBlock, size_ - loaded_);
    const std::size_t held = bytes_.size();
    bytes_.resize(held + size);
    if (!os::ReadFileAt(file_, bytes_.data() + held, size, loaded_)) return false;
    const bool released = loaded_ + size == size_ ? os::TruncateFile(file_, loaded_)
                                                  : os::ReleaseFileRange(file_, loaded_, size);
    // Past the first block the file has been made: it gets its rows anyway.
    if (!released && loaded_ == 0) return false;
    loaded_ += size;
    return true;
  }

  os::Handle file_;
  std::int32_t height_;
  std::size_t row_bytes_;
  std::uint64_t size_;
  std::uint64_t loaded_ = 0;         // bytes read from the file so far
  std::vector<std::uint8_t> bytes_;  // the file's bytes from bytes_start_ to loaded_
  std::uint64_t bytes_start_ = 0;
};

}  // namespace

bool ConvertThroughHiddenFile(TJPEGImage& image, const std::string& output_name,
                              const std::string& source, const std::string& destination) {
  // An existing file is emptied and filled in place once the image is whole,
  // as callers may rely on its identity, links and permissions; FIFOs,
  // devices and the standard streams' names take every row as it comes.
  const bool existing = !os::NothingNamed(output_name);
  if (existing && !os::RegularFileNamed(output_name)) return false;
  // Where the folder can't hold a hidden file, or could never name one (a
  // FUSE or FAT file system; no way to link a descriptor), the system's
  // temporary folder holds it, and the output is filled from it as an
  // existing file is: flat memory still, and large writes, which a FUSE file
  // system takes at twice the speed of one write a row.
  os::Handle hidden = os::CreateHiddenFile(output_name);
  const bool beside = hidden != os::kInvalidHandle;
  if (!beside) hidden = os::CreateTemporaryFile();
  os::UniqueHandle file(hidden);
  if (!file.Valid()) return false;
  RawPixelSink sink(file.Get());
  // A write that failed: the file goes (with the room it took) before the
  // caller decodes again, so that its writes meet the limits as they were.
  if (!image.DecodeInto(sink)) return false;

  if (!existing && beside) {
    if (os::NameHiddenFile(file.Get(), output_name)) {
      FinishWrittenRawPixelFile(file, sink.Height(), sink.RowBytes());
      return true;
    }
    // Refused for another reason than something taking the name meanwhile
    // (no room for the folder's entry, too many links): decoded again.
    if (os::NothingNamed(output_name)) return false;
  }
  // The name is chosen again, as just before any file is made, and the file
  // there filled from the hidden file's rows: at once where that fits, else
  // row by row as the room goes back; where the file system can't give it
  // back, the file is dropped and the source decoded again.
  const std::string name = OutputFileName(source, destination, image.SourceFile());
  if (CopyRawPixelFile(file.Get(), sink.Height(), sink.RowBytes(), name)) return true;
  ReleasedRows rows(file.Get(), sink.Height(), sink.RowBytes());
  if (!rows.Start()) return false;
  WriteRawPixelFile(rows, name);
  return true;
}

}  // namespace talvirex
