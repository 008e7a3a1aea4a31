// The run: banner, argument check, load, decode, output, final wait.
#include "tool/run_conversion.h"

#include <exception>

#include "decode/bitmap.h"
#include "decode/jpeg_image.h"
#include "tool/console.h"
#include "tool/hidden_output.h"
#include "tool/in_out_error.h"
#include "tool/raw_pixel_writer.h"

namespace talvirex {

const char kBanner[] = "TALVIREX. JPEG to raw BGR pixel converter, version " TALVIREX_VERSION;

int RunConversion(const std::vector<std::string>& arguments) {
  const auto argument = [&](std::size_t n) {
    return n < arguments.size() ? arguments[n] : std::string();
  };

  Output.Write(std::string_view(kBanner));
  Output.WriteLine();
  CheckIO();
  Output.WriteLine();
  CheckIO();

  if (arguments.size() < 3) {
    Output.Write(std::string_view("Usage: TALVIREX <source file> <destination file>"));
    Output.WriteLine();
    CheckIO();
    Output.WriteLine();
    CheckIO();
    Output.Write(std::string_view("<Press ENTER>"));
    Output.FlushIfConsole();
    CheckIO();
    Input.SkipLine();
    CheckIO();
    return 0;
  }

  TJPEGImage image;
  try {
    image.LoadFile(argument(1));
  } catch (const std::exception&) {
    // Every failure of the load reads the same to the user.
    Output.Write(std::string_view("JPEG file read error"));
    Output.WriteLine();
    CheckIO();
    return 0;
  }

  // The rows go straight into the output file where the destination allows
  // it; otherwise into a raster first, which the output stage then writes.
  const std::string output_name = OutputFileName(argument(1), argument(2), image.SourceFile());
  if (!ConvertThroughHiddenFile(image, output_name, argument(1), argument(2))) {
    TBitmap raster;
    raster.Assign(image);
    WriteRawPixelFile(raster, OutputFileName(argument(1), argument(2), image.SourceFile()));
  }

  Output.Write(std::string_view("Ready. Press ENTER"));
  Output.FlushIfConsole();
  CheckIO();
  Input.SkipLine();
  CheckIO();
  return 0;
}

}  // namespace talvirex
