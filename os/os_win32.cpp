// The Windows side of the operating-system layer: the calls the tool was made
// for, with their own error codes.
#include "os/os.h"

#include "os/file_name.h"
#include "os/wide_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// winuser.h's old name for CharToOemA would rename this layer's function.
#undef AnsiToOem

#include <limits>
#include <new>

namespace talvirex::os {
namespace {

thread_local std::int32_t last_error = 0;

// Kept at once: later calls (even successful ones) may change the system's own.
bool Fail() {
  last_error = static_cast<std::int32_t>(::GetLastError());
  return false;
}

Handle FailHandle() {
  Fail();
  return kInvalidHandle;
}

HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle FromNative(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FailHandle();
  return reinterpret_cast<Handle>(handle);
}

// Milliseconds between tries on a pipe in no-wait mode that has no room or no data.
constexpr DWORD kNoWaitPause = 1;

// One call moves at most a DWORD's worth; callers see a short count.
DWORD ClampToDword(std::size_t size) {
  constexpr std::size_t kMax = std::numeric_limits<DWORD>::max();
  return static_cast<DWORD>(size < kMax ? size : kMax);
}

// A UTF-8 name as the wide functions take it.
std::wstring WideName(const std::string& name) {
  const std::u16string units = Utf8ToUtf16(name);
  return std::wstring(units.begin(), units.end());
}

// The file name of a loaded module; empty when the handle names none.
std::string ModuleFileName(HMODULE module) {
  char path[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  // In the ANSI code page, as the report that names it is written.
  return FileNamePart(std::string(path, length), NextChar);
}

FaultHandler fault_handler = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || !fault_handler)
    return EXCEPTION_CONTINUE_SEARCH;
  fault_handler(record->ExceptionAddress,
                reinterpret_cast<const void*>(record->ExceptionInformation[1]));
  return EXCEPTION_EXECUTE_HANDLER;  // not reached: the handler ends the process
}

}  // namespace

std::int32_t LastError() { return last_error; }

Handle StdHandle(StdStream stream) {
  const DWORD which = stream == StdStream::Input    ? STD_INPUT_HANDLE
                      : stream == StdStream::Output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE;
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr) {
    // No handle at all is no failed call; name it as the system would.
    last_error = ERROR_INVALID_HANDLE;
    return kInvalidHandle;
  }
  return FromNative(handle);
}

FileType GetFileType(Handle handle) {
  switch (::GetFileType(Native(handle))) {
    case FILE_TYPE_CHAR: return FileType::CharacterDevice;
    case FILE_TYPE_DISK: return FileType::Disk;
    case FILE_TYPE_PIPE: return FileType::Pipe;
    default: return FileType::Unknown;
  }
}

Handle OpenFileForReading(const std::string& name) {
  return FromNative(::CreateFileW(WideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle CreateFileAlways(const std::string& name) {
  return FromNative(::CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t FileSize(Handle handle) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Native(handle), &size)) {
    Fail();
    return -1;
  }
  return size.QuadPart;
}

bool CloseHandle(Handle handle) { return ::CloseHandle(Native(handle)) || Fail(); }

bool WriteFile(Handle handle, const void* data, std::size_t size, std::size_t* written) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    DWORD count = 0;
    if (!::WriteFile(Native(handle), bytes + done, ClampToDword(size - done), &count, nullptr)) {
      *written = 0;
      return Fail();
    }
    done += count;
    // A pipe in no-wait mode takes what fits, possibly nothing, and says
    // success: go on as a pipe that waits would. A file's short count is the
    // system's answer (the disk is full).
    if (done == size || ::GetFileType(Native(handle)) != FILE_TYPE_PIPE) break;
    if (count == 0) ::Sleep(kNoWaitPause);
  }
  *written = done;
  return true;
}

bool ReadFile(Handle handle, void* data, std::size_t size, std::size_t* read) {
  for (;;) {
    DWORD count = 0;
    if (::ReadFile(Native(handle), data, ClampToDword(size), &count, nullptr)) {
      *read = count;
      return true;
    }
    // An empty pipe in no-wait mode: wait as a pipe that waits would. (A
    // writer that has gone is ERROR_BROKEN_PIPE, the end of input.)
    const DWORD error = ::GetLastError();
    if (error == ERROR_NO_DATA && ::GetFileType(Native(handle)) == FILE_TYPE_PIPE) {
      ::Sleep(kNoWaitPause);
      continue;
    }
    *read = 0;
    last_error = static_cast<std::int32_t>(error);
    return false;
  }
}

// The Unicode form: the ANSI one has passed through best-fit mapping, which
// turns a character the code page lacks into a look-alike (U+0100, A with
// macron, into "A"; a fullwidth quotation mark into '"'), so a name could
// open another file or split differently.
std::optional<std::u16string> CommandLineString() {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return std::u16string(reinterpret_cast<const char16_t*>(::GetCommandLineW()));
}

const char* NextChar(const char* p) { return ::CharNextA(p); }

CodeLocation LocateCode(const void* address) {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  MEMORY_BASIC_INFORMATION region;
  // A null allocation base is free memory; as a module handle it would name the program.
  if (address && ::VirtualQuery(address, &region, sizeof region) == sizeof region &&
      region.AllocationBase) {
    const auto module = static_cast<HMODULE>(region.AllocationBase);
    std::string name = ModuleFileName(module);
    if (!name.empty())
      return {std::move(name), value - reinterpret_cast<std::uintptr_t>(region.AllocationBase)};
  }
  return {ModuleFileName(nullptr), value == 0 ? 0 : value - 4096};
}

int ScreenColorDepth() {
  const HDC screen = ::GetDC(nullptr);
  const int depth = ::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES);
  ::ReleaseDC(nullptr, screen);
  return depth;
}

SystemPalette::SystemPalette(std::vector<PaletteEntry> entries) : entries_(std::move(entries)) {
  // LOGPALETTE ends in a one-entry array that really holds them all.
  const std::size_t count = entries_.size();
  std::vector<std::uint32_t> storage(
      (offsetof(LOGPALETTE, palPalEntry) + (count ? count : 1) * sizeof(PALETTEENTRY) + 3) / 4);
  auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(count);
  PALETTEENTRY* out = logical->palPalEntry;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = {entries_[i].red, entries_[i].green, entries_[i].blue, 0};
  const HPALETTE palette = ::CreatePalette(logical);
  object_ = reinterpret_cast<std::intptr_t>(palette);
  valid_ = palette != nullptr;
}

SystemPalette::~SystemPalette() {
  if (object_) ::DeleteObject(reinterpret_cast<HPALETTE>(object_));
}

Block AllocateBlock(std::size_t size) {
  if (size < kPageBlockMinimum) {
    Block block(new (std::nothrow) std::uint8_t[size], {size, false});
    // The C runtime's heap sets no system code; it fails for want of memory.
    if (!block) last_error = ERROR_NOT_ENOUGH_MEMORY;
    return block;
  }
  void* pages = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!pages) Fail();  // 8, or 1455 when the commit limit is reached
  return Block(static_cast<std::uint8_t*>(pages), {size, pages != nullptr});
}

std::string SystemErrorText(std::int32_t code) {
  char text[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof text,
                                  nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  return std::string(text, length);
}

void BlockDeleter::operator()(std::uint8_t* block) const {
  if (pages)
    ::VirtualFree(block, 0, MEM_RELEASE);
  else
    delete[] block;
}

std::string AnsiText(const std::string& text) {
  const std::wstring wide = WideName(text);
  if (wide.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                          static_cast<int>(wide.size()), ansi.data(), size, nullptr, nullptr);
  return ansi;
}

std::string AnsiToOem(const std::string& text) {
  std::string oem(text.size(), '\0');
  if (!text.empty())
    ::CharToOemBuffA(text.data(), oem.data(), static_cast<DWORD>(text.size()));
  return oem;
}

// Windows raises no signals for these: failed writes come back as failed calls.
void IgnoreSilentSignals() {}

void InstallFaultHandler(FaultHandler handler) {
  fault_handler = handler;
  ::SetUnhandledExceptionFilter(OnUnhandledException);
}

void ExitProcess(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace talvirex::os
