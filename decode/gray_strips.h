// Grayscale decoded in strips, dithered in order: the strips' plain gray rows
// come in from their threads in any order across strips; the dither, which
// carries its error from row to row, takes them strictly top to bottom, on
// whichever thread finds the next rows ready, and each run of dithered rows
// then goes on to the sink from that thread while another thread may dither
// the next run. A strip's rows that the dither can't take yet wait in a
// backlog (or in the sink's own rows, where it has room for them); a thread
// whose own strips are done sleeps until rows come, then takes the dither.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/gray_dither.h"
#include "decode/row_sink.h"
#include "decode/strip_decode.h"
#include "decode/strip_plan.h"
#include "os/os.h"

namespace talvirex {

// Where the strips of a grayscale decode start, as many as planned (the strip
// plan's starts): the first strip's thread dithers each of its rows and hands
// it on as it decodes it, while the others only decode until the dither
// reaches them, so the first strip is made shorter, for all to end together.
// in_place: the sink has room for every row (nothing to write as they go);
// otherwise the rows after the first strip, which wait in a backlog, take at
// most backlog_limit bytes: the first strip grows to keep them within it (a
// single strip where it can't). The planned starts where no such split fits.
std::vector<int> GrayStripStarts(const SourceShape& shape, const std::vector<int>& planned,
                                 bool in_place, std::size_t backlog_limit);

class GrayStrips : public RowSink {
 public:
  // For an image of width × height decoded in strips starting at starts
  // (0 first), dithered by dither (fresh: no row dithered yet) and handed to
  // out, which has begun and has its palette.
  GrayStrips(RowSink& out, GrayDither& dither, std::int32_t width, std::int32_t height,
             std::vector<int> starts);

  // Makes room for the rows the dither can't take at once: none where out
  // has room for every row itself. False when that room is over
  // backlog_limit bytes or can't be had: the strips don't pay then.
  bool Open(std::size_t backlog_limit);

  // The strips' side. The first strip's rows come from one thread, in order;
  // rows of any other strip are kept until the dither gets to them.
  void Begin(TPixelFormat, std::int32_t, std::int32_t) override {}
  void SetPalette(TPalette) override {}
  RowSpan InPlace() override { return place_; }
  bool RowsReady(int first, int end, RowSpan rows) override;
  void StripEnded(int first_row) override;
  // The caller's strips are done: it dithers and hands on rows as they come.
  void WhileStripsRun() override { Help(); }

  // After the strips' decode: the outcome of it all. Clean only when every
  // row was dithered and taken by out.
  StripOutcome Settle(StripOutcome strips);

 private:
  // The strip that row belongs to.
  std::size_t StripOf(int row) const;
  // Takes the dither while the next rows are ready: dithers a run of them,
  // lets it go, hands the run to out, and again. Returns at once when
  // another thread has the dither: that one sees these rows too.
  void Pump();
  // For a thread whose own rows are all handed over: takes the dither as the
  // other strips' rows come, until every row is dithered, or until rows can
  // no longer come (a strip ended short), or out refused them.
  void Help();
  // A strip ended before all its rows were handed over.
  bool EndedShort() const;
  std::int32_t StripEnd(std::size_t strip) const {
    return strip + 1 < starts_.size() ? starts_[strip + 1] : height_;
  }
  // Where row y waits for the dither (and is dithered in place).
  std::uint8_t* Waiting(int y) const;

  RowSink& out_;
  GrayDither& dither_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<int> starts_;
  RowSpan place_;   // out's own rows, when it has room for them
  os::Block backlog_;  // otherwise rows from starts_[1] on
  // For each strip, the end of the rows it has handed over so far.
  std::unique_ptr<std::atomic<int>[]> ready_;
  std::unique_ptr<std::atomic<bool>[]> ended_;  // for each strip: its thread hands no more rows
  std::atomic<bool> dithering_{false};  // a thread has the dither
  int next_ = 0;                        // the next row to dither; read and moved by that thread only
  std::atomic<int> dithered_{0};        // the rows dithered so far, for the other threads to see
  std::atomic<bool> refused_{false};    // out took no more rows
  // Raised at every change a helping thread may wait for: rows handed over,
  // the dither let go, a strip's end, a refusal.
  os::WaitCount progress_;
};

}  // namespace talvirex
