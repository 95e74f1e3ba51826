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

// Adds `count` marked PNG screenshots of 64 x 40 pixels to `folder` (made if missing), each with
// pixels of its own, named "Screenshot 000000.png" on, written one after another (so their birth
// times rank them by number). They are real screenshots to the program: decodable, with the marker.
void addSmallScreenshots(const std::filesystem::path& folder, int count);

// A folder of `entries` marked screenshots below the inputs folder: small ones from
// addSmallScreenshots() first, then the ten of recent/, which are so the newest. Removed on
// destruction.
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
