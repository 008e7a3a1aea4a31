// Windows process: the signals and environment it inherits, and its exit.
#include "os/os.h"

#include "os/win32/system_headers.h"

#include <stdlib.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace talvirex::os {

// Windows raises no signals for these: failed writes come back as failed calls.
void IgnoreSilentSignals() {}

namespace {

// Environment names are case-insensitive on Windows, as getenv matches them.
bool IsLibraryVariable(const std::wstring& name) {
  std::wstring upper;
  for (wchar_t c : name) upper += static_cast<wchar_t>(std::towupper(c));
  return upper.rfind(L"JSIMD_", 0) == 0 || upper == L"JPEGMEM";
}

}  // namespace

void ClearLibraryEnvironment() {
  // The process environment, and the C runtime's copy that getenv reads.
  std::vector<std::wstring> names;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      // A leading '=' belongs to the name (the per-drive "=C:" entries).
      const wchar_t* equals = std::wcschr(entry + 1, L'=');
      names.emplace_back(entry, equals ? equals - entry : std::wcslen(entry));
    }
    ::FreeEnvironmentStringsW(block);
  }
  if (_wenviron) {
    for (wchar_t** entry = _wenviron; *entry; ++entry) {
      const wchar_t* equals = std::wcschr(*entry + 1, L'=');
      names.emplace_back(*entry, equals ? equals - *entry : std::wcslen(*entry));
    }
  }
  if (_environ) {
    for (char** entry = _environ; *entry; ++entry) {
      const char* equals = std::strchr(*entry + 1, '=');
      const std::string name(*entry, equals ? equals - *entry : std::strlen(*entry));
      names.emplace_back(name.begin(), name.end());  // the names that matter are ASCII
    }
  }
  for (const std::wstring& name : names) {
    if (!IsLibraryVariable(name)) continue;
    ::SetEnvironmentVariableW(name.c_str(), nullptr);
    _wputenv((name + L"=").c_str());  // "NAME=" removes it
  }
}

void ExitProcess(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace talvirex::os
