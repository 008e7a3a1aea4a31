// POSIX error codes: errno as the Windows code of the same condition, and the codes' texts.
#include "os/posix/error_codes.h"

#include <errno.h>

#include <string>

namespace talvirex::os {
namespace detail {

thread_local std::int32_t last_error = 0;

// errno to the Windows system error code of the same condition, so that codes
// and messages do not depend on the system. Never hands out a raw errno: it
// could collide with a code that has a message of its own.
std::int32_t WindowsCode(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return 206;
    case EFBIG: return 223;
    case EPIPE: return 232;
    case ELOOP: return 1921;
    case EIO: return 1117;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

bool Fail(int error) {
  last_error = WindowsCode(error);
  return false;
}

Handle FailHandle(std::int32_t code) {
  last_error = code;
  return kInvalidHandle;
}

}  // namespace detail

using namespace detail;

std::int32_t LastError() { return last_error; }

std::string SystemErrorText(std::int32_t code) {
  // Only what allocation can fail with: memory is what runs out.
  if (code == WindowsCode(ENOMEM))
    return "Not enough memory resources are available to process this command.";
  return std::string();
}

}  // namespace talvirex::os
