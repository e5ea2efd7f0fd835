// Replays a fuzz target's saved inputs without libFuzzer: every regular file
// of each folder named on the command line (in name order, dictionaries
// "*.dict" and hidden files left out) is passed once to the target's
// LLVMFuzzerTestOneInput, in a heap copy of exactly its size so that the
// sanitizers see a read past its end. The target reports a fault by aborting
// or through a sanitizer; the program then ends with the name of the input
// just printed. It fails as well when a folder cannot be read or holds no
// input at all, so a target cannot pass by replaying nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool IsInput(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  return entry.is_regular_file() && name[0] != '.' && entry.path().extension() != ".dict";
}

bool Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
    return false;
  }
  std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
  std::fflush(stdout);
  std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error)) {
      if (IsInput(entry)) files.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "fuzz replay: %s: %s\n", argv[i], error.message().c_str());
      return 1;
    }
    if (files.empty()) {
      std::fprintf(stderr, "fuzz replay: no inputs in %s\n", argv[i]);
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      if (!Replay(file)) return 1;
    }
    std::printf("replayed %zu inputs of %s\n", files.size(), argv[i]);
  }
  return 0;
}
