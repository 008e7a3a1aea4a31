// The POSIX hidden output file: a file without a name in the destination's folder, written at offsets, named once whole.
#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/posix/error_codes.h"
#include "os/posix/streams.h"

namespace talvirex::os {

using namespace detail;

bool NothingNamed(const std::string& name) {
  // A name ending in a separator can only be a folder; the names of the
  // process's descriptors stand for files that are open already.
  if (name.empty() || name.back() == '/' || DescriptorNamed(name) >= 0) return false;
  struct stat info;
  return lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

Handle CreateHiddenFile(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : name.substr(0, slash);
  // The mode and the umask apply as to a file created under the name.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return FailHandle(WindowsCode(errno));
  return fd;
}

namespace {

// A positioned transfer either way (transfer: pwrite or pread), repeated until
// all of size has moved; a call that moves nothing fails with nothing_moved.
template <class Byte, class Transfer>
bool TransferAt(Handle handle, Byte* bytes, std::size_t size, std::uint64_t offset,
                Transfer transfer, int nothing_moved) {
  while (size > 0) {
    const ssize_t count = transfer(Fd(handle), bytes, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (count == 0) return Fail(nothing_moved);
    bytes += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

}  // namespace

bool WriteFileAt(Handle handle, const void* data, std::size_t size, std::uint64_t offset) {
  // What fitted went in; the rest meets the limit's own error next time.
  return TransferAt(handle, static_cast<const std::uint8_t*>(data), size, offset, pwrite, ENOSPC);
}

bool ReadFileAt(Handle handle, void* data, std::size_t size, std::uint64_t offset) {
  // Nothing read: the file ended before the rows did.
  return TransferAt(handle, static_cast<std::uint8_t*>(data), size, offset, pread, EIO);
}

bool NameHiddenFile(Handle handle, const std::string& name) {
  if (linkat(Fd(handle), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return Fail(errno);
  // AT_EMPTY_PATH wants a privilege the user may lack; the descriptor's name
  // under /proc links the same file without it.
  const std::string path = "/proc/self/fd/" + std::to_string(Fd(handle));
  return linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
         Fail(errno);
}

bool TruncateFile(Handle handle, std::uint64_t size) {
  while (ftruncate(Fd(handle), static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return Fail(errno);
  return true;
}

}  // namespace talvirex::os
