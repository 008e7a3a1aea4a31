// The failure report of a processor fault (a memory access fault, a division
// by zero, an illegal instruction, the stack running out) or an abort, on
// whichever thread it strikes.
#pragma once

namespace talvirex {

// Prepares the report's texts in the console's code page and has every later
// processor fault or abort end the process with the report and status 1. A fault may
// strike inside the allocator or the loader, so the report then allocates
// nothing, takes no lock and runs no clean-up: standard output's pending bytes
// and the report go to the system by direct writes. Call once, at start-up,
// before anything that allocates.
void InstallFaultReport();

}  // namespace talvirex
