// Fuzz target: every coefficient block of a source, with its component's
// float multipliers, through the portable float IDCT and libjpeg-turbo's own
// SSE2 routine; a single differing sample aborts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "decode/jpeg_guard.h"
#include "decode/jpeg_image.h"
#include "decode/sse2_float_idct.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/float_idct_runner.h"
#include "tests/support/libjpeg_sse2_idct.h"

namespace {

static_assert(sizeof(JCOEF) == sizeof(short), "the IDCTs take 16-bit coefficients");

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  jvirt_barray_ptr* coefficients;
};

void ReadCoefficients(j_decompress_ptr cinfo, void* context) {
  auto* source = static_cast<Source*>(context);
  jpeg_mem_src(cinfo, source->data, static_cast<unsigned long>(source->size));
  jpeg_read_header(cinfo, TRUE);
  source->coefficients = jpeg_read_coefficients(cinfo);
}

void CompareBlock(const talvirex::test::FloatMultipliers& table, const JCOEF* block) {
  using namespace talvirex::test;
  std::array<short, 64> coef;
  for (int i = 0; i < 64; ++i) coef[i] = block[i];
  int portable_strays = 0, sse2_strays = 0;
  const Samples have = RunFloatIdct(talvirex_sse2_float_idct, table, coef, &portable_strays);
  const Samples want = RunFloatIdct(LibjpegSse2FloatIdct, table, coef, &sse2_strays);
  for (int i = 0; i < 64; ++i)
    if (have[i] != want[i]) {
      std::fprintf(stderr, "sample (%d, %d): have %d, want %d\n", i / 8, i % 8, have[i], want[i]);
      std::abort();
    }
  FUZZ_CHECK(portable_strays == 0 && sse2_strays == 0);
}

// Components that no scan reached have no quantization table and no data.
void CompareAllBlocks(j_decompress_ptr cinfo, void* context) {
  auto* source = static_cast<Source*>(context);
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& component = cinfo->comp_info[ci];
    if (!component.quant_table) continue;
    const talvirex::test::FloatMultipliers table =
        talvirex::test::MakeFloatMultipliers(component.quant_table->quantval);
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*cinfo->mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(cinfo), source->coefficients[ci], row, 1, FALSE);
      for (JDIMENSION col = 0; col < component.width_in_blocks; ++col)
        CompareBlock(table, blocks[0][col]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvirex;
  if (!fuzz::WithinLimits(data, size)) return -1;  // kept out of the corpus
  try {
    Decompressor decompressor;
    Source source{data, size, nullptr};
    decompressor.Run(ReadCoefficients, &source);
    decompressor.Run(CompareAllBlocks, &source);
  } catch (const EJPEG&) {
    // libjpeg refused the source: nothing to compare.
  }
  return 0;
}
