// The MCU walk over Huffman-coded scan data.
#include "decode/mcu_walk.h"

namespace talvirex {
namespace {

// libjpeg's HUFF_EXTEND: the s bits r as a signed difference (0 where s is).
int Extend(std::uint32_t r, int s) {
  const int value = static_cast<int>(r);
  return value < (1 << s >> 1) ? value - (1 << s) + 1 : value;
}


HuffmanCode::Entry NextCode(ScanBits::Window window, const HuffmanCode& table) {
  const HuffmanCode::Entry& entry = table.Look(static_cast<unsigned>(window.buffer >> (64 - HuffmanCode::kLookBits)));
  if (entry.code_bits) return entry;
  return table.Slow(static_cast<unsigned>(window.buffer >> 48));
}

void Drop(ScanBits::Window& window, int n) {
  window.buffer <<= n;
  window.bits -= n;
}

// The walk of one MCU, with each DC code's place noted where kDetail: the
// pre-scan's walk, without, has no test for it in its loop.
template <bool kDetail>
bool WalkBlocks(ScanBits& bits, const ScanLayout& layout, std::int32_t* dc_sums, McuDetail* detail) {
  // A copy of the reader for the loop, so that its state stays in registers
  // (the sums' stores could alias the reader's members).
  ScanBits reader = bits;
  ScanBits::Window window = reader.Take();
  const auto done = [&](bool walked) {
    reader.Put(window);
    bits = reader;
    return walked;
  };
  const auto position = [&] {
    reader.Put(window);
    return reader.Position();
  };
  // Bits are topped up on a schedule, not tested before each look-up (a
  // branch no predictor foresees): the 56 ready after a top-up suffice for
  // a DC code (27 bits at most) and two AC look-ups (13 at most each), or
  // for four AC look-ups.
  for (int b = 0; b < layout.block_count; ++b) {
    const ScanLayout::Block& block = layout.blocks[b];
    window = reader.TopUp(window);
    const HuffmanCode& dc_table = layout.dc_tables[block.dc];
    const HuffmanCode::DcStep dc =
        dc_table.Dc(static_cast<unsigned>(window.buffer >> (64 - HuffmanCode::kDcLookBits)));
    int code_bits = HuffmanCode::DcCodeBits(dc), s = HuffmanCode::DcExtraBits(dc);
    if (!code_bits) {
      const HuffmanCode::Entry entry = NextCode(window, dc_table);
      code_bits = entry.code_bits;
      s = entry.extra_bits;
      if (!code_bits) return done(false);
    }
    if (s > 11) return done(false);
    if constexpr (kDetail) detail->dc_begin[b] = position();
    // The code and its extra bits at one shift; the difference (0 where
    // there are none) from the bits after the code, without a branch.
    const int difference = Extend(static_cast<std::uint32_t>(window.buffer << code_bits >> 1 >> (63 - s)), s);
    Drop(window, code_bits + s);
    dc_sums[block.component] += difference;
    if constexpr (kDetail) {
      detail->dc_end[b] = position();
      detail->difference[b] = difference;
    }
    const HuffmanCode& ac_table = layout.ac_tables[block.ac];
    // The AC codes by look-ups of whole codes, two on the bits the DC code
    // left, then four to each top-up; code by code where a look-up holds
    // none, or one could take the index to 64, when libjpeg would stop
    // reading the block.
    int k = 1;
    bool by_code = false;
    // One look-up's codes: true while the block goes on after them.
    const auto look = [&] {
      const HuffmanCode::Run run =
          ac_table.Runs(static_cast<unsigned>(window.buffer >> (64 - HuffmanCode::kLookBits)));
      const int advance = HuffmanCode::RunAdvance(run);
      if (k + advance >= DCTSIZE2) {
        by_code = true;
        return false;
      }
      Drop(window, HuffmanCode::RunBits(run));
      k += advance;
      return !HuffmanCode::RunEnds(run);
    };
    bool goes_on = look() && look();
    for (;;) {
      while (goes_on) {
        window = reader.TopUp(window);
        goes_on = look() && look() && look() && look();
      }
      if (!by_code) break;
      by_code = false;
      if (window.bits < 32) window = reader.Refill(window);
      const HuffmanCode::Entry ac = NextCode(window, ac_table);
      if (!ac.code_bits) return done(false);
      Drop(window, ac.code_bits + ac.extra_bits);
      k += ac.advance;
      goes_on = ac.advance && k < DCTSIZE2;
    }
  }
  return done(true);
}

}  // namespace

bool LayoutOfScan(j_decompress_ptr cinfo, ScanLayout& layout) {
  if (cinfo->arith_code || cinfo->progressive_mode || cinfo->data_precision != 8) return false;
  if (cinfo->comps_in_scan != cinfo->num_components || cinfo->comps_in_scan < 2 ||
      cinfo->comps_in_scan > ScanLayout::kMaxComponents)
    return false;
  if (cinfo->Ss != 0 || cinfo->Se != DCTSIZE2 - 1 || cinfo->Ah != 0 || cinfo->Al != 0) return false;
  if (cinfo->blocks_in_MCU < 1 || cinfo->blocks_in_MCU > ScanLayout::kMaxBlocks) return false;
  layout = ScanLayout{};
  int dc_index[NUM_HUFF_TBLS], ac_index[NUM_HUFF_TBLS];
  for (int i = 0; i < NUM_HUFF_TBLS; ++i) dc_index[i] = ac_index[i] = -1;
  int first_pair = -1;
  bool one_pair = true;
  layout.components = cinfo->comps_in_scan;
  layout.block_count = cinfo->blocks_in_MCU;
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int ci = cinfo->MCU_membership[b];
    const jpeg_component_info* component = cinfo->cur_comp_info[ci];
    const int dc = component->dc_tbl_no, ac = component->ac_tbl_no;
    if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS) return false;
    if (!cinfo->dc_huff_tbl_ptrs[dc] || !cinfo->ac_huff_tbl_ptrs[ac]) return false;
    if (dc_index[dc] < 0) {
      dc_index[dc] = static_cast<int>(layout.dc_tables.size());
      layout.dc_tables.emplace_back(*cinfo->dc_huff_tbl_ptrs[dc], true);
    }
    if (ac_index[ac] < 0) {
      ac_index[ac] = static_cast<int>(layout.ac_tables.size());
      layout.ac_tables.emplace_back(*cinfo->ac_huff_tbl_ptrs[ac], false);
    }
    layout.blocks[b] = {dc_index[dc], ac_index[ac], ci};
    const int pair = dc * NUM_HUFF_TBLS + ac;
    if (first_pair < 0) first_pair = pair;
    one_pair = one_pair && pair == first_pair;
  }
  return !one_pair;
}

bool WalkMcu(ScanBits& bits, const ScanLayout& layout, std::int32_t* dc_sums, McuDetail* detail) {
  return detail ? WalkBlocks<true>(bits, layout, dc_sums, detail) : WalkBlocks<false>(bits, layout, dc_sums, nullptr);
}

}  // namespace talvirex
