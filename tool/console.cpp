// The console streams.
#include "tool/console.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "tool/in_out_error.h"

namespace talvirex {

OutputStream Output;
InputStream Input;

namespace {
// The end-of-input mark: left in the buffer, never consumed.
constexpr char kEndOfInput = 26;
}  // namespace

bool OutputStream::Open() {
  const os::Handle handle = os::StdHandle(os::StdStream::Output);
  if (handle == os::kInvalidHandle) {
    SetInOutResult(kOutputNotOpen);
    return false;
  }
  const os::FileType type = os::GetFileType(handle);
  if (type == os::FileType::Unknown) {
    os::CloseHandle(handle);
    SetInOutResult(kOutputNotOpen);
    return false;
  }
  handle_ = handle;
  // The null device shows nothing: no console to keep up to date row by row,
  // so a batch job's ">/dev/null" spares a system call per progress line.
  character_device_ = type == os::FileType::CharacterDevice;
  open_ = true;
  return true;
}

void OutputStream::HandOver() {
  if (fill_ == 0) return;
  std::size_t written = 0;
  // A short count goes unnoticed; the bytes are gone either way.
  if (!os::WriteFile(handle_, buffer_, fill_, &written)) SetInOutResult(os::LastError());
  fill_ = 0;
}

void OutputStream::Write(std::string_view text) {
  if (!open_ && !Open()) return;
  while (!text.empty()) {
    if (fill_ == sizeof buffer_) HandOver();
    const std::size_t count = std::min(text.size(), sizeof buffer_ - fill_);
    std::memcpy(buffer_ + fill_, text.data(), count);
    fill_ += count;
    text.remove_prefix(count);
  }
}

void OutputStream::Write(std::int32_t number) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  Write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void OutputStream::Write(char byte) { Write(std::string_view(&byte, 1)); }

void OutputStream::WriteLine() {
  Write(std::string_view("\r\n"));
  FlushIfConsole();
}

void OutputStream::FlushIfConsole() {
  if (open_ && character_device_) HandOver();
}

void OutputStream::Flush() {
  if (open_) HandOver();
}

void OutputStream::HandOverAtFault() {
  if (open_ && fill_ > 0) os::WriteAtFault(handle_, buffer_, fill_);
  fill_ = 0;
}

int InputStream::Peek() {
  if (position_ == end_) {
    std::size_t count = 0;
    if (!os::ReadFile(handle_, buffer_, sizeof buffer_, &count)) {
      // A pipe whose writer has closed it is the end of input, not a failure.
      if (os::LastError() != os::kErrorBrokenPipe) {
        SetInOutResult(os::LastError());
        return -1;
      }
      count = 0;
    }
    if (count == 0) {
      buffer_[0] = kEndOfInput;
      count = 1;
    }
    position_ = 0;
    end_ = count;
  }
  return static_cast<unsigned char>(buffer_[position_]);
}

void InputStream::SkipLine() {
  if (!open_) {
    handle_ = os::StdHandle(os::StdStream::Input);
    if (handle_ == os::kInvalidHandle) {
      SetInOutResult(kInputNotOpen);
      return;
    }
    open_ = true;
  }
  // A CR alone does not end the line: only an LF, or the end of input.
  for (int c = Peek(); c >= 0 && c != kEndOfInput; c = Peek()) {
    ++position_;
    if (c == '\n') return;
  }
}

}  // namespace talvirex
