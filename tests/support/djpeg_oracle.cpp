/*
 * Runs djpeg as a child process and turns what it prints into images held in memory. In-memory
 * JPEG bytes first go into a temporary file; RunDjpeg then builds the argument list, RunProcess
 * collects both output streams, and the PNM or BMP parser checks the bytes and unpacks them top
 * row first. Two converters at the end flatten either kind of image to B, G, R triples. Failures
 * surface as exceptions, so a caller that gets an image back knows the exit code was accepted and
 * the header checks passed.
 */
#include "djpeg_oracle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; passing it on gives the child the parent's
// environment.
extern char** environ;

namespace talvirex::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads errno when called, so no other call that could change errno may come between the failure
// and this.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Sole owner of a descriptor, with -1 meaning none. Moving empties the source, so a descriptor is
// closed once, and reset() may be called again without effect.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  UniqueFd read, write;
};

Pipe MakePipe() {
  int fds[2];
  // Close-on-exec so the child keeps only the ends dup2'd onto 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Ties the init and destroy calls together, so the list is released on every way out of
// RunProcess, exceptions included. Not copyable, as a copy would destroy the same list twice.
class SpawnActions {
 public:
  SpawnActions() {
    // The posix_spawn family returns its error number instead of setting errno, so SystemError
    // would report an unrelated error here.
    if (posix_spawn_file_actions_init(&actions_) != 0) throw std::runtime_error("posix_spawn_file_actions_init");
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Joins with single spaces and no quoting: for messages, not for running.
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

// Minimal cursor over a byte buffer with bounds checks.
struct Reader {
  // Borrowed: the buffer must outlive the reader.
  const Bytes& bytes;
  std::size_t pos = 0;
  const char* format;

  [[noreturn]] void Fail(const std::string& why) const {
    throw std::runtime_error(std::string(format) + ": " + why + " at byte " + std::to_string(pos));
  }
  void Need(std::size_t n) const {
    // pos can be set from a header field and lie past the end, so that is tested first; the
    // subtraction then can't wrap, as pos + n could.
    if (bytes.size() < pos || bytes.size() - pos < n) Fail("truncated");
  }
  // Reads width bytes (up to 4) as a little-endian number, highest byte first: 36 00 00 00 in hex
  // gives 54. Takes an absolute offset and leaves pos alone.
  std::uint32_t Le(std::size_t at, int width) const {
    if (at + static_cast<std::size_t>(width) > bytes.size()) Fail("truncated header");
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
    return v;
  }
};

// PNM header tokens are separated by whitespace and may contain # comments.
int PnmNumber(Reader& r) {
  // A comment is skipped up to its newline, which the next turn takes as whitespace. Running out
  // of bytes before a number fails in Need.
  for (;;) {
    r.Need(1);
    const char c = static_cast<char>(r.bytes[r.pos]);
    if (c == '#') {
      while (r.pos < r.bytes.size() && r.bytes[r.pos] != '\n') ++r.pos;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++r.pos;
    } else {
      break;
    }
  }
  long value = 0;
  std::size_t digits = 0;
  // Stopping at nine digits keeps the value at 999999999 or less, which fits an int.
  while (r.pos < r.bytes.size() && r.bytes[r.pos] >= '0' && r.bytes[r.pos] <= '9' && digits < 9) {
    value = value * 10 + (r.bytes[r.pos++] - '0');
    ++digits;
  }
  if (digits == 0) r.Fail("expected a number");
  return static_cast<int>(value);
}

}  // namespace

TempFile::TempFile(const Bytes& contents, const std::string& suffix) {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvirex-XXXXXX").string() + suffix;
  // Replaces the six X's in place, so the real name is known only after the call. The suffix
  // length tells it how many characters behind the X's to keep.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw SystemError("mkstemps " + pattern);
  UniqueFd file(fd);
  path_ = pattern;
  std::size_t done = 0;
  // write may take only part of the data, so go on from where it stopped.
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Build the error before unlink can change errno. The unlink is needed here because a
      // constructor that throws never gets its destructor run.
      const auto error = SystemError("write " + path_);
      ::unlink(path_.c_str());
      throw error;
    }
    done += static_cast<std::size_t>(n);
  }
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

std::string DjpegExecutable() {
  // A variable set to nothing counts as unset.
  if (const char* env = std::getenv("TALVIREX_DJPEG"); env && *env) return env;
#ifdef TALVIREX_DJPEG_PATH
  return TALVIREX_DJPEG_PATH;
#else
  return "djpeg";
#endif
}

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("RunProcess: empty argv");
  Pipe out = MakePipe(), err = MakePipe();
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  // A child that reads stdin gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // posix_spawn wants writable char pointers. args points into these copies, so storage must not
  // change until the child has started.
  std::vector<std::string> storage = argv;
  std::vector<char*> args;
  for (auto& a : storage) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ)
                        : posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (rc != 0) {
    // The spawn calls return the error; SystemError looks for it in errno.
    errno = rc;
    throw SystemError("cannot start " + CommandLine(argv));
  }
  // The parent must drop its write ends: while one is open, the reads below never see end of file
  // and the loop would not finish.
  out.write.reset();
  err.write.reset();

  // Drain both pipes together so neither can fill up and stall the child.
  ProcessResult result;
  std::string& err_text = result.err;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // fall through to waitpid; output is then incomplete and says so below
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // must still run to find the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores entries with a negative descriptor, so the other pipe can be drained alone.
        fds[i].fd = -1;
        --open_count;
      } else if (i == 0) {
        result.out.insert(result.out.end(), buffer, buffer + n);
      } else {
        err_text.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw SystemError("waitpid");
  }
  // Checked after waitpid, so the child has been reaped before this throws.
  if (open_count > 0) throw std::runtime_error("lost output of " + CommandLine(argv));
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Bytes RunDjpeg(const std::vector<std::string>& args, const std::string& jpeg_path, bool accept_warnings) {
  std::vector<std::string> argv{DjpegExecutable()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(jpeg_path);
  ProcessResult r = RunProcess(argv);
  // The move is spelled out because a member of a local is not moved on return by itself.
  if (r.exit_code == 0 || (accept_warnings && r.exit_code == 2)) return std::move(r.out);
  throw std::runtime_error(CommandLine(argv) + " exited with " + std::to_string(r.exit_code) + ": " + r.err);
}

Image DjpegRgb(const std::string& jpeg_path, bool accept_warnings) {
  return ParsePnm(RunDjpeg({"-dct", "float", "-ppm"}, jpeg_path, accept_warnings));
}

Image DjpegRgb(const Bytes& jpeg, bool accept_warnings) {
  // Lives until the return, so the file exists for as long as djpeg runs.
  const TempFile file(jpeg);
  return DjpegRgb(file.path(), accept_warnings);
}

IndexedImage DjpegQuantized(const std::string& jpeg_path, bool accept_warnings) {
  return ParseBmp8(
      RunDjpeg({"-dct", "float", "-colors", "236", "-dither", "fs", "-bmp"}, jpeg_path, accept_warnings));
}

IndexedImage DjpegQuantized(const Bytes& jpeg, bool accept_warnings) {
  const TempFile file(jpeg);
  return DjpegQuantized(file.path(), accept_warnings);
}

Image ParsePnm(const Bytes& bytes) {
  Reader r{bytes, 0, "PNM"};
  r.Need(2);
  if (bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) r.Fail("not P5/P6");
  r.pos = 2;
  Image image;
  image.channels = bytes[1] == '6' ? 3 : 1;
  image.width = PnmNumber(r);
  image.height = PnmNumber(r);
  const int maxval = PnmNumber(r);
  if (maxval != 255) r.Fail("maxval " + std::to_string(maxval) + " is not 255");
  r.Need(1);
  ++r.pos;  // exactly one whitespace byte before the samples
  const std::size_t count =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * static_cast<std::size_t>(image.channels);
  // An exact match: bytes left over after the samples are refused as well as missing ones.
  if (bytes.size() - r.pos != count) r.Fail("sample count does not match the header");
  image.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.pos), bytes.end());
  return image;
}

IndexedImage ParseBmp8(const Bytes& bytes) {
  Reader r{bytes, 0, "BMP"};
  // 14 bytes of file header and 40 of info header, which cover every fixed offset read below.
  r.Need(54);
  if (bytes[0] != 'B' || bytes[1] != 'M') r.Fail("no BM signature");
  const std::uint32_t pixel_offset = r.Le(10, 4);
  const std::uint32_t info_size = r.Le(14, 4);
  if (info_size < 40) r.Fail("not a Windows BITMAPINFOHEADER");
  const auto width = static_cast<std::int32_t>(r.Le(18, 4));
  const auto raw_height = static_cast<std::int32_t>(r.Le(22, 4));
  if (r.Le(26, 2) != 1) r.Fail("planes != 1");
  if (r.Le(28, 2) != 8) r.Fail("bits per pixel is not 8");
  if (r.Le(30, 4) != 0) r.Fail("compressed");
  std::uint32_t colors = r.Le(46, 4);
  // In a BMP header 0 stands for the full palette, 256 entries at 8 bits.
  if (colors == 0) colors = 256;
  if (colors > 256) r.Fail("more than 256 colours");
  // A negative height marks top-down rows and is negated below; INT32_MIN has no positive
  // counterpart. Past this check both sizes convert to size_t without trouble.
  if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) r.Fail("bad dimensions");

  IndexedImage image;
  image.width = width;
  image.height = raw_height < 0 ? -raw_height : raw_height;
  image.colors_used = static_cast<int>(colors);
  const std::size_t palette_at = 14 + info_size;
  r.pos = palette_at;
  r.Need(4 * colors);
  for (std::uint32_t i = 0; i < colors; ++i) {
    const std::size_t at = palette_at + 4 * i;  // stored B, G, R, reserved
    image.palette.push_back({bytes[at + 2], bytes[at + 1], bytes[at]});
  }

  const auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  // A width of 5 gives 8, and 8 stays 8.
  const std::size_t stride = (w + 3) & ~std::size_t{3};  // rows pad to 4 bytes
  r.pos = pixel_offset;
  // Comes before the resize, so a header claiming more pixels than the file holds throws instead
  // of allocating for them.
  r.Need(stride * h);
  image.indices.resize(w * h);
  for (std::size_t row = 0; row < h; ++row) {
    // Positive height means bottom-up storage.
    const std::size_t src_row = raw_height > 0 ? h - 1 - row : row;
    // With 3 bottom-up rows, output row 0 comes from stored row 2. Only w bytes are copied, which
    // leaves the padding out.
    const auto src = bytes.begin() + static_cast<std::ptrdiff_t>(pixel_offset + src_row * stride);
    std::copy(src, src + static_cast<std::ptrdiff_t>(w), image.indices.begin() + static_cast<std::ptrdiff_t>(row * w));
  }
  for (std::uint8_t index : image.indices)
    if (index >= colors) r.Fail("index " + std::to_string(index) + " outside the palette");
  return image;
}

Bytes ToBgrTriples(const Image& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // The loop indexes samples without further checks and relies on this.
  if (image.samples.size() != pixels * static_cast<std::size_t>(image.channels))
    throw std::invalid_argument("ToBgrTriples: sample count mismatch");
  Bytes out(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (image.channels == 1) {
      out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = image.samples[i];
    } else if (image.channels == 3) {
      // RGB 10, 20, 30 becomes 30, 20, 10.
      out[3 * i] = image.samples[3 * i + 2];
      out[3 * i + 1] = image.samples[3 * i + 1];
      out[3 * i + 2] = image.samples[3 * i];
    } else {
      throw std::invalid_argument("ToBgrTriples: needs 1 or 3 channels");
    }
  }
  return out;
}

Bytes ExpandThroughPalette(const IndexedImage& image) {
  Bytes out;
  out.reserve(image.indices.size() * 3);
  for (std::uint8_t index : image.indices) {
    // Checked again because the image may be built by a caller and not come from ParseBmp8.
    if (index >= image.palette.size()) throw std::invalid_argument("ExpandThroughPalette: index outside palette");
    const auto& rgb = image.palette[index];
    // The palette holds R, G, B, so the order is reversed here.
    out.insert(out.end(), {rgb[2], rgb[1], rgb[0]});
  }
  return out;
}

}  // namespace talvirex::test
