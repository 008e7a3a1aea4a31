// make_fixtures OUTDIR                          every catalogue and crafted fixture as OUTDIR/NAME.jpg
// make_fixtures --photo WIDTH HEIGHT QUALITY OUT.jpg [--row-restarts]
//                                                 one large photo-like baseline 4:2:0 file,
//                                                 with a restart marker starting each row of MCUs
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "jpeg_fixtures.h"

namespace {

// Returns 2, the exit status for a command line of the wrong shape; main returns 1 when the work
// itself throws, so a script can tell the two apart.
int Usage() {
  std::cerr << "usage: make_fixtures OUTDIR\n"
               "       make_fixtures --photo WIDTH HEIGHT QUALITY OUT.jpg [--row-restarts]\n";
  return 2;
}

// Accepts text only if strtol consumes it to the end: "90" passes, while "", "abc" and "90x"
// throw. The range is checked on the long, before the cast to int, so a huge number can't wrap
// into a valid one. The exception ends up in main's handler, which prints it and returns 1.
int ParseInt(const char* text, int lo, int hi, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi)
    throw std::invalid_argument(std::string(what) + " must be an integer in " + std::to_string(lo) + ".." +
                                std::to_string(hi));
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvirex::test;
  try {
    // The argument count is tested first, so argv[6] and argv[1] are read only when they exist.
    if ((argc == 6 || (argc == 7 && std::string(argv[6]) == "--row-restarts")) &&
        std::string(argv[1]) == "--photo") {
      const int width = ParseInt(argv[2], 1, JPEG_MAX_DIMENSION, "WIDTH");
      const int height = ParseInt(argv[3], 1, JPEG_MAX_DIMENSION, "HEIGHT");
      const int quality = ParseInt(argv[4], 1, 100, "QUALITY");
      // Dimensions may reach libjpeg's maximum, so this goes through the streaming writer, not
      // MakeJpeg, which would hold the whole file in memory.
      WriteJpegFile(argc == 7 ? PhotoWithRowRestarts(width, height, quality)
                              : PhotoRecipe(width, height, quality),
                    argv[5]);
      return 0;
    }
    // A lone argument starting with '-' is taken for a mistyped option, not a folder: "--photo" by
    // itself prints the usage and creates nothing.
    if (argc != 2 || argv[1][0] == '-') return Usage();

    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    int count = 0;
    for (const auto& f : DecodingFixtures()) {
      WriteFileBytes((dir / (f.name + ".jpg")).string(), MakeJpeg(f.recipe));
      ++count;
    }
    for (const auto& f : PrescanFixtures()) {
      WriteFileBytes((dir / (f.name + ".jpg")).string(), MakeJpeg(f.recipe));
    }
    for (const auto& f : RestartFixtures()) {
      WriteFileBytes((dir / (f.name + ".jpg")).string(), MakeJpeg(f.recipe));
      ++count;
    }
    // From here on the fixtures carry finished bytes, since a recipe can't describe damage done
    // after compression.
    for (const auto& f : BrokenRestartFixtures()) {
      WriteFileBytes((dir / (f.name + ".jpg")).string(), f.bytes);
      ++count;
    }
    for (const auto& f : CraftedFixtures()) {
      WriteFileBytes((dir / (f.name + ".jpg")).string(), f.bytes);
      ++count;
    }
    std::cout << "wrote " << count << " fixtures to " << dir.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "make_fixtures: " << e.what() << "\n";
    return 1;
  }
}
