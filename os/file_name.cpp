// The file name in a path.
#include "os/file_name.h"

namespace talvirex::os {

std::string FileNamePart(const std::string& path, NextCharFunction next) {
  const char* start = path.c_str();
  for (const char* p = start; *p;) {
    if (*p == '\\' || *p == '/') start = p + 1;
    const char* after = next(p);
    p = after > p ? after : p + 1;
  }
  return std::string(start);
}

}  // namespace talvirex::os
