/*
 * Builds JPEG inputs for tests by compressing a repeatable picture, or a recipe's own pixels,
 * through libjpeg, then makes damaged or rearranged variants by editing the resulting bytes. A
 * recipe is validated, handed to a heap-held compressor session, and run as guarded steps: create,
 * start, one step per row, finish. The editing functions take a finished file, find their place by
 * walking its markers, and return a changed copy, so their argument stays usable. The fixture
 * lists at the end combine both halves. Noise comes from fixed seeds, so a recipe draws the same
 * pixels in each run.
 */
#include "jpeg_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <jerror.h>

#include "libjpeg_guard.h"

namespace talvirex::test {
namespace {

// ---------------------------------------------------------------- pattern

// Counter-based generator (murmur3 finaliser): any pixel's noise can be drawn
// without generating its predecessors, so rows come out independently.
std::uint32_t Mix(std::uint32_t seed, std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  // Each input has its own multiplier, so swapping x and y gives a different hash. The products
  // wrap modulo 2^32, which is well defined for unsigned values. Different salts give one pixel
  // separate noise streams.
  std::uint32_t h = seed * 0x9E3779B1u ^ x * 0x85EBCA77u ^ y * 0xC2B2AE3Du ^ salt * 0x27D4EB2Fu;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

int Noise(std::uint32_t seed, int x, int y, std::uint32_t salt, int amplitude) {
  // The odd span centres the result on zero: amplitude 8 gives span 17, remainders 0 to 16, and
  // noise from -8 to 8. The remainder becomes an int before the subtraction, or negative noise
  // would wrap to a huge unsigned value.
  const auto span = static_cast<std::uint32_t>(2 * amplitude + 1);
  return static_cast<int>(Mix(seed, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), salt) % span) -
         amplitude;
}

// Noise pushes channels past both ends of the byte range, and a plain cast would wrap: 266 would
// turn into 10, a dark speck in a bright area.
std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

struct Rgb {
  int r, g, b;
};

// Coordinates are normalised to 0..1023 so every feature appears at any size,
// even 1xN strips.
Rgb PhotoPixel(int x, int y, int width, int height, std::uint32_t seed) {
  // With x below width this stays below 1024: x = 319 of 320 gives 1020. A width of zero would
  // divide by zero, which the PhotoPattern constructor rules out.
  const int u = static_cast<int>(static_cast<long long>(x) * 1024 / width);
  const int v = static_cast<int>(static_cast<long long>(y) * 1024 / height);

  // Sky-like base gradients.
  Rgb c{40 + u * 120 / 1024 + v * 60 / 1024, 60 + v * 140 / 1024, 200 - v * 120 / 1024 + u * 30 / 1024};

  // Soft warm highlight with a quadratic falloff.
  const long long du = u - 307, dv = v - 358, d2 = du * du + dv * dv, r2 = 300 * 300;
  // The lift is 90 at the centre, 45 where d2 is half of r2, and fades to 0 at the rim. Outside
  // the circle the formula would go negative and darken the picture, hence the test.
  if (d2 < r2) {
    const int lift = static_cast<int>(90 * (r2 - d2) / r2);
    c.r += lift;
    c.g += lift * 3 / 4;
  }

  // Hard edges: saturated shapes stress chroma subsampling and ringing.
  const long long eu = u - 200, ev = v - 750;
  // A shape replaces the colour, gradient and highlight included, while the texture further down
  // is added on top, so flat areas still carry noise. The shapes are placed in normalised u and v,
  // but the stripes pick their colour from the raw x, which keeps them one pixel wide at any
  // picture size.
  if (eu * eu + ev * ev < 150 * 150) c = {30, 160, 60};
  if (u >= 600 && u < 850 && v >= 550 && v < 900) c = {220, 30, 40};
  if (u + v > 1750) c = {20, 20, 30};
  // One-pixel stripes: the highest frequency a decoder can see.
  if (u >= 880 && u < 1000 && v >= 100 && v < 300) c = (x & 1) ? Rgb{250, 250, 240} : Rgb{10, 10, 20};

  // Texture: 4x4 blotches plus per-pixel grain, mostly luminance.
  const int blotch = Noise(seed, x >> 2, y >> 2, 1, 8);
  const int grain = Noise(seed, x, y, 2, 6);
  // Blotch and grain are the same for the three channels and so change brightness; the separate
  // draws of at most 2 add slight colour noise. Sums may leave 0..255 (250 + 8 + 6 + 2 = 266), so
  // callers must clamp.
  c.r += blotch + grain + Noise(seed, x, y, 3, 2);
  c.g += blotch + grain + Noise(seed, x, y, 4, 2);
  c.b += blotch + grain + Noise(seed, x, y, 5, 2);
  return c;
}

// ---------------------------------------------------------------- compressor

// Growable malloc buffer: unlike jpeg_mem_dest, its live pointer stays
// visible to us, so it can be freed after a libjpeg error.
struct MemorySink {
  jpeg_destination_mgr mgr;  // first member: cinfo->dest points here
  // Allocated by SinkInit, replaced by SinkGrow and freed by the session's destructor. It stays
  // null when the output goes to a file.
  unsigned char* data;
  std::size_t capacity;
  // Set by SinkTerm when libjpeg finishes; until then it doesn't tell how much has been written.
  std::size_t size;
};

void SinkInit(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  sink->capacity = 1 << 16;
  sink->data = static_cast<unsigned char*>(std::malloc(sink->capacity));
  // ERREXIT1 leaves through libjpeg's error handler and doesn't come back, so the lines below
  // don't see a null buffer.
  if (!sink->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  sink->mgr.next_output_byte = sink->data;
  sink->mgr.free_in_buffer = sink->capacity;
}

boolean SinkGrow(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  const std::size_t grown = sink->capacity * 2;
  // The result goes to a local first: when realloc fails the old block is still allocated, and
  // sink->data must keep pointing at it for the destructor to free.
  auto* data = static_cast<unsigned char*>(std::realloc(sink->data, grown));
  if (!data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  sink->data = data;
  // libjpeg's contract: the whole old buffer is full when this is called.
  sink->mgr.next_output_byte = data + sink->capacity;
  // From the first 65536 bytes the buffer grows to 131072: writing resumes at offset 65536 with
  // 65536 bytes free. Both values need the old capacity, so it is updated after them.
  sink->mgr.free_in_buffer = grown - sink->capacity;
  sink->capacity = grown;
  // TRUE tells libjpeg that there is room again; FALSE would ask it to suspend the compression.
  return TRUE;
}

void SinkTerm(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  // What isn't free has been written: a capacity of 131072 with 31072 bytes free means a file of
  // 100000 bytes.
  sink->size = sink->capacity - sink->mgr.free_in_buffer;
}

// Everything libjpeg can see during a jump: plain data, heap-pinned.
struct CompressJob {
  detail::ErrorTrap trap;
  jpeg_compress_struct cinfo;
  MemorySink sink;
  std::FILE* file;  // stream here when set, else to sink
  int width, height, components;
  J_COLOR_SPACE in_space, jpeg_space;
  int h_samp, v_samp, quality, restart_interval;
  bool progressive, arithmetic, optimize, one_table;
  const jpeg_scan_info* scan_info;  // a scan script of our own, if any
  int num_scans;
  int adobe;  // -1 = libjpeg's choice
  // Points at the row buffer inside Compress, so it is valid just while that function runs.
  JSAMPROW row;
};

// Steps are plain functions taking void*, so that one guard can run them all; the pointer is the
// CompressJob the session passes in.
void CreateStep(void* p) { jpeg_create_compress(&static_cast<CompressJob*>(p)->cinfo); }

void StartStep(void* p) {
  auto* job = static_cast<CompressJob*>(p);
  j_compress_ptr cinfo = &job->cinfo;
  if (job->file) {
    jpeg_stdio_dest(cinfo, job->file);
  } else {
    job->sink.mgr.init_destination = SinkInit;
    job->sink.mgr.empty_output_buffer = SinkGrow;
    job->sink.mgr.term_destination = SinkTerm;
    cinfo->dest = &job->sink.mgr;
  }
  cinfo->image_width = static_cast<JDIMENSION>(job->width);
  cinfo->image_height = static_cast<JDIMENSION>(job->height);
  cinfo->input_components = job->components;
  cinfo->in_color_space = job->in_space;
  // Needs the input colour space set above, and resets the other parameters to defaults, so every
  // setting of the recipe has to follow it.
  jpeg_set_defaults(cinfo);
  // This assigns sampling factors, table numbers and the Adobe marker choice for the coded colour
  // space. The overrides of those three below would be lost if they came first.
  jpeg_set_colorspace(cinfo, job->jpeg_space);
  // The luma component gets the recipe's factors while chroma stays at 1x1: 2x2 therefore means
  // 4:2:0, and 4x1 means 4:1:1. For gray, RGB and plain CMYK the recipe's factors have no effect.
  if (job->jpeg_space == JCS_YCbCr || job->jpeg_space == JCS_YCCK) {
    cinfo->comp_info[0].h_samp_factor = job->h_samp;
    cinfo->comp_info[0].v_samp_factor = job->v_samp;
    // K carries detail like luma, so it keeps luma's resolution.
    if (job->jpeg_space == JCS_YCCK) {
      cinfo->comp_info[3].h_samp_factor = job->h_samp;
      cinfo->comp_info[3].v_samp_factor = job->v_samp;
    }
  }
  // TRUE caps the quantization values at 255, the limit for baseline files, which matters at low
  // qualities.
  jpeg_set_quality(cinfo, job->quality, TRUE);
  cinfo->arith_code = job->arithmetic ? TRUE : FALSE;
  cinfo->optimize_coding = job->optimize ? TRUE : FALSE;
  // Chroma normally has Huffman table 1; here all components share table 0 for DC and AC. The
  // quantization tables keep their assignment.
  if (job->one_table)
    for (int c = 0; c < cinfo->num_components; ++c)
      cinfo->comp_info[c].dc_tbl_no = cinfo->comp_info[c].ac_tbl_no = 0;
  cinfo->restart_interval = static_cast<unsigned int>(job->restart_interval);
  if (job->adobe >= 0) cinfo->write_Adobe_marker = job->adobe ? TRUE : FALSE;
  // A script of our own wins over `progressive`. Its first scan carries DC alone, which is enough
  // for libjpeg to write a progressive file.
  if (job->scan_info) {
    cinfo->scan_info = job->scan_info;
    cinfo->num_scans = job->num_scans;
  } else if (job->progressive) {
    jpeg_simple_progression(cinfo);
  }
  // TRUE makes libjpeg write all its tables, so the result is a complete file that decodes on its
  // own.
  jpeg_start_compress(cinfo, TRUE);
}

void WriteRowStep(void* p) {
  auto* job = static_cast<CompressJob*>(p);
  // The row count returned is not needed: neither destination suspends, so a call takes its one
  // row or ends in an error.
  jpeg_write_scanlines(&job->cinfo, &job->row, 1);
}

// With optimized or multi-scan coding much of the output is produced here, not while the rows go
// in. This also calls SinkTerm, without which sink.size would stay unset.
void FinishStep(void* p) { jpeg_finish_compress(&static_cast<CompressJob*>(p)->cinfo); }

// Owns one libjpeg compressor together with its output buffer. The job lives on the heap because
// libjpeg keeps pointers into it (err, dest), so its address must not change; copying is disabled
// for the same reason.
class CompressSession {
 public:
  CompressSession() : job_(std::make_unique<CompressJob>()) {
    // The error handler must be in place before creation, because jpeg_create_compress can already
    // report an error through it.
    job_->cinfo.err = detail::InitErrorTrap(&job_->trap);
    Run(CreateStep);
  }
  ~CompressSession() {
    jpeg_destroy_compress(&job_->cinfo);  // no-op if creation failed: cinfo is zeroed
    // The buffer comes from malloc and is unknown to libjpeg's own memory manager, so destroying
    // the compressor doesn't release it. For file output this frees null, which does nothing.
    std::free(job_->sink.data);
  }
  CompressSession(const CompressSession&) = delete;
  CompressSession& operator=(const CompressSession&) = delete;

  CompressJob& job() { return *job_; }
  // Runs one step under the trap. The exception is thrown after RunGuarded has returned, so it
  // doesn't unwind through libjpeg's C frames.
  void Run(void (*step)(void*)) {
    if (!detail::RunGuarded(&job_->trap, step, job_.get()))
      throw std::runtime_error(std::string("libjpeg compressor: ") + job_->trap.message);
  }

 private:
  std::unique_ptr<CompressJob> job_;
};

bool Expected(J_COLOR_SPACE in, int components) {
  // Other pairs are refused, for example JCS_RGB with 4 components: the row buffer is sized from
  // `components`, and libjpeg reads rows by the same number.
  return (in == JCS_GRAYSCALE && components == 1) || (in == JCS_RGB && components == 3) ||
         (in == JCS_CMYK && components == 4) ||
         (in == JCS_UNKNOWN && components >= 1 && components <= MAX_COMPONENTS);
}

void Validate(const JpegRecipe& r) {
  // Both entry points check the recipe before anything else; for WriteJpegFile this means that a
  // bad recipe doesn't truncate an existing file.
  if (r.width < 1 || r.height < 1 || r.width > JPEG_MAX_DIMENSION || r.height > JPEG_MAX_DIMENSION)
    throw std::invalid_argument("JpegRecipe: size out of range");
  if (!Expected(r.in_space, r.components))
    throw std::invalid_argument("JpegRecipe: in_space does not match components");
  // Empty pixels select the generated pattern. The factors are widened before multiplying because
  // 65500 * 65500 alone exceeds a 32-bit int.
  if (!r.pixels.empty() &&
      r.pixels.size() != static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) *
                             static_cast<std::size_t>(r.components))
    throw std::invalid_argument("JpegRecipe: pixels size is not width*height*components");
}

// The script of JpegRecipe::scans.
std::vector<jpeg_scan_info> ManyScans(int components, int scans) {
  constexpr int kTopBit = 10;  // the highest successive-approximation bit for 8-bit samples
  std::vector<jpeg_scan_info> script;
  // The first scan sends the DC terms of all components at full precision, as Ss, Se, Ah and Al
  // are all zero. A progressive file needs DC before any AC scan of the same component.
  jpeg_scan_info dc{};
  dc.comps_in_scan = components;
  for (int c = 0; c < components; ++c) dc.component_index[c] = c;
  script.push_back(dc);
  // Then come 11 scans, one per bit, for each of the 63 AC terms of component 0, which gives the
  // limit of 1 + 63 * 11 = 694. Stopping early is valid: AC terms that were not sent decode as
  // zero.
  for (int k = 1; k < DCTSIZE2; ++k)
    for (int bit = kTopBit; bit >= 0; --bit) {
      // Tested before adding, so scans = 1 returns the DC scan alone. A full 694 is reached by the
      // last push and passes the check after the loop instead.
      if (static_cast<int>(script.size()) == scans) return script;
      jpeg_scan_info ac{};
      ac.comps_in_scan = 1;
      ac.Ss = ac.Se = k;
      // The first scan of a term has Ah = 0, and each later one must name the bit before it: Ah 0,
      // Al 10, then Ah 10, Al 9, down to Ah 1, Al 0.
      ac.Ah = bit == kTopBit ? 0 : bit + 1;
      ac.Al = bit;
      script.push_back(ac);
    }
  if (static_cast<int>(script.size()) != scans)
    throw std::invalid_argument("JpegRecipe: scans must be 1 to 694");
  return script;
}

// Shared by the memory and file paths; rows are produced one at a time.
void Compress(CompressSession& session, const JpegRecipe& r, std::FILE* file) {
  CompressJob& job = session.job();
  // The DC scan lists all components, and jpeg_scan_info has room for four; without this check
  // ManyScans would write past component_index.
  if (r.scans > 0 && r.components > MAX_COMPS_IN_SCAN)
    throw std::invalid_argument("JpegRecipe: a scan holds at most 4 components");
  // libjpeg keeps a pointer to the script rather than a copy, so the vector has to live until
  // FinishStep is done.
  const std::vector<jpeg_scan_info> script =
      r.scans > 0 ? ManyScans(r.components, r.scans) : std::vector<jpeg_scan_info>{};
  job.scan_info = script.empty() ? nullptr : script.data();
  job.num_scans = static_cast<int>(script.size());
  job.file = file;
  job.width = r.width;
  job.height = r.height;
  job.components = r.components;
  job.in_space = r.in_space;
  job.jpeg_space = r.jpeg_space;
  job.h_samp = r.h_samp;
  job.v_samp = r.v_samp;
  job.quality = r.quality;
  job.restart_interval = r.restart_interval;
  job.progressive = r.progressive;
  job.arithmetic = r.arithmetic;
  job.optimize = r.optimize;
  job.one_table = r.one_table;
  // Folds the optional into three states: unset becomes -1 and leaves libjpeg's choice, false
  // becomes 0 and true becomes 1.
  job.adobe = r.write_adobe_marker ? (*r.write_adobe_marker ? 1 : 0) : -1;
  session.Run(StartStep);

  const std::size_t stride = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.components);
  const PhotoPattern pattern(r.width, r.height, r.components, r.seed);
  Bytes row(stride);
  // Set once: the loop refills the same buffer for each row, as libjpeg has taken the samples in
  // by the time the call returns.
  job.row = row.data();
  for (int y = 0; y < r.height; ++y) {
    if (r.pixels.empty())
      pattern.FillRow(y, row.data());
    else
      std::copy_n(r.pixels.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y)), stride,
                  row.begin());
    session.Run(WriteRowStep);
  }
  session.Run(FinishStep);
}

// ---------------------------------------------------------------- segments

bool IsFrameHeader(std::uint8_t m) {
  // The codes left out lie inside the range but aren't frame headers: C4 defines Huffman tables,
  // C8 is reserved and CC sets arithmetic conditioning.
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// TEM, RST0 to RST7, SOI and EOI have no length field. Reading one after them would take two
// unrelated bytes for a segment size.
bool IsStandalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD9); }

// Returns a copy, not a reference, because callers pass the temporary vector straight from
// HeaderSegments.
Segment Find(const std::vector<Segment>& segments, bool (*match)(std::uint8_t), const char* what) {
  auto it = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return match(s.marker); });
  if (it == segments.end()) throw std::invalid_argument(std::string("JPEG has no ") + what);
  return *it;
}

Segment FrameHeader(const std::vector<Segment>& segments) {
  return Find(segments, IsFrameHeader, "frame header (SOF)");
}

Segment FirstScan(const std::vector<Segment>& segments) {
  return Find(segments, [](std::uint8_t m) { return m == 0xDA; }, "scan (SOS)");
}

// End of entropy-coded data: the next FF that is neither stuffing nor RSTn.
std::size_t ScanDataEnd(const Bytes& jpeg, std::size_t from) {
  // FF 00 and FF D3 are passed over, FF D9 ends the data. In FF FF D9 the first FF is skipped and
  // the index of the second is returned. Data without a closing marker ends at the size of the
  // file, and a lone FF as last byte counts as data.
  for (std::size_t i = from; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    const std::uint8_t next = jpeg[i + 1];
    if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) continue;
    return i;
  }
  return jpeg.size();
}

JpegRecipe Recipe(int w, int h) {
  JpegRecipe r;
  r.width = w;
  r.height = h;
  return r;
}

JpegRecipe Gray(int w, int h) {
  JpegRecipe r = Recipe(w, h);
  r.components = 1;
  r.in_space = JCS_GRAYSCALE;
  r.jpeg_space = JCS_GRAYSCALE;
  return r;
}

JpegRecipe Cmyk(J_COLOR_SPACE coded) {
  JpegRecipe r = Recipe(40, 32);
  r.components = 4;
  r.in_space = JCS_CMYK;
  r.jpeg_space = coded;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- public

PhotoPattern::PhotoPattern(int width, int height, int components, std::uint32_t seed)
    : width_(width), height_(height), components_(components), seed_(seed) {
  // PhotoPixel divides by width and height, so neither may be zero.
  if (width < 1 || height < 1 || components < 1 || components > MAX_COMPONENTS)
    throw std::invalid_argument("PhotoPattern: bad geometry");
}

// Writes width * components bytes from `out`; the caller provides the room and keeps y within 0 to
// height - 1.
void PhotoPattern::FillRow(int y, std::uint8_t* out) const {
  for (int x = 0; x < width_; ++x) {
    const Rgb c = PhotoPixel(x, y, width_, height_, seed_);
    // The gray weights add up to 77 + 150 + 29 = 256, so the shift by 8 maps white, 255 in each
    // channel, back to 255.
    if (components_ == 1) {
      *out++ = Clamp((77 * c.r + 150 * c.g + 29 * c.b) >> 8);
    } else if (components_ == 3) {
      *out++ = Clamp(c.r);
      *out++ = Clamp(c.g);
      *out++ = Clamp(c.b);
    } else if (components_ == 4) {
      // Naive separation with partial black generation, so K varies too.
      const int cc = 255 - std::clamp(c.r, 0, 255), m = 255 - std::clamp(c.g, 0, 255),
                ye = 255 - std::clamp(c.b, 0, 255);
      // Half of the smallest ink moves to K: inks 200, 120 and 80 give k = 40 and leave 160, 80
      // and 40. As k is at most half of each ink, the differences can't go negative.
      const int k = std::min({cc, m, ye}) / 2;
      *out++ = Clamp(cc - k);
      *out++ = Clamp(m - k);
      *out++ = Clamp(ye - k);
      *out++ = Clamp(k);
    } else {
      // Uninterpreted components: cycle gray, R, G, B so each one differs.
      const int planes[4] = {(77 * c.r + 150 * c.g + 29 * c.b) >> 8, c.r, c.g, c.b};
      for (int i = 0; i < components_; ++i) *out++ = Clamp(planes[i % 4]);
    }
  }
}

Bytes PhotoPattern::All() const {
  const std::size_t stride = static_cast<std::size_t>(width_) * static_cast<std::size_t>(components_);
  Bytes out(stride * static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) FillRow(y, out.data() + stride * static_cast<std::size_t>(y));
  return out;
}

Bytes MakeJpeg(const JpegRecipe& recipe) {
  Validate(recipe);
  CompressSession session;
  Compress(session, recipe, nullptr);
  const MemorySink& sink = session.job().sink;
  // Copied out before the session's destructor frees the buffer.
  return Bytes(sink.data, sink.data + sink.size);
}

void WriteJpegFile(const JpegRecipe& recipe, const std::string& path) {
  Validate(recipe);
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("cannot create " + path);
  {
    // The inner block destroys the compressor while the file is still open and before the stream's
    // state is checked.
    CompressSession session;
    Compress(session, recipe, file.get());
  }
  // A full disk may show up first when buffered bytes are flushed. Closer ignores the result of
  // fclose, so the failure has to be caught here.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) throw std::runtime_error("cannot write " + path);
}

JpegRecipe PhotoRecipe(int width, int height, int quality) {
  JpegRecipe r = Recipe(width, height);
  r.quality = quality;
  return r;
}

std::vector<NamedFixture> PrescanFixtures() {
  std::vector<NamedFixture> out;
  const struct {
    const char* name;
    int h_samp, v_samp, quality;
  } samplings[] = {{"420", 2, 2, 90}, {"422", 2, 1, 85}, {"440", 1, 2, 95},
                   {"444", 1, 1, 90}, {"411", 4, 1, 75}};
  for (const auto& s : samplings) {
    for (bool optimize : {false, true}) {
      JpegRecipe r = PhotoRecipe(320, 240, s.quality);
      r.h_samp = s.h_samp;
      r.v_samp = s.v_samp;
      r.optimize = optimize;
      // 420 and 444 both use quality 90 and so share seeds 90 and 91: the same two pictures in two
      // samplings.
      r.seed = static_cast<std::uint32_t>(s.quality + (optimize ? 1 : 0));
      out.push_back({std::string("prescan_") + s.name + (optimize ? "_optimized" : ""), r});
    }
  }
  // Stripes one pixel wide of every contrast: the largest AC values, whose
  // codes and bits run to long strings of ones.
  JpegRecipe stripes = PhotoRecipe(320, 240, 100);
  // With subsampled chroma, neighbouring stripes would be averaged and their contrast lost in
  // those components.
  stripes.h_samp = stripes.v_samp = 1;
  stripes.pixels.resize(320 * 240 * 3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) {
        // The amplitude stays within 0 to 127, so odd columns hold 127 to 254 and even ones 1 to
        // 128, without wrapping. An amplitude of 100 puts 227 next to 28.
        const int amplitude = ((y * 127 / 239) + 40 * c + (x / 40) * 11) % 128;
        stripes.pixels[(static_cast<std::size_t>(y) * 320 + x) * 3 + c] =
            static_cast<std::uint8_t>(x % 2 ? 127 + amplitude : 128 - amplitude);
      }
  out.push_back({"prescan_ff_rich", stripes});
  JpegRecipe shared = PhotoRecipe(320, 240, 90);
  shared.one_table = true;
  out.push_back({"prescan_one_table", shared});
  return out;
}

std::vector<NamedFixture> DecodingFixtures() {
  std::vector<NamedFixture> out;
  // Takes the recipe by value: passing `r` stores a copy, so it can be changed and reused for the
  // next fixture.
  auto add = [&](std::string name, JpegRecipe r) { out.push_back({std::move(name), std::move(r)}); };

  add("baseline_420", Recipe(64, 48));
  JpegRecipe r = Recipe(48, 40);
  r.v_samp = 1;
  add("baseline_422", r);
  r = Recipe(40, 40);
  r.h_samp = r.v_samp = 1;
  add("baseline_444", r);
  r = Recipe(64, 48);
  r.progressive = true;
  add("progressive_420", r);
  r = Recipe(64, 48);
  r.arithmetic = true;
  add("arithmetic_420", r);
  // `r` still has arithmetic coding set from the fixture before, so this one combines both modes.
  r.progressive = true;
  add("arithmetic_progressive", r);
  r = Recipe(64, 48);
  r.restart_interval = 3;
  add("restart_420", r);
  add("grayscale", Gray(56, 40));
  r = Gray(56, 40);
  r.progressive = true;
  add("grayscale_progressive", r);
  r = Recipe(40, 32);
  r.jpeg_space = JCS_RGB;
  add("rgb_adobe", r);
  add("cmyk_adobe", Cmyk(JCS_CMYK));
  add("ycck_adobe", Cmyk(JCS_YCCK));
  r = Cmyk(JCS_CMYK);
  // Without the marker a decoder has just the component count to go by, and libjpeg then takes
  // four components as CMYK.
  r.write_adobe_marker = false;
  add("cmyk_plain", r);
  // From here on the sizes don't fill their MCUs, so the encoder pads and the decoder must crop;
  // the strips and the single pixel take this to the limit.
  add("odd_size_420", Recipe(37, 23));
  add("one_by_n", Recipe(1, 29));
  add("n_by_one", Recipe(31, 1));
  add("one_by_one", Recipe(1, 1));
  return out;
}

JpegRecipe PhotoWithRowRestarts(int width, int height, int quality) {
  JpegRecipe r = PhotoRecipe(width, height, quality);
  r.restart_interval = (width + 15) / 16;  // the MCUs of one row (16 pixels wide in 4:2:0)
  return r;
}

std::vector<NamedFixture> RestartFixtures() {
  std::vector<NamedFixture> out;
  const struct {
    const char* name;
    int h, v;
  } samplings[] = {{"420", 2, 2}, {"422", 2, 1}, {"440", 1, 2}, {"444", 1, 1}, {"411", 4, 1}};
  // 80 x 72: rows of MCUs that a marker every 2 or 7 MCUs doesn't divide, and
  // a last row of MCUs cut short in every sampling.
  for (const auto& s : samplings) {
    // MCUs per row, rounded up: 80 pixels make 5 MCUs for h = 2, 10 for h = 1 and 3 for h = 4 (111
    // / 32). The intervals below are therefore distinct within a sampling, and so are the fixture
    // names.
    const int per_row = (80 + 8 * s.h - 1) / (8 * s.h);
    for (const int interval : {1, 2, 7, per_row, 2 * per_row}) {
      JpegRecipe r = Recipe(80, 72);
      r.h_samp = s.h;
      r.v_samp = s.v;
      r.restart_interval = interval;
      r.seed = static_cast<std::uint32_t>(interval * 10 + s.h * 3 + s.v);
      out.push_back({std::string("restart_") + s.name + "_every_" + std::to_string(interval), r});
    }
  }
  // Gray and RGB have MCUs 8 pixels wide, so 10 of them are exactly one row.
  for (const int interval : {1, 10}) {
    JpegRecipe gray = Gray(80, 72);
    gray.restart_interval = interval;
    out.push_back({"restart_gray_every_" + std::to_string(interval), gray});
    JpegRecipe rgb = Recipe(80, 72);
    rgb.jpeg_space = JCS_RGB;
    rgb.restart_interval = interval;
    out.push_back({"restart_rgb_every_" + std::to_string(interval), rgb});
    JpegRecipe arith = Recipe(80, 72);
    arith.arithmetic = true;
    // This recipe keeps the 16-pixel MCUs of 4:2:0, where a row of 80 pixels holds 5, so the
    // row-sized case uses 5 instead of 10.
    arith.restart_interval = interval == 10 ? 5 : interval;
    out.push_back({"restart_arithmetic_every_" + std::to_string(arith.restart_interval), arith});
  }
  return out;
}

std::vector<Segment> HeaderSegments(const Bytes& jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::invalid_argument("not a JPEG (no SOI)");
  // The fields are the marker, the offset of its first FF, the offset of its code byte and the
  // whole size. SOI is put in by hand because the loop starts after it.
  std::vector<Segment> segments{{0xD8, 0, 1, 2}};
  std::size_t pos = 2;
  while (pos + 1 < jpeg.size()) {
    if (jpeg[pos] != 0xFF) throw std::invalid_argument("JPEG: expected a marker");
    // Any number of FF fill bytes may precede a marker code.
    std::size_t code_at = pos + 1;
    while (code_at < jpeg.size() && jpeg[code_at] == 0xFF) ++code_at;
    // Fill bytes that run to the end of the data hold no marker; the walk ends without an error.
    if (code_at >= jpeg.size()) break;
    const std::uint8_t marker = jpeg[code_at];
    // Counts from the first fill byte through the code. FF FF E0 00 10 at offset 20 has its code
    // at 22 and size 3, plus the length 16, which includes its own two bytes: 19 in all, so the
    // next marker is looked for at 39.
    std::size_t size = code_at + 1 - pos;
    if (!IsStandalone(marker)) {
      if (code_at + 2 >= jpeg.size()) throw std::invalid_argument("JPEG: truncated segment length");
      size += (static_cast<std::size_t>(jpeg[code_at + 1]) << 8) | jpeg[code_at + 2];
      if (pos + size > jpeg.size()) throw std::invalid_argument("JPEG: segment overruns the data");
    }
    segments.push_back({marker, pos, code_at, size});
    // After SOS comes entropy-coded data, which can't be walked by lengths. The list therefore
    // ends with the first scan's header, or with EOI.
    if (marker == 0xDA || marker == 0xD9) break;
    pos += size;
  }
  return segments;
}

Bytes TruncateBeforeFrameHeader(const Bytes& jpeg) {
  const Segment sof = FrameHeader(HeaderSegments(jpeg));
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sof.offset));
}

Bytes TruncateAfterFrameHeader(const Bytes& jpeg) {
  const Segment sof = FrameHeader(HeaderSegments(jpeg));
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sof.offset + sof.size));
}

Bytes TruncateInsideScan(const Bytes& jpeg, double fraction) {
  // Written as a negation so that NaN is refused too, since comparisons with it are false.
  if (!(fraction >= 0.0 && fraction < 1.0)) throw std::invalid_argument("fraction must be in [0, 1)");
  const Segment sos = FirstScan(HeaderSegments(jpeg));
  const std::size_t begin = sos.offset + sos.size;
  const std::size_t length = ScanDataEnd(jpeg, begin) - begin;
  // With data from offset 600 and 1000 bytes long, 0.5 keeps 1100 bytes. The EOI and any later
  // scans go as well; a fraction of 0 leaves the headers alone.
  const auto keep = begin + static_cast<std::size_t>(fraction * static_cast<double>(length));
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep));
}

Bytes WithPrecision(const Bytes& jpeg, int bits) {
  Bytes out = jpeg;
  // SOF layout after the code byte: length(2), precision(1), height(2), width(2), ...
  out[FrameHeader(HeaderSegments(jpeg)).code_at + 3] = static_cast<std::uint8_t>(bits);
  return out;
}

Bytes WithSize(const Bytes& jpeg, int width, int height) {
  // Zero is allowed, since a height of 0 is one of the cases made with this. Just the header
  // changes; the scan data still belongs to the old size.
  if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF)
    throw std::invalid_argument("SOF dimensions are 16-bit");
  Bytes out = jpeg;
  const std::size_t at = FrameHeader(HeaderSegments(jpeg)).code_at;
  // Stored high byte first, height before width: 65501 is written as FF DD.
  out[at + 4] = static_cast<std::uint8_t>(height >> 8);
  out[at + 5] = static_cast<std::uint8_t>(height);
  out[at + 6] = static_cast<std::uint8_t>(width >> 8);
  out[at + 7] = static_cast<std::uint8_t>(width);
  return out;
}

Bytes AsLossless(const Bytes& jpeg) {
  Bytes out = jpeg;
  // C3 announces a lossless frame, while the rest of the file stays DCT-coded; a decoder has to
  // decide from the code alone.
  out[FrameHeader(HeaderSegments(jpeg)).code_at] = 0xC3;
  return out;
}

Bytes NotAJpeg() {
  // A PNG signature and IHDR start: plausible image bytes, wrong format.
  return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R',
          0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00};
}

Bytes WithTrailingGarbage(const Bytes& jpeg) {
  Bytes out = jpeg;
  // Includes FF bytes and a fake SOI so a decoder that keeps scanning notices.
  const Bytes tail{'g', 'a', 'r', 'b', 'a', 'g', 'e', 0x00, 0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34, 0xFF};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes WithRepeatedLastScan(const Bytes& jpeg, int copies) {
  // The last SOS: walk the markers between the scans from the first one on.
  const Segment first = FirstScan(HeaderSegments(jpeg));
  std::size_t pos = ScanDataEnd(jpeg, first.offset + first.size);
  std::size_t last = first.offset;
  // Here `pos` is at the FF of a marker. Tables between scans are stepped over by their length,
  // scans by length plus data. The bound covers the two length bytes; an EOI at the very end of
  // the file also stops the loop through it.
  while (pos + 3 < jpeg.size() && jpeg[pos + 1] != 0xD9) {
    const std::size_t length = (static_cast<std::size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (jpeg[pos + 1] == 0xDA) last = pos;
    pos = jpeg[pos + 1] == 0xDA ? ScanDataEnd(jpeg, pos + 2 + length) : pos + 2 + length;
  }
  if (pos + 1 >= jpeg.size()) throw std::invalid_argument("JPEG has no EOI after its scans");
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos));
  // The repeated part runs from the last SOS to the EOI. Tables defined before that SOS aren't
  // repeated, as they stay in force for the copies.
  for (int i = 0; i < copies; ++i)
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(last),
               jpeg.begin() + static_cast<std::ptrdiff_t>(pos));
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
  return out;
}

namespace {

// Offsets of the restart markers' FF bytes in the first scan.
std::vector<std::size_t> RestartMarkers(const Bytes& jpeg) {
  const Segment sos = FirstScan(HeaderSegments(jpeg));
  std::vector<std::size_t> markers;
  // Unlike ScanDataEnd this collects the RSTn markers and stops at the first other one. Positions
  // in the result count from 0 and are not the marker numbers, which repeat after 7: entry 9 of a
  // regular file is RST1.
  for (std::size_t i = sos.offset + sos.size; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    const std::uint8_t next = jpeg[i + 1];
    if (next == 0x00 || next == 0xFF) continue;
    if (next < 0xD0 || next > 0xD7) break;
    markers.push_back(i);
  }
  return markers;
}

std::size_t RestartMarker(const Bytes& jpeg, int marker) {
  const std::vector<std::size_t> markers = RestartMarkers(jpeg);
  if (marker < 0 || static_cast<std::size_t>(marker) >= markers.size())
    throw std::invalid_argument("JPEG has no restart marker " + std::to_string(marker));
  return markers[static_cast<std::size_t>(marker)];
}

}  // namespace

Bytes WithRestartMarkerNumber(const Bytes& jpeg, int marker, int number) {
  Bytes out = jpeg;
  // The mask keeps the code within D0 to D7. Marker 2 of a regular file is D2, and number 5 turns
  // it into D5; a number of 9 would give D1.
  out[RestartMarker(jpeg, marker) + 1] = static_cast<std::uint8_t>(0xD0 + (number & 7));
  return out;
}

Bytes WithoutRestartMarker(const Bytes& jpeg, int marker) {
  Bytes out = jpeg;
  const auto at = static_cast<std::ptrdiff_t>(RestartMarker(jpeg, marker));
  // Just the two marker bytes go, so the data of two restart intervals now meets with no boundary
  // between them.
  out.erase(out.begin() + at, out.begin() + at + 2);
  return out;
}

Bytes WithScanByte(const Bytes& jpeg, double fraction, std::uint8_t value) {
  if (!(fraction >= 0.0 && fraction < 1.0)) throw std::invalid_argument("fraction must be in [0, 1)");
  const Segment sos = FirstScan(HeaderSegments(jpeg));
  const std::size_t begin = sos.offset + sos.size;
  Bytes out = jpeg;
  // If this lands on the D3 of an FF D3 pair, the loop below steps back twice, past the FF, to the
  // data byte before it.
  std::size_t at = begin + static_cast<std::size_t>(fraction * static_cast<double>(ScanDataEnd(jpeg, begin) - begin));
  // Not a marker's byte nor a stuffed zero: the damage stays inside the data.
  while (at > begin && (out[at] == 0xFF || out[at - 1] == 0xFF)) --at;
  // The value is stored as it is; 0xFF would form a marker or a stuffed byte with whatever
  // follows.
  out[at] = value;
  return out;
}

Bytes WithCommentBeforeFrameHeader(const Bytes& jpeg, std::size_t bytes) {
  // The marker takes 2 bytes and the 16-bit length, which counts itself, runs from 2 to 65535:
  // hence 4 to 65537.
  if (bytes < 4 || bytes > 65537) throw std::invalid_argument("a comment segment takes 4 to 65537 bytes");
  const Segment sof = FrameHeader(HeaderSegments(jpeg));
  Bytes comment(bytes, 'c');
  comment[0] = 0xFF;
  comment[1] = 0xFE;
  // The length excludes the two marker bytes: a segment of 300 bytes stores 298, as 01 2A.
  comment[2] = static_cast<std::uint8_t>((bytes - 2) >> 8);
  comment[3] = static_cast<std::uint8_t>((bytes - 2) & 0xFF);
  Bytes out = jpeg;
  // Everything from the frame header on moves back by exactly `bytes`; the two functions below
  // rely on this to place a field at a chosen offset.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(sof.offset), comment.begin(), comment.end());
  return out;
}

Bytes WithFrameHeightAt(const Bytes& jpeg, std::size_t at) {
  // After the marker code: the length (2 bytes), the precision, the height.
  const std::size_t height_at = FrameHeader(HeaderSegments(jpeg)).code_at + 4;
  // The smallest comment is 4 bytes, so a shorter move is impossible. The check also keeps the
  // unsigned subtraction below from wrapping when `at` lies before the field.
  if (at < height_at + 4) throw std::invalid_argument("the frame height can't move there");
  // A height field at offset 163 reaches 4096 with a comment of 3933 bytes.
  return WithCommentBeforeFrameHeader(jpeg, at - height_at);
}

Bytes WithRestartMarkerAt(const Bytes& jpeg, int marker, std::size_t at) {
  const std::size_t from = RestartMarker(jpeg, marker);
  // The same limit as for the frame height. The shift works for restart markers because they come
  // after the frame header, where the comment goes in.
  if (at < from + 4) throw std::invalid_argument("the restart marker can't move there");
  return WithCommentBeforeFrameHeader(jpeg, at - from);
}

int RestartMarkerCount(const Bytes& jpeg) { return static_cast<int>(RestartMarkers(jpeg).size()); }

Bytes WithStrayBytesBeforeFrameHeader(const Bytes& jpeg) {
  const Segment sof = FrameHeader(HeaderSegments(jpeg));
  Bytes out = jpeg;
  // Zeros can't be taken for fill bytes or a marker. HeaderSegments throws on the result, so this
  // edit has to be the last one made to a file.
  const Bytes stray{0x00, 0x00};
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(sof.offset), stray.begin(), stray.end());
  return out;
}

Bytes WithFrameHeaderBeforeEnd(const Bytes& jpeg) {
  const Segment sof = FrameHeader(HeaderSegments(jpeg));
  if (jpeg.size() < 2 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9)
    throw std::invalid_argument("JPEG does not end with its end of image");
  Bytes out = jpeg;
  const auto copy_at = jpeg.begin() + static_cast<std::ptrdiff_t>(sof.offset);
  // Goes in front of the two EOI bytes, so a second frame header follows the scan data. The range
  // copied comes from `jpeg`, not from `out`, whose iterators the insertion may invalidate.
  out.insert(out.end() - 2, copy_at, copy_at + static_cast<std::ptrdiff_t>(sof.size));
  return out;
}

std::vector<StripChoice> StripChoiceSources(int width, int height) {
  JpegRecipe recipe = PhotoWithRowRestarts(width, height, 90);
  const Bytes rows = MakeJpeg(recipe);
  // The recipe is reused step by step: first restart markers, then none, then progressive with a
  // single scan on top.
  recipe.restart_interval = 0;
  const Bytes plain = MakeJpeg(recipe);
  recipe.progressive = true;
  recipe.scans = 1;
  const Bytes one_scan = MakeJpeg(recipe);
  // The last marker's FF ends a chunk; every strip but the first reads it.
  const int last = RestartMarkerCount(rows) - 1;
  // The first multiple of 4096 beyond the marker plus 4, so the move meets the 4-byte minimum. A
  // marker at 10000 gives 12288: its FF lands on 12287 and its code on 12288. A picture one MCU
  // row high has no marker, and the lookup throws.
  const std::size_t chunk_end = ((RestartMarker(rows, last) + 4) / 4096 + 1) * 4096;
  Bytes appended = rows;
  appended.insert(appended.end(), rows.begin(), rows.end());
  // The frame height takes two bytes: placed at 4096 both lie behind the boundary, placed at 4095
  // there is one on each side.
  return {
      {"a marker each row", rows, true},
      {"no markers", plain, true},
      {"the frame height at offset 4096", WithFrameHeightAt(rows, 4096), true},
      {"the frame height across offset 4096", WithFrameHeightAt(rows, 4095), true},
      {"a marker across a chunk's end", WithRestartMarkerAt(rows, last, chunk_end - 1), true},
      {"another JPEG appended", appended, true},
      // A warning in the headers would recur in every strip.
      {"a warning in the headers", WithStrayBytesBeforeFrameHeader(plain), false},
      {"progressive, one scan", one_scan, false},
  };
}

std::vector<BrokenFixture> BrokenRestartFixtures() {
  // 80 x 72 makes 5 x 5 MCUs of 16 pixels. Restarting after each one gives 24 markers, restarting
  // after each row gives 4, so the marker indexes used below (up to 20 and up to 2) exist. A
  // smaller picture could make them throw.
  JpegRecipe every_mcu = Recipe(80, 72);
  every_mcu.restart_interval = 1;
  JpegRecipe every_row = Recipe(80, 72);
  every_row.restart_interval = 5;
  JpegRecipe arith = every_row;
  arith.arithmetic = true;
  const Bytes mcu = MakeJpeg(every_mcu), row = MakeJpeg(every_row), ar = MakeJpeg(arith);
  return {
      {"restart_truncated_early", TruncateInsideScan(row, 0.3)},
      {"restart_truncated_late", TruncateInsideScan(row, 0.9)},
      {"restart_truncated_every_mcu", TruncateInsideScan(mcu, 0.6)},
      {"restart_corrupt_byte_top", WithScanByte(row, 0.1, 0x5A)},
      {"restart_corrupt_byte_middle", WithScanByte(row, 0.5, 0xA5)},
      {"restart_corrupt_byte_bottom", WithScanByte(mcu, 0.85, 0x00)},
      {"restart_corrupt_arithmetic", WithScanByte(ar, 0.5, 0x3C)},
      {"restart_wrong_number", WithRestartMarkerNumber(row, 2, 5)},
      {"restart_wrong_number_every_mcu", WithRestartMarkerNumber(mcu, 11, 0)},
      {"restart_missing", WithoutRestartMarker(row, 1)},
      {"restart_missing_every_mcu", WithoutRestartMarker(mcu, 20)},
      {"restart_missing_arithmetic", WithoutRestartMarker(ar, 2)},
  };
}

std::vector<CraftedFixture> CraftedFixtures() {
  const Bytes base = MakeJpeg(Recipe(64, 48));
  JpegRecipe prog = Recipe(64, 48);
  prog.progressive = true;
  // The codes are a libjpeg error and a libjpeg warning, 0 standing for none. Cut files carry the
  // end-of-data warning because libjpeg's usual sources supply an EOI when the input runs out.
  // 65501 is one more than JPEG_MAX_DIMENSION.
  return {
      {"no_frame_header", TruncateBeforeFrameHeader(base), JERR_NO_IMAGE, JWRN_JPEG_EOF},
      {"no_scan", TruncateAfterFrameHeader(base), JERR_SOF_NO_SOS, JWRN_JPEG_EOF},
      {"truncated_scan", TruncateInsideScan(base, 0.5), 0, JWRN_JPEG_EOF},
      {"truncated_progressive", TruncateInsideScan(MakeJpeg(prog), 0.5), 0, JWRN_JPEG_EOF},
      {"precision_12", WithPrecision(base, 12), JERR_BAD_PRECISION, 0},
      {"too_wide", WithSize(base, 65501, 48), JERR_IMAGE_TOO_BIG, 0},
      {"zero_height", WithSize(base, 64, 0), JERR_EMPTY_IMAGE, 0},
      {"lossless", AsLossless(base), JERR_SOF_UNSUPPORTED, 0},
      {"not_a_jpeg", NotAJpeg(), JERR_NO_SOI, 0},
      {"trailing_garbage", WithTrailingGarbage(base), 0, 0},
  };
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  // An empty file gives an empty result, not an error. Stream buffer iterators are used because
  // formatted reading would skip whitespace bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out failures that the destructor would swallow; the test also covers a
  // failed open or write, as the stream keeps its error state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace talvirex::test
