// Windows files: open, create, read, write, and which file a name or handle is.
#include "os/win32/files.h"

#include <cwctype>
#include <optional>
#include <string>

#include "os/os.h"
#include "os/win32/error_codes.h"
#include "os/win32/text.h"

namespace talvirex::os {

using namespace detail;

namespace {

// Milliseconds a console read interrupted by Ctrl+C leaves the console's
// control handler to end the process before reading on.
constexpr DWORD kControlHandlerGrace = 200;

}  // namespace

Handle OpenFileForReading(const std::string& name) {
  return FromNative(::CreateFileW(WideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle CreateFileAlways(const std::string& name) {
  return FromNative(::CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<FileIdentity> IdentifyFile(Handle handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Native(handle), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

namespace {

bool StartsWithNoCase(const std::wstring& text, std::size_t at, const wchar_t* prefix) {
  for (; *prefix; ++prefix, ++at)
    if (at >= text.size() || std::towlower(text[at]) != std::towlower(*prefix)) return false;
  return true;
}

}  // namespace

namespace detail {

// True for a full path of a file on a volume: "C:\...", "\\server\share\..."
// and their "\\?\" and "\\.\" forms. Devices ("\\.\COM1", which "COM1" and
// "NUL" stand for), pipes and mailslots, local or remote, are not: opening
// their names, even without access, reaches them (a pipe sees a client come).
bool IsVolumePath(const std::wstring& path) {
  std::size_t at = 0;  // where the drive letter or the server's name begins
  bool unc = false;
  if (StartsWithNoCase(path, 0, L"\\\\?\\UNC\\")) {
    at = 8;
    unc = true;
  } else if (StartsWithNoCase(path, 0, L"\\\\?\\") || StartsWithNoCase(path, 0, L"\\\\.\\")) {
    at = 4;
  } else if (StartsWithNoCase(path, 0, L"\\\\")) {
    at = 2;
    unc = true;
  }
  if (!unc)
    return path.size() >= at + 3 && std::iswalpha(path[at]) && path[at + 1] == L':' &&
           path[at + 2] == L'\\';
  const std::size_t share = path.find(L'\\', at);
  return share != std::wstring::npos && share > at &&
         !StartsWithNoCase(path, share + 1, L"pipe\\") &&
         !StartsWithNoCase(path, share + 1, L"mailslot\\");
}

}  // namespace detail

bool NamesFile(const std::string& name, const FileIdentity& file) {
  const std::wstring wide = WideName(name);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return false;
  full.resize(written);
  if (!IsVolumePath(full)) return false;
  // No access asked: only the file's information is read, which no share mode
  // refuses. The system's own name rules apply (letter case, trailing dots).
  const HANDLE handle = ::CreateFileW(wide.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::optional<FileIdentity> identity = IdentifyFile(reinterpret_cast<Handle>(handle));
  ::CloseHandle(handle);
  return identity && *identity == file;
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
    ::SetLastError(ERROR_SUCCESS);
    if (::ReadFile(Native(handle), data, ClampToDword(size), &count, nullptr)) {
      // Ctrl+C or Ctrl+Break ends a console read at once with no bytes, as if
      // input had ended, while the console's handler ends the process on a
      // thread of its own (status 0xC000013A). Taking that for the end of
      // input would end the run with status 0 first: give the handler its
      // time, and read on if the process lives (a handler that ignores it).
      if (count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED &&
          ::GetFileType(Native(handle)) == FILE_TYPE_CHAR) {
        ::Sleep(kControlHandlerGrace);
        continue;
      }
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

}  // namespace talvirex::os
