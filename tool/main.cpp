// The entry point: start-up, the run, and the outermost failure path.
#include <new>

#include "decode/exception.h"
#include "decode/output_depth.h"
#include "os/os.h"
#include "tool/command_line.h"
#include "tool/console.h"
#include "tool/failure_report.h"
#include "tool/fault_report.h"
#include "tool/in_out_error.h"
#include "tool/run_conversion.h"

int main(int argc, char** argv) {
  using namespace talvirex;
  // First of all: a file opened before this could take a closed standard
  // descriptor's number, and standard error's report would land in it.
  os::ReserveClosedStandardStreams();
  // Then, so that a fault in anything that allocates is reported; the fault
  // path writes to the console, where a reader that has gone must not kill it.
  os::IgnoreSilentSignals();
  InstallFaultReport();
  // Before anything can reach libjpeg: the library reads its JSIMD_* switches
  // (on every new thread's first decode) and JPEGMEM (on every decompressor it
  // makes), and either would change the bytes the tool writes.
  os::ClearLibraryEnvironment();
  int status = 0;
  try {
    FixOutputDepth();
    status = RunConversion(ProgramArguments(argc, argv));
  } catch (const Exception& failure) {
    ReportUnhandledFailure(failure.ClassName(), failure.Message(), failure.Address());
  } catch (const std::bad_alloc&) {
    ReportUnhandledFailure("EOutOfMemory", "Out of memory", nullptr);
  }
  Output.Flush();
  TakeInOutResult();  // a failure of that last flush is ignored
  os::ExitProcess(status);
}
