// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears of the built program: its accessible objects and events read over
// AT-SPI from another process (tests/e2e/atspi-probe.py, with pyatspi), on a private session bus and
// accessibility bus, while the menu and the Bin are driven with real key presses.
#include "E2eSupport.h"
#include "TestPictures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace {

using namespace e2e;

const char* const python = "/usr/bin/python3";  // Debian's, which has pyatspi

fs::path probe() {
  const char* source = std::getenv("PELAGO_SOURCE_DIR");
  return fs::path(source != nullptr ? source : ".") / "tests" / "e2e" / "atspi-probe.py";
}

// Why the machine cannot run these, or empty.
std::string missingPeer() {
  int status = -1;
  testing_support::runProgram({python, "-c", "import pyatspi"}, &status);
  if (status != 0) return "needs python3-pyatspi";
  if (!fs::exists("/usr/libexec/at-spi-bus-launcher")) return "needs at-spi2-core";
  if (!testing_support::programExists("dbus-daemon")) return "needs dbus-daemon";
  return {};
}

QJsonObject parse(const std::string& line) { return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object(); }

std::string text(const QJsonObject& node, const char* key) { return node[QLatin1String(key)].toString().toStdString(); }

std::vector<QJsonObject> children(const QJsonObject& node) {
  std::vector<QJsonObject> found;
  for (const QJsonValue& child : node[QLatin1String("children")].toArray()) found.push_back(child.toObject());
  return found;
}

// The first node of the tree under `node` (itself included) with `role` and `name`.
std::optional<QJsonObject> find(const QJsonObject& node, const std::string& role, const std::string& name) {
  if (text(node, "role") == role && text(node, "name") == name) return node;
  for (const QJsonObject& child : children(node)) {
    if (auto found = find(child, role, name)) return found;
  }
  return std::nullopt;
}

// What Orca said, in order, from its debug log's lines "SPEECH OUTPUT: '<text>'<voice>" (written
// with or without a speech server).
std::vector<std::string> spoken(const fs::path& log) {
  std::vector<std::string> said;
  std::ifstream in(log);
  const std::string mark = "SPEECH OUTPUT: '";
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find(mark);
    if (start == std::string::npos) continue;
    // The text in quotes, then the voice Orca chose, a Python dict or list of them.
    const std::size_t voice = line.find("{'", start);
    const std::size_t end = line.rfind('\'', voice == std::string::npos ? std::string::npos : voice - 1);
    if (end > start + mark.size()) said.push_back(line.substr(start + mark.size(), end - start - mark.size()));
  }
  return said;
}

// Whether `said` has `text` after position `from`; where it has it, `from` moves past it.
bool saysNext(const std::vector<std::string>& said, const std::string& text, std::size_t& from) {
  const auto found = std::find(said.begin() + static_cast<long>(std::min(from, said.size())), said.end(), text);
  if (found == said.end()) return false;
  from = static_cast<std::size_t>(found - said.begin()) + 1;
  return true;
}

class ScreenReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!session_.available()) GTEST_SKIP() << "needs Xvfb and trayer";
    if (const std::string missing = missingPeer(); !missing.empty()) GTEST_SKIP() << missing;
    // A session bus of the test's own; it starts the accessibility bus when Pelago asks for it.
    bus_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                              "--print-address=1"},
                                     session_.environment());
    ASSERT_TRUE(bus_->waitForOutput("\n")) << bus_->errors();
    environment_ = session_.environment();
    environment_["DBUS_SESSION_BUS_ADDRESS"] = lines(bus_->output()).front();
    // Without a screen reader running, Qt's bridge stays off unless told otherwise.
    environment_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";

    pelago_ = std::make_unique<Process>(std::vector<std::string>{pelagoBinary().string()}, environment_);
    ASSERT_TRUE(pelago_->waitForOutput("Waiting for screenshots...\n")) << pelago_->output() << pelago_->errors();
    for (const char* name : {"Shot 1.png", "Shot 2.png", "Shot 3.png"}) {
      testing_support::writeScreenshot(session_.desktop() / name, testing_support::pngOf({160, 90}, Qt::darkCyan).toStdString());
      ASSERT_TRUE(pelago_->waitForOutput(std::string("Copied: ") + name)) << pelago_->output();
    }
    icon_ = session_.trayIcon();
    ASSERT_TRUE(icon_) << "the icon is not embedded in the tray";
  }

  std::unique_ptr<Process> startProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{python, probe().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto started = std::make_unique<Process>(command, environment_);
    EXPECT_TRUE(started->waitForOutput("listening\n", 15s)) << started->output() << started->errors();
    return started;
  }

  void openMenu() {
    ASSERT_TRUE(Session::run({"xdotool", "mousemove", std::to_string(icon_->x + icon_->width / 2),
                              std::to_string(icon_->y + icon_->height / 2), "click", "1"}));
    ASSERT_TRUE(testing_support::waitUntil([&] { return session_.visibleWindow(200).has_value(); }, 10s));
  }

  static void key(const std::string& keys) {
    ASSERT_TRUE(Session::run({"xdotool", "key", keys}));
    std::this_thread::sleep_for(150ms);
  }

  // The probe's event lines of `type` from `name`, as their detail in order.
  static std::vector<int> details(const Process& probe, const std::string& type, const std::string& name) {
    std::vector<int> found;
    for (const std::string& line : lines(probe.output())) {
      const QJsonObject event = parse(line);
      if (text(event, "type") == type && text(event, "name") == name) found.push_back(event["detail1"].toInt());
    }
    return found;
  }

  Session session_;
  std::unique_ptr<Process> bus_;
  Environment environment_;
  std::unique_ptr<Process> pelago_;
  std::optional<WindowGeometry> icon_;
};

TEST_F(ScreenReaderTest, TheMenuNamesItsPreviewAndThumbnailsAndTheKeysNeverStopOnThem) {
  openMenu();
  auto menu = startProbe({"menu", "15"});
  key("Down");
  ASSERT_EQ(menu->waitForExit(15s), 0) << menu->errors();
  const QJsonObject tree = parse(lines(menu->output()).back());
  ASSERT_TRUE(find(tree, "menu item", "Expand Bin")) << menu->output();
  EXPECT_TRUE(find(tree, "menu item", "Expand Bin")->value("states").toArray().contains(QStringLiteral("focused")))
      << "Down goes straight to the first item that can be chosen";

  const std::optional<QJsonObject> group = find(tree, "panel", "Latest screenshots");
  ASSERT_TRUE(group) << menu->output();
  std::vector<std::string> names, descriptions;
  for (const QJsonObject& thumbnail : children(*group)) {
    EXPECT_EQ(text(thumbnail, "role"), "push button");
    names.push_back(text(thumbnail, "name"));
    descriptions.push_back(text(thumbnail, "description"));
  }
  std::vector<std::string> expected{"Shot 3.png", "Shot 2.png", "Shot 1.png"};
  expected.resize(10, "No screenshot");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(descriptions[0], "Newest screenshot, PNG image");
  EXPECT_EQ(descriptions[1], "PNG image");
  for (const QJsonObject& item : children(tree)) {
    EXPECT_FALSE(text(item, "role") == "menu item" && text(item, "name").empty()) << "an unnamed item";
  }
  key("Escape");
}

// A line that changes while the menu is open (the count arriving, a new screenshot) is announced:
// Qt itself tells a screen reader an item's name only when it first reads it.
TEST_F(ScreenReaderTest, TheFolderLineTellsItsNewCountWhileTheMenuIsOpen) {
  auto events = startProbe({"listen", "30"});
  openMenu();
  testing_support::writeScreenshot(session_.desktop() / "Shot 4.png", testing_support::pngOf({160, 90}, Qt::darkCyan).toStdString());
  ASSERT_TRUE(pelago_->waitForOutput("Copied: Shot 4.png")) << pelago_->output();
  const auto announced = [&] {
    for (const std::string& line : lines(events->output())) {
      const QJsonObject event = parse(line);
      if (text(event, "type") == "object:property-change:accessible-name" &&
          text(event, "name").rfind("Archive: 4 screenshots - ", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(testing_support::waitUntil(announced, 10s)) << events->output();
  key("Escape");
}

TEST_F(ScreenReaderTest, TheBinTellsItsCellsTheCountAndEveryMoveOfFocusAndSelection) {
  auto events = startProbe({"listen", "45"});
  openMenu();
  key("Down");
  key("Return");  // Expand Bin
  ASSERT_TRUE(testing_support::waitUntil([&] { return !details(*events, "focus:", "Shot 3.png").empty(); }, 10s))
      << "the newest cell has the focus once the Bin opens\n" << events->output();

  auto tree = std::make_unique<Process>(std::vector<std::string>{python, probe().string(), "tree"}, environment_);
  ASSERT_EQ(tree->waitForExit(15s), 0) << tree->errors();
  const QJsonObject application = parse(lines(tree->output()).back());
  const std::optional<QJsonObject> window = find(application, "frame", "Bin");
  ASSERT_TRUE(window) << tree->output();
  const std::optional<QJsonObject> list = find(*window, "list", "Bin images");
  ASSERT_TRUE(list);
  std::vector<std::string> cells;
  for (const QJsonObject& cell : children(*list)) {
    if (text(cell, "role") == "list item") cells.push_back(text(cell, "name") + " / " + text(cell, "description"));
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"Shot 3.png / PNG image", "Shot 2.png / PNG image", "Shot 1.png / PNG image"}));
  EXPECT_TRUE(find(*window, "label", "Bin item count: 3")) << tree->output();
  EXPECT_TRUE(find(*window, "slider", "Thumbnail size"));

  key("Right");        // Shot 2, selected alone
  key("shift+Right");  // Shot 1 joins
  key("ctrl+a");       // Shot 3 too
  key("Escape");       // none
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return details(*events, "object:state-changed:selected", "Shot 3.png") == std::vector{1, 0}; }, 5s))
      << events->output();
  EXPECT_EQ(details(*events, "focus:", "Shot 2.png").size(), 1u);
  EXPECT_EQ(details(*events, "focus:", "Shot 1.png").size(), 1u);
  EXPECT_EQ(details(*events, "object:state-changed:selected", "Shot 2.png"), (std::vector{1, 0}));
  EXPECT_EQ(details(*events, "object:state-changed:selected", "Shot 1.png"), (std::vector{1, 0}));

  // A capture while the user is on Shot 2: the count says 4, and nothing else is heard (the Bin
  // reset its content and gave the selection and the current item back to their files). The cell
  // a screen reader knows as Shot 2 is still Shot 2: Control+Space deselects it and says so.
  key("Left");
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return details(*events, "object:state-changed:selected", "Shot 2.png") == std::vector{1, 0, 1}; }, 5s))
      << events->output();
  const std::size_t heard = lines(events->output()).size();
  testing_support::writeScreenshot(session_.desktop() / "Shot 4.png", testing_support::pngOf({160, 90}, Qt::darkRed).toStdString());
  ASSERT_TRUE(pelago_->waitForOutput("Copied: Shot 4.png")) << pelago_->output();
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !details(*events, "object:property-change:accessible-name", "Bin item count: 4").empty(); }, 5s))
      << events->output();
  key("ctrl+space");
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return details(*events, "object:state-changed:selected", "Shot 2.png") == std::vector{1, 0, 1, 0}; }, 5s))
      << events->output();
  std::vector<std::string> afterCapture;
  std::map<std::string, int> thumbnailNames;
  const std::vector<std::string> all = lines(events->output());
  for (std::size_t i = heard; i < all.size(); ++i) {
    const QJsonObject event = parse(all[i]);
    if (text(event, "type") != "object:property-change:accessible-name") {
      afterCapture.push_back(text(event, "type") + " " + text(event, "name"));
    } else if (text(event, "role") == "push button") {
      ++thumbnailNames[text(event, "name")];
    }
  }
  EXPECT_EQ(afterCapture, (std::vector<std::string>{"object:state-changed:selected Shot 2.png"})) << events->output();
  // The menu's thumbnails moved one place on: each new name once, however often the menu rendered.
  EXPECT_EQ(thumbnailNames, (std::map<std::string, int>{{"Shot 1.png", 1}, {"Shot 2.png", 1}, {"Shot 3.png", 1}, {"Shot 4.png", 1}}));

  // A second Escape, with nothing selected, closes the Bin.
  key("Escape");
  EXPECT_TRUE(testing_support::waitUntil([&] { return !session_.visibleWindow(300).has_value(); }, 5s));
}

// Orca itself, on the same buses: what it says when the user moves in the Bin and toggles a cell,
// and that a capture meanwhile says nothing but leaves it on the same file.
TEST_F(ScreenReaderTest, OrcaReadsTheCurrentCellAndItsSelectionAndStaysQuietAtACapture) {
  if (!fs::exists("/usr/bin/orca")) GTEST_SKIP() << "needs orca";
  const fs::path log = session_.home() / "orca.log";
  // Orca's own program, its log written line by line (Orca leaves it to the file's buffer, which
  // would hold the last things said until it exits).
  const std::string lineBuffered =
      "import builtins, runpy, sys\n"
      "log, plain = sys.argv[1], builtins.open\n"
      "builtins.open = lambda file, mode='r', *rest, **named: plain(file, mode, 1) "
      "if file == log else plain(file, mode, *rest, **named)\n"
      "sys.argv = ['orca', '--debug-file=' + log]\n"
      "runpy.run_path('/usr/bin/orca', run_name='__main__')\n";
  Process orca({python, "-c", lineBuffered, log.string()}, environment_);
  std::size_t heard = 0;
  const auto hears = [&](const std::string& text) {
    const bool said = testing_support::waitUntil([&] { return saysNext(spoken(log), text, heard); }, 10s);
    return said ? testing::AssertionSuccess()
                : testing::AssertionFailure() << "Orca does not say \"" << text << "\"; it said:\n"
                                              << testing::PrintToString(spoken(log));
  };
  ASSERT_TRUE(hears("Screen reader on.")) << orca.output() << orca.errors();
  openMenu();
  key("Down");
  ASSERT_TRUE(hears("Expand Bin."));
  key("Return");
  ASSERT_TRUE(hears("Bin images."));
  EXPECT_TRUE(hears("Shot 3.png."));
  EXPECT_TRUE(hears("PNG image."));
  key("Right");
  EXPECT_TRUE(hears("Shot 2.png."));
  key("ctrl+space");
  EXPECT_TRUE(hears("unselected"));

  testing_support::writeScreenshot(session_.desktop() / "Shot 4.png", testing_support::pngOf({160, 90}, Qt::darkRed).toStdString());
  ASSERT_TRUE(pelago_->waitForOutput("Copied: Shot 4.png")) << pelago_->output();
  std::this_thread::sleep_for(1s);
  const std::vector<std::string> said = spoken(log);
  const std::vector<std::string> sinceCapture(said.begin() + static_cast<long>(std::min(heard, said.size())), said.end());
  key("ctrl+space");
  EXPECT_TRUE(hears("selected"));
  EXPECT_EQ(sinceCapture, std::vector<std::string>{}) << "a capture reads nothing out";
  key("Escape");
  key("Escape");
}

}  // namespace
