// The decoded raster's storage, row access and assignment.
#include "decode/bitmap.h"

#include <cstring>
#include <optional>
#include <string>

#include "decode/exception.h"
#include "os/block_size.h"

namespace talvirex {
namespace {

int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::Indexed8: return 8;
    case TPixelFormat::Bits24: return 24;
    case TPixelFormat::None: break;
  }
  return 0;
}

// The system's own words for why memory could not be had, where it has any.
std::string OutOfResourcesMessage(std::int32_t code) {
  std::string text = os::SystemErrorText(code);
  return text.empty() ? "Out of system resources" : text;
}

// A row's bytes, padded to whole 32-bit words; in 64 bits, as a row of a
// wide raster can pass what a 32-bit size holds.
std::uint64_t RowBytes(std::int32_t width, TPixelFormat format) {
  if (width <= 0) return 0;
  const std::uint64_t bits = static_cast<std::uint64_t>(width) * BitsPerPixel(format);
  return ((bits + 31) & ~std::uint64_t{31}) / 8;
}

// A raster's storage, left uninitialised: whoever fills it writes every
// pixel. One the system can't address fails as memory that can't be had.
std::shared_ptr<std::uint8_t[]> AllocateStorage(TPixelFormat format, std::int32_t width,
                                                std::int32_t height) {
  const std::optional<std::size_t> size =
      os::BlockSize(static_cast<std::uint64_t>(height), RowBytes(width, format));
  if (!size) Raise<EOutOfResources>(OutOfResourcesMessage(os::kErrorNotEnoughMemory));
  os::Block storage = os::AllocateBlock(*size);
  if (!storage) Raise<EOutOfResources>(OutOfResourcesMessage(os::LastError()));
  return storage;
}

}  // namespace

std::size_t TBitmap::RowSize(std::int32_t width, TPixelFormat format) {
  return static_cast<std::size_t>(RowBytes(width, format));
}

void TBitmap::Reshape(TPixelFormat format, std::int32_t width, std::int32_t height) {
  std::shared_ptr<std::uint8_t[]> storage;
  if (format != TPixelFormat::None && width > 0 && height > 0)
    storage = AllocateStorage(format, width, height);
  format_ = format;
  width_ = width;
  height_ = height;
  storage_ = std::move(storage);
}

void TBitmap::CheckRoomFor(TPixelFormat format, std::int32_t width, std::int32_t height) {
  if (format != TPixelFormat::None && width > 0 && height > 0)
    AllocateStorage(format, width, height);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != format_) Reshape(format, width_, height_);
}

void TBitmap::SetWidth(std::int32_t width) {
  if (width != width_) Reshape(format_, width, height_);
}

void TBitmap::SetHeight(std::int32_t height) {
  if (height != height_) Reshape(format_, width_, height);
}

void TBitmap::SetPalette(TPalette palette) {
  if (palette == palette_) return;
  Reshape(format_, width_, height_);
  palette_ = std::move(palette);
}

std::size_t TBitmap::RowOffset(std::int32_t y) const {
  if (y < 0 || y >= height_) Raise<EInvalidGraphicOperation>("Scan line index out of range");
  return static_cast<std::size_t>(height_ - 1 - y) * RowSize();
}

const std::uint8_t* TBitmap::ScanLine(std::int32_t y) const {
  return storage_.get() + RowOffset(y);
}

std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
  const std::size_t offset = RowOffset(y);
  if (storage_.use_count() > 1) {
    // Pixels shared with another raster: take a copy before anyone writes.
    auto own = AllocateStorage(format_, width_, height_);
    std::memcpy(own.get(), storage_.get(), RowSize() * static_cast<std::size_t>(height_));
    storage_ = std::move(own);
  }
  return storage_.get() + offset;
}

void TBitmap::Assign(TGraphic& source) {
  const TBitmap* raster = source.RasterForAssign();
  if (!raster)
    Raise<EConvertError>(std::string("Cannot assign a ") + source.ClassName() + " to a " +
                         ClassName());
  if (raster == this) return;
  width_ = raster->width_;
  height_ = raster->height_;
  format_ = raster->format_;
  palette_ = raster->palette_;
  storage_ = raster->storage_;
}

}  // namespace talvirex
