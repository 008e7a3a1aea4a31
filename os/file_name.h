// The file name in a path: the part after the last separator.
#pragma once

#include <string>

namespace talvirex::os {

// The position of the character after the one at p; at the terminating zero, p.
using NextCharFunction = const char* (*)(const char* p);

// The part of path after the last '\' or '/', found character by character:
// in a double-byte code page a character's second byte may be 0x5C, and it
// is no separator.
std::string FileNamePart(const std::string& path, NextCharFunction next);
// The same, as the position in path where that part starts; allocates
// nothing, for the fault handler's set-up.
const char* FileNameStart(const char* path, NextCharFunction next);

}  // namespace talvirex::os
