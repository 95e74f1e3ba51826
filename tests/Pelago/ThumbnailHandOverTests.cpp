// SPDX-License-Identifier: GPL-3.0-or-later
// The controller keeps the thumbnails of one measurement for the next: each measurement receives the
// cache that the one before it filled.
#include "Pelago/PelagoApp.h"
#include "MemoryPasteboard.h"

#include "AppTestSupport.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::pumpUntil;
using testing_support::TempDir;

// Runs a controller on a temporary folder with two marked screenshots and notes how many
// thumbnails each measurement is handed. The measuring service is wrapped: it records the size of
// the cache it received, then calls the real snapshot function. The test waits for a first
// snapshot, asks for another and compares the recorded sizes.
class ThumbnailHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::application();
    fs::create_directory(folder_);
    addScreenshot("One.png");
    addScreenshot("Two.png");
    pelago::PelagoApp::Services services;
    services.pasteboard = std::make_shared<pelago::MemoryPasteboard>();
    services.resolveDirectory = [folder = folder_] { return folder; };
    // The size is taken before the real measurement runs, so it shows what was handed over and not
    // what this run adds: 0 at first, 2 afterwards.
    services.measure = [sizes = sizes_](const fs::path& folder, const pelago::MenuSnapshotOptions& options) {
      sizes->record(options.cache->size());
      return pelago::screenshotMenuSnapshot(folder, options);
    };
    services.openFolder = [](const fs::path&, std::function<void(bool)> done) { done(true); };
    services.loginItems = std::make_shared<app_testing::FakeLoginItems>();
    services.bundle = pelago::ApplicationBundle{"/usr/bin/pelago", true};
    controller_ = pelago::PelagoApp::make(pelago::SingleInstanceLock::acquire(root_ / "test.lock"), std::move(services));
    controller_->applicationDidFinishLaunching();
  }

  void TearDown() override { controller_->applicationWillTerminate(); }

  void addScreenshot(const std::string& name) {
    testing_support::writeFile(folder_ / name, testing_support::noisePNG(96, 60));
    testing_support::markScreenshot(folder_ / name);
    std::this_thread::sleep_for(20ms);  // a later birth time for the next, a decode after the last change
  }

  // The cache sizes the measurements received, in order.
  struct Sizes {
    void record(std::size_t size) {
      std::lock_guard lock(mutex);
      seen.push_back(size);
    }
    // Returns a copy made under the lock, so the test can walk the sizes while a later measurement
    // appends another.
    std::vector<std::size_t> get() {
      std::lock_guard lock(mutex);
      return seen;
    }
    std::mutex mutex;
    std::vector<std::size_t> seen;
  };

  TempDir root_;
  // Initialised from root_, so it has to stay declared after it.
  const fs::path folder_ = root_ / "Shots";
  // Shared with the measuring lambda, which holds its own reference and so never writes to a list
  // that is gone.
  std::shared_ptr<Sizes> sizes_ = std::make_shared<Sizes>();
  std::shared_ptr<pelago::PelagoApp> controller_;
};

TEST_F(ThumbnailHandOverTest, EachMeasurementGetsTheThumbnailsOfTheOneBefore) {
  ASSERT_TRUE(pumpUntil([&] { return controller_->menuSnapshot().has_value(); }));
  controller_->refreshFolderSnapshot();
  // More than two measurements may have run by now; the loop below holds every one after the first
  // to the same count.
  ASSERT_TRUE(pumpUntil([&] { return sizes_->get().size() >= 2; }));
  const std::vector<std::size_t> sizes = sizes_->get();
  EXPECT_EQ(sizes.front(), 0u) << "the first measurement starts empty";
  for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 2u) << "measurement " << i << " gets both thumbnails";
}

}  // namespace
