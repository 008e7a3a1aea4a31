// The Windows headers as every file of this side includes them.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// winuser.h's old name for CharToOemA would rename this layer's function.
#undef AnsiToOem
