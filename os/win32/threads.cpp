// Windows worker threads, each covered by the fault path, and the CPUs they may run on.
#include "os/os.h"

#include "os/cpu_quota.h"
#include "os/win32/fault.h"

namespace talvirex::os {

using namespace detail;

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

struct WaitCount::State {
  mutable SRWLOCK lock = SRWLOCK_INIT;
  mutable CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::uint64_t count = 0;
};

// Slim locks and condition variables need no freeing.
WaitCount::WaitCount() : state_(std::make_unique<State>()) {}

WaitCount::~WaitCount() = default;

std::uint64_t WaitCount::Now() const {
  AcquireSRWLockExclusive(&state_->lock);
  const std::uint64_t count = state_->count;
  ReleaseSRWLockExclusive(&state_->lock);
  return count;
}

void WaitCount::Raise() {
  AcquireSRWLockExclusive(&state_->lock);
  ++state_->count;
  ReleaseSRWLockExclusive(&state_->lock);
  WakeAllConditionVariable(&state_->changed);
}

void WaitCount::WaitPast(std::uint64_t seen) const {
  AcquireSRWLockExclusive(&state_->lock);
  while (state_->count <= seen) SleepConditionVariableSRW(&state_->changed, &state_->lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&state_->lock);
}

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

// Windows spreads a process's new threads over its CPUs by itself (each gets
// the next ideal processor), so place is not needed here.
bool Worker::Launch(Job job, void* context, int /*place*/) {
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
