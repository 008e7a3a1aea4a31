// POSIX process: the signals and environment it inherits, and its exit.
#include "os/os.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace talvirex::os {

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

void ExitProcess(int status) { std::exit(status); }

}  // namespace talvirex::os
