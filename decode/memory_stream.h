// A byte buffer read from front to back, holding a loaded source whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os/os.h"

namespace talvirex {

class TMemoryStream {
 public:
  TMemoryStream() = default;
  // Makes room for size bytes, dropping what was held; false when memory is short.
  bool Allocate(std::size_t size) {
    data_.reset();
    size_ = position_ = 0;
    if (size) {
      data_ = os::AllocateBlock(size);
      if (!data_) return false;
    }
    size_ = size;
    return true;
  }

  std::uint8_t* Data() { return data_.get(); }
  std::size_t Size() const { return size_; }
  void SetPosition(std::size_t position) { position_ = position < size_ ? position : size_; }

  // Copies up to count bytes from the position on; returns how many it copied.
  std::size_t Read(void* buffer, std::size_t count) {
    const std::size_t left = size_ - position_;
    if (count > left) count = left;
    if (count) std::memcpy(buffer, data_.get() + position_, count);
    position_ += count;
    return count;
  }

 private:
  os::Block data_;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

}  // namespace talvirex
