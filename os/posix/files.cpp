// POSIX files: open, create, read, write, and which file a name or handle is.
#include "os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/posix/error_codes.h"
#include "os/posix/streams.h"

namespace talvirex::os {

using namespace detail;

// Offsets and sizes of every file call in this layer: a 32-bit one would fail
// past 2 GiB.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// Waits until a non-blocking descriptor can be read or written (or has failed,
// which the next call then reports).
void WaitUntilReady(Handle handle, short events) {
  pollfd ready{Fd(handle), events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// A pipe, socket or device rather than a file: a short write is not the end.
bool IsStream(Handle handle) {
  struct stat info;
  return fstat(Fd(handle), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
}

// How often the destination is looked at again when it changes under the tool.
constexpr int kCreateLooks = 100;

}  // namespace

Handle OpenFileForReading(const std::string& name) {
  // As it read before the stand-in took the number: a name of nothing.
  if (NamesClosedStandardStream(name)) return FailHandle(kErrorFileNotFound);
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) {
    // Linux can't open a socket again through its name under /proc (standard
    // input from Node.js or a systemd socket service is one): read the
    // descriptor itself, through a copy, as far as its end.
    const int named = DescriptorNamed(name);
    if (named >= 0) fd = fcntl(named, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return FailHandle(WindowsCode(errno));
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // A folder is not a file to read, as on Windows.
    ::close(fd);
    return FailHandle(kErrorAccessDenied);
  }
  return fd;
}

Handle CreateFileAlways(const std::string& name) {
  // As the create failed before the stand-in took the number.
  if (NamesClosedStandardStream(name)) return FailHandle(kErrorPathNotFound);
  // A FIFO is opened for writing only: a read end of the tool's own would keep
  // the pipe open after its reader has gone, so writes would block for good
  // instead of failing. Like any FIFO writer, the open waits for a reader.
  for (int look = 0; look < kCreateLooks; ++look) {
    struct stat info;
    const bool fifo = stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    const int fd = fifo ? open(name.c_str(), O_WRONLY | O_CLOEXEC)
                        : open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (fifo && errno == ENOENT) continue;  // removed since the look: look again
      // Creating a file fails this way only when a folder of its path is missing.
      return FailHandle(errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno));
    }
    if (fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) == fifo) return fd;
    if (fifo) {
      // Replaced by another file since the look; opened without emptying it.
      ::close(fd);
      continue;
    }
    // A FIFO took the name between the look and the open: keep a write end
    // of that same FIFO (it opens at once, as a reader is there) and give up
    // the read end.
    const int writer = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    return writer >= 0 ? writer : FailHandle(WindowsCode(error));
  }
  // The name keeps changing between a FIFO and another file under the tool.
  return FailHandle(kErrorSharingViolation);
}

std::optional<FileIdentity> IdentifyFile(Handle handle) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool NamesFile(const std::string& name, const FileIdentity& file) {
  if (NamesClosedStandardStream(name)) return false;
  struct stat info;
  return stat(name.c_str(), &info) == 0 &&
         FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)} == file;
}

std::int64_t FileSize(Handle handle) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) {
    Fail(errno);
    return -1;
  }
  return info.st_size;
}

bool CloseHandle(Handle handle) { return ::close(Fd(handle)) == 0 || Fail(errno); }

bool WriteFile(Handle handle, const void* data, std::size_t size, std::size_t* written) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::write(Fd(handle), bytes + done, size - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Another program made the stream non-blocking: wait as a blocking one would.
        WaitUntilReady(handle, POLLOUT);
        continue;
      }
      *written = 0;
      return Fail(errno);
    }
    done += static_cast<std::size_t>(count);
    // A file's short write is the system's answer (the disk is full); a
    // stream's is only what fitted for now, and a blocking stream goes on.
    if (count == 0 || (done < size && !IsStream(handle))) break;
  }
  *written = done;
  return true;
}

bool ReadFile(Handle handle, void* data, std::size_t size, std::size_t* read) {
  for (;;) {
    const ssize_t count = ::read(Fd(handle), data, size);
    if (count >= 0) {
      *read = static_cast<std::size_t>(count);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitUntilReady(handle, POLLIN);
      continue;
    }
    *read = 0;
    return Fail(errno);
  }
}

}  // namespace talvirex::os
