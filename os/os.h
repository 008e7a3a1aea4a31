// The operating-system layer: everything that differs between Windows and POSIX.
//
// Error codes are Windows system error codes on every system, so that messages
// and exit paths read the same everywhere. Nothing here raises: a failed call
// returns false or an invalid handle and leaves its code for LastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvirex::os {

// An open file or standard stream; opaque above this layer.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Windows system error codes the tool names itself.
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorPathNotFound = 3;
inline constexpr std::int32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorNotEnoughMemory = 8;
inline constexpr std::int32_t kErrorSharingViolation = 32;
inline constexpr std::int32_t kErrorBrokenPipe = 109;
inline constexpr std::int32_t kErrorDiskFull = 112;

enum class StdStream { Input, Output, Error };
// NullDevice: the character device that takes every byte and shows nothing,
// where the system tells it apart (POSIX's /dev/null).
enum class FileType { CharacterDevice, NullDevice, Disk, Pipe, Unknown };

// The code of the last failed call of this layer on this thread.
std::int32_t LastError();

Handle StdHandle(StdStream stream);
FileType GetFileType(Handle handle);

// Opens the null device on each standard descriptor that is closed, so that
// no file the tool opens later takes that number: a report meant for standard
// error would land in the output file. StdHandle and the names of those
// descriptors (/dev/stderr) still answer as for a closed one. Call it first,
// before anything opens a file.
void ReserveClosedStandardStreams();

// Opens an existing file for reading; other processes may read it but not write it.
// A name of one of the process's own descriptors (/dev/stdin, /dev/fd/N) that
// the system can't open again, as for a socket, reads that descriptor itself.
Handle OpenFileForReading(const std::string& name);
// Creates or empties a file for reading and writing, shared for reading and writing.
Handle CreateFileAlways(const std::string& name);
// Which file an open handle reads or writes: the same through every name and
// handle of that file (hard and symbolic links, other spellings of its name).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};
// Empty when the system can't tell.
std::optional<FileIdentity> IdentifyFile(Handle handle);
// True when name, looked up now (through links), is that very file; false when
// nothing of that name exists or it can't be looked up.
bool NamesFile(const std::string& name, const FileIdentity& file);

// The size of an open file in bytes, or -1.
std::int64_t FileSize(Handle handle);
bool CloseHandle(Handle handle);

// One system write; *written receives the count the system reports.
bool WriteFile(Handle handle, const void* data, std::size_t size, std::size_t* written);
// One system read of at most size bytes; *read is 0 at the end of input.
bool ReadFile(Handle handle, void* data, std::size_t size, std::size_t* read);

// The command line as one string of UTF-16 code units where the system keeps
// it so (Windows); nothing where the program receives its arguments already
// split. File names everywhere in this layer are UTF-8.
std::optional<std::u16string> CommandLineString();
// The position of the character after the one at p in the system's ANSI code
// page (a double-byte character is stepped over whole); at the zero, p.
const char* NextChar(const char* p);
// Text in UTF-8 as the system's ANSI code page writes it, for messages that
// the failure report converts from that code page; '?' for a character the
// code page lacks, never a look-alike.
std::string AnsiText(const std::string& text);

// Where a code address lies: the file name of its module (without folders)
// and the offset from the module's start. For an address in no module:
// the program file's name and the address less 4096 (0 stays 0).
struct CodeLocation {
  std::string module;
  std::uintptr_t offset = 0;
};
CodeLocation LocateCode(const void* address);

// Bits per pixel times colour planes of the screen; 0 when no screen answers.
int ScreenColorDepth();

struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t flags = 0;
};
// A logical palette as the system keeps it. Owns the system object, if any.
class SystemPalette {
 public:
  explicit SystemPalette(std::vector<PaletteEntry> entries);
  ~SystemPalette();
  SystemPalette(const SystemPalette&) = delete;
  SystemPalette& operator=(const SystemPalette&) = delete;

  const std::vector<PaletteEntry>& Entries() const { return entries_; }
  // False when the system could not make the palette object.
  bool Valid() const { return valid_; }

 private:
  std::vector<PaletteEntry> entries_;
  [[maybe_unused]] std::intptr_t object_ = 0;  // the system's palette object, where it keeps one
  bool valid_ = true;
};

// Frees a block from AllocateBlock.
struct BlockDeleter {
  std::size_t size = 0;
  bool pages = false;
  void operator()(std::uint8_t* block) const;
};
using Block = std::unique_ptr<std::uint8_t[], BlockDeleter>;

// Blocks from this size on come straight from the system.
inline constexpr std::size_t kPageBlockMinimum = std::size_t{1} << 20;

// Uninitialised memory for a source or a raster; empty when memory is short,
// with the system's code in LastError() (8 when the C++ allocator refused).
// Large blocks come straight from the system, whole pages: on Linux in huge
// pages, as touching fresh memory one small page at a time costs more than
// decoding; on Windows in ordinary pages, as its large pages need a privilege
// (SeLockMemoryPrivilege) that the tool does not ask for.
Block AllocateBlock(std::size_t size);

// Owns again what AllocateBlock(size) gave as data, so that it goes back the
// way it came: for blocks lent to C code that returns them with their size.
Block TakeBackBlock(std::uint8_t* data, std::size_t size);

// Gives the whole pages of [data, data + size) their memory in one call, for
// memory about to be filled whole: a page first touched costs a trap each
// (on a virtual machine about 10 us, twice what this call pays a page). Does
// nothing where the system has no such call.
void PopulatePages(void* data, std::size_t size);

// The system's text for an error code, without its trailing line break; empty
// when the system has none. POSIX has the Windows text of the codes that its
// errors map to where the tool shows them (8, from ENOMEM).
std::string SystemErrorText(std::int32_t code);

// Converts text from the system's ANSI code page to the console's OEM one.
std::string AnsiToOem(const std::string& text);

// Makes the signals that would end the process silently come back as failed
// calls (a pipe whose reader has gone, a file-size limit).
void IgnoreSilentSignals();

// Removes from the process's environment the variables through which
// libjpeg-turbo would change how it decodes: every JSIMD_* switch (the SIMD
// code it may pick, whose float IDCT rounds otherwise than the C one) and
// JPEGMEM (a memory cap that fails large decodes). The tool reads no
// environment, so its output must not depend on one.
void ClearLibraryEnvironment();


// ---- Processor faults. A fault is a bug, and it may strike inside the
// allocator or the loader while they hold their locks: the handler, and the
// calls below that say "fault-safe", allocate nothing, take no lock and read
// nothing a fault can have left half-made.

// Abort: the C library's abort() (its heap checks, the stack protector, a
// failed fortified call), which the C runtime raises as SIGABRT.
enum class Fault { AccessViolation, DivisionByZero, IllegalInstruction, StackOverflow, Abort };

// Runs on the faulting thread, on stack kept for it, with the faulting code
// address and, for an access violation, the address accessed. Must not return
// and may call only fault-safe functions. Only one thread runs it: another
// thread that faults meanwhile waits for the process to end.
using FaultHandler = void (*)(Fault fault, const void* code_address, const void* data_address);

// Has handler called for every processor fault and abort, then notes the
// modules loaded now (for LocateFaultCode) and where the stack may reach.
// The handler comes first, before anything that allocates: until the modules
// are noted a fault names the program, and until the stack's range is known
// the stack running out reads as an access violation. A fault while the
// handler runs ends the process with status 1 at once.
void InstallFaultHandler(FaultHandler handler);

// Fault-safe LocateCode, from the modules noted by InstallFaultHandler; the
// names are in the console's code page (AnsiToOem), as the report shows them.
struct FaultLocation {
  std::string_view module;
  std::uintptr_t offset = 0;
};
FaultLocation LocateFaultCode(const void* address);

// Fault-safe: standard error's handle, or kInvalidHandle. Records nothing.
Handle StandardErrorAtFault();
// Fault-safe: writes all of data, going on after short writes and waiting
// while the stream is full (one that another program made non-blocking; on
// POSIX any stream); its outcome is recorded nowhere. The waits of one fault share a bound of a few seconds,
// so that a reader that never reads can't hold the process: past it, what
// has found no room is dropped and the fault path goes on to its end.
void WriteAtFault(Handle handle, const void* data, std::size_t size);
// Fault-safe: ends the process now with status, running no destructors, exit
// handlers or library clean-up.
[[noreturn]] void EndProcessAtOnce(int status);

[[noreturn]] void ExitProcess(int status);

// ---- Worker threads. Nothing above this layer sees a thread type.

// The number of CPUs this process may run on (its affinity); at least 1.
int AvailableCpuCount();
// A count that threads wait on without spending CPU time: Raise adds one and
// wakes every thread in WaitPast, which returns once the count has moved past
// what its caller saw (at once when it has already).
class WaitCount {
 public:
  // Raises std::bad_alloc when there is no memory for the system's objects.
  WaitCount();
  ~WaitCount();
  WaitCount(const WaitCount&) = delete;
  WaitCount& operator=(const WaitCount&) = delete;

  std::uint64_t Now() const;
  void Raise();
  void WaitPast(std::uint64_t seen) const;

 private:
  struct State;  // the system's lock and condition, and the count
  std::unique_ptr<State> state_;
};

// A thread that runs one job, libwebp-style: Launch, then Sync. A processor
// fault or an abort in the job is reported like one on the main thread: the
// thread has its own stack kept for the fault handler, and its stack's range
// is known to it. The job must not let an exception escape: it has nowhere
// to go.
using WorkerJobFunction = void (*)(void* context);
// What a worker runs; kept in the Worker, so launching allocates nothing.
struct WorkerJob {
  WorkerJobFunction function = nullptr;
  void* context = nullptr;
  // The system's memory the fault handler runs on in this thread, where the
  // system needs it made (POSIX: an alternate signal stack); freed by Sync.
  void* fault_stack = nullptr;
};

class Worker {
 public:
  using Job = WorkerJobFunction;
  Worker() = default;
  ~Worker() { Sync(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts job(context) on a new thread; false when the system gives none
  // (or no memory for its fault handler's stack), and then the caller does
  // the work some other way. place numbers the workers launched together
  // (0, 1, ...): each starts on a CPU of its own beside the launcher's, where
  // the system would otherwise keep a new thread on its creator's CPU for
  // longer than a small image takes to decode.
  bool Launch(Job job, void* context, int place = 0);
  // Waits until the job has returned; at once when none was launched.
  void Sync();

 private:
  WorkerJob job_;
  std::intptr_t thread_ = 0;  // the system's thread, while one runs
  bool running_ = false;
};

// ---- The hidden output file: a file in the destination's folder that has
// no name while the decode writes it, so that a run that fails, faults or is
// killed leaves nothing behind, and that takes the destination's name only
// once it is whole.

// True when nothing at all stands at name now (no file, folder, link, FIFO or
// device) and name is none of the system's names for standard streams or
// the process's descriptors: the names for which a file made elsewhere and
// named at the end reads the same as one created there.
bool NothingNamed(const std::string& name);
// True when name is an existing regular file (through links) and none of the
// system's names for standard streams or the process's descriptors: a file
// that can be emptied and filled from another once the image is whole.
bool RegularFileNamed(const std::string& name);
// Opens, for reading and writing, a new file without a name in the folder
// that would hold name; kInvalidHandle where the system can't make one there
// (a missing folder, one that can't be written, a file system or system
// without such files) or could not give it a name later (POSIX: linking a
// descriptor refused, and no /proc to link it through). Closing the handle
// before NameHiddenFile drops the file, and so does the end of the process,
// however it ends.
Handle CreateHiddenFile(const std::string& name);
// A new file without a name in the system's temporary folder, for reading
// and writing, dropped like a hidden file; kInvalidHandle where there is none
// (Windows, where CreateHiddenFile serves every folder a file can be made in).
Handle CreateTemporaryFile();
// Writes all size bytes at offset, from any thread; false, with the system's
// code, when the system refuses or takes fewer (a full disk, a size limit).
bool WriteFileAt(Handle handle, const void* data, std::size_t size, std::uint64_t offset);
// Reads size bytes at offset; false when the system refuses or the file
// ends first.
bool ReadFileAt(Handle handle, void* data, std::size_t size, std::uint64_t offset);
// Copies the first size bytes of from to the start of to, by the system
// itself where it can (Linux copy_file_range: no copy through the program,
// none at all where the file system shares extents); false, with the
// system's code, when a write fails (a full disk, a size limit), and then
// what was copied stays. Neither file's position moves.
bool CopyFileContents(Handle from, Handle to, std::uint64_t size);
// Gives the file system back the room that [offset, offset + size) of the
// file takes, leaving its size as it is (the range then reads as zeros);
// false where the file system can't, and then the room stays taken. Whole
// blocks only: a range that starts or ends inside one keeps that block.
bool ReleaseFileRange(Handle handle, std::uint64_t offset, std::uint64_t size);
// Whether ReleaseFileRange can give this file's room back, asked without
// touching a byte of it.
bool CanReleaseFileRange(Handle handle);
// Cuts the file to nothing and has the file system take its room back now,
// for a file about to be dropped so that other writes may have that room:
// some file systems (btrfs) free it only at their next commit.
void GiveBackRoom(Handle handle);
// Gives the hidden file the name, never replacing anything: false when
// something stands there by now or the system refuses (no room for the
// folder's entry, say). Once named, the file stays when the handle is closed,
// and closing it reads to folder watchers as the close of a file written
// under that name.
bool NameHiddenFile(Handle handle, const std::string& name);
// Cuts the file back to size bytes.
bool TruncateFile(Handle handle, std::uint64_t size);
// Cuts the file to nothing, and the next write through the handle goes to
// its start.
bool EmptyFile(Handle handle);

// Owns an open file; closes it on destruction unless Close() was called.
class UniqueHandle {
 public:
  explicit UniqueHandle(Handle handle = kInvalidHandle) : handle_(handle) {}
  ~UniqueHandle() {
    if (Valid()) CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle Get() const { return handle_; }
  bool Valid() const { return handle_ != kInvalidHandle; }
  // Closes the file now; false, with LastError() set, when the system refuses.
  bool Close() {
    const Handle handle = handle_;
    handle_ = kInvalidHandle;
    return CloseHandle(handle);
  }

 private:
  Handle handle_;
};

}  // namespace talvirex::os
