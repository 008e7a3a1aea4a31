// The file name in a path.
#include "os/file_name.h"

namespace talvirex::os {

const char* FileNameStart(const char* path, NextCharFunction next) {
  const char* start = path;
  for (const char* p = path; *p;) {
    if (*p == '\\' || *p == '/') start = p + 1;
    const char* after = next(p);
    // Goes on by at least one byte even when next returns p itself, so that the loop reaches the
    // terminating zero.
    p = after > p ? after : p + 1;
  }
  return start;
}

std::string FileNamePart(const std::string& path, NextCharFunction next) {
  return std::string(FileNameStart(path.c_str(), next));
}

}  // namespace talvirex::os
