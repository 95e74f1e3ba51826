// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-shot's choice of tool, its arguments and its failures, with fake tools first on PATH (no
// display is needed: the fakes only pretend to capture).
#include "ShotTestSupport.h"

#include <ctime>
#include <regex>
#include <sys/stat.h>

using namespace shot_testing;

namespace {

// Matches only the plain name, such as "Screenshot 2024-01-02 at 03.04.05.png". regex_match must
// consume the whole string, so a name with a " (2)" suffix does not pass.
const std::regex shotName(R"(Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png)");

// The one visible file of the folder, checked to be what pelago-shot reported.
fs::path theOnlyShot(const ShotSetup& setup, const Outcome& outcome) {
  // entriesOf lists hidden entries too, so a leftover ".pelago-shot-" file beside the finished
  // shot makes the count 2 and fails here.
  const auto names = entriesOf(setup.shots());
  EXPECT_EQ(names.size(), 1u) << "entries: " << testing::PrintToString(names);
  // EXPECT_EQ records a failure but does not leave the function, so this return keeps begin() of
  // an empty set from being dereferenced. The caller then gets an empty path.
  if (names.size() != 1) return {};
  const fs::path file = setup.shots() / *names.begin();
  EXPECT_EQ(outcome.out, file.string() + "\n");
  return file;
}

// One row of the tool choice table. The environment is laid over ShotSetup::session(), so an empty
// one means an X11 session with DISPLAY ":99" and no Wayland display.
struct ChoiceCase {
  const char* name;
  Environment environment;
  std::vector<std::string> options;
  // fake tools: name and answer
  std::vector<std::pair<std::string, std::string>> fakes;
  // the expected calls; "OUT" stands for the hidden file the tool is told to write
  std::vector<std::vector<std::string>> calls;
};

// googletest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ToolChoice : public testing::TestWithParam<ChoiceCase> {};

// session() appends these entries after its own and they are applied in order, so this value
// replaces the unset WAYLAND_DISPLAY. DISPLAY stays ":99", which means both displays are named and
// the cases using this expect the Wayland answers.
const Environment wayland{{"WAYLAND_DISPLAY", "wayland-0"}};

}  // namespace

TEST_P(ToolChoice, TheFirstFittingToolCapturesIntoAHiddenFileThatBecomesOneMarkedScreenshot) {
  const ChoiceCase& c = GetParam();
  ShotSetup setup;
  // Each fake exits with 0 and copies the fixture to any argument ending in ".png". The xdotool
  // fake gets no such argument, so it only prints its answer, the window id.
  for (const auto& [tool, answer] : c.fakes) setup.addFake(tool, 0, answer);
  const Outcome outcome = setup.shoot(c.options, setup.session(c.environment));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");

  // The part of the hidden name between this prefix and ".png" is not fixed by the test, so a
  // matching argument is replaced by "OUT" before the comparison. An argument outside the
  // screenshot folder stays as it is and shows up as a mismatch.
  const std::string hidden = (setup.shots() / ".pelago-shot-").string();
  auto calls = setup.toolCalls();
  for (auto& call : calls) {
    for (auto& argument : call) {
      if (argument.rfind(hidden, 0) == 0 && argument.size() > 4 && argument.substr(argument.size() - 4) == ".png") {
        argument = "OUT";
      }
    }
  }
  // Compares whole argument vectors in call order, so an extra call, a missing option or xdotool
  // asked after the capture all fail.
  EXPECT_EQ(calls, c.calls);

  const fs::path file = theOnlyShot(setup, outcome);
  EXPECT_TRUE(std::regex_match(file.filename().string(), shotName)) << file;
  EXPECT_TRUE(isMarked(file));
  // The fake wrote a copy of the fixture, so equal bytes show that marking and renaming left the
  // picture itself unchanged.
  EXPECT_EQ(testing_support::readFile(file), testing_support::readFile(setup.fixture()));
}

// The order of the fakes in a row has no influence: the first row installs import before maim and
// still expects maim. In the row without xdotool, maim is on PATH but has no way to learn the
// window id, so scrot is expected to be the only tool called.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ToolChoice,
    testing::Values(
        ChoiceCase{"X11ScreenPrefersMaim", {}, {"--screen"}, {{"import", ""}, {"maim", ""}}, {{"maim", "OUT"}}},
        ChoiceCase{"X11ScreenScrotBeforeImport", {}, {"--screen"}, {{"import", ""}, {"scrot", ""}}, {{"scrot", "OUT"}}},
        ChoiceCase{"X11ScreenImport", {}, {"--screen"}, {{"import", ""}},
                   {{"import", "-silent", "-window", "root", "OUT"}}},
        ChoiceCase{"X11RegionImport", {}, {}, {{"import", ""}}, {{"import", "-silent", "OUT"}}},
        ChoiceCase{"X11RegionMaim", {}, {}, {{"maim", ""}}, {{"maim", "--select", "OUT"}}},
        ChoiceCase{"X11WindowMaimAsksXdotool", {}, {"--window"}, {{"maim", ""}, {"xdotool", "4242"}},
                   {{"xdotool", "getactivewindow"}, {"maim", "-i", "4242", "OUT"}}},
        ChoiceCase{"X11WindowWithoutXdotoolSkipsMaim", {}, {"--window"}, {{"maim", ""}, {"scrot", ""}},
                   {{"scrot", "--focused", "OUT"}}},
        ChoiceCase{"X11WindowImportAsksXdotool", {}, {"--window"}, {{"import", ""}, {"xdotool", "77"}},
                   {{"xdotool", "getactivewindow"}, {"import", "-silent", "-window", "77", "OUT"}}},
        ChoiceCase{"X11GnomeScreenshot", {}, {}, {{"gnome-screenshot", ""}, {"import", ""}},
                   {{"gnome-screenshot", "--area", "--file", "OUT"}}}),
    testing_support::CaseName());

namespace {

// One row of the failure table: `tool` is the fake that goes wrong, `status` its exit code,
// `writes` whether it still copies the fixture to its output, and `answer` what it prints.
struct FailureCase {
  const char* name;
  Environment environment;
  std::vector<std::string> options;
  std::string tool;
  int status;
  bool writes;
  std::string answer;
  std::vector<std::string> expectedCalls;  // tool names, in order
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailingTool : public testing::TestWithParam<FailureCase> {};

}  // namespace

TEST_P(FailingTool, LeavesTheFolderAsItWasAndSaysWhyInOneLine) {
  const FailureCase& c = GetParam();
  ShotSetup setup;
  fs::create_directories(setup.shots());
  testing_support::writeFile(setup.shots() / "kept.png", "old");
  setup.addFake(c.tool, c.status, c.answer, c.writes);
  setup.addFake("import");  // a later tool that would work: it must not be tried
  setup.addFake("grim");
  // Taken after kept.png is written and before the run, so the later comparison catches both a
  // lost file and a leftover hidden one.
  const auto before = entriesOf(setup.shots());

  const Outcome outcome = setup.shoot(c.options, setup.session(c.environment));
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "");
  // lineCount counts newline characters, so the message must also end its line: text without a
  // final newline would count as 0.
  EXPECT_EQ(lineCount(outcome.err), 1) << outcome.err;
  EXPECT_EQ(outcome.err.rfind("pelago-shot: ", 0), 0u) << outcome.err;
  EXPECT_EQ(entriesOf(setup.shots()), before);
  EXPECT_EQ(testing_support::readFile(setup.shots() / "kept.png"), "old");
  // Only the tool names are kept, since the hidden output path among the arguments differs from
  // run to run.
  std::vector<std::string> called;
  for (const auto& call : setup.toolCalls()) called.push_back(call.front());
  EXPECT_EQ(called, c.expectedCalls);
}

// The first two rows split the conditions for success: a written file does not excuse exit code 1,
// and exit code 0 does not excuse a missing file. In the xdotool rows there is no maim, so import
// is the candidate that needs a window id; without one it must not run, and only xdotool appears
// in the log.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailingTool,
    testing::Values(FailureCase{"ExitsNonZeroAfterWriting", {}, {"--screen"}, "maim", 1, true, "", {"maim"}},
                    FailureCase{"ExitsZeroWritingNothing", {}, {"--screen"}, "maim", 0, false, "", {"maim"}},
                    FailureCase{"SelectionCancelled", {}, {}, "maim", 1, false, "", {"maim"}},
                    FailureCase{"XdotoolAnswersNothing", {}, {"--window"}, "xdotool", 0, false, "", {"xdotool"}},
                    FailureCase{"NoActiveWindow", {}, {"--window"}, "xdotool", 1, false, "", {"xdotool"}}),
    testing_support::CaseName());

TEST(FailingTool, ACancelledShotTakesAwayTheFoldersItCreated) {
  ShotSetup setup;
  // setFolder writes the key file but creates nothing, so both "new" and "new/Shots" are missing
  // before the run. The fake writes its picture before exiting with 1, so that file has to go as
  // well before the folders can be removed.
  setup.setFolder(setup.root() / "new/Shots");
  setup.addFake("maim", 1);
  const Outcome outcome = setup.shoot({}, setup.session());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_FALSE(fs::exists(setup.root() / "new")) << "created folders were left behind";
}

TEST(PelagoShot, CreatesAMissingFolder) {
  ShotSetup setup;
  setup.setFolder(setup.root() / "new/deeper/Shots");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(isMarked(theOnlyShot(setup, outcome)));
}

// A named pipe where the key file belongs would hold a plain read for ever: it is no setting, and
// the shot goes to the Desktop.
TEST(PelagoShot, AKeyFileThatIsAPipeMeansTheDesktopWithoutWaiting) {
  ShotSetup setup;
  const fs::path keyFile = setup.config() / "com.apple.screencapture.conf";
  // The ShotSetup constructor has already written a regular key file, and mkfifo fails when the
  // path exists.
  fs::remove(keyFile);
  ASSERT_EQ(mkfifo(keyFile.c_str(), 0600), 0);
  // setShots changes only where the test looks. setFolder would write to the key file's path,
  // which is now the pipe. If the program did wait on the pipe, run() would kill it after 30
  // seconds and the exit code would stay -1.
  setup.setShots(setup.home() / "Desktop");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(isMarked(theOnlyShot(setup, outcome)));
}

TEST(PelagoShot, AFolderThatCannotBeCreatedFailsInOneLine) {
  ShotSetup setup;
  testing_support::writeFile(setup.root() / "a-file", "");
  // A path below a regular file cannot be created whatever the user's permissions, so this fails
  // for root too.
  setup.setFolder(setup.root() / "a-file/Shots");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(lineCount(outcome.err), 1) << outcome.err;
  EXPECT_NE(outcome.err.find("cannot create"), std::string::npos) << outcome.err;
  EXPECT_TRUE(setup.toolCalls().empty());
}

TEST(PelagoShot, ANameClashGetsTheNextSuffix) {
  ShotSetup setup;
  fs::create_directories(setup.shots());
  // Both the plain name and " (2)" exist for every second the shot can take.
  const std::time_t start = std::time(nullptr);
  std::set<std::string> taken;
  // Covers 22 seconds, from one before the start to 20 after it, with two names each. A run slower
  // than that would find a free name and miss the " (3)" expected below.
  for (std::time_t when = start - 1; when <= start + 20; ++when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "Screenshot %Y-%m-%d at %H.%M.%S", &local);
    for (const char* suffix : {".png", " (2).png"}) {
      testing_support::writeFile(setup.shots() / (std::string(stamp) + suffix), "taken");
      taken.insert(std::string(stamp) + suffix);
    }
  }
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;

  std::vector<std::string> added;
  for (const auto& name : entriesOf(setup.shots())) {
    if (taken.count(name) == 0) added.push_back(name);
  }
  ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
  EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d \(3\)\.png)")))
      << added[0];
  EXPECT_EQ(outcome.out, (setup.shots() / added[0]).string() + "\n");
  // The content check shows that no existing file was overwritten on the way to the free suffix.
  for (const auto& name : taken) EXPECT_EQ(testing_support::readFile(setup.shots() / name), "taken") << name;
}

TEST(PelagoShot, ShellCharactersInTheFolderAreJustCharacters) {
  ShotSetup setup;
  // The program runs with root() as its working directory, so a touch executed from this name
  // would leave INJECTED there, where the last check looks.
  setup.setFolder(setup.root() / "Shots $(touch INJECTED) `touch INJECTED`; 'q' \"d\" *");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(isMarked(theOnlyShot(setup, outcome)));
  EXPECT_FALSE(fs::exists(setup.root() / "INJECTED"));
}

TEST(PelagoShot, NoToolFoundNamesTheToolsItLooksFor) {
  ShotSetup setup;
  const struct {
    Environment environment;
    std::vector<std::string> options;
    std::string named;
  } cases[] = {
      {{}, {"--screen"}, "maim, scrot, gnome-screenshot, spectacle, import"},
      {{}, {"--window"}, "maim with xdotool, scrot, gnome-screenshot, spectacle, import with xdotool"},
      // A Wayland display nobody serves: no tool can work, and each says what it would need.
      {wayland, {}, "grim needs wlr-screencopy"},
      {wayland, {"--window"}, "gnome-screenshot needs GNOME Shell's screenshot service"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = setup.shoot(c.options, setup.session(c.environment));
    // The exit codes tell the failures apart: 2 when no tool or session is available, 1 when a
    // capture was tried and failed, 64 for wrong options.
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(lineCount(outcome.err), 1) << outcome.err;
    EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(setup.shots())) << "the folder was created without a tool";
}

TEST(PelagoShot, NeedsAGraphicalSession) {
  ShotSetup setup;
  setup.addFake("maim");
  // session() already unsets WAYLAND_DISPLAY, and this later entry overrides its DISPLAY, so
  // neither display is named. The maim fake is present so that a missing tool cannot be the cause
  // of the exit code.
  const Outcome outcome = setup.shoot({"--screen"}, setup.session({{"DISPLAY", std::nullopt}}));
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(lineCount(outcome.err), 1) << outcome.err;
  EXPECT_TRUE(setup.toolCalls().empty());
}

TEST(PelagoShot, HelpAndWrongUsage) {
  ShotSetup setup;
  const Outcome help = setup.shoot({"--help"}, setup.session());
  EXPECT_EQ(help.exitCode, 0);
  for (const char* text : {"--window", "--screen", "grim", "import"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_NE(help.out.find(setup.shots().string()), std::string::npos) << "the folder in use is named";
  // The first element spells out its type because the list's element type is deduced from it; the
  // second, a bare braced list, is then converted. It pairs two options that are valid alone but
  // not together.
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--bogus"}, {"--window", "--screen"}}) {
    const Outcome wrong = setup.shoot(options, setup.session());
    EXPECT_EQ(wrong.exitCode, 64);
    EXPECT_EQ(lineCount(wrong.err), 1) << wrong.err;
  }
  EXPECT_TRUE(setup.toolCalls().empty());
}
