// Runs a fuzz target over files and directories of inputs without libFuzzer,
// so that the corpus, regression cases included, is replayed by every test
// run with whatever compiler builds the tests.
//
//   <target>_replay PATH...   each PATH a file or a directory of files
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The regular files of a directory, listed with readdir, built with 64-bit
// file offsets (see CMakeLists.txt), rather than with std::filesystem: a
// 32-bit program that reads a directory whose offsets need 64 bits (ext4's
// hashed ones, as seen through qemu-arm on a 64-bit machine) through the
// 32-bit readdir gets EOVERFLOW, and libc++'s directory_iterator is built with
// that one.
bool list_files(const std::filesystem::path& dir_path, std::vector<std::filesystem::path>& out) {
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) return false;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::filesystem::path path = dir_path / entry->d_name;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) out.push_back(path);
    errno = 0;
  }
  const int failure = errno;
  closedir(dir);
  errno = failure;
  return failure == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      if (!list_files(path, inputs)) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", argv[i], std::strerror(errno));
        return 2;
      }
    } else if (std::filesystem::is_regular_file(path, error)) {
      inputs.push_back(path);
    } else {
      std::fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
      return 2;
    }
  }
  // An empty corpus would pass without testing anything.
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs given\n");
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::uint8_t> data;
  for (const std::filesystem::path& path : inputs) {
    if (!read_file(path, data)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    // Named before it runs: a failing check aborts the process.
    std::fprintf(stderr, "replay: %s\n", path.c_str());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
