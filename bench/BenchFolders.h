// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Inputs and scratch folders of the benchmark executables. Main thread only.
#include <filesystem>
#include <string>

namespace bench {

[[noreturn]] void fail(const std::string& message);

// PELAGO_BENCH_INPUTS, made by run.sh; ends the program when it is not set.
std::filesystem::path inputsFolder();

// A copy of `source` at `destination` (a new file, so a new birth time), marked as a screenshot.
void placeScreenshot(const std::filesystem::path& source, const std::filesystem::path& destination);

// A folder of `entries` entries below the inputs folder: the ten screenshots of recent/ and, for the
// rest, small documents that are not images. Removed on destruction.
class MeasuredFolder {
 public:
  MeasuredFolder(const std::filesystem::path& inputs, int entries);
  ~MeasuredFolder();
  MeasuredFolder(MeasuredFolder&& other) noexcept;
  MeasuredFolder(const MeasuredFolder&) = delete;
  MeasuredFolder& operator=(const MeasuredFolder&) = delete;
  MeasuredFolder& operator=(MeasuredFolder&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int entries() const { return entries_; }

 private:
  std::filesystem::path path_;
  int entries_;
};

}  // namespace bench
