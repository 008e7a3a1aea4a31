#include "libjpeg_guard.h"

#include <cstring>

namespace talvirex::test::detail {
namespace {

void OnFatal(j_common_ptr cinfo) {
  // mgr is the first member, so the error manager pointer is the trap.
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  trap->error_code = cinfo->err->msg_code;
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  // Only warnings matter to tests; keep them off stderr and remember the first.
  if (level >= 0) return;
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  if (trap->warning_count++ == 0) trap->first_warning_code = cinfo->err->msg_code;
  cinfo->err->num_warnings++;
}

}  // namespace

jpeg_error_mgr* InitErrorTrap(ErrorTrap* trap) {
  std::memset(trap, 0, sizeof *trap);
  jpeg_std_error(&trap->mgr);
  trap->mgr.error_exit = OnFatal;
  trap->mgr.emit_message = OnMessage;
  return &trap->mgr;
}

bool RunGuarded(ErrorTrap* trap, void (*step)(void*), void* context) {
  if (setjmp(trap->jump)) return false;
  step(context);
  return true;
}

}  // namespace talvirex::test::detail
