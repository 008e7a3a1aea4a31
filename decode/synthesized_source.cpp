// The source manager of a strip that starts at a row of MCUs of a
// restart-free source.
#include "decode/synthesized_source.h"

#include <jerror.h>

#include <cstring>

#include "decode/memory_source.h"
#include "decode/scan_bits.h"

namespace talvirex {
namespace {

// Appends bits to a byte vector, highest bit first. A new byte starts as zero, so the unused low
// bits of the last byte stay zero and Bits() is needed to tell where the data ends. The bytes are
// plain data without stuffing; FillBits adds that on the way to libjpeg. The vector belongs to the
// caller and must outlive the writer.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void Put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  std::uint64_t Bits() const { return bits_; }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::uint64_t bits_ = 0;
};

// Copies n bits from reader to writer.
void CopyBits(ScanBits& reader, BitWriter& writer, std::uint64_t n) {
  while (n > 0) {
    // The count goes in pieces of at most 24 bits, with a Fill before each Peek, since a run
    // between two DC codes can be longer than one refill holds.
    const int take = n > 24 ? 24 : static_cast<int>(n);
    reader.Fill();
    writer.Put(reader.Peek(take), take);
    reader.Drop(take);
    n -= static_cast<std::uint64_t>(take);
  }
}

// The size category of a DC difference: 0 gives 0, 5 (binary 101) gives 3.
int BitLength(std::uint32_t magnitude) {
  int bits = 0;
  while (magnitude) ++bits, magnitude >>= 1;
  return bits;
}

}  // namespace

// Builds what a decoder needs to start at mcu_row with its DC predictors at 0. The first MCU is
// copied bit by bit, except that the first DC code of each component is replaced by one for its
// full value; everything after that MCU is read from the source unchanged. False means no stream
// can start here, and stream may then be half filled; PrescannedEntry goes on to a row further up,
// and the next call resets it.
bool MakeStripStream(const PrescannedScan& scan, int mcu_row, std::uint16_t frame_height,
                     StripStream& stream) {
  const ScanStarts& starts = scan.starts;
  if (mcu_row < 1 || static_cast<std::size_t>(mcu_row) >= starts.rows.size()) return false;
  const ScanStarts::Row& row = starts.rows[static_cast<std::size_t>(mcu_row)];
  const std::uint64_t start = row.bit;
  const std::size_t start_byte = starts.RawOffset(scan.data, scan.size, start / 8);
  const int skip = static_cast<int>(start % 8);

  // Where the first MCU's DC codes lie, counted from start_byte.
  ScanBits walk(scan.data, scan.size, start_byte);
  walk.Fill();
  walk.Drop(skip);
  McuDetail detail;
  std::int32_t sums[ScanLayout::kMaxComponents] = {};
  if (!WalkMcu(walk, scan.layout, sums, &detail) || walk.Position() > walk.End()) return false;
  const std::uint64_t mcu_end = walk.Position();

  stream = StripStream{};
  BitWriter writer(stream.first_mcu);
  ScanBits copy(scan.data, scan.size, start_byte);
  copy.Fill();
  copy.Drop(skip);
  // Positions from the walk count from start_byte, so the copy begins at skip, not at 0.
  std::uint64_t at = static_cast<std::uint64_t>(skip);
  bool written[ScanLayout::kMaxComponents] = {};
  for (int b = 0; b < scan.layout.block_count; ++b) {
    const int component = scan.layout.blocks[b].component;
    // Later blocks of a component are predicted from its block before them in this same MCU, so
    // their differences hold as they are and are copied with the rest.
    if (written[component]) continue;
    written[component] = true;
    CopyBits(copy, writer, detail.dc_begin[b] - at);
    // The value as a difference from 0: its size category's code, then its
    // bits (a negative value's less one).
    const std::int64_t value = static_cast<std::int64_t>(row.dc[component]) + detail.difference[b];
    const std::uint32_t magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value);
    const int size = BitLength(magnitude);
    std::uint32_t code = 0;
    int code_bits = 0;
    // The file's own DC table is still in force through the copied headers, so a category it has
    // no code for can't be written. With a predictor of 40 and a difference of -3 the value is 37,
    // category 6, which the table may never have needed.
    if (size > 15 || !scan.layout.dc_tables[scan.layout.blocks[b].dc].Encode(size, &code, &code_bits))
      return false;
    writer.Put(code, code_bits);
    if (size) {
      // For -5 the size is 3 and the bits are -5 + 8 - 1 = 2, written 010; for 5 they are 101.
      const auto bits = static_cast<std::uint32_t>(value < 0 ? value + (std::int64_t{1} << size) - 1 : value);
      writer.Put(bits, size);
    }
    // The reader passes over the old DC code and its bits, which the writer has just replaced, so
    // that both go on at dc_end.
    for (std::uint64_t left = detail.dc_end[b] - detail.dc_begin[b]; left > 0;) {
      const int take = left > 24 ? 24 : static_cast<int>(left);
      copy.Fill();
      copy.Drop(take);
      left -= static_cast<std::uint64_t>(take);
    }
    at = detail.dc_end[b];
  }
  CopyBits(copy, writer, mcu_end - at);
  stream.first_mcu_bits = writer.Bits();

  // mcu_end counts from the start of start_byte, hence the skip taken off first. With start 1003
  // the skip is 3; an mcu_end of 90 gives 1000 + 90 = 1090, which is byte 136, bit 2.
  const std::uint64_t resume = start - static_cast<std::uint64_t>(skip) + mcu_end;
  if (resume > starts.end_bit) return false;
  stream.data = scan.data;
  stream.size = scan.size;
  stream.frame_height_at = scan.frame_height_at;
  stream.frame_height = frame_height;
  stream.headers_end = scan.scan_data_at;
  stream.resume_at = starts.RawOffset(scan.data, scan.size, resume / 8);
  stream.resume_skip = static_cast<int>(resume % 8);
  // Counts data bits, without stuffed zeros; TakeBits and TakeWords count it down, and the
  // entropy-coded data ends when it reaches 0.
  stream.resume_bits = starts.end_bit - resume;
  stream.tail_at = starts.tail_at;
  return true;
}

namespace {

// Larger than the memory source's buffer: libjpeg's Huffman decoder takes
// its fast path only while a few kilobytes are left in the buffer.
constexpr std::size_t kStreamBufferSize = std::size_t{1} << 16;

// The stages of the stream, passed in this order and never back.
enum class Part { Headers, Bits, Tail };

// Lives in libjpeg's pool, where no constructor runs, so AttachSynthesizedSource has to set each
// field, including any added later.
struct SynthesizedSource {
  jpeg_source_mgr pub;  // first, so libjpeg's pointer to it is a pointer to this
  const StripStream* stream;
  Part part;
  std::size_t position;  // in the source: the headers' or the tail's next byte
  std::uint64_t first_taken;  // bits of the first MCU handed over
  std::size_t resume_at;
  int resume_skip;
  std::uint64_t resume_left;
  std::uint64_t pending;  // bits not yet handed over, highest first
  int pending_bits;
  JOCTET* buffer;
};

SynthesizedSource* Source(j_decompress_ptr cinfo) {
  return reinterpret_cast<SynthesizedSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}

// Up to 8 more bits into pending; false when none are left.
bool TakeBits(SynthesizedSource* source) {
  const StripStream& stream = *source->stream;
  std::uint32_t value;
  int take;
  if (source->first_taken < stream.first_mcu_bits) {
    const std::uint64_t left = stream.first_mcu_bits - source->first_taken;
    take = left < 8 ? static_cast<int>(left) : 8;
    // first_taken is a multiple of 8 here, as less than 8 bits are taken just once, at the end.
    // With 3 bits left, the top 3 of the last byte are used and its zero padding is dropped.
    value = static_cast<std::uint32_t>(stream.first_mcu[source->first_taken / 8] >> (8 - take));
    source->first_taken += static_cast<std::uint64_t>(take);
  } else if (source->resume_left > 0 && source->resume_at < stream.size) {
    const std::uint8_t* data = stream.data;
    std::uint32_t byte = data[source->resume_at++];
    if (byte == 0xFF) {
      while (source->resume_at < stream.size && data[source->resume_at] == 0xFF) ++source->resume_at;
      // The zero stuffed after an FF is no data. It is passed over here and put back where an FF
      // appears in the output, whose bytes are aligned differently.
      if (source->resume_at < stream.size && data[source->resume_at] == 0) ++source->resume_at;
    }
    const int available = 8 - source->resume_skip;
    take = source->resume_left < static_cast<std::uint64_t>(available) ? static_cast<int>(source->resume_left)
                                                                      : available;
    // With a skip of 2 and 4 bits left, the mask 3F clears the bits already used and the shift by
    // 2 drops those past the end.
    value = ((byte & (0xFFu >> source->resume_skip)) >> (available - take));
    source->resume_skip = 0;
    source->resume_left -= static_cast<std::uint64_t>(take);
  } else {
    return false;
  }
  source->pending |= static_cast<std::uint64_t>(value) << (64 - source->pending_bits - take);
  source->pending_bits += take;
  return true;
}

void StoreBigEndian(std::uint64_t value, JOCTET* bytes) {
  std::uint8_t ordered[8];
  for (int i = 0; i < 8; ++i) ordered[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  std::memcpy(bytes, ordered, 8);
}

// The source's bits 64 at a time while its next 8 bytes hold no FF, once
// the first MCU's bits are all handed over and the source's bits are taken
// from a byte's start; false when not even one word was taken.
bool TakeWords(SynthesizedSource* source, std::size_t& count) {
  const StripStream& stream = *source->stream;
  // The first MCU's bits must go out before the source's, and a partly used byte needs TakeBits
  // first.
  if (source->first_taken < stream.first_mcu_bits || source->resume_skip) return false;
  // In locals, which the stores into the buffer can't alias.
  const int held = source->pending_bits;
  std::uint64_t pending = source->pending;
  std::size_t at = source->resume_at;
  std::uint64_t left = source->resume_left;
  std::size_t n = count;
  JOCTET* const buffer = source->buffer;
  // The 16 bytes of room cover a word whose 8 output bytes are all FF and each need a stuffed
  // zero.
  while (left >= 64 && at + 8 <= stream.size && n + 16 <= kStreamBufferSize) {
    const std::uint64_t word = LoadBigEndian(stream.data + at);
    if (HasFF(word)) break;
    const std::uint64_t out = pending | (word >> held);
    // pending_bits stays at held, as 64 bits come in and 64 go out. A held of 0 is handled apart
    // because a shift by 64 is undefined.
    pending = held ? word << (64 - held) : 0;
    at += 8;
    left -= 64;
    if (!HasFF(out)) {
      StoreBigEndian(out, buffer + n);
      n += 8;
      continue;
    }
    // Shifting can form an FF the source didn't have: with 4 bits held, the bytes 0F F0 put an FF
    // in the output.
    for (int shift = 56; shift >= 0; shift -= 8) {
      const auto byte = static_cast<JOCTET>(out >> shift);
      buffer[n++] = byte;
      if (byte == 0xFF) buffer[n++] = 0;
    }
  }
  if (at == source->resume_at) return false;
  source->pending = pending;
  source->resume_at = at;
  source->resume_left = left;
  count = n;
  return true;
}

// Scan data bytes into the buffer, stuffed; the last one filled with ones.
std::size_t FillBits(SynthesizedSource* source) {
  std::size_t count = 0;
  // Room for two bytes, since an FF brings its stuffed zero and the pair is written together.
  while (count + 2 <= kStreamBufferSize) {
    if (source->pending_bits < 8) {
      if (TakeWords(source, count)) continue;
      if (!TakeBits(source)) {
        if (source->pending_bits == 0) {
          source->part = Part::Tail;
          source->position = source->stream->tail_at;
          break;
        }
        // With 3 bits pending, FF >> 3 sets the 5 low bits of the top byte. The next round finds
        // nothing pending and moves on to the tail.
        source->pending |= (std::uint64_t{0xFF} >> source->pending_bits) << 56;
        source->pending_bits = 8;
      }
      if (source->pending_bits < 8) continue;
    }
    const auto byte = static_cast<JOCTET>(source->pending >> 56);
    source->pending <<= 8;
    source->pending_bits -= 8;
    source->buffer[count++] = byte;
    if (byte == 0xFF) source->buffer[count++] = 0;
  }
  return count;
}

// Serves the headers, then the bits, then the tail. The tests are separate ifs, so a part that
// yields nothing passes on to the next within the same call. It returns TRUE throughout: the
// source never suspends the decoder.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  SynthesizedSource* source = Source(cinfo);
  const StripStream& stream = *source->stream;
  std::size_t count = 0;
  if (source->part == Part::Headers) {
    std::size_t end = source->position + kStreamBufferSize;
    if (end > stream.headers_end) end = stream.headers_end;
    count = end - source->position;
    std::memcpy(source->buffer, stream.data + source->position, count);
    // The height is patched byte by byte, so it comes out right even when its two bytes fall into
    // different buffers. A height of 600 is written as 02 58.
    for (std::size_t i = 0; i < 2; ++i) {
      const std::size_t at = stream.frame_height_at + i;
      if (at >= source->position && at < end)
        source->buffer[at - source->position] =
            static_cast<JOCTET>(i == 0 ? stream.frame_height >> 8 : stream.frame_height & 0xFF);
    }
    source->position = end;
    if (end == stream.headers_end) source->part = Part::Bits;
  }
  if (count == 0 && source->part == Part::Bits) count = FillBits(source);
  if (count == 0 && source->part == Part::Tail) {
    std::size_t end = source->position + kStreamBufferSize;
    if (end > stream.size) end = stream.size;
    count = end > source->position ? end - source->position : 0;
    if (count) std::memcpy(source->buffer, stream.data + source->position, count);
    source->position = end;
  }
  if (count == 0) count = HandOverEndOfImage(cinfo, source->buffer);
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = count;
  return TRUE;
}

}  // namespace

// Must run before jpeg_read_header. The stream is kept by pointer, so it has to stay in place and
// unchanged while cinfo reads from it; the manager and its buffer are in the permanent pool and go
// when cinfo is destroyed.
void AttachSynthesizedSource(j_decompress_ptr cinfo, const StripStream& stream) {
  auto* source = static_cast<SynthesizedSource*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SynthesizedSource)));
  source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kStreamBufferSize));
  SetUpSourceManager(source->pub, InitSource, FillInputBuffer);
  source->stream = &stream;
  source->part = Part::Headers;
  source->position = 0;
  source->first_taken = 0;
  source->resume_at = stream.resume_at;
  source->resume_skip = stream.resume_skip;
  source->resume_left = stream.resume_bits;
  source->pending = 0;
  source->pending_bits = 0;
  cinfo->src = &source->pub;
}

}  // namespace talvirex
