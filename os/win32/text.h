// Windows text: names as the wide functions take them.
#pragma once

#include <string>

namespace talvirex::os::detail {

// A UTF-8 name as the wide functions take it.
std::wstring WideName(const std::string& name);

}  // namespace talvirex::os::detail
