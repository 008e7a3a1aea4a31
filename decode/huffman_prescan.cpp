// The parallel pre-scan of restart-free Huffman-coded scan data.
#include "decode/huffman_prescan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "os/os.h"

namespace talvirex {
namespace {

constexpr int kMaxPrescanComponents = 3;
// Positions within a share's walk are kept in 32 bits: a walk runs through
// its own share and on into the next, so a share may hold 2^27 bytes.
constexpr std::size_t kMaxShareBytes = std::size_t{1} << 27;
constexpr std::size_t kCheckpointStep = std::size_t{1} << 16;
// Predictors beyond this can't be real: every difference is below 2^11.
constexpr std::int64_t kMaxPredictor = std::int64_t{1} << 30;

// The start of one MCU in a share's walk, and its DC differences.
struct Mark {
  std::uint32_t bit;  // from the share's first byte
  std::int16_t dc[kMaxPrescanComponents];
  bool walked;  // false: the walk stopped at this MCU's start, or in it
};

struct Share {
  const ScanToWalk* scan = nullptr;
  std::size_t from = 0, to = 0;  // raw offsets
  bool first = false;
  std::size_t max_marks = 0;
  std::uint64_t data_bytes = 0;  // in [from, to)
  std::vector<ScanStarts::Checkpoint> checkpoints;  // counted from `from`
  std::vector<Mark> marks;
  ScanBits bits;        // the walk, where it stopped
  bool failed = false;   // no memory
  // An FF data byte with fill bytes before its 00. libjpeg's fast Huffman
  // decoder takes FF FF for a marker and hands the MCU to its slow one, which
  // reads a data byte but keeps coefficients the fast one set: the pixels
  // then depend on which decoder meets those bytes, and a strip's decoder
  // meets them at another place in its buffer than the whole decode's.
  bool fill_before_data_ff = false;
  bool stopped = false;  // the walk met what it can't pass: it goes no further
  Share* count_after = nullptr;  // a part of the data its thread then only counts
};

// Counts the data bytes in [from, to), noting checkpoints on the way.
void CountDataBytes(Share& share) {
  const std::uint8_t* data = share.scan->data;
  const std::size_t size = share.scan->size;
  std::size_t at = share.from;
  std::uint64_t count = 0;
  std::size_t next_checkpoint = share.from;
  while (at < share.to) {
    const void* found = std::memchr(data + at, 0xFF, share.to - at);
    const std::size_t stop =
        found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) : share.to;
    for (; next_checkpoint <= stop && next_checkpoint < share.to; next_checkpoint += kCheckpointStep)
      share.checkpoints.push_back({next_checkpoint, count + (next_checkpoint - at)});
    count += stop - at;
    at = stop;
    if (!found) break;
    // A data byte FF; the fill bytes and the 00 after it are not data (a
    // marker's code is counted: nothing past the scan's end is used).
    ++count;
    const std::size_t after_ff = ++at;
    while (at < size && data[at] == 0xFF) ++at;
    if (at < size && data[at] == 0) {
      if (at > after_ff) share.fill_before_data_ff = true;
      ++at;
    }
    while (next_checkpoint < at) next_checkpoint += kCheckpointStep;
  }
  share.data_bytes = count;
}

// Walks one MCU from the last mark, filling it in; false where the walk
// can't go on (the mark is then left unwalked).
bool WalkMark(Share& share) {
  std::int32_t sums[ScanLayout::kMaxComponents] = {};
  if (!WalkMcu(share.bits, *share.scan->layout, sums)) return false;
  if (share.bits.Position() > share.bits.End()) return false;
  Mark& mark = share.marks.back();
  for (int c = 0; c < kMaxPrescanComponents; ++c) {
    // At most 10 blocks of differences below 2^11 each.
    if (sums[c] > 32767 || sums[c] < -32768) return false;
    mark.dc[c] = static_cast<std::int16_t>(sums[c]);
  }
  mark.walked = true;
  return true;
}

void PushMark(Share& share) {
  share.marks.push_back({static_cast<std::uint32_t>(share.bits.Position()), {}, false});
}

// A share's own walk, to the first MCU that starts in the next share.
void WalkShare(Share& share) {
  CountDataBytes(share);
  const std::uint64_t limit = share.data_bytes * 8;
  share.bits = ScanBits(share.scan->data, share.scan->size, share.from);
  for (;;) {
    PushMark(share);
    if (share.marks.back().bit >= limit || share.marks.size() >= share.max_marks) return;
    if (WalkMark(share)) continue;
    // A true walk stops here: whether that was past the last MCU is for the
    // walks' resolution to see.
    if (share.first || share.bits.Ended()) {
      share.stopped = true;
      return;
    }
    // Not a true walk yet: it starts again at the next byte.
    share.marks.clear();
    share.bits.Resync();
  }
}

void RunShare(void* context) {
  auto* share = static_cast<Share*>(context);
  try {
    WalkShare(*share);
    if (share->count_after) CountDataBytes(*share->count_after);
  } catch (const std::bad_alloc&) {
    share->failed = true;
  }
}

constexpr long long kWalkFailed = -1;
constexpr long long kWalkedPast = -2;
constexpr long long kReachedEnd = -3;

// Walks the share on from its last mark into a later one, whose first bit is
// offset bits on, until it meets a mark of that share's walk: from there on
// the two are the same walk. The index of that mark in the later share;
// kWalkedPast when the walk went past all its marks, kWalkFailed where it
// can't go on, kReachedEnd once the share holds marks_needed marks (the last
// one past the scan's last MCU).
long long LinkShares(Share& share, const Share& next, std::uint64_t offset, std::size_t marks_needed) {
  std::size_t j = 0;
  for (;;) {
    if (share.marks.size() >= marks_needed) return kReachedEnd;
    const std::uint64_t at = share.marks.back().bit;
    if (at >= offset) {
      const std::uint64_t in_next = at - offset;
      while (j < next.marks.size() && next.marks[j].bit < in_next) ++j;
      if (j == next.marks.size()) return kWalkedPast;
      if (next.marks[j].bit == in_next) return static_cast<long long>(j);
    }
    if (share.stopped || !WalkMark(share) || share.bits.Position() >= (std::uint64_t{1} << 32)) {
      share.stopped = true;
      return kWalkFailed;
    }
    PushMark(share);
  }
}

// Shares of equal size, each starting at a byte that follows no FF (so never
// inside stuffing).
std::size_t CleanOffset(const ScanToWalk& scan, std::size_t at) {
  while (at < scan.size && scan.data[at - 1] == 0xFF) ++at;
  return at;
}

std::vector<std::size_t> ShareStarts(const ScanToWalk& scan, std::size_t end, int count) {
  std::vector<std::size_t> starts{scan.scan_data_at};
  const std::size_t length = end - scan.scan_data_at;
  for (int i = 1; i < count; ++i) {
    const std::size_t at =
        CleanOffset(scan, scan.scan_data_at + length / static_cast<std::size_t>(count) * static_cast<std::size_t>(i));
    if (at > starts.back() && at < end) starts.push_back(at);
  }
  starts.push_back(end);
  return starts;
}

// The offset of the first marker at or after from (its first FF): the end of
// restart-free scan data.
std::size_t ScanEnd(const ScanToWalk& scan, std::size_t from) {
  std::size_t at = from;
  while (at < scan.size) {
    const void* found = std::memchr(scan.data + at, 0xFF, scan.size - at);
    if (!found) return scan.size;
    const auto ff = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - scan.data);
    at = ff + 1;
    while (at < scan.size && scan.data[at] == 0xFF) ++at;
    if (at >= scan.size) return scan.size;
    if (scan.data[at] != 0) return ff;
    ++at;
  }
  return scan.size;
}

// The last two data bytes before raw offset end (stuffing undone), the last
// lowest; false when there are not two.
bool LastDataBytes(const ScanToWalk& scan, std::size_t from, std::size_t end, unsigned& bytes) {
  unsigned value = 0;
  int count = 0;
  std::size_t at = end;
  while (count < 2 && at > from) {
    --at;
    // A 00 after FF (and fill bytes) is the stuffing of a data byte FF.
    if (scan.data[at] == 0 && at > from && scan.data[at - 1] == 0xFF) {
      while (at > from && scan.data[at - 1] == 0xFF) --at;
      value |= 0xFFu << (8 * count);
    } else {
      value |= static_cast<unsigned>(scan.data[at]) << (8 * count);
    }
    ++count;
  }
  bytes = value;
  return count == 2;
}

// Where the scan's last MCU ends, from a walk of its last bytes: the walk
// stops short of data past its last MCU's start, which must lie within the
// last byte, with only ones (padding) after it. Wrong only where that walk
// never met the true one; even then a strip that ends its data there gives
// the decoder the same bits, since the padding it writes is ones too: at
// worst too few, and libjpeg's warning decodes the source again.
bool FindEnd(Share& tail, std::uint64_t& end) {
  WalkShare(tail);
  if (tail.failed || tail.marks.empty()) return false;
  const Mark& last = tail.marks.back();
  const std::uint64_t data_bits = tail.data_bytes * 8;
  if (last.walked || last.bit > data_bits || data_bits - last.bit >= 8) return false;
  unsigned bytes = 0;
  if (!LastDataBytes(*tail.scan, tail.from, tail.to, bytes)) return false;
  const unsigned padding = static_cast<unsigned>(data_bits - last.bit);
  const unsigned ones = (1u << padding) - 1;
  if ((bytes & ones) != ones) return false;
  end = last.bit;
  return true;
}

// Follows the linked walks from the scan's start, collecting the start and
// predictors of each of the first rows rows of MCUs; stops at the MCU after
// them (past the last MCU, where they are all), noting where it starts in
// starts.end_bit.
bool Resolve(std::vector<Share>& shares, const ScanToWalk& scan, int rows, ScanStarts& starts) {
  const std::uint64_t mcus_per_row = static_cast<std::uint64_t>(scan.mcus_per_row);
  const std::uint64_t total = mcus_per_row * static_cast<std::uint64_t>(rows);
  starts.rows.assign(static_cast<std::size_t>(rows), ScanStarts::Row{});
  std::int64_t predictors[kMaxPrescanComponents] = {};
  std::uint64_t origin = 0;  // the share's first bit
  std::uint64_t index = 0;   // the MCU at the share's first used mark
  std::size_t first_used = 0;
  std::uint64_t column = 0;  // index's place in its row of MCUs
  std::size_t row_index = 0;
  for (std::size_t t = 0; t < shares.size();) {
    Share& share = shares[t];
    if (share.failed) return false;
    std::size_t end = share.marks.size();  // past the marks used
    // The marks that take the walk past the last MCU.
    const std::size_t marks_needed = first_used + static_cast<std::size_t>(total - index) + 1;
    bool last_here = end >= marks_needed;
    long long next_first = kWalkedPast;
    std::size_t next = t + 1;
    std::uint64_t offset = share.data_bytes * 8;  // to the next share's first bit
    if (!last_here) {
      // A share whose own walk never met the true one is walked through.
      for (;;) {
        if (next == shares.size() || shares[next].failed) {
          // No share left to meet: the walk runs on to the end by itself.
          next_first = LinkShares(share, share, ~std::uint64_t{0} >> 1, marks_needed);
          break;
        }
        next_first = LinkShares(share, shares[next], offset, marks_needed);
        if (next_first != kWalkedPast) break;
        offset += shares[next].data_bytes * 8;
        ++next;
      }
      if (next_first == kReachedEnd) {
        last_here = true;
        end = share.marks.size();
      } else if (next_first < 0) {
        return false;
      } else {
        end = share.marks.size() - 1;  // the meeting mark is the next share's
      }
    }
    for (std::size_t k = first_used; k < end; ++k, ++index, ++column) {
      const Mark& mark = share.marks[k];
      if (column == mcus_per_row) column = 0, ++row_index;
      if (column == 0 && index < total) {
        ScanStarts::Row& row = starts.rows[row_index];
        row.bit = origin + mark.bit;
        for (int c = 0; c < kMaxPrescanComponents; ++c) row.dc[c] = static_cast<std::int32_t>(predictors[c]);
      }
      if (index == total) {
        starts.end_bit = origin + mark.bit;
        return true;
      }
      if (!mark.walked) return false;
      for (int c = 0; c < kMaxPrescanComponents; ++c) {
        predictors[c] += mark.dc[c];
        if (predictors[c] > kMaxPredictor || predictors[c] < -kMaxPredictor) return false;
      }
    }
    if (last_here) return false;
    origin += offset;
    first_used = static_cast<std::size_t>(next_first);
    t = next;
  }
  return false;
}

}  // namespace

std::size_t ScanStarts::RawOffset(const std::uint8_t* data, std::size_t size, std::uint64_t n) const {
  auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), n,
                                [](std::uint64_t value, const Checkpoint& c) { return value < c.bytes; });
  std::size_t at = scan_data_at;
  std::uint64_t left = n;
  if (after != checkpoints.begin()) {
    --after;
    at = after->raw;
    left = n - after->bytes;
  }
  while (left > 0 && at < size) {
    const void* found = std::memchr(data + at, 0xFF, std::min<std::uint64_t>(left, size - at));
    if (!found) {
      at += static_cast<std::size_t>(std::min<std::uint64_t>(left, size - at));
      break;
    }
    const auto stop = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    left -= stop - at + 1;
    at = stop + 1;
    while (at < size && data[at] == 0xFF) ++at;
    if (at < size && data[at] == 0) ++at;
  }
  return at;
}

bool PrescanScan(const ScanToWalk& scan, int threads, ScanStarts& starts) {
  if (scan.layout->components > kMaxPrescanComponents || scan.mcus_per_row <= 0 || scan.mcu_rows <= 0 ||
      scan.scan_data_at >= scan.size || threads < 1)
    return false;
  // The walk that finds the end starts this far before it: a walk meets the
  // true one well within.
  const std::size_t tail_bytes = std::max<std::size_t>(4096, scan.min_share_bytes);
  int rows = scan.rows_needed > 0 && scan.rows_needed < scan.mcu_rows ? scan.rows_needed : scan.mcu_rows;
  bool all = rows == scan.mcu_rows;
  try {
    // The shares cover the data to about the last row wanted, a little more
    // besides (the walk from the last share's end on is a single thread's);
    // all of it where the rest would be too short to find the end in.
    std::size_t walk_end = scan.size, scan_end = scan.size;
    if (!all) {
      const std::size_t length = scan.size - scan.scan_data_at;
      const auto part = static_cast<std::size_t>(static_cast<double>(length) * rows / scan.mcu_rows);
      walk_end = CleanOffset(scan, std::min(scan.size, scan.scan_data_at + part + length / 32 + tail_bytes));
      scan_end = ScanEnd(scan, walk_end);
      if (walk_end >= scan_end || scan_end - walk_end < 2 * tail_bytes) {
        rows = scan.mcu_rows;
        all = true;
        walk_end = scan.size;
      }
    }
    const std::size_t most =
        std::max<std::size_t>(1, (walk_end - scan.scan_data_at) / std::max<std::size_t>(1, scan.min_share_bytes));
    const std::vector<std::size_t> bounds =
        ShareStarts(scan, walk_end, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), most)));
    const std::size_t count = bounds.size() - 1;
    const std::uint64_t total = static_cast<std::uint64_t>(scan.mcus_per_row) * static_cast<std::uint64_t>(scan.mcu_rows);
    std::vector<Share> shares(count);
    for (std::size_t i = 0; i < count; ++i) {
      Share& share = shares[i];
      share.scan = &scan;
      share.from = bounds[i];
      share.to = bounds[i + 1];
      if (share.to - share.from > kMaxShareBytes) return false;
      share.first = i == 0;
      share.max_marks = static_cast<std::size_t>(total) + 2;
      share.marks.reserve(static_cast<std::size_t>(total / count + total / (8 * count) + 16));
    }
    // Past the shares: the data before the scan's last bytes only counted,
    // a part by each share's thread; those last bytes walked for the end.
    std::vector<Share> gaps;
    Share tail;
    std::uint64_t tail_end = 0;
    bool tail_found = all;
    if (!all) {
      const std::size_t tail_from =
          std::min(scan_end, std::max(walk_end, CleanOffset(scan, scan_end > tail_bytes ? scan_end - tail_bytes : 0)));
      ScanToWalk gap_scan = scan;
      gap_scan.scan_data_at = walk_end;
      const std::vector<std::size_t> parts = ShareStarts(gap_scan, tail_from, static_cast<int>(count));
      gaps.resize(parts.size() - 1);
      for (std::size_t i = 0; i < gaps.size(); ++i) {
        gaps[i].scan = &scan;
        gaps[i].from = parts[i];
        gaps[i].to = parts[i + 1];
        shares[i % count].count_after = &gaps[i];
      }
      tail.scan = &scan;
      tail.from = tail_from;
      tail.to = scan_end;
      tail.max_marks = static_cast<std::size_t>(total) + 2;
      if (tail.to - tail.from > kMaxShareBytes) return false;
    }
    {
      // Declared after the shares, so joined before they go.
      auto workers = std::make_unique<os::Worker[]>(count);
      std::vector<bool> launched(count, false);
      for (std::size_t i = 1; i < count; ++i)
        launched[i] = workers[i].Launch(RunShare, &shares[i], static_cast<int>(i - 1));
      if (!all) tail_found = FindEnd(tail, tail_end);
      RunShare(&shares[0]);
      for (std::size_t i = 1; i < count; ++i)
        if (!launched[i]) RunShare(&shares[i]);
      for (std::size_t i = 1; i < count; ++i) workers[i].Sync();
    }
    if (!tail_found) return false;
    const auto unsure = [](const Share& share) { return share.fill_before_data_ff; };
    if (std::any_of(shares.begin(), shares.end(), unsure) || std::any_of(gaps.begin(), gaps.end(), unsure) ||
        unsure(tail))
      return false;
    starts = ScanStarts{};
    starts.scan_data_at = scan.scan_data_at;
    std::uint64_t before = 0;
    const auto note = [&](const Share& share) {
      for (const ScanStarts::Checkpoint& c : share.checkpoints)
        starts.checkpoints.push_back({c.raw, before + c.bytes});
      before += share.data_bytes;
    };
    for (const Share& share : shares) note(share);
    if (!all) {
      for (const Share& gap : gaps) note(gap);
      const std::uint64_t tail_origin = before * 8;
      note(tail);
      if (!Resolve(shares, scan, rows, starts)) return false;
      starts.end_bit = tail_origin + tail_end;
    } else if (!Resolve(shares, scan, rows, starts)) {
      return false;
    }
    starts.tail_at = starts.RawOffset(scan.data, scan.size, (starts.end_bit + 7) / 8);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace talvirex
