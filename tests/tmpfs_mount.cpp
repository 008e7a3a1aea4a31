// A small tmpfs for filling a disk.
#include "tmpfs_mount.h"

#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>

namespace talvirex::test {

TmpfsMount::TmpfsMount(const std::string& path, long long bytes) : path_(path) {
  // An existing path fails here with EEXIST, so nothing is ever mounted over a folder already in
  // use.
  if (mkdir(path.c_str(), 0755) != 0) {
    error_ = errno;
    return;
  }
  const std::string options = "size=" + std::to_string(bytes);
  mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = errno;
}

TmpfsMount::~TmpfsMount() {
  // Detaching lazily works even while files in it are still open; the empty folder itself stays
  // behind.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

std::string TmpfsMount::Error() const { return std::strerror(error_); }

}  // namespace talvirex::test
