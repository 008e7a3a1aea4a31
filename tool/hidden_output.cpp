// Decoding straight into the output file.
#include "tool/hidden_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "os/block_size.h"
#include "os/os.h"
#include "tool/in_out_error.h"
#include "tool/raw_pixel_sink.h"
#include "tool/raw_pixel_writer.h"

namespace talvirex {
namespace {

// The decoded rows, read back from the hidden file in order, a block at a
// time. Where release is asked for, each block's room goes back to the file
// system as soon as the block is read, before any of its rows is written
// elsewhere, so that the hidden file and the file its rows go to never take
// more room together than the image alone: a disk with room for the output
// once holds them both. Its memory is had when it is made, so that reading
// the rows needs nothing more.
class HiddenFileRows : public PixelRows {
 public:
  HiddenFileRows(os::Handle file, std::int32_t height, std::size_t row_bytes, bool release)
      : file_(file), height_(height), row_bytes_(row_bytes),
        size_(static_cast<std::uint64_t>(height) * row_bytes), release_(release) {
    // A row's start left over, then the next block.
    if (const auto bytes = os::BlockSize(kBlock + row_bytes))
      buffer_.reset(new (std::nothrow) std::uint8_t[*bytes]);
  }
  bool Ready() const { return buffer_ != nullptr; }

  std::int32_t Height() const override { return height_; }
  std::size_t RowBytes() const override { return row_bytes_; }
  const std::uint8_t* Row(std::int32_t y) override {
    const std::uint64_t start = static_cast<std::uint64_t>(y) * row_bytes_;
    if (loaded_ < start + row_bytes_) {
      // Rows come in order: what lies before this one has been written.
      const auto left = static_cast<std::size_t>(loaded_ - start);
      std::memmove(buffer_.get(), buffer_.get() + (start - buffer_start_), left);
      buffer_start_ = start;
      if (!Load(left)) return nullptr;
    }
    return buffer_.get() + (start - buffer_start_);
  }

 private:
  // Multiple of every file system's block size, so whole blocks go back; and
  // larger than any row.
  static constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;

  // Reads the next block after the held bytes and gives its room back: the
  // last one by cutting the file there, which frees its partial block too.
  // A file system that said it could and then refuses keeps the room taken:
  // the rows still go where they must.
  bool Load(std::size_t held) {
    const std::uint64_t size = std::min(kBlock, size_ - loaded_);
    if (!os::ReadFileAt(file_, buffer_.get() + held, static_cast<std::size_t>(size), loaded_))
      return false;
    if (release_) {
      if (loaded_ + size == size_)
        os::TruncateFile(file_, loaded_);
      else
        os::ReleaseFileRange(file_, loaded_, size);
    }
    loaded_ += size;
    return true;
  }

  os::Handle file_;
  std::int32_t height_;
  std::size_t row_bytes_;
  std::uint64_t size_;
  bool release_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // the file's bytes from buffer_start_ to loaded_
  std::uint64_t buffer_start_ = 0;
  std::uint64_t loaded_ = 0;       // bytes read from the file so far
};

// Every row in one block of memory.
class HeldRows : public PixelRows {
 public:
  HeldRows(const std::uint8_t* bytes, std::int32_t height, std::size_t row_bytes)
      : bytes_(bytes), height_(height), row_bytes_(row_bytes) {}
  std::int32_t Height() const override { return height_; }
  std::size_t RowBytes() const override { return row_bytes_; }
  const std::uint8_t* Row(std::int32_t y) override {
    return bytes_ + static_cast<std::size_t>(y) * row_bytes_;
  }

 private:
  const std::uint8_t* bytes_;
  std::int32_t height_;
  std::size_t row_bytes_;
};

// Fills the file at name from the hidden file's rows, with the console and
// every outcome of writing a raster's rows there. From the moment the file at
// name is emptied every byte goes through that one descriptor, and nothing
// can fail that the raster's writer would not meet: what a fallback needs is
// had before. False, with the file untouched, where it can't be had; the
// caller then takes the raster's road, which needs that much memory too.
bool FillFromHiddenFile(os::UniqueHandle& hidden, std::int32_t height, std::size_t row_bytes,
                        const std::string& name) {
  const std::uint64_t size = static_cast<std::uint64_t>(height) * row_bytes;
  // Where the hidden file can't give its room back as its rows are read, a
  // failed copy reads them into memory and drops the hidden file before
  // writing them again: that memory is had before the file is emptied.
  os::Block memory;
  const auto reserve = [&] {
    if (!memory && size > 0)
      if (const auto bytes = os::BlockSize(size)) memory = os::AllocateBlock(*bytes);
    return memory || size == 0;
  };
  bool held = false;  // every row in memory, and the hidden file gone
  const auto hold_rows = [&] {
    if (!reserve() || (size > 0 && !os::ReadFileAt(hidden.Get(), memory.get(),
                                                   static_cast<std::size_t>(size), 0)))
      return false;
    os::GiveBackRoom(hidden.Get());
    hidden.Close();
    held = true;
    return true;
  };
  const bool releasable = os::CanReleaseFileRange(hidden.Get());
  HiddenFileRows rows(hidden.Get(), height, row_bytes, releasable);
  if (!rows.Ready() || (!releasable && !reserve())) return false;

  // With no descriptor to spare, the rows wait in memory while the hidden
  // file's descriptor goes, as a raster's would.
  os::UniqueHandle file = CreateRawPixelFile(name, hold_rows);
  HeldRows held_rows(memory.get(), height, row_bytes);
  if (held) {
    WriteRawPixelFile(held_rows, file);
    return true;
  }
  // A stream took the name (a FIFO, a device): the rows in order, as a
  // raster's writer gives them; it can't be written at offsets.
  if (os::GetFileType(file.Get()) != os::FileType::Disk) {
    WriteRawPixelFile(rows, file);
    return true;
  }
  if (os::CopyFileContents(hidden.Get(), file.Get(), size)) {
    FinishWrittenRawPixelFile(file, height, row_bytes);
    return true;
  }
  // A full disk or a size limit: the rows again, one by one from the start,
  // which meets the limit where and as a raster's writer does.
  if (!os::EmptyFile(file.Get()) || (!releasable && !hold_rows())) SetInOutResult(os::LastError());
  CheckIO();
  WriteRawPixelFile(held ? static_cast<PixelRows&>(held_rows) : rows, file);
  return true;
}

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
  // A write that failed: the file goes, with the room it took, before the
  // caller decodes again, so that its writes meet the limits as they were.
  if (!image.DecodeInto(sink)) {
    os::GiveBackRoom(file.Get());
    return false;
  }

  if (!existing && beside) {
    if (os::NameHiddenFile(file.Get(), output_name)) {
      FinishWrittenRawPixelFile(file, sink.Height(), sink.RowBytes());
      return true;
    }
    // Refused for another reason than something taking the name meanwhile
    // (no room for the folder's entry, too many links): decoded again.
    if (os::NothingNamed(output_name)) {
      os::GiveBackRoom(file.Get());
      return false;
    }
  }
  // The name is chosen again, as just before any file is made.
  const std::string name = OutputFileName(source, destination, image.SourceFile());
  return FillFromHiddenFile(file, sink.Height(), sink.RowBytes(), name);
}

}  // namespace talvirex
