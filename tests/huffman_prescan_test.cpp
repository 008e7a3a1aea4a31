// The pre-scan of restart-free Huffman data against the test's own slow,
// sequential walk (headers read here, codes matched bit by bit): the same
// start and DC predictors for every row of MCUs, on any number of threads;
// no result wherever the data can't be vouched for. And each strip's
// synthesized stream decodes to the whole decode's rows below its first row
// of MCUs, without a warning.
#include "decode/huffman_prescan.h"

#include <gtest/gtest.h>
#include <jerror.h>

#include <array>
#include <string>
#include <vector>

#include "decode/decoder_settings.h"
#include "decode/jpeg_guard.h"
#include "decode/jpeg_image.h"
#include "decode/memory_source.h"
#include "decode/prescanned_scan.h"
#include "decode/synthesized_source.h"
#include "jpeg_fixtures.h"

namespace talvirex {
namespace {

using test::Bytes;

// ---- The reference: one code at a time, one bit at a time.

struct ReferenceTable {
  std::vector<std::pair<int, int>> codes[17];  // per length: (code, symbol)
};

struct ReferenceWalk {
  bool ok = false;
  std::vector<std::uint64_t> row_bits;
  std::vector<std::array<std::int64_t, 3>> row_dc;
  std::uint64_t end_bit = 0;
};

ReferenceWalk WalkSequentially(const Bytes& jpeg) {
  ReferenceWalk walk;
  ReferenceTable dc[4], ac[4];
  int width = 0, height = 0;
  struct Component {
    int id, h, v, dc_table, ac_table;
  };
  std::vector<Component> components;
  std::size_t at = 2, data_at = 0;
  while (at + 4 <= jpeg.size() && !data_at) {
    if (jpeg[at] != 0xFF) return walk;
    const int code = jpeg[at + 1];
    if (code == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t segment = at + 4;
    const std::size_t end = at + 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    if (code == 0xC4) {
      for (std::size_t p = segment; p < end;) {
        ReferenceTable& table = (jpeg[p] >> 4 ? ac : dc)[jpeg[p] & 3];
        table = ReferenceTable{};
        std::size_t symbol = p + 17;
        int value = 0;
        for (int length = 1; length <= 16; ++length) {
          for (int i = 0; i < jpeg[p + static_cast<std::size_t>(length)]; ++i)
            table.codes[length].push_back({value++, jpeg[symbol++]});
          value <<= 1;
        }
        p = symbol;
      }
    } else if (code == 0xC0 || code == 0xC1) {
      height = jpeg[segment + 1] << 8 | jpeg[segment + 2];
      width = jpeg[segment + 3] << 8 | jpeg[segment + 4];
      for (int c = 0; c < jpeg[segment + 5]; ++c) {
        const std::size_t p = segment + 6 + 3 * static_cast<std::size_t>(c);
        components.push_back({jpeg[p], jpeg[p + 1] >> 4, jpeg[p + 1] & 15, 0, 0});
      }
    } else if (code == 0xDD) {
      if (jpeg[segment] || jpeg[segment + 1]) return walk;  // markers: not walked here
    } else if (code == 0xDA) {
      for (int c = 0; c < jpeg[segment]; ++c) {
        const std::size_t p = segment + 1 + 2 * static_cast<std::size_t>(c);
        for (Component& component : components)
          if (component.id == jpeg[p]) component.dc_table = jpeg[p + 1] >> 4, component.ac_table = jpeg[p + 1] & 15;
      }
      data_at = end;
    }
    at = end;
  }
  if (!data_at || components.size() != 3) return walk;

  std::vector<int> bits;
  for (std::size_t p = data_at; p < jpeg.size(); ++p) {
    int byte = jpeg[p];
    if (byte == 0xFF) {
      std::size_t q = p + 1;
      while (q < jpeg.size() && jpeg[q] == 0xFF) ++q;
      if (q >= jpeg.size() || jpeg[q] != 0) break;  // a marker ends the data
      p = q;
    }
    for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
  }
  std::size_t position = 0;
  bool short_of_bits = false;
  const auto bit = [&] {
    if (position < bits.size()) return bits[position++];
    short_of_bits = true;
    return 0;
  };
  const auto decode = [&](const ReferenceTable& table) {
    int code = 0;
    for (int length = 1; length <= 16; ++length) {
      code = code * 2 + bit();
      for (const auto& entry : table.codes[length])
        if (entry.first == code) return entry.second;
    }
    return -1;
  };
  const auto receive = [&](int size) {
    int value = 0;
    for (int i = 0; i < size; ++i) value = value * 2 + bit();
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
  };
  int h_max = 1, v_max = 1;
  for (const Component& c : components) h_max = std::max(h_max, c.h), v_max = std::max(v_max, c.v);
  const int mcus_per_row = (width + 8 * h_max - 1) / (8 * h_max);
  const int mcu_rows = (height + 8 * v_max - 1) / (8 * v_max);
  std::array<std::int64_t, 3> predictors{};
  for (int mcu = 0; mcu < mcus_per_row * mcu_rows; ++mcu) {
    if (mcu % mcus_per_row == 0) {
      walk.row_bits.push_back(position);
      walk.row_dc.push_back(predictors);
    }
    for (std::size_t c = 0; c < components.size(); ++c) {
      for (int block = 0; block < components[c].h * components[c].v; ++block) {
        const int size = decode(dc[components[c].dc_table]);
        // No 8-bit source has a DC difference of more than 11 bits.
        if (size < 0 || size > 11) return walk;
        predictors[c] += size ? receive(size) : 0;
        for (int k = 1; k < 64; ++k) {
          const int symbol = decode(ac[components[c].ac_table]);
          if (symbol < 0) return walk;
          if (symbol & 15) {
            k += symbol >> 4;
            receive(symbol & 15);
          } else if (symbol >> 4 == 15) {
            k += 15;
          } else {
            break;
          }
        }
        if (short_of_bits) return walk;
      }
    }
  }
  walk.end_bit = position;
  walk.ok = true;
  return walk;
}

// ---- The pre-scan, through a started decompressor as the decode has one.

struct Prescan {
  Prescan(const Bytes* source, int count, std::size_t share = 64) : jpeg(source), threads(count), min_share(share) {}
  const Bytes* jpeg;
  int threads;
  std::size_t min_share;  // small: small fixtures in many shares
  int rows_needed = 0;
  PrescannedScan scan;
  bool found = false;
};

void PrescanStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<Prescan*>(context);
  AttachMemorySource(cinfo, job->jpeg->data(), job->jpeg->size());
  jpeg_read_header(cinfo, TRUE);
  ApplyDecoderSettings(cinfo, false);
  jpeg_start_decompress(cinfo);
  job->found = PrescanSource(cinfo, job->jpeg->data(), job->jpeg->size(), job->threads, job->rows_needed,
                             job->scan, job->min_share);
}

bool RunPrescan(Prescan& job) {
  Decompressor decompressor;
  decompressor.Run(PrescanStep, &job);
  return job.found;
}

struct Case {
  std::string name;
  Bytes jpeg;
};

// Scan data of jpeg from its first byte on (past the scan header).
std::size_t ScanDataAt(const Bytes& jpeg) {
  const test::Segment scan = test::HeaderSegments(jpeg).back();
  return scan.offset + scan.size;
}

std::vector<Case> SoundCases() {
  std::vector<Case> cases;
  for (const auto& f : test::PrescanFixtures())
    if (!f.recipe.one_table) cases.push_back({f.name, MakeJpeg(f.recipe)});
  for (const auto& f : test::DecodingFixtures())
    if (f.recipe.components == 3 && !f.recipe.progressive && !f.recipe.arithmetic &&
        !f.recipe.restart_interval && f.recipe.jpeg_space == JCS_YCbCr)
      cases.push_back({f.name, MakeJpeg(f.recipe)});
  return cases;
}

constexpr int kThreadCounts[] = {1, 2, 3, 5, 8, 16};

// rows: the rows of MCUs asked for (0: all), each compared.
void ExpectSameAsReference(const Case& source, const ReferenceWalk& want, int rows = 0) {
  for (int threads : kThreadCounts) {
    const std::string what = source.name + ", " + std::to_string(threads) + " threads, " +
                             (rows ? std::to_string(rows) : std::string("all")) + " rows";
    Prescan job(&source.jpeg, threads);
    job.rows_needed = rows;
    const bool found = RunPrescan(job);
    EXPECT_EQ(found, want.ok) << what;
    if (!found || !want.ok) continue;
    const ScanStarts& have = job.scan.starts;
    // All of them where the rest of the data is too short to be left out.
    ASSERT_GE(have.rows.size(), rows ? static_cast<std::size_t>(rows) : want.row_bits.size()) << what;
    ASSERT_LE(have.rows.size(), want.row_bits.size()) << what;
    for (std::size_t r = 0; r < have.rows.size(); ++r) {
      EXPECT_EQ(have.rows[r].bit, want.row_bits[r]) << what << ", row of MCUs " << r;
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(have.rows[r].dc[c], want.row_dc[r][static_cast<std::size_t>(c)])
            << what << ", row of MCUs " << r << ", component " << c;
    }
    EXPECT_EQ(have.end_bit, want.end_bit) << what;
  }
}

TEST(HuffmanPrescanTest, RowStartsAndPredictorsMatchASequentialWalk) {
  for (const Case& source : SoundCases()) {
    const ReferenceWalk want = WalkSequentially(source.jpeg);
    ASSERT_TRUE(want.ok) << source.name << ": the reference walk failed";
    ExpectSameAsReference(source, want);
    // The first rows only, and the end (found from the data's last bytes).
    const auto rows = static_cast<int>(want.row_bits.size());
    for (int first : {1, 2, rows / 3, rows - 1})
      if (first >= 1 && first < rows) ExpectSameAsReference(source, want, first);
  }
}

// Damage the walk can't vouch for ends it; damage that leaves valid codes
// gives what the reference walk finds in the same bytes.
TEST(HuffmanPrescanTest, DamagedDataEndsThePrescanOrMatchesTheWalk) {
  const Bytes photo = MakeJpeg(test::PhotoRecipe(320, 240, 90));
  std::vector<Case> cases;
  for (double fraction : {0.1, 0.5, 0.97})
    cases.push_back({"cut at " + std::to_string(fraction), test::TruncateInsideScan(photo, fraction)});
  // Sixteen ones: no code of the standard tables.
  for (double fraction : {0.05, 0.5, 0.9}) {
    Bytes corrupt = photo;
    const std::size_t data = ScanDataAt(photo);
    std::size_t at = data + static_cast<std::size_t>(fraction * static_cast<double>(photo.size() - data));
    while (corrupt[at - 1] == 0xFF) ++at;
    const std::uint8_t ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    std::copy(std::begin(ones), std::end(ones), corrupt.begin() + static_cast<std::ptrdiff_t>(at));
    cases.push_back({"no code at " + std::to_string(fraction), corrupt});
  }
  // A marker inside the data.
  Bytes marker = photo;
  marker[ScanDataAt(photo) + (photo.size() - ScanDataAt(photo)) / 2] = 0xFF;
  marker[ScanDataAt(photo) + (photo.size() - ScanDataAt(photo)) / 2 + 1] = 0xD9;
  cases.push_back({"an end of image inside the data", marker});
  for (const Case& source : cases) {
    const ReferenceWalk want = WalkSequentially(source.jpeg);
    EXPECT_FALSE(want.ok) << source.name << ": meant as damage the walk can't pass";
    ExpectSameAsReference(source, want);
  }
  for (int value : {0x00, 0x5A, 0xC3}) {
    const Case source{"byte " + std::to_string(value) + " in the data", test::WithScanByte(photo, 0.4, static_cast<std::uint8_t>(value))};
    ExpectSameAsReference(source, WalkSequentially(source.jpeg));
  }
}

// An FF data byte with a fill byte before its 00: libjpeg's fast Huffman
// decoder reads it otherwise than its slow one, so which of them meets it
// decides the pixels, and a strip's decoder may meet it with the other one.
// Wherever it stands (in a share, between them, in the last bytes), the
// pre-scan refuses the source.
TEST(HuffmanPrescanTest, FillBytesBeforeAStuffedZeroEndThePrescan) {
  const Bytes photo = MakeJpeg(test::PhotoRecipe(640, 480, 90));
  const std::size_t data = ScanDataAt(photo);
  for (double fraction : {0.05, 0.5, 0.99}) {
    std::size_t at = data + static_cast<std::size_t>(fraction * static_cast<double>(photo.size() - data));
    while (at + 1 < photo.size() && !(photo[at] == 0xFF && photo[at + 1] == 0)) ++at;
    ASSERT_LT(at + 2, photo.size()) << fraction << ": no FF data byte after it";
    Bytes padded = photo;
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(at), 0xFF);
    for (int threads : {1, 3}) {
      for (int rows : {0, 2}) {
        Prescan job(&padded, threads);
        job.rows_needed = rows;
        EXPECT_FALSE(RunPrescan(job)) << "FF FF 00 at " << fraction << ", " << threads << " threads, rows " << rows;
      }
    }
  }
}

// Sources it is not for: markers (strips start at those), one pair of tables
// for every block (a walk could not find its place in the MCU), progressive
// and arithmetic coding.
TEST(HuffmanPrescanTest, OtherCodingsAreLeftAlone) {
  std::vector<Case> cases;
  for (const auto& f : test::PrescanFixtures())
    if (f.recipe.one_table) cases.push_back({f.name, MakeJpeg(f.recipe)});
  for (const auto& f : test::RestartFixtures())
    if (f.recipe.components == 3) cases.push_back({f.name, MakeJpeg(f.recipe)});
  test::JpegRecipe recipe = test::PhotoRecipe(320, 240, 90);
  recipe.progressive = true;
  cases.push_back({"progressive", MakeJpeg(recipe)});
  recipe.progressive = false;
  recipe.arithmetic = true;
  cases.push_back({"arithmetic", MakeJpeg(recipe)});
  for (const Case& source : cases) {
    Prescan job(&source.jpeg, 2);
    EXPECT_FALSE(RunPrescan(job)) << source.name;
  }
}

// ---- Each strip's stream.

struct StreamDecode {
  const StripStream* stream;
  int first_row;  // the image row of the stream's row 0
  std::vector<std::uint8_t>* pixels;  // the rows, made room for before
  JDIMENSION width = 0, height = 0;
};

void StreamStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<StreamDecode*>(context);
  AttachSynthesizedSource(cinfo, *job->stream);
  jpeg_read_header(cinfo, TRUE);
  ApplyDecoderSettings(cinfo, false);
  jpeg_start_decompress(cinfo);
  job->width = cinfo->output_width;
  job->height = cinfo->output_height;
  const std::size_t row_bytes = static_cast<std::size_t>(cinfo->output_width) * 3;
  if (job->pixels->size() < row_bytes * cinfo->output_height) ERREXIT(cinfo, JERR_NOT_COMPILED);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = job->pixels->data() + row_bytes * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
}

TEST(SynthesizedSourceTest, EveryRowsStreamDecodesToTheWholeDecodesRows) {
  for (const Case& source : SoundCases()) {
    TJPEGImage image(OutputDepth::Bits24);
    image.LoadFromMemory(source.jpeg.data(), source.jpeg.size());
    StripRequest one;
    one.threads = 1;
    const TBitmap& whole = image.Decode(one);
    const std::size_t row_bytes = static_cast<std::size_t>(whole.Width()) * 3;
    Prescan job(&source.jpeg, 3);
    ASSERT_TRUE(RunPrescan(job)) << source.name;
    const PrescannedScan& scan = job.scan;
    const int rows_of_mcus = static_cast<int>(scan.starts.rows.size());
    const int mcu_height = (whole.Height() + rows_of_mcus - 1) / rows_of_mcus;
    std::vector<std::uint8_t> pixels(row_bytes * static_cast<std::size_t>(whole.Height()));
    for (int mcu_row = 1; mcu_row < rows_of_mcus; ++mcu_row) {
      const std::string what = source.name + ", from row of MCUs " + std::to_string(mcu_row);
      const int first_row = mcu_row * mcu_height;
      StripStream stream;
      // The standard tables code every DC size, and optimized ones every size
      // the image uses; a value written anew may need another.
      if (!MakeStripStream(scan, mcu_row, static_cast<std::uint16_t>(whole.Height() - first_row), stream)) {
        EXPECT_TRUE(source.name.find("optimized") != std::string::npos) << what << ": no stream";
        continue;
      }
      StreamDecode decode{&stream, first_row, &pixels};
      Decompressor decompressor;
      decompressor.Run(StreamStep, &decode);
      EXPECT_EQ(decompressor.Warnings(), 0) << what;
      ASSERT_EQ(static_cast<int>(decode.height), whole.Height() - first_row) << what;
      // Below the first row of MCUs, which lacks the upsampler's context above.
      for (int y = first_row + mcu_height; y < whole.Height(); ++y) {
        const std::uint8_t* have = pixels.data() + row_bytes * static_cast<std::size_t>(y - first_row);
        if (!std::equal(have, have + row_bytes, whole.ScanLine(y))) {
          ADD_FAILURE() << what << ": row " << y << " differs";
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvirex
