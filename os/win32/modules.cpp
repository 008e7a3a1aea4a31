// Windows modules: where a code address lies, looked up at once or noted for the fault path.
#include "os/module_table.h"

#include "os/win32/system_headers.h"
#include <tlhelp32.h>

#include <string>
#include <string_view>

#include "os/file_name.h"
#include "os/os.h"

namespace talvirex::os {
namespace {

// The file name of a loaded module; empty when the handle names none.
std::string ModuleFileName(HMODULE module) {
  char path[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  // In the ANSI code page, as the report that names it is written.
  return FileNamePart(std::string(path, length), NextChar);
}

// A module's file name without folders, in the console's code page, made in
// buffer: nothing is allocated, as the handler is already in place.
std::string_view ModuleNameAtSetUp(HMODULE module, char (&buffer)[MAX_PATH + 1]) {
  const DWORD length = ::GetModuleFileNameA(module, buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return std::string_view();
  buffer[length] = '\0';
  // Separators are found in the ANSI code page, where the name was given.
  char* name = buffer + (FileNameStart(buffer, NextChar) - buffer);
  const auto size = static_cast<DWORD>(buffer + length - name);
  ::CharToOemBuffA(name, name, size);  // in place, as the function allows
  return std::string_view(name, size);
}

}  // namespace

namespace detail {

void NoteModules(ModuleTable& table) {
  char name[MAX_PATH + 1];
  table.SetProgram(ModuleNameAtSetUp(nullptr, name));
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  MODULEENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32First(snapshot, &entry); more; more = ::Module32Next(snapshot, &entry)) {
    const auto start = reinterpret_cast<std::uintptr_t>(entry.modBaseAddr);
    if (!table.AddModule(ModuleNameAtSetUp(entry.hModule, name), start) ||
        !table.AddRange(start, start + entry.modBaseSize))
      break;
  }
  ::CloseHandle(snapshot);
}

}  // namespace detail

CodeLocation LocateCode(const void* address) {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  MEMORY_BASIC_INFORMATION region;
  // A null allocation base is free memory; as a module handle it would name the program.
  if (address && ::VirtualQuery(address, &region, sizeof region) == sizeof region &&
      region.AllocationBase) {
    const auto module = static_cast<HMODULE>(region.AllocationBase);
    std::string name = ModuleFileName(module);
    if (!name.empty())
      return {std::move(name), value - reinterpret_cast<std::uintptr_t>(region.AllocationBase)};
  }
  return {ModuleFileName(nullptr), value == 0 ? 0 : value - 4096};
}

}  // namespace talvirex::os
