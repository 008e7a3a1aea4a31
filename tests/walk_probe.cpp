// walk_probe JPEG [ROUNDS]: times the pre-scan on one thread over a
// restart-free source: the MCU walk alone, MCU by MCU from the first to the
// last, and the whole pre-scan (headers, tables, shares); prints each one's
// median over ROUNDS (default 21), the walk's as scan data per second too,
// with the walk's end and a digest of every MCU's end and the DC sums, which
// a faster walk must leave as they are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "decode/decoder_settings.h"
#include "decode/jpeg_guard.h"
#include "decode/memory_source.h"
#include "decode/prescanned_scan.h"

namespace {

using namespace talvirex;
using Clock = std::chrono::steady_clock;

struct Prescan {
  const std::vector<std::uint8_t>* jpeg = nullptr;
  PrescannedScan scan;
  std::uint64_t mcus = 0;
  bool found = false;
};

void PrescanStep(j_decompress_ptr cinfo, void* context) {
  auto* job = static_cast<Prescan*>(context);
  AttachMemorySource(cinfo, job->jpeg->data(), job->jpeg->size());
  jpeg_read_header(cinfo, TRUE);
  ApplyDecoderSettings(cinfo, false);
  jpeg_start_decompress(cinfo);
  job->mcus = static_cast<std::uint64_t>(cinfo->MCUs_per_row) * cinfo->total_iMCU_rows;
  job->found = PrescanSource(cinfo, job->jpeg->data(), job->jpeg->size(), 1, 0, job->scan);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: walk_probe JPEG [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 21;
  try {
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "walk_probe: cannot read %s\n", argv[1]);
      return 1;
    }
    std::vector<double> walks, prescans;
    PrescannedScan found;
    std::uint64_t mcus = 0;
    for (int round = 0; round < rounds; ++round) {
      Prescan job;
      job.jpeg = &jpeg;
      const Clock::time_point start = Clock::now();
      Decompressor decompressor;
      decompressor.Run(PrescanStep, &job);
      prescans.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!job.found) {
        std::fprintf(stderr, "walk_probe: no pre-scan for this source\n");
        return 1;
      }
      if (round == 0) found = job.scan, mcus = job.mcus;
    }
    std::uint64_t digest = 0, end = 0;
    for (int round = 0; round < rounds; ++round) {
      const Clock::time_point start = Clock::now();
      ScanBits bits(jpeg.data(), jpeg.size(), found.scan_data_at);
      std::int32_t sums[ScanLayout::kMaxComponents] = {};
      std::uint64_t hash = 14695981039346656037u;  // FNV-1a over the ends
      for (std::uint64_t m = 0; m < mcus && WalkMcu(bits, found.layout, sums); ++m)
        hash = (hash ^ bits.Position()) * 1099511628211u;
      for (std::int32_t sum : sums) hash = (hash ^ static_cast<std::uint32_t>(sum)) * 1099511628211u;
      walks.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      digest = hash;
      end = bits.Position();
    }
    const double walk = Median(walks);
    const double bytes = static_cast<double>(jpeg.size() - found.scan_data_at);
    std::printf("walk %.2f ms (%.0f MB/s), pre-scan on 1 thread %.2f ms; end bit %llu, digest %016llx\n",
                walk * 1e3, bytes / walk / 1e6, Median(prescans) * 1e3, static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(digest));
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "walk_probe: %s\n", failure.what());
    return 1;
  }
}
