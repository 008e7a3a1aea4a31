// The POSIX side of the operating-system layer.
#include "os/os.h"

#include "os/cpu_quota.h"
#include "os/file_name.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

#include "os/module_table.h"

namespace talvirex::os {
namespace {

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

int Fd(Handle handle) { return static_cast<int>(handle); }

// Waits until a non-blocking descriptor can be read or written (or has failed,
// which the next call then reports).
void WaitUntilReady(Handle handle, short events) {
  pollfd ready{Fd(handle), events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

// A pipe, socket or device rather than a file: a short write is not the end.
bool IsStream(Handle handle) {
  struct stat info;
  return fstat(Fd(handle), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
}

// How often the destination is looked at again when it changes under the tool.
constexpr int kCreateLooks = 100;

// Standard descriptors that were closed at start-up and hold the null device
// in their place; set once, before anything else opens a file.
bool closed_at_start[3] = {false, false, false};

// The descriptor that one of the system's names for the process's own
// descriptors stands for (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N); -1 for every other name.
int DescriptorNamed(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  std::string_view number(name);
  bool prefixed = false;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (number.substr(0, prefix.size()) == prefix) {
      number.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  }
  // As the system reads them: decimal digits, no leading zero, within an int.
  if (!prefixed || number.empty() || number.size() > 9 || (number[0] == '0' && number.size() > 1))
    return -1;
  int fd = 0;
  for (const char digit : number) {
    if (digit < '0' || digit > '9') return -1;
    fd = fd * 10 + (digit - '0');
  }
  return fd;
}

// True when name stands for a standard descriptor that was closed at start-up:
// the null device in its place is no file of the user's.
bool NamesClosedStandardStream(const std::string& name) {
  const int fd = DescriptorNamed(name);
  return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

std::string BaseName(const std::string& path) { return FileNamePart(path, NextChar); }

// The program file's name, made in path; allocates nothing, for the fault
// handler's set-up.
std::string_view ProgramFileName(char (&path)[PATH_MAX]) {
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string_view();
  path[length] = '\0';
  return FileNameStart(path, NextChar);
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

// What the fault path reads: written by InstallFaultHandler on the main
// thread before any worker runs, the handler first.
struct FaultSetting {
  FaultHandler handler = nullptr;
  ModuleTable modules;
};
FaultSetting fault_setting;

// The fault path's own state: the thread that is reporting (0 while none is),
// and when its waits for a full stream must end (0 before the first).
struct FaultState {
  std::atomic<pid_t> thread{0};
  std::int64_t write_deadline_ms = 0;
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "a signal handler takes no lock");
FaultState fault_state;

// Where this thread's stack may reach: faulting addresses from reach up to
// top are the stack running out; nothing until the thread has noted it.
// Initial-exec, so that the handler's read is a plain load, never a call
// into the loader.
struct StackRange {
  std::uintptr_t reach;
  std::uintptr_t top;
};
thread_local StackRange stack_range __attribute__((tls_model("initial-exec"))) = {0, 0};

// How far below the stack's limit an overflowing frame may touch first.
constexpr std::uintptr_t kStackOverflowSlack = 64 * 1024;
constexpr std::size_t kFaultStackSize = 64 * 1024;
// The longest the fault path waits, over all its writes, for a stream with no room.
constexpr std::int64_t kFaultWriteWaitMs = 3000;
// The longest a thread that faults while another reports waits for the
// report to end the process; the report's own waits end well before.
constexpr std::int64_t kOtherReportWaitMs = kFaultWriteWaitMs + 5000;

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

// Notes the calling thread's stack: its top, and the lowest address it may
// grow to. pthread_getattr_np allocates (for the main thread it reads
// /proc/self/maps through stdio), so it runs once the handler is in place.
void NoteStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* lowest = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &lowest, &size) == 0) {
    const auto low = reinterpret_cast<std::uintptr_t>(lowest);
    // The top last: the range stays empty until both ends are in place.
    stack_range.reach = low > kStackOverflowSlack ? low - kStackOverflowSlack : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stack_range.top = low + size;
  }
  pthread_attr_destroy(&attributes);
}

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Stack for the fault handler of one thread, with a guard page below it that
// turns the handler's own overflow into a second fault rather than a write
// over other data; nullptr when the system has no memory for it.
void* MakeFaultStack() {
  void* pages = mmap(nullptr, kFaultStackSize + PageSize(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  mprotect(pages, PageSize(), PROT_NONE);
  return pages;
}

// Has the calling thread's signals handled on that stack: the only stack left
// when its own has run out.
void UseFaultStack(void* pages) {
  if (!pages) return;
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(pages) + PageSize();
  stack.ss_size = kFaultStackSize;
  sigaltstack(&stack, nullptr);
}

void LeaveFaultStack() {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
}

void FreeFaultStack(void* pages) {
  if (pages) munmap(pages, kFaultStackSize + PageSize());
}

const void* FaultingCode(void* context) {
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(
      static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// The alternate signal stack lets the handler run when the stack has run out;
// the faulting address tells that case apart. A trap instruction (ARM64's
// brk, which compilers emit for __builtin_trap) raises SIGTRAP where x86-64's
// ud2 raises SIGILL: both are the illegal instruction.
Fault Classify(int signal, const void* address) {
  if (signal == SIGFPE) return Fault::DivisionByZero;
  if (signal == SIGILL || signal == SIGTRAP) return Fault::IllegalInstruction;
  if (signal == SIGABRT) return Fault::Abort;
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  if (signal == SIGSEGV && value >= stack_range.reach && value < stack_range.top)
    return Fault::StackOverflow;
  return Fault::AccessViolation;
}

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Another thread is reporting a fault and will end the process: wait for
// that, without a second report.
[[noreturn]] void AwaitOtherReport() {
  const std::int64_t end = NowMs() + kOtherReportWaitMs;
  for (std::int64_t now = NowMs(); now < end; now = NowMs()) {
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  EndProcessAtOnce(1);
}

// Waits until the descriptor can take a write, within what is left of the
// fault path's bound; false once that has run out (later writes then go
// only where there is room at once). Asking first bounds a
// blocking stream too: a pipe with any room takes a write as small as the
// report's.
bool AwaitRoomAtFault(int fd) {
  if (fault_state.write_deadline_ms == 0) fault_state.write_deadline_ms = NowMs() + kFaultWriteWaitMs;
  for (;;) {
    const std::int64_t left = std::max<std::int64_t>(0, fault_state.write_deadline_ms - NowMs());
    pollfd ready{fd, POLLOUT, 0};
    const int result = poll(&ready, 1, static_cast<int>(left));
    if (result > 0) return true;  // room, or a failure that the write then meets
    if (result == 0) return false;
    if (errno != EINTR) return true;
  }
}

// Deferring nothing (SA_NODEFER), so that a fault inside the handler comes
// back here and ends the process instead of killing it with the signal.
void OnFault(int signal, siginfo_t* info, void* context) {
  const pid_t self = gettid();
  pid_t reporting = 0;
  if (!fault_state.thread.compare_exchange_strong(reporting, self)) {
    if (reporting == self) EndProcessAtOnce(1);  // the handler itself faulted
    AwaitOtherReport();
  }
  const void* data = signal == SIGABRT ? nullptr : info->si_addr;
  fault_setting.handler(Classify(signal, data), FaultingCode(context), data);
  EndProcessAtOnce(1);
}

}  // namespace

std::int32_t LastError() { return last_error; }

void ReserveClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the lower ones are open by now.
    int stand_in = open("/dev/null", O_RDWR);
    // Without /dev: a descriptor through which nothing can be read or written.
    if (stand_in < 0) stand_in = open("/", O_PATH);
    if (stand_in < 0) continue;
    if (stand_in != fd) {
      dup2(stand_in, fd);
      ::close(stand_in);
    }
    closed_at_start[fd] = true;
  }
}

Handle StdHandle(StdStream stream) {
  const int fd = stream == StdStream::Input ? 0 : stream == StdStream::Output ? 1 : 2;
  if (closed_at_start[fd]) return FailHandle(WindowsCode(EBADF));
  if (fcntl(fd, F_GETFD) == -1) return FailHandle(WindowsCode(errno));
  return fd;
}

FileType GetFileType(Handle handle) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) return FileType::Unknown;
  if (S_ISCHR(info.st_mode)) return FileType::CharacterDevice;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FileType::Disk;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileType::Pipe;
  return FileType::Unknown;
}

Handle OpenFileForReading(const std::string& name) {
  // As it read before the stand-in took the number: a name of nothing.
  if (NamesClosedStandardStream(name)) return FailHandle(kErrorFileNotFound);
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) {
    // Linux can't open a socket again through its name under /proc (standard
    // input from Node.js or a systemd socket service is one): read the
    // descriptor itself, through a copy, as far as its end.
    const int named = DescriptorNamed(name);
    if (named >= 0) fd = fcntl(named, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return FailHandle(WindowsCode(errno));
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // A folder is not a file to read, as on Windows.
    ::close(fd);
    return FailHandle(kErrorAccessDenied);
  }
  return fd;
}

Handle CreateFileAlways(const std::string& name) {
  // As the create failed before the stand-in took the number.
  if (NamesClosedStandardStream(name)) return FailHandle(kErrorPathNotFound);
  // A FIFO is opened for writing only: a read end of the tool's own would keep
  // the pipe open after its reader has gone, so writes would block for good
  // instead of failing. Like any FIFO writer, the open waits for a reader.
  for (int look = 0; look < kCreateLooks; ++look) {
    struct stat info;
    const bool fifo = stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    const int fd = fifo ? open(name.c_str(), O_WRONLY | O_CLOEXEC)
                        : open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (fifo && errno == ENOENT) continue;  // removed since the look: look again
      // Creating a file fails this way only when a folder of its path is missing.
      return FailHandle(errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno));
    }
    if (fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) == fifo) return fd;
    if (fifo) {
      // Replaced by another file since the look; opened without emptying it.
      ::close(fd);
      continue;
    }
    // A FIFO took the name between the look and the open: keep a write end
    // of that same FIFO (it opens at once, as a reader is there) and give up
    // the read end.
    const int writer = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    return writer >= 0 ? writer : FailHandle(WindowsCode(error));
  }
  // The name keeps changing between a FIFO and another file under the tool.
  return FailHandle(kErrorSharingViolation);
}

std::optional<FileIdentity> IdentifyFile(Handle handle) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool NamesFile(const std::string& name, const FileIdentity& file) {
  if (NamesClosedStandardStream(name)) return false;
  struct stat info;
  return stat(name.c_str(), &info) == 0 &&
         FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)} == file;
}

std::int64_t FileSize(Handle handle) {
  struct stat info;
  if (fstat(Fd(handle), &info) != 0) {
    Fail(errno);
    return -1;
  }
  return info.st_size;
}

bool CloseHandle(Handle handle) { return ::close(Fd(handle)) == 0 || Fail(errno); }

bool WriteFile(Handle handle, const void* data, std::size_t size, std::size_t* written) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::write(Fd(handle), bytes + done, size - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Another program made the stream non-blocking: wait as a blocking one would.
        WaitUntilReady(handle, POLLOUT);
        continue;
      }
      *written = 0;
      return Fail(errno);
    }
    done += static_cast<std::size_t>(count);
    // A file's short write is the system's answer (the disk is full); a
    // stream's is only what fitted for now, and a blocking stream goes on.
    if (count == 0 || (done < size && !IsStream(handle))) break;
  }
  *written = done;
  return true;
}

bool ReadFile(Handle handle, void* data, std::size_t size, std::size_t* read) {
  for (;;) {
    const ssize_t count = ::read(Fd(handle), data, size);
    if (count >= 0) {
      *read = static_cast<std::size_t>(count);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitUntilReady(handle, POLLIN);
      continue;
    }
    *read = 0;
    return Fail(errno);
  }
}

std::optional<std::u16string> CommandLineString() { return std::nullopt; }

const char* NextChar(const char* p) { return *p ? p + 1 : p; }

CodeLocation LocateCode(const void* address) {
  ModuleSearch search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  if (address) dl_iterate_phdr(FindModule, &search);
  if (search.found) return {search.name, search.address - search.start};
  return {ProgramFileName(), search.address == 0 ? 0 : search.address - 4096};
}

// There is no screen to ask: the depth of a true-colour display stands in.
int ScreenColorDepth() { return 24; }

SystemPalette::SystemPalette(std::vector<PaletteEntry> entries) : entries_(std::move(entries)) {}
SystemPalette::~SystemPalette() = default;

// Huge pages cover only whole, aligned stretches of this size.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

Block AllocateBlock(std::size_t size) {
  if (size < kPageBlockMinimum) {
    Block block(new (std::nothrow) std::uint8_t[size], {size, false});
    if (!block) last_error = WindowsCode(ENOMEM);
    return block;
  }
  // Whole huge pages from an aligned start: a ragged edge would be served in
  // small pages, a fault each.
  const std::size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* mapping = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    Fail(errno);
    return Block(nullptr, {size, false});
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(mapping, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + length), start + kHugePage - aligned);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return Block(reinterpret_cast<std::uint8_t*>(aligned), {length, true});
}

void BlockDeleter::operator()(std::uint8_t* block) const {
  if (pages)
    munmap(block, size);
  else
    delete[] block;
}

std::string SystemErrorText(std::int32_t code) {
  // Only what allocation can fail with: memory is what runs out.
  if (code == WindowsCode(ENOMEM))
    return "Not enough memory resources are available to process this command.";
  return std::string();
}

// The report is written unchanged here: names keep their bytes.
std::string AnsiText(const std::string& text) { return text; }

std::string AnsiToOem(const std::string& text) { return text; }

void IgnoreSilentSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void ClearLibraryEnvironment() {
  // Names first: unsetenv changes environ under the loop.
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::string name(*entry, equals ? equals - *entry : std::strlen(*entry));
    if (name.rfind("JSIMD_", 0) == 0 || name == "JPEGMEM") names.push_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

void InstallFaultHandler(FaultHandler handler) {
  fault_setting.handler = handler;
  UseFaultStack(MakeFaultStack());
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
    sigaction(signal, &action, nullptr);

  char program[PATH_MAX];
  ModuleNotes notes{&fault_setting.modules, ProgramFileName(program)};
  fault_setting.modules.SetProgram(notes.program);
  dl_iterate_phdr(NoteModule, &notes);
  NoteStack();
}

FaultLocation LocateFaultCode(const void* address) { return fault_setting.modules.Locate(address); }

Handle StandardErrorAtFault() { return fcntl(2, F_GETFD) == -1 ? kInvalidHandle : 2; }

void WriteAtFault(Handle handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (!AwaitRoomAtFault(Fd(handle))) return;  // what is left of the bound is for later writes
    const ssize_t count = ::write(Fd(handle), bytes, size);
    if (count > 0) {
      bytes += count;
      size -= static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return;
    }
  }
}

void EndProcessAtOnce(int status) { _exit(status); }

void ExitProcess(int status) { std::exit(status); }

namespace {

// A small file of the system's as text; empty when it can't be read.
std::string SystemFileText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < 65536) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// Calls visit with path and with every folder above it, up to "/".
template <class Visit>
void ForPathAndParents(std::string path, Visit visit) {
  for (;;) {
    visit(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return;
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

// The CPUs the quota of the process's cgroup grants, or of a cgroup above it
// where that one's is smaller; 0 when none is set.
int CgroupCpuQuota() {
  const CgroupPaths paths = ParseProcCgroup(SystemFileText("/proc/self/cgroup"));
  int smallest = 0;
  const auto take = [&smallest](int cpus) {
    if (cpus > 0 && (smallest == 0 || cpus < smallest)) smallest = cpus;
  };
  if (!paths.unified.empty())
    ForPathAndParents(paths.unified, [&](const std::string& folder) {
      take(CpusOfCpuMax(SystemFileText("/sys/fs/cgroup" + folder + "/cpu.max")));
    });
  if (!paths.cpu.empty())
    for (const std::string root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"})
      ForPathAndParents(paths.cpu, [&](const std::string& folder) {
        take(CpusOfCfsQuota(SystemFileText(root + folder + "/cpu.cfs_quota_us"),
                            SystemFileText(root + folder + "/cpu.cfs_period_us")));
      });
  return smallest;
}

}  // namespace

int AvailableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  // Time, not only places to run: a quota of 1.5 CPUs lets two threads run.
  const int quota = CgroupCpuQuota();
  if (quota > 0 && quota < count) count = quota;
  return count > 0 ? count : 1;
}

namespace {

// The thread's own stack for the fault handler comes first, then its stack's
// range (which allocates), then the job.
void* RunWorker(void* job) {
  const auto* run = static_cast<const WorkerJob*>(job);
  UseFaultStack(run->fault_stack);
  NoteStack();
  run->function(run->context);
  LeaveFaultStack();
  return nullptr;
}

}  // namespace

bool Worker::Launch(Job job, void* context) {
  Sync();
  // Made here, so that a thread without one is never started.
  void* fault_stack = MakeFaultStack();
  if (!fault_stack) return false;
  job_ = {job, context, fault_stack};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunWorker, &job_) != 0) {
    FreeFaultStack(fault_stack);
    job_.fault_stack = nullptr;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(thread_), "a thread must fit the handle");
  thread_ = static_cast<std::intptr_t>(thread);
  running_ = true;
  return true;
}

void Worker::Sync() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  FreeFaultStack(job_.fault_stack);
  job_.fault_stack = nullptr;
  running_ = false;
}

// ---- The hidden output file

bool NothingNamed(const std::string& name) {
  // A name ending in a separator can only be a folder; the names of the
  // process's descriptors stand for files that are open already.
  if (name.empty() || name.back() == '/' || DescriptorNamed(name) >= 0) return false;
  struct stat info;
  return lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

Handle CreateHiddenFile(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : name.substr(0, slash);
  // The mode and the umask apply as to a file created under the name.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return FailHandle(WindowsCode(errno));
  return fd;
}

bool WriteFileAt(Handle handle, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t count = pwrite(Fd(handle), bytes, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // What fitted went in; the rest meets the limit's own error next time.
    if (count == 0) return Fail(ENOSPC);
    bytes += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

bool ReadFileAt(Handle handle, void* data, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t count = pread(Fd(handle), bytes, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (count == 0) return Fail(EIO);  // the file ended before the rows did
    bytes += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

bool NameHiddenFile(Handle handle, const std::string& name) {
  if (linkat(Fd(handle), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return Fail(errno);
  // AT_EMPTY_PATH wants a privilege the user may lack; the descriptor's name
  // under /proc links the same file without it.
  const std::string path = "/proc/self/fd/" + std::to_string(Fd(handle));
  return linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
         Fail(errno);
}

bool TruncateFile(Handle handle, std::uint64_t size) {
  while (ftruncate(Fd(handle), static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return Fail(errno);
  return true;
}

}  // namespace talvirex::os
