// What the fault path reads on either side: the handler and the modules noted for it.
#pragma once

#include "os/module_table.h"
#include "os/os.h"

namespace talvirex::os::detail {

// Written by InstallFaultHandler on the main thread before any worker runs,
// the handler first.
struct FaultSetting {
  FaultHandler handler = nullptr;
  ModuleTable modules;
};

}  // namespace talvirex::os::detail
