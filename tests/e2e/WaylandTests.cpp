// SPDX-License-Identifier: GPL-3.0-or-later
// The built program on Wayland: in a headless sway session of its own (WaylandSuite.h), with
// nothing focused, its copies read by native Wayland programs (wl-clipboard); and on a Wayland
// session it has no way to reach.
#include "E2eSupport.h"
#include "TestPictures.h"
#include "WaylandSuite.h"

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace e2e;
using testing_support::wlCopy;
using testing_support::wlPaste;
using testing_support::WlPaste;
using testing_support::wlPasteTypes;

const std::string dataControlLine = "Clipboard: Wayland data-control\n";

std::string pngBytes(QColor color) { return testing_support::pngOf({160, 90}, color).toStdString(); }

TEST(WaylandSession, RunsTheDesktopChecksInsideSway) {
  if (const std::string why = testing_support::waylandLauncherSkipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  testing_support::expectPassingRunInsideWaylandSession("WaylandDesktop*", {fs::relative(pelagoBinary(), binaryDir())});
}

// Inside the session: HOME (with Desktop/), XDG_RUNTIME_DIR, WAYLAND_DISPLAY and DISPLAY are the
// session's, and Pelago takes them as they are.
class WaylandDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::insideWaylandSuite()) GTEST_SKIP() << "runs inside the session WaylandSession starts";
  }

  static fs::path desktop() { return fs::path(std::getenv("HOME")) / "Desktop"; }

  static std::unique_ptr<Process> startPelago() {
    auto pelago = std::make_unique<Process>(std::vector<std::string>{pelagoBinary().string()},
                                            Environment{{"PELAGO_WAYLAND_SUITE", std::nullopt}});
    EXPECT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
    return pelago;
  }
};

TEST_F(WaylandDesktopTest, AScreenshotReachesNativeProgramsWithNothingFocused) {
  auto pelago = startPelago();
  EXPECT_EQ(pelago->output().rfind(dataControlLine, 0), 0u) << pelago->output();
  const std::string bytes = pngBytes(Qt::darkYellow);
  testing_support::saveScreenshot(desktop() / "Shot 1.png", bytes);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Shot 1.png")) << pelago->output();

  EXPECT_EQ(wlPasteTypes(), "text/uri-list\nimage/png\nimage/tiff\n");
  EXPECT_EQ(wlPaste("image/png"), bytes);
  EXPECT_EQ(wlPaste("text/uri-list"), "file://" + desktop().string() + "/Shot%201.png\r\n");
  EXPECT_EQ(wlPaste("image/tiff").substr(0, 4), std::string("II*\0", 4));  // a little-endian TIFF

  // Another program's copy takes the clipboard over.
  wlCopy("hello");
  EXPECT_EQ(wlPasteTypes().find("image/png"), std::string::npos);
  EXPECT_EQ(wlPaste("text/plain"), "hello");
}

TEST_F(WaylandDesktopTest, AReaderThatNeverReadsHoldsUpNeitherTheNextCopyNorQuit) {
  auto pelago = startPelago();
  const std::string large = testing_support::noisePNG(1500, 1000);  // larger than any pipe holds
  testing_support::saveScreenshot(desktop() / "Large.png", large);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Large.png")) << pelago->output();
  WlPaste stuck("image/png");
  ASSERT_TRUE(stuck.readSome());  // under way, and never read again

  const std::string next = pngBytes(Qt::darkCyan);
  testing_support::saveScreenshot(desktop() / "Next.png", next);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Next.png")) << pelago->output();
  EXPECT_EQ(wlPaste("image/png"), next);

  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(10s), 0) << pelago->output();
}

// Another data-control client of the session, as hostile as a client can be: it opens as many
// receives of the selection as it likes and reads none of them, or takes the selection with an
// offer of thousands of made-up types that it never serves.
class DataControlClient {
 public:
  DataControlClient() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registryListener{
        .global =
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
              auto& client = *static_cast<DataControlClient*>(data);
              if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
                client.manager_ = static_cast<zwlr_data_control_manager_v1*>(
                    wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
              } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat_ == nullptr) {
                client.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
              }
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry_, &registryListener, this);
    wl_display_roundtrip(display_);
    if (manager_ == nullptr || seat_ == nullptr) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    static const zwlr_data_control_device_v1_listener deviceListener{
        .data_offer = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
        .selection =
            [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
              static_cast<DataControlClient*>(data)->selection_ = offer;
            },
        .finished = [](void*, zwlr_data_control_device_v1*) {},
        .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
    };
    zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
    wl_display_roundtrip(display_);
  }
  ~DataControlClient() {
    for (const int end : readEnds_) close(end);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  DataControlClient(const DataControlClient&) = delete;
  DataControlClient& operator=(const DataControlClient&) = delete;

  bool connected() const { return device_ != nullptr; }

  // Opens `count` receives of `type` from the current selection and keeps their read ends unread;
  // how many it opened.
  int receive(const char* type, int count) {
    if (selection_ == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      zwlr_data_control_offer_v1_receive(selection_, type, ends[1]);
      // The connection's buffer holds only so many descriptors: send each request as it comes.
      if (!flush()) break;
      close(ends[1]);
      readEnds_.push_back(ends[0]);
    }
    return roundtrip() ? static_cast<int>(readEnds_.size()) : -1;
  }

  // Takes the selection with one source offering `count` types, and serves none. The compositor may
  // drop this client as well while it announces so large an offer to every data device.
  void offer(int count) {
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    for (int i = 0; i < count; ++i) {
      zwlr_data_control_source_v1_offer(source, ("application/x-made-up-" + std::to_string(i)).c_str());
      if (i % 50 == 0 && !flush()) return;
    }
    zwlr_data_control_device_v1_set_selection(device_, source);
    if (flush()) roundtrip();
  }

 private:
  // Sends what is buffered, waiting while the compositor's side of the socket is full.
  bool flush() {
    while (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) return false;
      pollfd writable{wl_display_get_fd(display_), POLLOUT, 0};
      if (poll(&writable, 1, 10000) <= 0) return false;
    }
    return true;
  }

  // A round trip of at most 10 s, dispatching the events that arrive meanwhile.
  bool roundtrip() {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    static const wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      if (!flush() || wl_display_dispatch_pending(display_) < 0) break;
      if (done) break;
      pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
      if (poll(&readable, 1, 1000) > 0 && wl_display_dispatch(display_) < 0) break;
    }
    wl_callback_destroy(callback);
    return done;
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  std::vector<int> readEnds_;
};

int openDescriptors(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

// A client that opens 1,100 receives of an 8.5 MB screenshot and reads none, then one that offers
// 5,000 types: neither takes Pelago's descriptors nor its clipboard for good. It serves a few readers
// of a selection at once, keeps its transfers within a quarter of its descriptors, ignores the huge
// offer, and when the compositor drops its connection it connects again: later copies paste.
TEST_F(WaylandDesktopTest, AHostileClientNeitherTakesTheDescriptorsNorBreaksTheClipboardForGood) {
  // The client's 1,100 pipes need more than the usual 1,024 descriptors; Pelago keeps them.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1500) GTEST_SKIP() << "needs 1,500 descriptors for the hostile client";
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  auto pelago = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/prlimit", "--nofile=1024", pelagoBinary().string()},
                                          Environment{{"PELAGO_WAYLAND_SUITE", std::nullopt}});
  ASSERT_TRUE(pelago->waitForOutput("Waiting for screenshots...\n")) << pelago->output() << pelago->errors();
  const int idle = openDescriptors(pelago->pid());

  const std::string large = testing_support::noisePNG(1920, 1480);  // 8.5 MB
  testing_support::saveScreenshot(desktop() / "Large.png", large);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Large.png", 20s)) << pelago->output();
  {
    DataControlClient greedy;
    ASSERT_TRUE(greedy.connected());
    EXPECT_EQ(greedy.receive("image/png", 1100), 1100);
    EXPECT_LT(openDescriptors(pelago->pid()), idle + 1024 / 4) << pelago->output();

    // Another program still pastes a later screenshot.
    const std::string next = pngBytes(Qt::darkCyan);
    testing_support::saveScreenshot(desktop() / "Next.png", next);
    ASSERT_TRUE(pelago->waitForOutput("Copied: Next.png")) << pelago->output();
    EXPECT_EQ(wlPaste("image/png"), next);
  }

  DataControlClient crowded;
  ASSERT_TRUE(crowded.connected());
  crowded.offer(5000);
  // The compositor may drop Pelago's connection part-way through the offer: it connects again.
  if (pelago->waitForOutput("Clipboard: Wayland data-control connection lost", 2s)) {
    ASSERT_TRUE(pelago->waitForOutput("Clipboard: Wayland data-control connection restored\n", 10s)) << pelago->output();
  }
  const std::string later = pngBytes(Qt::darkGreen);
  testing_support::saveScreenshot(desktop() / "Later.png", later);
  ASSERT_TRUE(pelago->waitForOutput("Copied: Later.png", 20s)) << pelago->output();
  EXPECT_EQ(wlPaste("image/png"), later);
  // A broken connection is told once, and so is its recovery.
  EXPECT_LE(pelago->occurrences("Clipboard: Wayland data-control connection lost"), 1) << pelago->output();
  EXPECT_EQ(pelago->occurrences("Clipboard: Wayland data-control connection lost"),
            pelago->occurrences("Clipboard: Wayland data-control connection restored\n"))
      << pelago->output();
  EXPECT_EQ(pelago->occurrences("Error copying"), 0) << pelago->output();
  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(10s), 0) << pelago->output();
}

// No data-control and no X display: one line at start, and copies fail instead of claiming success.
TEST(WaylandWithoutRoute, SaysSoAtStartAndEveryCopyFails) {
  const testing_support::TempDir root;
  fs::create_directories(root / "home/Desktop");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  Process pelago({pelagoBinary().string()}, {{"HOME", (root / "home").string()},
                                              {"XDG_CONFIG_HOME", (root / "home/.config").string()},
                                              {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                              {"WAYLAND_DISPLAY", "wayland-none"},
                                              {"XDG_SESSION_TYPE", "wayland"},
                                              {"DISPLAY", std::nullopt},
                                              {"QT_QPA_PLATFORM", "offscreen"},
                                              {"PELAGO_WAYLAND_SUITE", std::nullopt}});
  ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  EXPECT_EQ(pelago.output().rfind("Clipboard: none on this Wayland session (no data-control, no XWayland): copies will fail\n", 0), 0u)
      << pelago.output();
  testing_support::saveScreenshot(root / "home/Desktop/Shot.png", pngBytes(Qt::darkRed));
  EXPECT_TRUE(pelago.waitForOutput("Error copying Shot.png: Cannot write clipboard\n")) << pelago.output();
  EXPECT_EQ(pelago.occurrences("Copied:"), 0);
}

}  // namespace
