// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard line's description worked out off the GUI thread: our own content at each change,
// another program's only when the menu is about to show it and once per change; it answers at once
// while a read is in progress, and drops what a read begun before the latest change found.
#include "PanelTestSupport.h"
#include "MemoryPasteboard.h"
#include "PelagoPanel/ClipboardReport.h"
#include "TestSupport.h"

#include "Dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using pelago::ClipboardReport;
using pelago::PasteboardRepresentation;
namespace PasteboardType = pelago::PasteboardType;

// An in-memory clipboard whose content is ours or another program's as the test says, which counts
// its reads, and whose reads, while held, wait until released before they answer with what the
// clipboard held when they began (the clipboard's owner is slow).
class SlowPasteboard : public pelago::MemoryPasteboard {
 public:
  std::optional<pelago::PasteboardPeek> peek(const QString& type, qsizetype headBytes,
                                             std::chrono::milliseconds timeout) override {
    std::optional<pelago::PasteboardPeek> found = MemoryPasteboard::peek(type, headBytes, timeout);
    std::unique_lock lock(mutex_);
    ++reads_;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
    return found;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool ownsContent() const override { return owns_; }
  void setOwnsContent(bool owns) { owns_ = owns; }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Waits until a read is held.
  bool waitForHeldRead() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
  int reads_ = 0;
  std::atomic<bool> owns_ = true;
};

std::vector<PasteboardRepresentation> pngItem(QSize size) {
  return {{PasteboardType::png, testing_support::pngOf(size, Qt::darkGreen)}};
}

class ClipboardReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::application(); }
  void SetUp() override {
    report_ = ClipboardReport::make(pasteboard_, [this] { seen_.push_back(report_->description().toStdString()); });
  }
  void TearDown() override {
    pasteboard_->release();
    report_.reset();
  }
  bool drainUntil(const std::function<bool()>& condition) {
    return testing_support::waitUntil([&] {
      Dispatch::MainQueue::drain();
      return condition();
    });
  }
  void pumpFor(std::chrono::milliseconds duration) {
    testing_support::waitUntil(
        [] {
          Dispatch::MainQueue::drain();
          return false;
        },
        duration);
  }
  bool shows(const std::string& description) {
    return drainUntil([&] { return report_->description().toStdString() == description; });
  }

  std::shared_ptr<SlowPasteboard> pasteboard_ = std::make_shared<SlowPasteboard>();
  std::shared_ptr<ClipboardReport> report_;
  std::vector<std::string> seen_;
};

TEST_F(ClipboardReportTest, DescribesOurOwnContentAtStartAndAfterEveryChange) {
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({30, 20})));
  EXPECT_EQ(report_->description(), "None");
  report_->start();
  ASSERT_TRUE(shows("0 KB - 30 x 20 px"));

  pasteboard_->clearContents();
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({64, 48})));
  ASSERT_TRUE(shows("0 KB - 64 x 48 px"));
  pasteboard_->clearContents();
  ASSERT_TRUE(shows("None"));
  EXPECT_EQ(seen_, (std::vector<std::string>{"0 KB - 30 x 20 px", "0 KB - 64 x 48 px", "None"}));
}

// Reading another program's clipboard may disturb its other readers: it happens only for the menu,
// once for each change, and for every change while the menu is open.
TEST_F(ClipboardReportTest, ReadsAnotherProgramsContentOnlyWhenTheMenuShowsItAndOncePerChange) {
  pasteboard_->setOwnsContent(false);
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({30, 20})));
  report_->start();
  pasteboard_->clearContents();
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({40, 40})));
  pumpFor(300ms);
  EXPECT_EQ(pasteboard_->reads(), 0);
  EXPECT_EQ(report_->description(), "None");

  report_->menuWillOpen();
  ASSERT_TRUE(shows("0 KB - 40 x 40 px"));
  const int reads = pasteboard_->reads();
  for (int opening = 0; opening < 5; ++opening) {
    report_->menuDidClose();
    report_->menuWillOpen();
  }
  pumpFor(300ms);
  EXPECT_EQ(pasteboard_->reads(), reads);

  // While the menu is open, a change is read as it comes; once it is closed, no more.
  pasteboard_->clearContents();
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({50, 10})));
  ASSERT_TRUE(shows("0 KB - 50 x 10 px"));
  report_->menuDidClose();
  const int whileOpen = pasteboard_->reads();
  pasteboard_->clearContents();
  pumpFor(300ms);
  EXPECT_EQ(pasteboard_->reads(), whileOpen);
  report_->menuWillOpen();
  ASSERT_TRUE(shows("None"));
}

TEST_F(ClipboardReportTest, KeepsTheLastDescriptionWhileAReadWaitsAndDropsWhatAStaleReadFound) {
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({30, 20})));
  report_->start();
  ASSERT_TRUE(shows("0 KB - 30 x 20 px"));

  // The next read is held; the content changes twice meanwhile.
  pasteboard_->hold();
  pasteboard_->clearContents();
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({40, 40})));
  Dispatch::MainQueue::drain();
  ASSERT_TRUE(pasteboard_->waitForHeldRead());
  pasteboard_->clearContents();
  ASSERT_TRUE(pasteboard_->writeItem(pngItem({50, 10})));
  Dispatch::MainQueue::drain();
  EXPECT_EQ(report_->description(), "0 KB - 30 x 20 px");

  pasteboard_->release();
  ASSERT_TRUE(shows("0 KB - 50 x 10 px"));
  // What the held read found, the 40 x 40 picture, never showed.
  EXPECT_EQ(seen_, (std::vector<std::string>{"0 KB - 30 x 20 px", "0 KB - 50 x 10 px"}));
}

}  // namespace
