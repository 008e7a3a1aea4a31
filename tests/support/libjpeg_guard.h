// Internal: turns libjpeg's error_exit (which must not return) into a bool,
// without letting longjmp cross any C++ frame that owns resources.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

namespace talvirex::test::detail {

// Plain C data only: it is touched from libjpeg callbacks and survives the jump.
struct ErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int error_code;
  char message[JMSG_LENGTH_MAX];
  int warning_count;
  int first_warning_code;
};

// Installs the trap as cinfo->err; call before jpeg_create_*.
jpeg_error_mgr* InitErrorTrap(ErrorTrap* trap);

// Runs step(context); returns false if libjpeg raised a fatal error inside
// it, with the code and text left in trap. `step` and everything it calls
// must hold only trivially destructible locals, since the jump skips them.
bool RunGuarded(ErrorTrap* trap, void (*step)(void*), void* context);

}  // namespace talvirex::test::detail
