// SPDX-License-Identifier: GPL-3.0-or-later
// The data-control clipboard against a real compositor: sway, headless, in a session of its own
// (WaylandSuite.h), with nothing focused, and wl-clipboard's programs as the session's other clients.
#include "PelagoCore/Platform/Clipboard/WaylandPasteboard.h"

#include "Dispatch/MainQueue.h"
#include "TestSupport.h"
#include "WaylandSuite.h"

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using pelago::PasteboardRepresentation;
using pelago::WaylandPasteboard;
namespace Type = pelago::PasteboardType;
using testing_support::wlCopy;
using testing_support::wlPaste;
using testing_support::WlPaste;
using testing_support::wlPasteTypes;
using testing_support::waitUntil;

QByteArray noise(qsizetype size, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::vector<PasteboardRepresentation> item(qsizetype pngSize, unsigned seed) {
  return {{Type::fileURL, QByteArrayLiteral("file:///tmp/Shot%20") + QByteArray::number(seed) + ".png\r\n"},
          {Type::png, noise(pngSize, seed)},
          {Type::tiff, noise(300'000, seed + 1)}};
}

std::string asString(const QByteArray& bytes) { return bytes.toStdString(); }

// Another client that takes the selection with an image/png offer (and `madeUpTypes` more types)
// and never delivers: the compositor's `send` requests stay unread on its connection, with the
// pipes' write ends in them.
class StubbornOwner {
 public:
  explicit StubbornOwner(int madeUpTypes = 0) {
    display_ = wl_display_connect(nullptr);
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener{
        .global =
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
              auto& owner = *static_cast<StubbornOwner*>(data);
              if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
                owner.manager_ = static_cast<zwlr_data_control_manager_v1*>(
                    wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
              } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && owner.seat_ == nullptr) {
                owner.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
              }
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_offer(source_, "image/png");
    for (int i = 0; i < madeUpTypes; ++i) {
      zwlr_data_control_source_v1_offer(source_, ("application/x-made-up-" + std::to_string(i)).c_str());
    }
    zwlr_data_control_device_v1_set_selection(device, source_);
    // It reads nothing: without its device the selection events (and their offers) never reach it.
    zwlr_data_control_device_v1_destroy(device);
    wl_display_roundtrip(display_);
  }
  ~StubbornOwner() {
    zwlr_data_control_source_v1_destroy(source_);
    zwlr_data_control_manager_v1_destroy(manager_);
    wl_seat_destroy(seat_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }
  StubbornOwner(const StubbornOwner&) = delete;
  StubbornOwner& operator=(const StubbornOwner&) = delete;

 private:
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
};

TEST(WaylandSession, RunsTheCompositorChecksInsideSway) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  testing_support::expectPassingRunInsideWaylandSession("-WaylandSession.*");
}

TEST(WaylandPasteboardConnect, FindsNothingWithoutACompositor) {
  const testing_support::TempDir runtime;
  const testing_support::ScopedEnvironment folder("XDG_RUNTIME_DIR", runtime.path().string());
  const testing_support::ScopedEnvironment display("WAYLAND_DISPLAY", "wayland-none");
  EXPECT_EQ(WaylandPasteboard::connect(), nullptr);
}

class WaylandPasteboardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session WaylandSession starts";
    Dispatch::MainQueue::bindToCurrentThread();
  }

  std::shared_ptr<WaylandPasteboard> connect(std::chrono::milliseconds stallLimit = 10s) {
    WaylandPasteboard::Options options;
    options.readerStallLimit = stallLimit;
    auto pasteboard = WaylandPasteboard::connect(options);
    if (pasteboard) pasteboard->setOnContentChanged([this] { ++changes_; });
    return pasteboard;
  }

  // Content-changed notifications that reached the GUI thread (this one) by `timeout`, at least `count`.
  bool changedAtLeast(int count, std::chrono::milliseconds timeout) {
    return waitUntil([&] {
      Dispatch::MainQueue::drain();
      return changes_ >= count;
    }, timeout);
  }

  int changes_ = 0;
};

TEST_F(WaylandPasteboardTest, AnItemIsOneSelectionOfItsTypesInOrderServedToSeveralReadersAtOnce) {
  const auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  EXPECT_EQ(pasteboard->protocolVersion(), 2u);  // sway offers version 2
  const auto written = item(6'000'000, 1);
  ASSERT_TRUE(pasteboard->writeItem(written));

  EXPECT_EQ(wlPasteTypes(), "text/uri-list\nimage/png\nimage/tiff\n");
  EXPECT_EQ(wlPaste(Type::fileURL.toStdString()), asString(written[0].data));
  EXPECT_EQ(wlPaste(Type::tiff.toStdString()), asString(written[2].data));
  std::vector<std::unique_ptr<WlPaste>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<WlPaste>(Type::png.toStdString()));
  for (const auto& reader : readers) EXPECT_EQ(reader->readAll(), asString(written[1].data));
}

TEST_F(WaylandPasteboardTest, PeekKeepsTheHeadAndCountsTheRest) {
  const auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  const auto written = item(3'000'000, 2);
  ASSERT_TRUE(pasteboard->writeItem(written));

  const auto head = pasteboard->peek(Type::png, 100, 5s);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->head, written[1].data.left(100));
  EXPECT_EQ(head->length, 3'000'000);
  const auto whole = pasteboard->peek(Type::fileURL, 1 << 20, 5s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->head, written[0].data);
  EXPECT_EQ(pasteboard->peek(QStringLiteral("text/plain"), 100, 5s), std::nullopt);
}

TEST_F(WaylandPasteboardTest, AReaderThatNeverReadsHoldsUpNoOtherReaderNorLaterCopies) {
  auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  const auto first = item(8'000'000, 3);
  ASSERT_TRUE(pasteboard->writeItem(first));
  // Both transfers are under way before the next copy replaces the first item.
  WlPaste stuck(Type::png.toStdString());  // not read again while the pasteboard lives
  WlPaste slow(Type::png.toStdString());   // read slowly, after the next copy
  ASSERT_TRUE(stuck.readSome());
  ASSERT_TRUE(slow.readSome());

  const auto second = item(2'000'000, 4);
  ASSERT_TRUE(pasteboard->writeItem(second));
  EXPECT_EQ(wlPaste(Type::png.toStdString()), asString(second[1].data));
  // A transfer under way when another selection replaced ours still delivers the whole of it.
  EXPECT_EQ(slow.readAll(1ms), asString(first[1].data));

  // Quit with the stuck reader still waiting: nothing waits for it.
  pasteboard.reset();
  EXPECT_LT(stuck.readAll().size(), first[1].data.size());
}

TEST_F(WaylandPasteboardTest, AnotherProgramsCopyReplacesOursAndIsAnnounced) {
  const auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  ASSERT_TRUE(pasteboard->writeItem(item(100'000, 5)));
  ASSERT_TRUE(changedAtLeast(1, 1000ms));  // our own selection is a change too
  const int before = changes_;

  wlCopy("hello");
  EXPECT_TRUE(changedAtLeast(before + 1, 1000ms));
  EXPECT_EQ(pasteboard->peek(Type::png, 100, 5s), std::nullopt);
  const auto text = pasteboard->peek(QStringLiteral("text/plain"), 100, 5s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->head, QByteArrayLiteral("hello"));
}

TEST_F(WaylandPasteboardTest, ClearingWithdrawsTheSelection) {
  const auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  ASSERT_TRUE(pasteboard->writeItem(item(1000, 6)));
  pasteboard->clearContents();
  int status = 0;
  EXPECT_TRUE(waitUntil([&] { return wlPasteTypes(&status).empty() && status != 0; }, 2000ms));
}

TEST_F(WaylandPasteboardTest, AnOwnerThatNeverDeliversCostsAReadItsTimeoutAndShutdownEndsTheWait) {
  const auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  const StubbornOwner owner;
  ASSERT_TRUE(waitUntil([&] { return wlPasteTypes() == "image/png\n"; }));

  EXPECT_EQ(pasteboard->peek(Type::png, 100, 200ms), std::nullopt);

  // Without the wake-up this read would wait for an hour: the test's time limit catches that.
  std::optional<pelago::PasteboardPeek> read = pelago::PasteboardPeek{};
  std::thread reading([&] { read = pasteboard->peek(Type::png, 100, 1h); });
  std::this_thread::sleep_for(100ms);
  pasteboard->beginShutdown();
  reading.join();
  EXPECT_EQ(read, std::nullopt);
  EXPECT_FALSE(pasteboard->writeItem(item(1000, 7)));
}

// An offer of hundreds of types is no program's clipboard: it reads as holding nothing, at once,
// and asks its owner nothing (this owner would keep a read waiting for its whole time limit).
TEST_F(WaylandPasteboardTest, AnOfferOfHundredsOfTypesIsIgnored) {
  const auto pasteboard = connect();
  ASSERT_NE(pasteboard, nullptr);
  const StubbornOwner owner(300);
  ASSERT_TRUE(waitUntil([&] { return wlPasteTypes().rfind("image/png\n", 0) == 0; }));
  ASSERT_TRUE(changedAtLeast(1, 2000ms));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pasteboard->peek(Type::png, 100, 5s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
