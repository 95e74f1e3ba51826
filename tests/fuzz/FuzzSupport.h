// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the fuzz targets: the paths under test read files, so each input is written to a file
// of a chosen name in a private folder first. The folder lives in /dev/shm when there is one (a
// fuzzer writes millions of inputs) and is removed at exit. One thread only, as libFuzzer runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

class InputFile {
 public:
  explicit InputFile(const std::string& name) {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "pelago-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    path_ = folder_ / name;
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Replaces the file's contents with the input; returns its path.
  const std::filesystem::path& write(const std::uint8_t* data, std::size_t size);
  // The same for a file of any path.
  static void writeTo(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// Ends the run the way a sanitizer would when a property of the code under test does not hold.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz_support
