// CPU quotas from the system's texts.
#include "os/cpu_quota.h"

#include <cstdint>

namespace talvirex::os {
namespace {

// The result is a view into the caller's characters, so it must not outlive them; text of blanks
// alone comes back empty.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number, optionally negative; false for anything else or one too
// large to matter.
bool ParseNumber(std::string_view text, long long* value) {
  text = Trimmed(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // A lone minus sign is empty by now and fails here. At most 18 digits keep the number below
  // 10^18, so the loop can't overflow a long long; leading zeros count towards the 18.
  if (text.empty() || text.size() > 18) return false;
  long long number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + (digit - '0');
  }
  *value = negative ? -number : number;
  return true;
}

}  // namespace

int CpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // Adding period - 1 rounds up: a quota of 150000 in a period of 100000 gives 249999 / 100000 =
  // 2.
  const long long cpus = (quota + period - 1) / period;
  return cpus > INT32_MAX ? INT32_MAX : static_cast<int>(cpus);
}

int CpusOfCpuMax(std::string_view text) {
  text = Trimmed(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return 0;
  long long quota = 0, period = 0;
  if (!ParseNumber(text.substr(0, space), &quota) || !ParseNumber(text.substr(space + 1), &period))
    return 0;  // "max": no quota
  return CpusOfQuota(quota, period);
}

int CpusOfCfsQuota(std::string_view quota_text, std::string_view period_text) {
  long long quota = 0, period = 0;
  // A quota of -1 parses as a number, and CpusOfQuota then turns it into 0.
  if (!ParseNumber(quota_text, &quota) || !ParseNumber(period_text, &period)) return 0;
  return CpusOfQuota(quota, period);
}

CgroupPaths ParseProcCgroup(std::string_view text) {
  CgroupPaths paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a line break must empty the text here: npos + 1 is 0, so substr would
    // return the same text and the loop would never end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // id:controllers:path; the path may hold colons of its own.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      paths.unified = std::string(path);
      continue;
    }
    while (!controllers.empty()) {
      const std::size_t comma = controllers.find(',');
      // Names are compared whole, so cpuacct or cpuset is not taken for cpu; with no comma left,
      // npos makes substr take the rest.
      if (controllers.substr(0, comma) == "cpu") paths.cpu = std::string(path);
      controllers = comma == std::string_view::npos ? std::string_view()
                                                    : controllers.substr(comma + 1);
    }
  }
  return paths;
}

}  // namespace talvirex::os
