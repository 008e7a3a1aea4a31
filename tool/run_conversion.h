// One run of the tool, from the banner to the wait for ENTER.
#pragma once

#include <string>
#include <vector>

namespace talvirex {

// The banner line, without its line end.
extern const char kBanner[];

// Runs the stages in their fixed order over the arguments (argument 0 being the
// program) and returns the exit status of a run that ends by itself. Every
// failure but the load's leaves it as an exception.
int RunConversion(const std::vector<std::string>& arguments);

}  // namespace talvirex
