// Reading a source file whole into memory: by its size, or to its end when it
// is a pipe.
#include "decode/source_reader.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "decode/exception.h"
#include "os/block_size.h"

namespace talvirex {
namespace {

// Reads whole files in pieces the system takes in one call everywhere.
constexpr std::size_t kReadChunk = std::size_t{1} << 30;

// A pipe is collected in pieces that grow from small (most piped sources are
// small) to a size where the slack of the last piece stays a small part of a
// large source.
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;
constexpr std::size_t kLargestPiece = std::size_t{64} << 20;

void ReadSized(os::Handle file, TMemoryStream& stream) {
  const std::int64_t file_size = os::FileSize(file);
  if (file_size < 0) Raise<EReadError>("Stream read error");
  // A source past what a 32-bit system can address can't be held.
  const std::optional<std::size_t> size = os::BlockSize(static_cast<std::uint64_t>(file_size));
  if (!size || !stream.Allocate(*size)) RaiseOutOfStreamMemory();
  std::uint8_t* next = stream.Data();
  os::PopulatePages(next, *size);
  for (std::size_t left = *size; left > 0;) {
    std::size_t got = 0;
    if (!os::ReadFile(file, next, left < kReadChunk ? left : kReadChunk, &got) || got == 0)
      Raise<EReadError>("Stream read error");
    next += got;
    left -= got;
  }
}

struct Piece {
  os::Block block;
  std::size_t capacity;
  std::size_t filled;
};

// Reads until the writer has closed the pipe: a read of no bytes, or (on
// Windows) a read refused because the pipe is broken. The source then takes
// one block of exactly the bytes read, so the loaded source looks the same as
// one read from a file; at the peak, memory holds the bytes twice.
void ReadToEnd(os::Handle file, TMemoryStream& stream) {
  std::vector<Piece> pieces;
  std::size_t total = 0;
  std::size_t next_capacity = kFirstPiece;
  for (;;) {
    if (pieces.empty() || pieces.back().filled == pieces.back().capacity) {
      os::Block block = os::AllocateBlock(next_capacity);
      if (!block) RaiseOutOfStreamMemory();
      try {
        pieces.push_back({std::move(block), next_capacity, 0});
      } catch (const std::bad_alloc&) {
        RaiseOutOfStreamMemory();
      }
      if (next_capacity < kLargestPiece) next_capacity *= 2;
    }
    Piece& piece = pieces.back();
    std::size_t got = 0;
    if (!os::ReadFile(file, piece.block.get() + piece.filled, piece.capacity - piece.filled, &got)) {
      if (os::LastError() == os::kErrorBrokenPipe) break;
      Raise<EReadError>("Stream read error");
    }
    if (got == 0) break;
    piece.filled += got;
    total += got;
  }
  if (!stream.Allocate(total)) RaiseOutOfStreamMemory();
  std::uint8_t* next = stream.Data();
  for (const Piece& piece : pieces) {
    if (piece.filled) std::memcpy(next, piece.block.get(), piece.filled);
    next += piece.filled;
  }
}

}  // namespace

void RaiseOutOfStreamMemory() {
  Raise<EStreamError>("Out of memory while expanding memory stream");
}

void ReadSource(os::Handle file, TMemoryStream& stream) {
  if (os::GetFileType(file) == os::FileType::Pipe)
    ReadToEnd(file, stream);
  else
    ReadSized(file, stream);
}

}  // namespace talvirex
