// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-bench: the in-process figures of bench/run.sh, each beside the floor it is judged against.
//
// Inputs come from the folder named by PELAGO_BENCH_INPUTS (made by run.sh with pelago-bench-inputs):
// shot-<size>.<png|jpg|heic> for each size, recent/ with ten 2880 x 1800 PNGs and recent-5120/ with
// ten 5120 x 2880 PNGs. The folders of the
// measurement figures are built below that folder and removed at exit. Times are wall-clock
// (measurements decode on several threads).
//
// pelago-bench --peak FILE prints the peak memory of a copy of FILE and of its floor instead.
#include "BenchFolders.h"

#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"
#include "PelagoCore/Recognition.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

QByteArray fileBytes(const fs::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) bench::fail("cannot read " + file.string());
  return in.readAll();
}

// copyToPasteboard of one file onto a clipboard in memory.
void copyCost(benchmark::State& state, const fs::path& file) {
  pelago::MemoryPasteboard pasteboard;
  for (auto _ : state) benchmark::DoNotOptimize(pelago::copyToPasteboard(file, pasteboard));
}

// The floor of a copy: read the file, decode it once, encode the picture as TIFF once.
void decodeAndTIFF(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    const std::optional<QImage> image = pelago::decodeImage(fileBytes(file));
    if (!image) bench::fail("cannot decode " + file.string());
    benchmark::DoNotOptimize(pelago::encodeTIFF(*image).size());
  }
}

// A part of a copy beyond its floor: the check that the TIFF reads back.
void tiffCheck(benchmark::State& state, const fs::path& file) {
  const std::optional<QImage> image = pelago::decodeImage(fileBytes(file));
  if (!image) bench::fail("cannot decode " + file.string());
  const QByteArray tiff = pelago::encodeTIFF(*image);
  for (auto _ : state) {
    if (!pelago::tiffReadsBack(tiff, image->size())) bench::fail("the TIFF of " + file.string() + " does not read back");
  }
}

// The floor of a measurement: the bare listing of the folder, with statx and getxattr of every entry.
void listFolderBare(const fs::path& folder) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) bench::fail("cannot list " + folder.string());
  const int descriptor = dirfd(directory);
  std::string path = folder.string() + "/";
  const std::size_t base = path.size();
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    struct statx values {};
    benchmark::DoNotOptimize(statx(descriptor, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &values));
    path.resize(base);
    path += entry->d_name;
    benchmark::DoNotOptimize(getxattr(path.c_str(), pelago::screenshotAttribute, nullptr, 0));
  }
  closedir(directory);
}

void listingFloor(benchmark::State& state, const fs::path& folder) {
  for (auto _ : state) listFolderBare(folder);
}

void measurement(benchmark::State& state, const fs::path& folder) {
  for (auto _ : state) benchmark::DoNotOptimize(pelago::screenshotMenuSnapshot(folder).recentThumbnails.size());
}

// The folder part of a measurement alone: listing, filters, order and the dimensions of the recent.
void folderSnapshot(benchmark::State& state, const fs::path& folder) {
  for (auto _ : state) benchmark::DoNotOptimize(pelago::screenshotFolderSnapshot(folder).count);
}

// The image work of a measurement alone, on a folder snapshot taken once: the header dimensions and
// the thumbnails of its recent files.
void imageStep(benchmark::State& state, const fs::path& folder) {
  const pelago::ScreenshotFolderSnapshot measured = pelago::screenshotFolderSnapshot(folder);
  for (auto _ : state) {
    for (const pelago::ScreenshotFileInfo& file : measured.recent) benchmark::DoNotOptimize(pelago::imagePixelSize(file.fileURL));
    benchmark::DoNotOptimize(pelago::menuSnapshotFrom(measured).recentThumbnails.size());
  }
}

// A measurement right after one new screenshot arrived, with the thumbnails of the measurement
// before it: the new file is put in place (untimed), then the folder is measured.
void remeasurement(benchmark::State& state, const fs::path& folder, const fs::path& newFile) {
  const fs::path arrived = folder / "Screenshot arrived.png";
  fs::remove(arrived);
  pelago::ThumbnailCache before;
  pelago::screenshotMenuSnapshot(folder, {.cache = &before});
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(arrived);
    bench::placeScreenshot(newFile, arrived);
    pelago::ThumbnailCache cache = before;
    state.ResumeTiming();
    benchmark::DoNotOptimize(pelago::screenshotMenuSnapshot(folder, {.cache = &cache}).recentThumbnails.size());
  }
  fs::remove(arrived);
}

// Its floor: the new file decoded at the two sizes of the menu, one after the other, plus the listing.
void decodeTwiceAndList(benchmark::State& state, const fs::path& folder, const fs::path& newFile) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pelago::thumbnailImage(newFile, pelago::previewPixelSize));
    benchmark::DoNotOptimize(pelago::thumbnailImage(newFile, pelago::thumbnailPixelSize));
    listFolderBare(folder);
  }
}

// The CPU time of all the process's threads, in milliseconds.
double processCpuMs() {
  timespec now {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The counter "cpu_ms": the process's CPU time per iteration over the same span as the figure's wall
// time. A machine shared with other work stretches wall times, hardly CPU times, so the ratio of two
// CPU times shows the work beyond the floor where the wall times are noisy.
void reportCpu(benchmark::State& state, double totalMs) {
  state.counters["cpu_ms"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
}

// The menu's first measurement after a start, with the desktop's thumbnail cache empty: timed until
// the complete snapshot is handed on (the last step of its progress), as the menu shows it. With
// `writes`, until the call returns, the entries it writes for the decoded files included (the
// program writes them on a queue of its own instead, after the hand-on).
void coldMenu(benchmark::State& state, const fs::path& folder, const fs::path& cacheRoot, bool writes) {
  const pelago::FreedesktopThumbnails shared(cacheRoot);
  double cpuMs = 0;
  for (auto _ : state) {
    fs::remove_all(cacheRoot);
    std::chrono::steady_clock::time_point complete;
    double completeCpu = 0;
    pelago::MenuSnapshotOptions options;
    options.sharedThumbnails = &shared;
    options.progress = [&](const pelago::ScreenshotMenuSnapshot&) {
      complete = std::chrono::steady_clock::now();
      completeCpu = processCpuMs();
    };
    const double startCpu = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pelago::screenshotMenuSnapshot(folder, options).recentThumbnails.size());
    const auto end = writes ? std::chrono::steady_clock::now() : complete;
    cpuMs += (writes ? processCpuMs() : completeCpu) - startCpu;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  reportCpu(state, cpuMs);
  fs::remove_all(cacheRoot);
}

// The first measurement after a restart: the thumbnail cache holds the entries an earlier run
// wrote, this process has decoded nothing yet. It reports "cpu_ms" too, since a CSV report needs
// the same counters in every row of one run.
void warmMenu(benchmark::State& state, const fs::path& folder, const fs::path& cacheRoot) {
  fs::remove_all(cacheRoot);
  const pelago::FreedesktopThumbnails shared(cacheRoot);
  pelago::MenuSnapshotOptions options;
  options.sharedThumbnails = &shared;
  pelago::screenshotMenuSnapshot(folder, options);
  const double startCpu = processCpuMs();
  for (auto _ : state) benchmark::DoNotOptimize(pelago::screenshotMenuSnapshot(folder, options).recentThumbnails.size());
  reportCpu(state, processCpuMs() - startCpu);
  fs::remove_all(cacheRoot);
}

// The cold menu's floor: each of the folder's screenshots read and decoded once at full size, the
// ten spread over as many threads as the process may use cores.
void tenDecodes(benchmark::State& state, const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  if (files.size() != 10) bench::fail("expected ten screenshots in " + folder.string());
  const std::size_t threads = std::min<std::size_t>(files.size(), pelago::allowedCores());
  const double startCpu = processCpuMs();
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        if (!pelago::decodeImage(fileBytes(files[i]))) bench::fail("cannot decode " + files[i].string());
      }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
    drain();
  }
  reportCpu(state, processCpuMs() - startCpu);
}

// The resident set now and its peak since the last resetPeak(), in MB.
double statusMB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  bench::fail(std::string("no ") + field + " in /proc/self/status");
}
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The memory one operation takes at its peak, over the resident set just before it: the median of
// five runs.
double peakMB(const std::function<void()>& operation) {
  std::vector<double> peaks;
  for (int run = 0; run < 5; ++run) {
    const double before = statusMB("VmRSS:");
    resetPeak();
    operation();
    peaks.push_back(statusMB("VmHWM:") - before);
  }
  std::ranges::sort(peaks);
  return peaks[peaks.size() / 2];
}

// pelago-bench --peak FILE: the peak memory of one decode and one TIFF encode of FILE (the copy's
// floor), of copyToPasteboard of it and of the menu's decode of it, in MB over the resident set
// before each, one line each.
int printPeaks(const fs::path& file) {
  const auto floor = [&] {
    const std::optional<QImage> image = pelago::decodeImage(fileBytes(file));
    if (!image) bench::fail("cannot decode " + file.string());
    benchmark::DoNotOptimize(pelago::encodeTIFF(*image).size());
  };
  const auto copy = [&] {
    pelago::MemoryPasteboard pasteboard;
    benchmark::DoNotOptimize(pelago::copyToPasteboard(file, pasteboard));
  };
  // The menu's picture of a new screenshot (the size of the shared cache's largest entry).
  const auto thumbnail = [&] { benchmark::DoNotOptimize(pelago::thumbnailImage(file, 1024)); };
  copy();  // the codecs loaded and the queues made before anything is measured
  std::printf("peak-decode-tiff %.0f\npeak-copy %.0f\npeak-thumbnail %.0f\n", peakMB(floor), peakMB(copy),
              peakMB(thumbnail));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pelago::installImageLimits();
  if (argc == 3 && std::string_view(argv[1]) == "--peak") return printPeaks(argv[2]);
  benchmark::Initialize(&argc, argv);
  const fs::path inputs = bench::inputsFolder();

  for (const char* size : {"2880x1800", "5120x2880"}) {
    for (const char* format : {"png", "jpg", "heic"}) {
      const std::string name = std::string(size) + "." + format;
      const fs::path file = inputs / ("shot-" + name);
      benchmark::RegisterBenchmark(("copy/" + name).c_str(), copyCost, file)->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark(("floor-decode-tiff/" + name).c_str(), decodeAndTIFF, file)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark(("part-tiff-check/" + name).c_str(), tiffCheck, file)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }

  static std::vector<bench::MeasuredFolder> folders;
  folders.reserve(3);
  for (const int entries : {10, 1000, 10000}) folders.emplace_back(inputs, entries);
  for (const bench::MeasuredFolder& folder : folders) {
    const std::string entries = std::to_string(folder.entries());
    benchmark::RegisterBenchmark(("measure/" + entries).c_str(), measurement, folder.path())
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("floor-listing/" + entries).c_str(), listingFloor, folder.path())
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("part-folder-snapshot/" + entries).c_str(), folderSnapshot, folder.path())
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("image-step/10", imageStep, folders.front().path())
      ->Unit(benchmark::kMillisecond)->UseRealTime();

  const fs::path thousand = folders[1].path();
  const fs::path newFile = inputs / "shot-2880x1800.png";
  benchmark::RegisterBenchmark("remeasure/1000", remeasurement, thousand, newFile)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("floor-decode-twice-listing/1000", decodeTwiceAndList, thousand, newFile)
      ->Unit(benchmark::kMillisecond)->UseRealTime();

  for (const char* size : {"2880x1800", "5120x2880"}) {
    const fs::path recent = inputs / (std::string(size) == "2880x1800" ? "recent" : "recent-5120");
    const fs::path cacheRoot = inputs / ("thumbnail-cache-" + std::string(size));
    benchmark::RegisterBenchmark(("menu-cold/" + std::string(size)).c_str(), coldMenu, recent, cacheRoot, false)
        ->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark(("menu-cold-with-writes/" + std::string(size)).c_str(), coldMenu, recent, cacheRoot, true)
        ->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark(("menu-warm/" + std::string(size)).c_str(), warmMenu, recent, cacheRoot)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("floor-ten-decodes/" + std::string(size)).c_str(), tenDecodes, recent)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
