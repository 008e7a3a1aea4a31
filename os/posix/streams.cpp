// POSIX standard streams: their handles and types, and those closed at start-up.
#include "os/posix/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "os/os.h"
#include "os/posix/error_codes.h"

namespace talvirex::os {
namespace {

// Standard descriptors that were closed at start-up and hold the null device
// in their place; set once, before anything else opens a file.
bool closed_at_start[3] = {false, false, false};

}  // namespace

namespace detail {

int DescriptorNamed(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  std::string_view number(name);
  bool prefixed = false;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (number.substr(0, prefix.size()) == prefix) {
      number.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  }
  // As the system reads them: decimal digits, no leading zero, within an int.
  if (!prefixed || number.empty() || number.size() > 9 || (number[0] == '0' && number.size() > 1))
    return -1;
  int fd = 0;
  for (const char digit : number) {
    if (digit < '0' || digit > '9') return -1;
    fd = fd * 10 + (digit - '0');
  }
  return fd;
}

bool NamesClosedStandardStream(const std::string& name) {
  const int fd = DescriptorNamed(name);
  return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

}  // namespace detail

using namespace detail;

void ReserveClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the lower ones are open by now.
    int stand_in = open("/dev/null", O_RDWR);
    // Without /dev: a descriptor through which nothing can be read or written.
    if (stand_in < 0) stand_in = open("/", O_PATH);
    if (stand_in < 0) continue;
    if (stand_in != fd) {
      dup2(stand_in, fd);
      ::close(stand_in);
    }
    closed_at_start[fd] = true;
  }
}

Handle StdHandle(StdStream stream) {
  const int fd = stream == StdStream::Input ? 0 : stream == StdStream::Output ? 1 : 2;
  if (closed_at_start[fd]) return FailHandle(WindowsCode(EBADF));
  if (fcntl(fd, F_GETFD) == -1) return FailHandle(WindowsCode(errno));
  return fd;
}

FileType GetFileType(Handle handle) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) return FileType::Unknown;
  if (S_ISCHR(info.st_mode)) {
    struct stat null_device;
    return stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
                   null_device.st_rdev == info.st_rdev
               ? FileType::NullDevice
               : FileType::CharacterDevice;
  }
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FileType::Disk;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileType::Pipe;
  return FileType::Unknown;
}

}  // namespace talvirex::os
