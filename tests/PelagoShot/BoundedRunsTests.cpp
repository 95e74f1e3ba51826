// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-shot never hangs on a tool and never leaves one behind: a tool that hangs is ended at its
// bound and named, a failure of the session moves on to the next tool, a helper that prints without
// end is cut off, and a stop signal ends the tool and takes the partial file away. Fake tools on an
// X11 session that is never connected to.
#include "ShotTestSupport.h"

#include <sys/stat.h>

using namespace shot_testing;

namespace {

std::vector<std::string> toolNames(const ShotSetup& setup) {
  std::vector<std::string> names;
  for (const auto& call : setup.toolCalls()) names.push_back(call.front());
  return names;
}

// A hidden file left in the folder.
bool leftAHiddenFile(const ShotSetup& setup) {
  for (const std::string& name : entriesOf(setup.shots())) {
    if (name.front() == '.') return true;
  }
  return false;
}

}  // namespace

TEST(BoundedRuns, AHangingToolIsEndedAtItsBoundNamedAndTheNextToolTakesTheShot) {
  ShotSetup setup;
  fs::create_directories(setup.shots());
  // gnome-screenshot outside GNOME Shell: never answers, and not even a terminate request.
  setup.addScript("maim", "trap '' TERM\nexec sleep 60\n");
  setup.addFake("scrot");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "pelago-shot: no screenshot taken: maim did not finish in time and was ended; trying scrot\n");
  EXPECT_EQ(toolNames(setup), (std::vector<std::string>{"maim", "scrot"}));
  EXPECT_EQ(entriesOf(setup.shots()).size(), 1u);
}

// A tool that is installed but cannot be started (here its interpreter is gone) is passed over for
// the next, with a line that names it and why.
TEST(BoundedRuns, AToolThatCannotBeStartedIsNamedAndTheNextToolTakesTheShot) {
  ShotSetup setup;
  fs::create_directories(setup.shots());
  setup.addFake("scrot");
  const fs::path broken = setup.fakes() / "maim";
  testing_support::writeFile(broken, "#!/nonexistent/interpreter\n");
  fs::permissions(broken, fs::perms::owner_all);
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "pelago-shot: cannot run " + broken.string() + ": No such file or directory; trying scrot\n");
  EXPECT_EQ(toolNames(setup), (std::vector<std::string>{"scrot"}));
  EXPECT_EQ(entriesOf(setup.shots()).size(), 1u);
}

TEST(BoundedRuns, TheLastToolThatHangsEndsTheRunWithALineNamingIt) {
  ShotSetup setup;
  fs::create_directories(setup.shots());
  setup.addScript("xdotool", "exec sleep 60\n");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--window"}, setup.session());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, "pelago-shot: no screenshot taken: xdotool did not finish in time and was ended\n");
  EXPECT_TRUE(entriesOf(setup.shots()).empty());
}

// What tools print when the session cannot serve them; a plain failure (FailingTool, ToolChoiceTests)
// goes no further.
TEST(BoundedRuns, AFailureOfTheSessionMovesOnToTheNextTool) {
  const struct {
    const char* tool;
    const char* says;
  } failures[] = {{"maim", "Failed to open display \"\""},
                  {"scrot", "compositor doesn't support wlr-screencopy-unstable-v1"},
                  {"gnome-screenshot", "Unable to use GNOME Shell's builtin screenshot interface"}};
  for (const auto& failure : failures) {
    ShotSetup setup;
    setup.addScript(failure.tool, std::string("cat >&2 <<'END'\n") + failure.says + "\nEND\nexit 1\n");
    setup.addFake("import");
    const Outcome outcome = setup.shoot({"--screen"}, setup.session());
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.err.find(failure.says), std::string::npos) << "the tool's own words reach the user";
    EXPECT_NE(outcome.err.find(std::string(failure.tool) + " exited with status 1; trying import"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(toolNames(setup), (std::vector<std::string>{failure.tool, "import"}));
    EXPECT_TRUE(isMarked(setup.shots() / *entriesOf(setup.shots()).begin()));
  }
}

TEST(BoundedRuns, ACrashingToolMovesOnToo) {
  ShotSetup setup;
  setup.addScript("maim", "kill -SEGV $$\n");
  setup.addFake("scrot");
  const Outcome outcome = setup.shoot({"--screen"}, setup.session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(toolNames(setup), (std::vector<std::string>{"maim", "scrot"}));
}

// A helper printing without end (as a broken slurp printing gigabytes) is cut off at its limit.
TEST(BoundedRuns, AHelperPrintingWithoutEndIsCutOff) {
  ShotSetup setup;
  fs::create_directories(setup.shots());
  setup.addScript("xdotool", "exec yes 4242\n");
  setup.addFake("maim");
  const Outcome outcome = setup.shoot({"--window"}, setup.session());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, "pelago-shot: no screenshot taken: xdotool printed more than expected and was ended\n");
  EXPECT_EQ(toolNames(setup), std::vector<std::string>{"xdotool"});
  EXPECT_TRUE(entriesOf(setup.shots()).empty());
}

TEST(BoundedRuns, TerminatingPelagoShotEndsTheToolAndTakesThePartialFileAway) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    ShotSetup setup;
    setup.setFolder(setup.root() / "new/Shots");
    const fs::path toolPid = setup.root() / "tool.pid";
    // A selection that has written part of its file when the user's session ends.
    setup.addScript("maim", "for a in \"$@\"; do case \"$a\" in *.png) echo partial > \"$a\";; esac; done\n"
                            "echo $$ > '" + toolPid.string() + ".new'; mv '" + toolPid.string() + ".new' '" +
                                toolPid.string() + "'\nexec sleep 60\n");
    std::vector<std::string> arguments{shotProgram().string()};
    int out = -1;
    int err = -1;
    const pid_t shot = startChild(arguments, setup.session(), setup.root(), out, err);
    ASSERT_GT(shot, 0);
    ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(toolPid); }, 10s)) << "the tool never started";
    const pid_t tool = std::stoi(testing_support::readFile(toolPid));
    EXPECT_TRUE(leftAHiddenFile(setup)) << "the fake writes its partial file first";

    kill(shot, signal);
    int status = 0;
    ASSERT_TRUE(testing_support::waitUntil([&] { return waitpid(shot, &status, WNOHANG) == shot; }, 10s));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_FALSE(fs::exists(setup.root() / "new")) << "the partial file or the created folders were left";
    EXPECT_NE(kill(tool, 0), 0) << "the tool was left running";
    for (const int descriptor : {out, err}) close(descriptor);
  }
}
