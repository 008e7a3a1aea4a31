// The modules of the process, noted once, so that a code address can be
// placed where nothing may be allocated or locked: in the fault path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/os.h"

namespace talvirex::os {

class ModuleTable {
 public:
  // Notes a module by the name the report shows and the address its offsets
  // count from; false when the table is full.
  bool AddModule(std::string_view name, std::uintptr_t start);
  // Notes a stretch [begin, end) of the module added last; false when full.
  bool AddRange(std::uintptr_t begin, std::uintptr_t end);
  // The name given for addresses in no noted module.
  void SetProgram(std::string_view name);

  // The module that holds address and the offset from its start; for an
  // address in no noted module, the program's name and the address less 4096
  // (0 stays 0). Names longer than the table keeps are cut.
  FaultLocation Locate(const void* address) const;

 private:
  static constexpr std::size_t kMaxModules = 64;
  static constexpr std::size_t kMaxRanges = 256;
  static constexpr std::size_t kMaxName = 260;

  struct Name {
    char text[kMaxName] = {};
    std::size_t size = 0;
    void Set(std::string_view name);
    std::string_view View() const { return {text, size}; }
  };
  struct Module {
    Name name;
    std::uintptr_t start = 0;
  };
  struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::size_t module = 0;
  };

  Module modules_[kMaxModules];
  std::size_t module_count_ = 0;
  Range ranges_[kMaxRanges];
  std::size_t range_count_ = 0;
  Name program_;
};

namespace detail {

// Notes the modules loaded now and the program's name; allocates nothing, for
// the fault handler's set-up. Each side of the layer has its own.
void NoteModules(ModuleTable& table);

}  // namespace detail
}  // namespace talvirex::os
