#include "Dispatch/DirectorySource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <semaphore>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Dispatch::DirectoryEvent;
using Dispatch::DirectoryEvents;
using Dispatch::DirectorySource;
using Dispatch::SerialQueue;
using testing_support::TempDir;
using testing_support::waitUntil;
namespace fs = std::filesystem;

namespace {

// A source on a temporary folder that records every event set it delivers.
class Watch {
 public:
  explicit Watch(const fs::path& folder) : queue_(std::make_shared<SerialQueue>("Pelago.watcher")) {
    descriptor_ = DirectorySource::openDescriptor(folder);
    EXPECT_GE(descriptor_, 0);
    source_ = DirectorySource::make(queue_, descriptor_);
    source_->setEventHandler([this](DirectoryEvents events) {
      EXPECT_TRUE(queue_->isCurrent());
      std::lock_guard lock(mutex_);
      events_.push_back(events);
    });
    source_->setCancelHandler([this, fd = descriptor_] {
      ::close(fd);
      ++cancelHandlerRuns_;
      closed_.release();
    });
    source_->resume();
    queue_->sync([] {});  // the wait is armed once resume's work has run
  }
  ~Watch() {
    if (!cancelled_) cancel();
  }

  void cancel() {
    cancelled_ = true;
    source_->cancel();
    EXPECT_TRUE(closed_.try_acquire_for(5s));
  }

  bool waitFor(DirectoryEvent event) {
    return waitUntil([&] {
      std::lock_guard lock(mutex_);
      for (const auto& events : events_) {
        if (events.contains(event)) return true;
      }
      return false;
    });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  int descriptor() const { return descriptor_; }
  int cancelHandlerRuns() const { return cancelHandlerRuns_.load(); }

 private:
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<DirectorySource> source_;
  int descriptor_ = -1;
  std::mutex mutex_;
  std::vector<DirectoryEvents> events_;
  std::binary_semaphore closed_{0};
  std::atomic<int> cancelHandlerRuns_{0};
  bool cancelled_ = false;
};

}  // namespace

struct EntryChange {
  const char* name;
  std::function<void(const fs::path& folder)> prepare;
  std::function<void(const fs::path& folder)> change;
};

class EntryChanges : public testing::TestWithParam<EntryChange> {};

TEST_P(EntryChanges, ArriveAsWrite) {
  TempDir folder;
  TempDir elsewhere;
  GetParam().prepare(folder.path());
  Watch watch(folder.path());
  GetParam().change(folder.path());
  EXPECT_TRUE(watch.waitFor(DirectoryEvent::write));
}

const auto noPreparation = [](const fs::path&) {};

INSTANTIATE_TEST_SUITE_P(
    Dispatch, EntryChanges,
    testing::Values(
        EntryChange{"create", noPreparation, [](const fs::path& f) { testing_support::writeFile(f / "a.png", ""); }},
        EntryChange{"remove", [](const fs::path& f) { testing_support::writeFile(f / "a.png", "x"); },
                    [](const fs::path& f) { fs::remove(f / "a.png"); }},
        EntryChange{"moveIn",
                    [](const fs::path& f) { testing_support::writeFile(f.parent_path() / (f.filename().string() + ".in"), "x"); },
                    [](const fs::path& f) { fs::rename(f.parent_path() / (f.filename().string() + ".in"), f / "in.png"); }},
        EntryChange{"moveOut", [](const fs::path& f) { testing_support::writeFile(f / "out.png", "x"); },
                    [](const fs::path& f) { fs::rename(f / "out.png", f.parent_path() / (f.filename().string() + ".out")); }},
        EntryChange{"closeAfterWrite",
                    [](const fs::path& f) {
                      const int fd = ::open((f / "w.png").c_str(), O_CREAT | O_WRONLY, 0644);
                      ::close(fd);
                    },
                    [](const fs::path& f) {
                      const int fd = ::open((f / "w.png").c_str(), O_WRONLY);
                      ASSERT_EQ(::write(fd, "abc", 3), 3);
                      ::close(fd);
                    }},
        EntryChange{"attributeChange", [](const fs::path& f) { testing_support::writeFile(f / "m.png", "x"); },
                    [](const fs::path& f) { testing_support::markScreenshot(f / "m.png"); }}),
    testing_support::CaseName());

TEST(DirectorySource, FolderMovedArrivesAsRenameAndDeletedAsRemove) {
  TempDir parent;
  const fs::path folder = parent / "Shots";
  fs::create_directory(folder);
  {
    Watch watch(folder);
    fs::rename(folder, parent / "Moved");
    EXPECT_TRUE(watch.waitFor(DirectoryEvent::rename));
  }
  {
    Watch watch(parent / "Moved");
    fs::remove(parent / "Moved");
    EXPECT_TRUE(watch.waitFor(DirectoryEvent::remove));
  }
}

TEST(DirectorySource, OpeningAMissingFolderReportsErrno) {
  TempDir parent;
  errno = 0;
  EXPECT_EQ(DirectorySource::openDescriptor(parent / "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  testing_support::writeFile(parent / "file", "x");
  EXPECT_EQ(DirectorySource::openDescriptor(parent / "file"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(DirectorySource, AfterCancelNoEventArrivesAndTheDescriptorIsClosedOnce) {
  TempDir folder;
  Watch watch(folder.path());
  const int descriptorsWatching = testing_support::openDescriptorCount();
  testing_support::writeFile(folder / "a.png", "x");
  ASSERT_TRUE(watch.waitFor(DirectoryEvent::write));
  watch.cancel();
  watch.clear();
  testing_support::writeFile(folder / "b.png", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(watch.count(), 0u);
  EXPECT_EQ(watch.cancelHandlerRuns(), 1);
  EXPECT_EQ(fcntl(watch.descriptor(), F_GETFD), -1);
  EXPECT_EQ(testing_support::openDescriptorCount(), descriptorsWatching - 1);
}

TEST(DirectorySource, ASourceNeverCancelledLeaksNothingWhenItsQueueGoesAway) {
  TempDir folder;
  const int descriptorsBefore = testing_support::openDescriptorCount();
  const int threadsBefore = testing_support::threadCount();
  {
    auto queue = std::make_shared<SerialQueue>("Pelago.watcher");
    auto source = DirectorySource::make(queue, DirectorySource::openDescriptor(folder.path()));
    source->setEventHandler([](DirectoryEvents) {});
    source->resume();
    queue->sync([] {});
    source.reset();
  }
  EXPECT_EQ(testing_support::openDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(testing_support::threadCount(), threadsBefore);
}
