// The clipboard line's description kept up to date off the GUI thread: it follows every change of
// the clipboard, answers at once while a read is in progress, and drops what a read begun before the
// latest change found.
#include "PanelTestSupport.h"
#include "MemoryPasteboard.h"
#include "PelagoPanel/ClipboardReport.h"
#include "TestSupport.h"

#include "Dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using pelago::ClipboardReport;
using pelago::PasteboardRepresentation;
namespace PasteboardType = pelago::PasteboardType;

// An in-memory clipboard whose reads, while held, wait until released before they answer with what
// the clipboard held when they began (the clipboard's owner is slow).
class SlowPasteboard : public pelago::MemoryPasteboard {
 public:
  std::optional<pelago::PasteboardPeek> peek(const QString& type, qsizetype headBytes,
                                             std::chrono::milliseconds timeout) override {
    std::optional<pelago::PasteboardPeek> found = MemoryPasteboard::peek(type, headBytes, timeout);
    std::unique_lock lock(mutex_);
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
  bool shows(const std::string& description) {
    return drainUntil([&] { return report_->description().toStdString() == description; });
  }

  std::shared_ptr<SlowPasteboard> pasteboard_ = std::make_shared<SlowPasteboard>();
  std::shared_ptr<ClipboardReport> report_;
  std::vector<std::string> seen_;
};

TEST_F(ClipboardReportTest, DescribesTheContentAtStartAndAfterEveryChange) {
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
