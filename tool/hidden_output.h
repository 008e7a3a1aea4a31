// The raw pixel file written while the image decodes, into a hidden file
// beside the destination that takes the destination's name only once the
// whole image is in it: no raster, and a run that fails, faults or is killed
// leaves nothing behind.
#pragma once

#include <string>

#include "decode/jpeg_image.h"

namespace talvirex {

// Decodes the image straight into a hidden file in output_name's folder,
// then gives it that name, or fills the regular file of that name from it,
// and shows the progress lines, with the file and every failure that
// decoding into a raster and writing it would give. source and destination
// are the arguments, for choosing the name again just before a file is made
// or emptied. A failed decode raises as Decode does, leaving nothing behind.
//
// False, having left nothing and written nothing to the console, when this
// road is closed: something other than a regular file stands at output_name,
// its folder can't hold a hidden file that can be named, a write into it
// failed, or the name could not be given for another reason than something
// taking it (no room for the folder's entry, too many links). The caller
// then decodes into a raster and writes the file as ever. An existing file,
// or one that took the name meanwhile, is emptied and filled at once through
// the one descriptor it was opened with; where that fails (the disk can't
// hold both files, a size limit) it is written again row by row from the
// hidden file, whose room goes back to the file system as its rows are read,
// or, where the file system can't do that, from memory once the hidden file
// has gone: memory had before the file was emptied, else false before it is
// touched.
bool ConvertThroughHiddenFile(TJPEGImage& image, const std::string& output_name,
                              const std::string& source, const std::string& destination);

}  // namespace talvirex
