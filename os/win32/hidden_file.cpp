// The Windows hidden output file: a hidden file in the destination's folder, marked for deletion until it is named.
#include "os/win32/system_headers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os/block_copy.h"
#include "os/os.h"
#include "os/win32/error_codes.h"
#include "os/win32/files.h"
#include "os/win32/text.h"

namespace talvirex::os {

using namespace detail;

// Windows has no file without a name: the file gets a hidden name of its own
// in the destination's folder, is opened without sharing and is marked for
// deletion at once, so that the system removes it when the process ends,
// however it ends. Naming clears the mark and renames it without replacing.

namespace {

// The full path of name and the place of its last component; false for a
// name that is no file on a volume (a device, a pipe) or has a stream part.
bool SplitFullPath(const std::string& name, std::wstring* full, std::size_t* leaf) {
  const std::wstring wide = WideName(name);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  full->assign(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full->data(), nullptr);
  if (written == 0 || written >= length) return false;
  full->resize(written);
  const std::size_t slash = full->find_last_of(L"\\/");
  if (!IsVolumePath(*full) || slash == std::wstring::npos || slash + 1 >= full->size()) return false;
  *leaf = slash + 1;
  return full->find(L':', *leaf) == std::wstring::npos;
}

bool MarkForDeletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Tells hidden files of runs at the same moment apart.
volatile LONG hidden_file_count = 0;

}  // namespace

bool NothingNamed(const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) return false;
  if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool RegularFileNamed(const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) return false;
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

Handle CreateHiddenFile(const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) {
    last_error = ERROR_INVALID_NAME;
    return kInvalidHandle;
  }
  const std::wstring hidden =
      full.substr(0, leaf) + L".talvirex-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
      std::to_wstring(::InterlockedIncrement(&hidden_file_count)) + L".tmp";
  const HANDLE file = ::CreateFileW(hidden.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailHandle();
  if (!MarkForDeletion(file, true)) {
    Fail();
    ::CloseHandle(file);
    ::DeleteFileW(hidden.c_str());
    return kInvalidHandle;
  }
  return reinterpret_cast<Handle>(file);
}

Handle CreateTemporaryFile() {
  last_error = ERROR_NOT_SUPPORTED;
  return kInvalidHandle;
}

namespace {

// A positioned transfer either way (transfer: WriteFile or ReadFile at an
// offset), repeated until all of size has moved; a call that moves nothing
// fails with nothing_moved.
template <class Byte, class Transfer>
bool TransferAt(Handle handle, Byte* bytes, std::size_t size, std::uint64_t offset,
                Transfer transfer, std::int32_t nothing_moved) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!transfer(Native(handle), bytes, ClampToDword(size), &count, &at)) return Fail();
    if (count == 0) {
      last_error = nothing_moved;
      return false;
    }
    bytes += count;
    size -= count;
    offset += count;
  }
  return true;
}

}  // namespace

bool WriteFileAt(Handle handle, const void* data, std::size_t size, std::uint64_t offset) {
  return TransferAt(handle, static_cast<const std::uint8_t*>(data), size, offset, ::WriteFile,
                    ERROR_DISK_FULL);
}

bool ReadFileAt(Handle handle, void* data, std::size_t size, std::uint64_t offset) {
  return TransferAt(handle, static_cast<std::uint8_t*>(data), size, offset, ::ReadFile,
                    ERROR_HANDLE_EOF);
}

// Windows' own copies work between named files, not open ones; a loop of
// large blocks moves the bytes as fast as the disk takes them.
bool CopyFileContents(Handle from, Handle to, std::uint64_t size) {
  return CopyInBlocks(from, to, 0, size);
}

// The hidden file is no sparse file, whose ranges alone NTFS can give back.
bool ReleaseFileRange(Handle, std::uint64_t, std::uint64_t) {
  last_error = ERROR_NOT_SUPPORTED;
  return false;
}

bool CanReleaseFileRange(Handle) { return false; }

// NTFS has the room of a cut file back at once.
void GiveBackRoom(Handle handle) { TruncateFile(handle, 0); }

bool NameHiddenFile(Handle handle, const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) {
    last_error = ERROR_INVALID_NAME;
    return false;
  }
  const HANDLE file = Native(handle);
  if (!MarkForDeletion(file, false)) return Fail();
  // The full path: the system takes a bare name as relative to the current
  // folder, not to the file's own. Not in its "\\?\" form, which would lift
  // the length limit that creating the file under that name meets.
  const std::wstring& new_name = full;
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + new_name.size() * sizeof(WCHAR));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(new_name.size() * sizeof(WCHAR));
  std::memcpy(rename->FileName, new_name.data(), rename->FileNameLength);
  if (!::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    Fail();
    MarkForDeletion(file, true);
    return false;
  }
  // Shown as a file created under the name is.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  return true;
}

bool TruncateFile(Handle handle, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(Native(handle), FileEndOfFileInfo, &end, sizeof end) || Fail();
}

bool EmptyFile(Handle handle) {
  LARGE_INTEGER start{};
  return (::SetFilePointerEx(Native(handle), start, nullptr, FILE_BEGIN) &&
          ::SetEndOfFile(Native(handle))) ||
         Fail();
}

}  // namespace talvirex::os
