// Strip decodes, each starting and ending worker threads, leave the process's
// memory mappings as they found them: a sanitizer's per-thread signal stack is
// freed at a thread's exit only while it is still in place, so a worker that
// leaves its own fault stack by disabling it leaks a mapping per thread, and a
// long fuzz run reaches the system's limit.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "decode/jpeg_image.h"
#include "decode/strip_plan.h"
#include "jpeg_fixtures.h"

namespace talvirex {
namespace {

int MappingCount() {
  std::ifstream maps("/proc/self/maps");
  int lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

TEST(WorkerMappingsTest, ManyStripDecodesKeepTheMappingCountFlat) {
  const test::Bytes jpeg = test::MakeJpeg(test::PhotoWithRowRestarts(64, 256, 90));
  StripRequest request;
  request.threads = 8;
  const auto decode = [&] {
    TJPEGImage image(OutputDepth::Bits24);
    image.LoadFromMemory(jpeg.data(), jpeg.size());
    image.Decode(request);
    return image.StripCount();
  };
  ASSERT_EQ(decode(), 8) << "the fixture must decode in strips";
  const int before = MappingCount();
  for (int round = 0; round < 1000; ++round) decode();
  EXPECT_LE(MappingCount(), before + 100) << "have " << MappingCount() << ", started at " << before;
}

}  // namespace
}  // namespace talvirex
