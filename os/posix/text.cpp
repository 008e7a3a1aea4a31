// POSIX text: arguments come split, and names and messages keep their bytes.
#include "os/os.h"

#include <string>

namespace talvirex::os {

std::optional<std::u16string> CommandLineString() { return std::nullopt; }

const char* NextChar(const char* p) { return *p ? p + 1 : p; }

// The report is written unchanged here: names keep their bytes.
std::string AnsiText(const std::string& text) { return text; }

std::string AnsiToOem(const std::string& text) { return text; }

}  // namespace talvirex::os
