// A small file system of a chosen size, for filling a disk in a test.
#pragma once

#include <string>

namespace talvirex::test {

// A tmpfs of a given size mounted on a fresh folder, unmounted on destruction.
// Mounting needs root; Mounted() says whether it worked and Error() why not.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, long long bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return mounted_; }
  std::string Error() const;

 private:
  std::string path_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace talvirex::test
