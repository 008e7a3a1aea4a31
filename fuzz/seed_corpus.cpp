// seed_corpus IN OUT: each file of IN written to OUT twice, once behind each
// depth-picking first byte of the JPEG fuzz targets.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: seed_corpus IN OUT\n";
    return 2;
  }
  fs::create_directories(argv[2]);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (const char depth : {'\0', '\1'}) {
      const fs::path out = fs::path(argv[2]) / (std::to_string(depth) + "-" +
                                                entry.path().filename().string());
      std::ofstream(out, std::ios::binary) << depth << bytes;
      ++count;
    }
  }
  std::cout << "wrote " << count << " seeds to " << argv[2] << "\n";
  return count > 0 ? 0 : 1;
}
