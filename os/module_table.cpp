// The modules of the process, noted once for the fault path.
#include "os/module_table.h"

#include <algorithm>
#include <cstring>

namespace talvirex::os {

void ModuleTable::Name::Set(std::string_view name) {
  // A name over 260 bytes is cut, and no terminating zero is added: size alone marks where it
  // ends.
  size = std::min(name.size(), sizeof text);
  std::memcpy(text, name.data(), size);
}

bool ModuleTable::AddModule(std::string_view name, std::uintptr_t start) {
  if (module_count_ == kMaxModules) return false;
  Module& module = modules_[module_count_++];
  module.name.Set(name);
  module.start = start;
  return true;
}

bool ModuleTable::AddRange(std::uintptr_t begin, std::uintptr_t end) {
  // A range belongs to the module added last, so one must exist before the first range is noted.
  if (module_count_ == 0 || range_count_ == kMaxRanges) return false;
  ranges_[range_count_++] = {begin, end, module_count_ - 1};
  return true;
}

void ModuleTable::SetProgram(std::string_view name) { program_.Set(name); }

FaultLocation ModuleTable::Locate(const void* address) const {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; value != 0 && i < range_count_; ++i) {
    const Range& range = ranges_[i];
    if (value >= range.begin && value < range.end) {
      const Module& module = modules_[range.module];
      // The offset counts from the module's start, not the range's: with start 0x1000 and a range
      // from 0x3000, address 0x3010 gives 0x2010. The name is a view into this table.
      return {module.name.View(), value - module.start};
    }
  }
  return {program_.View(), value == 0 ? 0 : value - 4096};
}

}  // namespace talvirex::os
