// The decoded raster's storage, row access and assignment.
#include "decode/bitmap.h"

#include <cstring>
#include <string>

#include "decode/exception.h"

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

std::shared_ptr<std::uint8_t[]> AllocateStorage(std::size_t size) {
  // Left uninitialised: whoever fills the raster writes every pixel.
  os::Block storage = os::AllocateBlock(size);
  if (!storage) Raise<EOutOfResources>(OutOfResourcesMessage(os::LastError()));
  return storage;
}

}  // namespace

std::size_t TBitmap::RowSize(std::int32_t width, TPixelFormat format) {
  if (width <= 0) return 0;
  const std::size_t bits = static_cast<std::size_t>(width) * BitsPerPixel(format);
  return ((bits + 31) & ~std::size_t{31}) / 8;
}

void TBitmap::Reshape(TPixelFormat format, std::int32_t width, std::int32_t height) {
  std::shared_ptr<std::uint8_t[]> storage;
  if (format != TPixelFormat::None && width > 0 && height > 0)
    storage = AllocateStorage(RowSize(width, format) * static_cast<std::size_t>(height));
  format_ = format;
  width_ = width;
  height_ = height;
  storage_ = std::move(storage);
}

void TBitmap::CheckRoomFor(TPixelFormat format, std::int32_t width, std::int32_t height) {
  if (format != TPixelFormat::None && width > 0 && height > 0)
    AllocateStorage(RowSize(width, format) * static_cast<std::size_t>(height));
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
    const std::size_t size = RowSize() * static_cast<std::size_t>(height_);
    auto own = AllocateStorage(size);
    std::memcpy(own.get(), storage_.get(), size);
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
