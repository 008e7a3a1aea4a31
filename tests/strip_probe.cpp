// strip_probe JPEG: decodes the file as the tool does and prints how many
// strips gave the raster (1: decoded whole on one thread), so that tests can
// see the choice the decoder made on this machine, under this affinity. A
// decode that set out in strips and fell back to one thread prints
// "1 after N strips": it gives the same bytes, at twice the cost.
#include <cstdio>
#include <exception>

#include "decode/jpeg_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: strip_probe JPEG\n");
    return 2;
  }
  try {
    talvirex::TJPEGImage image(talvirex::OutputDepth::Bits24);
    image.LoadFile(argv[1]);
    image.Decode();
    if (image.StripsTried() != image.StripCount())
      std::printf("%d after %d strips\n", image.StripCount(), image.StripsTried());
    else
      std::printf("%d\n", image.StripCount());
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "strip_probe: %s\n", failure.what());
    return 1;
  }
}
