// The POSIX hidden output file: a file without a name in the destination's folder, written at offsets, named once whole.
#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "os/block_copy.h"
#include "os/posix/error_codes.h"
#include "os/posix/streams.h"

namespace talvirex::os {

using namespace detail;

namespace {

// A name ending in a separator can only be a folder; the names of the
// process's descriptors stand for files that are open already.
bool MayNameAFile(const std::string& name) {
  return !name.empty() && name.back() != '/' && DescriptorNamed(name) < 0;
}

}  // namespace

bool NothingNamed(const std::string& name) {
  if (!MayNameAFile(name)) return false;
  struct stat info;
  return lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

Handle CreateTemporaryFile() {
  // /tmp, not $TMPDIR: the tool reads no environment.
  const int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : FailHandle(WindowsCode(errno));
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

bool CopyFileContents(Handle from, Handle to, std::uint64_t size) {
  loff_t in = 0, out = 0;
  while (static_cast<std::uint64_t>(out) < size) {
    const std::uint64_t rest = size - static_cast<std::uint64_t>(out);
    const ssize_t count = copy_file_range(Fd(from), &in, Fd(to), &out,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(rest, 1 << 30)), 0);
    if (count > 0) continue;
    if (count == 0) return Fail(EIO);  // the file ended before the rows did
    if (errno == EINTR) continue;
    // No such call here, or none between these two file systems (a link to
    // a file on another one): the program copies.
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) break;
    return Fail(errno);
  }
  const auto done = static_cast<std::uint64_t>(out);
  return done >= size || CopyInBlocks(from, to, done, size - done);
}

bool ReleaseFileRange(Handle handle, std::uint64_t offset, std::uint64_t size) {
  while (fallocate(Fd(handle), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                   static_cast<off_t>(offset), static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return Fail(errno);
  return true;
}

bool CanReleaseFileRange(Handle handle) {
  // A range past the end holds nothing; the file systems that can punch
  // holes take it, the others refuse it as any range.
  const std::int64_t size = FileSize(handle);
  return size >= 0 && ReleaseFileRange(handle, static_cast<std::uint64_t>(size), 1);
}

void GiveBackRoom(Handle handle) {
  if (TruncateFile(handle, 0)) syncfs(Fd(handle));
}

namespace {

// The descriptor's name under /proc, which links the file without the
// privilege AT_EMPTY_PATH may want.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Links the open file fd at name, by the descriptor itself or through /proc;
// false with errno set. Something standing at name ends it at once.
bool LinkDescriptor(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  return errno != EEXIST &&
         linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether linkat will be able to give the file a name: asked with an existing
// name as the target, so that the call fails either way, with EEXIST only
// once the file itself has been found. Before Linux 6.10 AT_EMPTY_PATH needs
// CAP_DAC_READ_SEARCH, and /proc may not be mounted (a container, a chroot);
// a file that could never be named would take the disk a second time while
// its rows were written again.
bool CanBeNamed(int fd, const std::string& folder) {
  return !LinkDescriptor(fd, folder) && errno == EEXIST;
}

}  // namespace

bool RegularFileNamed(const std::string& name) {
  if (!MayNameAFile(name)) return false;
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Handle CreateHiddenFile(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : name.substr(0, slash);
  // The mode and the umask apply as to a file created under the name.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return FailHandle(WindowsCode(errno));
  if (!CanBeNamed(fd, folder)) {
    ::close(fd);
    return FailHandle(kErrorAccessDenied);
  }
  return fd;
}

bool NameHiddenFile(Handle handle, const std::string& name) {
  if (!LinkDescriptor(Fd(handle), name)) return Fail(errno);
  // Folder watchers (inotify's IN_CLOSE_WRITE) learn of a file written under
  // a name when it is closed, and the file has had none until now: from here
  // on it is written and closed through its name. Whatever has taken the
  // name's place in the meantime is not touched.
  const int named = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (named < 0) return true;
  struct stat hidden, opened;
  if (fstat(Fd(handle), &hidden) == 0 && fstat(named, &opened) == 0 && hidden.st_dev == opened.st_dev &&
      hidden.st_ino == opened.st_ino)
    dup3(named, Fd(handle), O_CLOEXEC);
  ::close(named);
  return true;
}

bool TruncateFile(Handle handle, std::uint64_t size) {
  while (ftruncate(Fd(handle), static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return Fail(errno);
  return true;
}

bool EmptyFile(Handle handle) {
  if (!TruncateFile(handle, 0)) return false;
  return lseek(Fd(handle), 0, SEEK_SET) == 0 || Fail(errno);
}

}  // namespace talvirex::os
