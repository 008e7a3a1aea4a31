// The Windows side of the operating-system layer: the calls the tool was made
// for, with their own error codes.
#include "os/os.h"

#include "os/cpu_quota.h"
#include "os/file_name.h"
#include "os/wide_text.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>
// winuser.h's old name for CharToOemA would rename this layer's function.
#undef AnsiToOem

#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "os/module_table.h"

namespace talvirex::os {
namespace {

thread_local std::int32_t last_error = 0;

// Kept at once: later calls (even successful ones) may change the system's own.
bool Fail() {
  last_error = static_cast<std::int32_t>(::GetLastError());
  return false;
}

Handle FailHandle() {
  Fail();
  return kInvalidHandle;
}

HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle FromNative(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FailHandle();
  return reinterpret_cast<Handle>(handle);
}

// Milliseconds between tries on a pipe in no-wait mode that has no room or no data.
constexpr DWORD kNoWaitPause = 1;

// Milliseconds a console read interrupted by Ctrl+C leaves the console's
// control handler to end the process before reading on.
constexpr DWORD kControlHandlerGrace = 200;

// One call moves at most a DWORD's worth; callers see a short count.
DWORD ClampToDword(std::size_t size) {
  constexpr std::size_t kMax = std::numeric_limits<DWORD>::max();
  return static_cast<DWORD>(size < kMax ? size : kMax);
}

// A UTF-8 name as the wide functions take it.
std::wstring WideName(const std::string& name) {
  const std::u16string units = Utf8ToUtf16(name);
  return std::wstring(units.begin(), units.end());
}

// The file name of a loaded module; empty when the handle names none.
std::string ModuleFileName(HMODULE module) {
  char path[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  // In the ANSI code page, as the report that names it is written.
  return FileNamePart(std::string(path, length), NextChar);
}

// What the fault path reads: written by InstallFaultHandler on the main
// thread before any worker runs, the handler first.
struct FaultSetting {
  FaultHandler handler = nullptr;
  ModuleTable modules;
};
FaultSetting fault_setting;

// The fault path's own state: the thread that is reporting (0 while none is;
// no thread has id 0), and when its waits for a full pipe must end.
struct FaultState {
  volatile LONG thread = 0;
  ULONGLONG write_deadline_ms = 0;  // 0 before the first wait
};
FaultState fault_state;

// Stack kept back for the handler when the thread's stack has run out.
constexpr ULONG kFaultStackGuarantee = 64 * 1024;
// The longest the fault path waits, over all its writes, for a pipe with no room.
constexpr ULONGLONG kFaultWriteWaitMs = 3000;
// The longest a thread that faults while another reports waits for the
// report to end the process; the report's own waits end well before.
constexpr ULONGLONG kOtherReportWaitMs = kFaultWriteWaitMs + 5000;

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

// The fault a processor exception stands for; false for every other exception
// (the language's own, the debugger's), which takes its usual way.
bool Classify(DWORD code, Fault* fault) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: *fault = Fault::AccessViolation; return true;
    // Both come from the processor's division fault, as SIGFPE does.
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: *fault = Fault::DivisionByZero; return true;
    // Both are SIGILL on POSIX.
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: *fault = Fault::IllegalInstruction; return true;
    case EXCEPTION_STACK_OVERFLOW: *fault = Fault::StackOverflow; return true;
    default: return false;
  }
}

// Makes the calling thread the one that reports. A fault inside its own
// report ends the process at once; a fault on another thread while one
// reports waits for that report to end the process, without a second one.
void EnterFaultPath() {
  const auto self = static_cast<LONG>(::GetCurrentThreadId());
  const LONG reporting = ::InterlockedCompareExchange(&fault_state.thread, self, 0);
  if (reporting == 0) return;
  if (reporting == self) EndProcessAtOnce(1);
  const ULONGLONG end = ::GetTickCount64() + kOtherReportWaitMs;
  while (::GetTickCount64() < end) ::Sleep(10);
  EndProcessAtOnce(1);
}

// Called first, before any frame-based handler is looked for: that search
// needs stack, which an overflow has used up, and nothing in the tool handles
// a processor fault itself. Covers every thread of the process.
LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  Fault fault;
  if (!Classify(record->ExceptionCode, &fault)) return EXCEPTION_CONTINUE_SEARCH;
  EnterFaultPath();
  const void* data = record->NumberParameters >= 2
                         ? reinterpret_cast<const void*>(record->ExceptionInformation[1])
                         : nullptr;
  fault_setting.handler(fault, record->ExceptionAddress, data);
  EndProcessAtOnce(1);
}

// The C runtime's abort raises SIGABRT through its own signal table, with no
// exception and no context: the code address is where the runtime called
// this handler from. (The system's fail-fast exceptions, such as the heap's
// corruption check, bypass every handler and end the process themselves.)
void OnAbort(int) {
  EnterFaultPath();
  fault_setting.handler(Fault::Abort, __builtin_return_address(0), nullptr);
  EndProcessAtOnce(1);
}

// Waits a moment for a pipe in no-wait mode to make room; false once the
// fault path's bound has run out.
bool PauseForRoomAtFault() {
  const ULONGLONG now = ::GetTickCount64();
  if (fault_state.write_deadline_ms == 0) fault_state.write_deadline_ms = now + kFaultWriteWaitMs;
  if (now >= fault_state.write_deadline_ms) return false;
  ::Sleep(kNoWaitPause);
  return true;
}

}  // namespace

std::int32_t LastError() { return last_error; }

Handle StdHandle(StdStream stream) {
  const DWORD which = stream == StdStream::Input    ? STD_INPUT_HANDLE
                      : stream == StdStream::Output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE;
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr) {
    // No handle at all is no failed call; name it as the system would.
    last_error = ERROR_INVALID_HANDLE;
    return kInvalidHandle;
  }
  return FromNative(handle);
}

FileType GetFileType(Handle handle) {
  switch (::GetFileType(Native(handle))) {
    case FILE_TYPE_CHAR: return FileType::CharacterDevice;
    case FILE_TYPE_DISK: return FileType::Disk;
    case FILE_TYPE_PIPE: return FileType::Pipe;
    default: return FileType::Unknown;
  }
}

// Windows never gives a missing standard handle's slot to another file: what
// the tool opens can't become its standard error.
void ReserveClosedStandardStreams() {}

Handle OpenFileForReading(const std::string& name) {
  return FromNative(::CreateFileW(WideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle CreateFileAlways(const std::string& name) {
  return FromNative(::CreateFileW(WideName(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<FileIdentity> IdentifyFile(Handle handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Native(handle), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

namespace {

bool StartsWithNoCase(const std::wstring& text, std::size_t at, const wchar_t* prefix) {
  for (; *prefix; ++prefix, ++at)
    if (at >= text.size() || std::towlower(text[at]) != std::towlower(*prefix)) return false;
  return true;
}

// True for a full path of a file on a volume: "C:\...", "\\server\share\..."
// and their "\\?\" and "\\.\" forms. Devices ("\\.\COM1", which "COM1" and
// "NUL" stand for), pipes and mailslots, local or remote, are not: opening
// their names, even without access, reaches them (a pipe sees a client come).
bool IsVolumePath(const std::wstring& path) {
  std::size_t at = 0;  // where the drive letter or the server's name begins
  bool unc = false;
  if (StartsWithNoCase(path, 0, L"\\\\?\\UNC\\")) {
    at = 8;
    unc = true;
  } else if (StartsWithNoCase(path, 0, L"\\\\?\\") || StartsWithNoCase(path, 0, L"\\\\.\\")) {
    at = 4;
  } else if (StartsWithNoCase(path, 0, L"\\\\")) {
    at = 2;
    unc = true;
  }
  if (!unc)
    return path.size() >= at + 3 && std::iswalpha(path[at]) && path[at + 1] == L':' &&
           path[at + 2] == L'\\';
  const std::size_t share = path.find(L'\\', at);
  return share != std::wstring::npos && share > at &&
         !StartsWithNoCase(path, share + 1, L"pipe\\") &&
         !StartsWithNoCase(path, share + 1, L"mailslot\\");
}

}  // namespace

bool NamesFile(const std::string& name, const FileIdentity& file) {
  const std::wstring wide = WideName(name);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return false;
  full.resize(written);
  if (!IsVolumePath(full)) return false;
  // No access asked: only the file's information is read, which no share mode
  // refuses. The system's own name rules apply (letter case, trailing dots).
  const HANDLE handle = ::CreateFileW(wide.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::optional<FileIdentity> identity = IdentifyFile(reinterpret_cast<Handle>(handle));
  ::CloseHandle(handle);
  return identity && *identity == file;
}

std::int64_t FileSize(Handle handle) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Native(handle), &size)) {
    Fail();
    return -1;
  }
  return size.QuadPart;
}

bool CloseHandle(Handle handle) { return ::CloseHandle(Native(handle)) || Fail(); }

bool WriteFile(Handle handle, const void* data, std::size_t size, std::size_t* written) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    DWORD count = 0;
    if (!::WriteFile(Native(handle), bytes + done, ClampToDword(size - done), &count, nullptr)) {
      *written = 0;
      return Fail();
    }
    done += count;
    // A pipe in no-wait mode takes what fits, possibly nothing, and says
    // success: go on as a pipe that waits would. A file's short count is the
    // system's answer (the disk is full).
    if (done == size || ::GetFileType(Native(handle)) != FILE_TYPE_PIPE) break;
    if (count == 0) ::Sleep(kNoWaitPause);
  }
  *written = done;
  return true;
}

bool ReadFile(Handle handle, void* data, std::size_t size, std::size_t* read) {
  for (;;) {
    DWORD count = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (::ReadFile(Native(handle), data, ClampToDword(size), &count, nullptr)) {
      // Ctrl+C or Ctrl+Break ends a console read at once with no bytes, as if
      // input had ended, while the console's handler ends the process on a
      // thread of its own (status 0xC000013A). Taking that for the end of
      // input would end the run with status 0 first: give the handler its
      // time, and read on if the process lives (a handler that ignores it).
      if (count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED &&
          ::GetFileType(Native(handle)) == FILE_TYPE_CHAR) {
        ::Sleep(kControlHandlerGrace);
        continue;
      }
      *read = count;
      return true;
    }
    // An empty pipe in no-wait mode: wait as a pipe that waits would. (A
    // writer that has gone is ERROR_BROKEN_PIPE, the end of input.)
    const DWORD error = ::GetLastError();
    if (error == ERROR_NO_DATA && ::GetFileType(Native(handle)) == FILE_TYPE_PIPE) {
      ::Sleep(kNoWaitPause);
      continue;
    }
    *read = 0;
    last_error = static_cast<std::int32_t>(error);
    return false;
  }
}

// The Unicode form: the ANSI one has passed through best-fit mapping, which
// turns a character the code page lacks into a look-alike (U+0100, A with
// macron, into "A"; a fullwidth quotation mark into '"'), so a name could
// open another file or split differently.
std::optional<std::u16string> CommandLineString() {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return std::u16string(reinterpret_cast<const char16_t*>(::GetCommandLineW()));
}

const char* NextChar(const char* p) { return ::CharNextA(p); }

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

int ScreenColorDepth() {
  const HDC screen = ::GetDC(nullptr);
  const int depth = ::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES);
  ::ReleaseDC(nullptr, screen);
  return depth;
}

SystemPalette::SystemPalette(std::vector<PaletteEntry> entries) : entries_(std::move(entries)) {
  // LOGPALETTE ends in a one-entry array that really holds them all.
  const std::size_t count = entries_.size();
  std::vector<std::uint32_t> storage(
      (offsetof(LOGPALETTE, palPalEntry) + (count ? count : 1) * sizeof(PALETTEENTRY) + 3) / 4);
  auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(count);
  PALETTEENTRY* out = logical->palPalEntry;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = {entries_[i].red, entries_[i].green, entries_[i].blue, 0};
  const HPALETTE palette = ::CreatePalette(logical);
  object_ = reinterpret_cast<std::intptr_t>(palette);
  valid_ = palette != nullptr;
}

SystemPalette::~SystemPalette() {
  if (object_) ::DeleteObject(reinterpret_cast<HPALETTE>(object_));
}

Block AllocateBlock(std::size_t size) {
  if (size < kPageBlockMinimum) {
    Block block(new (std::nothrow) std::uint8_t[size], {size, false});
    // The C runtime's heap sets no system code; it fails for want of memory.
    if (!block) last_error = ERROR_NOT_ENOUGH_MEMORY;
    return block;
  }
  void* pages = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!pages) Fail();  // 8, or 1455 when the commit limit is reached
  return Block(static_cast<std::uint8_t*>(pages), {size, pages != nullptr});
}

std::string SystemErrorText(std::int32_t code) {
  char text[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof text,
                                  nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  return std::string(text, length);
}

void BlockDeleter::operator()(std::uint8_t* block) const {
  if (pages)
    ::VirtualFree(block, 0, MEM_RELEASE);
  else
    delete[] block;
}

std::string AnsiText(const std::string& text) {
  const std::wstring wide = WideName(text);
  if (wide.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                          static_cast<int>(wide.size()), ansi.data(), size, nullptr, nullptr);
  return ansi;
}

std::string AnsiToOem(const std::string& text) {
  std::string oem(text.size(), '\0');
  if (!text.empty())
    ::CharToOemBuffA(text.data(), oem.data(), static_cast<DWORD>(text.size()));
  return oem;
}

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

void InstallFaultHandler(FaultHandler handler) {
  fault_setting.handler = handler;
  ULONG guarantee = kFaultStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
  ::AddVectoredExceptionHandler(1, OnException);
  signal(SIGABRT, OnAbort);
  NoteModules(fault_setting.modules);
}

FaultLocation LocateFaultCode(const void* address) { return fault_setting.modules.Locate(address); }

Handle StandardErrorAtFault() {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kInvalidHandle
                                                             : reinterpret_cast<Handle>(handle);
}

void WriteAtFault(Handle handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    DWORD count = 0;
    if (!::WriteFile(Native(handle), bytes, ClampToDword(size), &count, nullptr)) return;
    bytes += count;
    size -= count;
    if (count > 0) continue;
    // A pipe in no-wait mode takes what fits, possibly nothing, and says
    // success; a file's short count is the system's answer.
    if (::GetFileType(Native(handle)) != FILE_TYPE_PIPE) return;
    if (!PauseForRoomAtFault()) return;  // what is left of the bound is for later writes
  }
}

// ExitProcess would first run every library's detach code under the loader's lock.
void EndProcessAtOnce(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

void ExitProcess(int status) { ::ExitProcess(static_cast<UINT>(status)); }

namespace {

// JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE, which MinGW's headers lack.
constexpr DWORD kCpuRateMinMax = 0x10;

// The CPUs a hard CPU rate limit of the process's job grants, rounded up; 0
// when there is none. The rate counts cycles per 10,000 of all the system's
// processors.
int JobCpuQuota() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate,
                                   sizeof rate, nullptr))
    return 0;
  if (!(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE)) return 0;
  long long cycles = 0;
  if (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP)
    cycles = rate.CpuRate;
  else if (rate.ControlFlags & kCpuRateMinMax)
    cycles = HIWORD(rate.CpuRate);  // MaxRate, beside MinRate in the same word
  else
    return 0;  // weights share the time out; they cap nothing
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  return CpusOfQuota(cycles * static_cast<long long>(system.dwNumberOfProcessors), 10000);
}

}  // namespace

int AvailableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process; process &= process - 1) ++count;
  // Time, not only places to run: a rate of 1.5 CPUs lets two threads run.
  const int quota = JobCpuQuota();
  if (quota > 0 && quota < count) count = quota;
  return count > 0 ? count : 1;
}

namespace {

// MinGW's win32 thread model has no std::thread: the kernel's own threads.
// The vectored handler covers every thread; each keeps stack back for it.
DWORD WINAPI RunWorker(void* job) {
  ULONG guarantee = kFaultStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
  const auto* run = static_cast<const WorkerJob*>(job);
  run->function(run->context);
  return 0;
}

}  // namespace

bool Worker::Launch(Job job, void* context) {
  Sync();
  job_ = {job, context};
  const HANDLE thread = ::CreateThread(nullptr, 0, RunWorker, &job_, 0, nullptr);
  if (!thread) return false;
  thread_ = reinterpret_cast<std::intptr_t>(thread);
  running_ = true;
  return true;
}

void Worker::Sync() {
  if (!running_) return;
  const HANDLE thread = reinterpret_cast<HANDLE>(thread_);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  running_ = false;
}

// ---- The hidden output file
//
// Windows has no file without a name: the file gets a hidden name of its own
// in the destination's folder, is opened without sharing and is marked for
// deletion at once, so that the system removes it when the process ends,
// however it ends. Naming clears the mark and renames it without replacing.

namespace {

// The full path of name and the place of its last component; false for a
// name that is no file on a volume (a device, a pipe) or has a stream part.
bool SplitFullPath(const std::string& name, std::wstring* full, std::size_t* leaf) {
  const std::wstring wide = WideName(name);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  full->assign(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full->data(), nullptr);
  if (written == 0 || written >= length) return false;
  full->resize(written);
  const std::size_t slash = full->find_last_of(L"\\/");
  if (!IsVolumePath(*full) || slash == std::wstring::npos || slash + 1 >= full->size()) return false;
  *leaf = slash + 1;
  return full->find(L':', *leaf) == std::wstring::npos;
}

bool MarkForDeletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Tells hidden files of runs at the same moment apart.
volatile LONG hidden_file_count = 0;

}  // namespace

bool NothingNamed(const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) return false;
  if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

Handle CreateHiddenFile(const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) {
    last_error = ERROR_INVALID_NAME;
    return kInvalidHandle;
  }
  const std::wstring hidden =
      full.substr(0, leaf) + L".talvirex-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
      std::to_wstring(::InterlockedIncrement(&hidden_file_count)) + L".tmp";
  const HANDLE file = ::CreateFileW(hidden.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailHandle();
  if (!MarkForDeletion(file, true)) {
    Fail();
    ::CloseHandle(file);
    ::DeleteFileW(hidden.c_str());
    return kInvalidHandle;
  }
  return reinterpret_cast<Handle>(file);
}

bool WriteFileAt(Handle handle, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!::WriteFile(Native(handle), bytes, ClampToDword(size), &count, &at)) return Fail();
    if (count == 0) {
      last_error = ERROR_DISK_FULL;
      return false;
    }
    bytes += count;
    size -= count;
    offset += count;
  }
  return true;
}

bool ReadFileAt(Handle handle, void* data, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!::ReadFile(Native(handle), bytes, ClampToDword(size), &count, &at)) return Fail();
    if (count == 0) {
      last_error = ERROR_HANDLE_EOF;
      return false;
    }
    bytes += count;
    size -= count;
    offset += count;
  }
  return true;
}

bool NameHiddenFile(Handle handle, const std::string& name) {
  std::wstring full;
  std::size_t leaf = 0;
  if (!SplitFullPath(name, &full, &leaf)) {
    last_error = ERROR_INVALID_NAME;
    return false;
  }
  const HANDLE file = Native(handle);
  if (!MarkForDeletion(file, false)) return Fail();
  // A name without a folder renames the file within its own folder, which
  // is the destination's.
  const std::wstring new_name = full.substr(leaf);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + new_name.size() * sizeof(WCHAR));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(new_name.size() * sizeof(WCHAR));
  std::memcpy(rename->FileName, new_name.data(), rename->FileNameLength);
  if (!::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    Fail();
    MarkForDeletion(file, true);
    return false;
  }
  // Shown as a file created under the name is.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  return true;
}

bool TruncateFile(Handle handle, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(Native(handle), FileEndOfFileInfo, &end, sizeof end) || Fail();
}

}  // namespace talvirex::os
