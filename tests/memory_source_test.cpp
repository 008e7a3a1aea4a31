// libjpeg's in-memory source manager: the empty source and the end of data.
#include "decode/memory_source.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <cstring>
#include <vector>

#include "decode/jpeg_guard.h"
#include "decode/jpeg_image.h"

namespace talvirex {
namespace {

TMemoryStream StreamOf(std::size_t size, std::uint8_t fill) {
  TMemoryStream stream;
  EXPECT_TRUE(stream.Allocate(size));
  // memset needs a valid pointer even for zero bytes, so an empty stream skips it.
  if (size) std::memset(stream.Data(), fill, size);
  return stream;
}

// Carried through Run's untyped context pointer: stream and fills go in, handed comes out. The
// stream is only pointed to and must outlive the run.
struct Fill {
  TMemoryStream* stream;
  std::vector<std::vector<std::uint8_t>> handed;  // what each fill handed over
  int fills;
};

// Drives the source manager by hand in libjpeg's own order: attach, init_source, then the fills.
// It runs inside Decompressor::Run, from which a libjpeg error reaches the test as EJPEG.
void AttachAndFill(j_decompress_ptr cinfo, void* context) {
  auto* fill = static_cast<Fill*>(context);
  AttachMemorySource(cinfo, *fill->stream);
  EXPECT_EQ(cinfo->src->bytes_in_buffer, 0u);
  (*cinfo->src->init_source)(cinfo);
  for (int i = 0; i < fill->fills; ++i) {
    ASSERT_TRUE((*cinfo->src->fill_input_buffer)(cinfo));
    // Copied at once, because the next fill changes the pointer and count.
    fill->handed.emplace_back(cinfo->src->next_input_byte,
                              cinfo->src->next_input_byte + cinfo->src->bytes_in_buffer);
  }
}

TEST(MemorySourceTest, EmptySourceIsError42) {
  TMemoryStream stream;
  Fill fill{&stream, {}, 1};
  Decompressor decompressor;
  try {
    decompressor.Run(AttachAndFill, &fill);
    ADD_FAILURE() << "no failure for an empty source";
  } catch (const EJPEG& failure) {
    EXPECT_EQ(failure.Code(), 42);
    EXPECT_EQ(failure.Message(), "JPEG error #42");
  }
}

TEST(MemorySourceTest, HandsOverInTransferBuffersThenEndOfImageForever) {
  // Ten bytes more than one buffer: the first fill is full, the second brings 10, and the
  // remaining three find no data.
  TMemoryStream stream = StreamOf(kTransferBufferSize + 10, 0xAB);
  Fill fill{&stream, {}, 5};
  Decompressor decompressor;
  decompressor.Run(AttachAndFill, &fill);
  ASSERT_EQ(fill.handed.size(), 5u);
  EXPECT_EQ(fill.handed[0], std::vector<std::uint8_t>(kTransferBufferSize, 0xAB));
  EXPECT_EQ(fill.handed[1], std::vector<std::uint8_t>(10, 0xAB));
  const std::vector<std::uint8_t> end_of_image{0xFF, JPEG_EOI};
  EXPECT_EQ(fill.handed[2], end_of_image);
  EXPECT_EQ(fill.handed[3], end_of_image);
  EXPECT_EQ(fill.handed[4], end_of_image);
}

void SkipPastEnd(j_decompress_ptr cinfo, void* context) {
  AttachMemorySource(cinfo, *static_cast<TMemoryStream*>(context));
  (*cinfo->src->init_source)(cinfo);
  (*cinfo->src->fill_input_buffer)(cinfo);
  (*cinfo->src->skip_input_data)(cinfo, 0);
  (*cinfo->src->skip_input_data)(cinfo, -5);
  // Neither a skip of 0 nor one of -5 may move the position, so all 100 bytes are still there.
  EXPECT_EQ(cinfo->src->bytes_in_buffer, 100u);
  (*cinfo->src->skip_input_data)(cinfo, 99);
  EXPECT_EQ(cinfo->src->bytes_in_buffer, 1u);
  // Skipping past the end lands inside the end-of-image marker handed over.
  (*cinfo->src->skip_input_data)(cinfo, 2);
  // One byte of data was left. The skip of 2 uses it up, a refill brings the two-byte marker, and
  // the second step passes its 0xFF, leaving the JPEG_EOI byte.
  EXPECT_EQ(cinfo->src->bytes_in_buffer, 1u);
  EXPECT_EQ(cinfo->src->next_input_byte[0], JPEG_EOI);
}

TEST(MemorySourceTest, SkipsAcrossBuffers) {
  // SkipPastEnd counts on all 100 bytes arriving in a single fill.
  TMemoryStream stream = StreamOf(100, 1);
  Decompressor decompressor;
  decompressor.Run(SkipPastEnd, &stream);
}

}  // namespace
}  // namespace talvirex
