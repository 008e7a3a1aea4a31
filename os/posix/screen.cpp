// POSIX screen: none answers, so a true-colour one stands in; palettes are plain lists.
#include "os/os.h"

#include <utility>
#include <vector>

namespace talvirex::os {

// There is no screen to ask: the depth of a true-colour display stands in.
int ScreenColorDepth() { return 24; }

SystemPalette::SystemPalette(std::vector<PaletteEntry> entries) : entries_(std::move(entries)) {}
SystemPalette::~SystemPalette() = default;

}  // namespace talvirex::os
