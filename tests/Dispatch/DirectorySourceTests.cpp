// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/DirectorySource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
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

// A source on a temporary folder that records every event set it delivers, and how many inotify
// descriptors the process still had open when its cancel handler ran.
class Watch {
 public:
  // Both handlers capture this and run on the queue, so the object must outlive them; the
  // destructor and the member order see to that.
  explicit Watch(const fs::path& folder)
      : queue_(std::make_shared<SerialQueue>("Pelago.watcher")),
        source_(std::make_unique<DirectorySource>(
            queue_, folder,
            [this](DirectoryEvents events) {
              EXPECT_TRUE(queue_->isCurrent());
              // Events are recorded on the queue while the test reads them from its own thread.
              std::lock_guard lock(mutex_);
              events_.push_back(events);
            },
            [this] {
              EXPECT_TRUE(queue_->isCurrent());
              // Counted inside the handler, since a later count could not tell whether the
              // descriptor was closed before or after it ran.
              inotifyAtCancel_ = testing_support::inotifyDescriptorCount();
              ++cancelHandlerRuns_;
              // Comes last: it lets cancel() return, and the test then reads the two values set
              // above.
              closed_.release();
            })) {
    source_->resume();
    queue_->sync([] {});  // the wait is armed once resume's work has run
  }
  // Skips the cancel if the test has done it. Otherwise it waits for the handler, so that none
  // runs on a destroyed Watch.
  ~Watch() {
    if (!cancelled_) cancel();
  }

  // Returns once the cancel handler has run, or fails the test after five seconds. Call it once:
  // the wait uses up the handler's release, and a second call would time out.
  void cancel() {
    cancelled_ = true;
    source_->cancel();
    EXPECT_TRUE(closed_.try_acquire_for(5s));
  }

  // Searches everything recorded since the last clear(), so an event that came before this call
  // counts too. A set may hold several events; one match is enough.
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
  int cancelHandlerRuns() const { return cancelHandlerRuns_.load(); }
  int inotifyAtCancel() const { return inotifyAtCancel_.load(); }

 private:
  std::shared_ptr<SerialQueue> queue_;
  std::mutex mutex_;
  std::vector<DirectoryEvents> events_;
  std::binary_semaphore closed_{0};
  std::atomic<int> cancelHandlerRuns_{0};
  // No real count is negative, so -1 shows that the handler has not run.
  std::atomic<int> inotifyAtCancel_{-1};
  bool cancelled_ = false;
  // Declared last so that it is destroyed first, while the mutex, list and semaphore its handlers
  // use still exist.
  std::unique_ptr<DirectorySource> source_;
};

}  // namespace

// One case: prepare sets the folder up before it is watched, and change makes the single change
// under test.
struct EntryChange {
  const char* name;
  std::function<void(const fs::path& folder)> prepare;
  std::function<void(const fs::path& folder)> change;
};

class EntryChanges : public testing::TestWithParam<EntryChange> {};

TEST_P(EntryChanges, ArriveAsWrite) {
  TempDir folder;
  TempDir elsewhere;
  // Runs before the Watch exists, so the events of the preparation itself cannot satisfy the wait
  // below.
  GetParam().prepare(folder.path());
  Watch watch(folder.path());
  GetParam().change(folder.path());
  EXPECT_TRUE(watch.waitFor(DirectoryEvent::write));
}

const auto noPreparation = [](const fs::path&) {};

// The moves go to and from a sibling of the watched folder that carries its name, such as "x.in"
// beside "x", so cases with different folders do not collide.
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
                      // The file is made and closed in advance, so the later change brings no
                      // creation event, only the write and the close.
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

// Follows one folder through both changes. The first Watch is gone before the second starts on the
// new path, so each sees one change. The folder stays empty because fs::remove() deletes only
// empty directories.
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

// The constructor itself must throw, without resume(): ENOENT for a path that does not exist and
// ENOTDIR for a plain file.
TEST(DirectorySource, AFolderThatCannotBeWatchedThrowsInotifysErrno) {
  TempDir parent;
  testing_support::writeFile(parent / "file", "x");
  auto queue = std::make_shared<SerialQueue>("Pelago.watcher");
  const int inotifyBefore = testing_support::inotifyDescriptorCount();
  for (const auto& [path, expected] : {std::pair{parent / "missing", ENOENT}, std::pair{parent / "file", ENOTDIR}}) {
    try {
      DirectorySource source(queue, path, [](DirectoryEvents) {});
      // Reached only if the constructor did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << path << " was watched";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::error_code(expected, std::system_category())) << path;
    }
  }
  // A constructor that throws gets no destructor call, so this checks that the failed attempts
  // left no inotify descriptor open.
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), inotifyBefore);
}

TEST(DirectorySource, CancelClosesTheDescriptorBeforeItsHandlerRunsAndStopsEvents) {
  TempDir folder;
  // Taken before the Watch exists; the checks below compare with it, so descriptors open elsewhere
  // in the process do not matter.
  const int inotifyBefore = testing_support::inotifyDescriptorCount();
  Watch watch(folder.path());
  EXPECT_EQ(testing_support::inotifyDescriptorCount(), inotifyBefore + 1);
  testing_support::writeFile(folder / "a.png", "x");
  // Shows that events do arrive, without which the silence after the cancel would prove nothing.
  ASSERT_TRUE(watch.waitFor(DirectoryEvent::write));
  watch.cancel();
  // Drops what came before the cancel, so any event counted below was delivered after it.
  watch.clear();
  testing_support::writeFile(folder / "b.png", "x");
  // An event that must not come cannot be waited for, so the test allows a fixed time for it to
  // show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(watch.count(), 0u);
  EXPECT_EQ(watch.cancelHandlerRuns(), 1);
  // Equal to the starting count, so the descriptor was already closed when the handler ran.
  EXPECT_EQ(watch.inotifyAtCancel(), inotifyBefore);
}

TEST(DirectorySource, DestroyingASourceCancelsIt) {
  TempDir folder;
  // Both counts are taken before the queue exists and compared after the inner scope has destroyed
  // it, so they cover the queue's resources as well as the source's.
  const int descriptorsBefore = testing_support::openDescriptorCount();
  const int threadsBefore = testing_support::threadCount();
  {
    auto queue = std::make_shared<SerialQueue>("Pelago.watcher");
    std::binary_semaphore cancelled{0};
    std::atomic<int> events{0};
    auto source = std::make_unique<DirectorySource>(
        queue, folder.path(), [&](DirectoryEvents) { ++events; }, [&] { cancelled.release(); });
    source->resume();
    queue->sync([] {});
    // No cancel() call: destruction alone has to bring the cancel handler.
    source.reset();
    EXPECT_TRUE(cancelled.try_acquire_for(5s));
    testing_support::writeFile(folder / "a.png", "x");
    std::this_thread::sleep_for(200ms);
    // Lets work already on the queue finish, so the count read next is final and no handler still
    // uses these locals.
    queue->sync([] {});
    EXPECT_EQ(events.load(), 0);
  }
  EXPECT_EQ(testing_support::openDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(testing_support::threadCount(), threadsBefore);
}
