// What the console's flush rule goes by: the kind of file standard output is.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "os/os.h"

namespace talvirex {
namespace {

// The null device shows nothing, so it is told apart from the character
// devices that may be a console; the others keep their kinds.
TEST(FileTypeTest, NullDeviceIsToldApartFromOtherCharacterDevices) {
  char file[] = "/tmp/talvirex-file-type.XXXXXX";
  const int made = mkstemp(file);
  ASSERT_GE(made, 0);
  close(made);
  const struct {
    const char* name;
    std::string path;
    os::FileType type;
  } cases[] = {
      {"null device", "/dev/null", os::FileType::NullDevice},
      {"zero device", "/dev/zero", os::FileType::CharacterDevice},
      {"regular file", file, os::FileType::Disk},
  };
  for (const auto& c : cases) {
    const int fd = open(c.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << c.name;
    EXPECT_EQ(os::GetFileType(fd), c.type) << c.name;
    close(fd);
  }
  unlink(file);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(os::GetFileType(pipe_ends[1]), os::FileType::Pipe);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
}  // namespace talvirex
