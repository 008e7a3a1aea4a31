// Windows worker threads, each covered by the fault path, and the CPUs they may run on.
#include "os/os.h"

#include "os/win32/fault.h"

namespace talvirex::os {

using namespace detail;

int AvailableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process; process &= process - 1) ++count;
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

}  // namespace talvirex::os
