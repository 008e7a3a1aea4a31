// Windows standard streams: their handles and types.
#include "os/os.h"

#include "os/win32/error_codes.h"

namespace talvirex::os {

using namespace detail;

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

// Windows never gives a missing standard handle's slot to another file: what
// the tool opens can't become its standard error.
void ReserveClosedStandardStreams() {}

}  // namespace talvirex::os
