// POSIX modules: where a code address lies, looked up at once or noted for the fault path.
#include "os/module_table.h"

#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "os/file_name.h"
#include "os/os.h"

namespace talvirex::os {
namespace {

std::string BaseName(const std::string& path) { return FileNamePart(path, NextChar); }

// The program file's name, made in path; allocates nothing, for the fault
// handler's set-up.
std::string_view ProgramFileName(char (&path)[PATH_MAX]) {
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    return FileNameStart(path, NextChar);
  }
  // Without /proc (a container, a chroot), the name the program was started
  // by, which the kernel left at the top of the stack.
  const auto started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return started_as ? FileNameStart(started_as, NextChar) : std::string_view();
}

std::string ProgramFileName() {
  char path[PATH_MAX];
  return std::string(ProgramFileName(path));
}

struct ModuleSearch {
  std::uintptr_t address;
  bool found = false;
  std::string name;
  std::uintptr_t start = 0;
};

int FindModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  bool inside = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (begin < lowest) lowest = begin;
    if (search->address >= begin && search->address < begin + segment.p_memsz) inside = true;
  }
  if (!inside) return 0;
  search->found = true;
  search->start = lowest;
  // The program itself is listed without a name.
  search->name = info->dlpi_name && *info->dlpi_name ? BaseName(info->dlpi_name)
                                                     : ProgramFileName();
  return 1;
}

struct ModuleNotes {
  ModuleTable* table;
  std::string_view program;
};

// Allocates nothing: the handler is in place by now, and the report of a
// fault in here finds what was noted before it.
int NoteModule(dl_phdr_info* info, std::size_t, void* data) {
  const auto* notes = static_cast<ModuleNotes*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD)
      lowest = std::min<std::uintptr_t>(lowest, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  if (lowest == UINTPTR_MAX) return 0;
  // The program itself is listed without a name.
  const std::string_view name = info->dlpi_name && *info->dlpi_name
                                    ? std::string_view(FileNameStart(info->dlpi_name, NextChar))
                                    : notes->program;
  if (!notes->table->AddModule(name, lowest)) return 1;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && !notes->table->AddRange(begin, begin + segment.p_memsz))
      return 1;
  }
  return 0;
}

}  // namespace

CodeLocation LocateCode(const void* address) {
  ModuleSearch search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  if (address) dl_iterate_phdr(FindModule, &search);
  if (search.found) return {search.name, search.address - search.start};
  return {ProgramFileName(), search.address == 0 ? 0 : search.address - 4096};
}

namespace detail {

void NoteModules(ModuleTable& table) {
  // Static, not on the stack: under a small stack limit (ulimit -s 16) a
  // frame this large can run out of stack before the stack's range is noted,
  // and the report would misname the fault. This runs once, on the main thread.
  static char program[PATH_MAX];
  ModuleNotes notes{&table, ProgramFileName(program)};
  table.SetProgram(notes.program);
  dl_iterate_phdr(NoteModule, &notes);
}

}  // namespace detail
}  // namespace talvirex::os
