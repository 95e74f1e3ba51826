// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-shot taking real screenshots of a private X server with the tools installed here
// (ImageMagick's import at least), and Pelago copying the result to the clipboard.
#include "ShotTestSupport.h"

#include <QImageReader>

#include <regex>

using namespace shot_testing;

namespace {

// getenv returns null when PATH is unset, and a std::string must not be built from null, so the
// usual system folders step in.
std::string systemPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

// A running program whose standard output is read line by line.
class Background {
 public:
  Background(const std::vector<std::string>& arguments, const Environment& environment, const fs::path& folder) {
    pid_ = startChild(arguments, environment, folder, out_, err_);
  }
  // Asks with SIGTERM first and sends SIGKILL only after five seconds without an exit. Both ways
  // end in a waitpid that reaps the child, so no zombie outlives the test. The check on pid_
  // matters: kill with -1 would signal every process the user may signal.
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!testing_support::waitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000ms)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    for (int descriptor : {out_, err_}) {
      if (descriptor >= 0) close(descriptor);
    }
  }
  // A copy would signal the same process and close the same descriptors a second time.
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Text is kept between calls, so output that arrived during an earlier wait still counts and
  // returns at once. Standard error is read along with standard output, which keeps a talkative
  // child from stalling on a full pipe and saves its words for failure messages.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (outText_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      readSome({{&out_, &outText_}, {&err_, &errText_}}, 50ms);
      // Both streams are gone, so no more text can come and waiting for the deadline is pointless.
      // The search after the loop still sees what the last read brought.
      if (out_ < 0 && err_ < 0) break;
    }
    return outText_.find(text) != std::string::npos;
  }
  const std::string& output() const { return outText_; }
  const std::string& errors() const { return errText_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outText_;
  std::string errText_;
};

class RealCapture : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the bodies can rely on import and the X
  // server being there.
  void SetUp() override {
    if (!testing_support::programExists("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
    if (!server_.available()) GTEST_SKIP() << "Xvfb is not installed";
  }

  // The user's session on the private server, with every installed tool on PATH.
  Environment session(const Environment& more = {}) const {
    return setup_.session([&] {
      Environment environment{{"PATH", systemPath()}, {"DISPLAY", server_.display()}};
      environment.insert(environment.end(), more.begin(), more.end());
      return environment;
    }());
  }

  testing_support::XvfbServer server_;
  ShotSetup setup_;
};

}  // namespace

TEST_F(RealCapture, ScreenMakesExactlyOneMarkedPngWithTheExpectedNameInTheConfiguredFolder) {
  const Outcome outcome = setup_.shoot({"--screen"}, session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;

  const auto names = entriesOf(setup_.shots());
  ASSERT_EQ(names.size(), 1u) << "hidden or extra files: " << testing::PrintToString(names);
  const std::string name = *names.begin();
  // The time is written with dots, not colons, and the match covers the whole name, so a counter
  // or suffix would fail it.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png)"))) << name;
  const fs::path file = setup_.shots() / name;
  EXPECT_EQ(outcome.out, file.string() + "\n");
  EXPECT_TRUE(isMarked(file));
  QImageReader reader(QString::fromStdString(file.string()));
  EXPECT_EQ(reader.format(), "png");
  EXPECT_EQ(reader.size(), QSize(1440, 900)) << "not the whole screen of the server";
}

TEST_F(RealCapture, PelagoCopiesTheShotToTheClipboard) {
  const fs::path pelago = PELAGO_APP_PATH;
  if (!fs::exists(pelago)) GTEST_SKIP() << "the pelago application is not built yet (" << pelago << ")";
  if (!testing_support::programExists("xclip")) GTEST_SKIP() << "xclip is not installed";
  fs::create_directories(setup_.shots());
  const fs::path runtime = setup_.root() / "runtime";
  fs::create_directory(runtime);
  // The XDG base directory rules want this folder to be accessible to its owner alone, mode 0700.
  fs::permissions(runtime, fs::perms::owner_all);

  Background app({pelago.string()}, session({{"XDG_RUNTIME_DIR", runtime.string()}, {"QT_QPA_PLATFORM", "xcb"}}),
                 setup_.root());
  // The shot may only be taken once the application says it is waiting; otherwise the file could
  // already be there before it watches the folder.
  ASSERT_TRUE(app.waitForOutput("Waiting for screenshots...", 20s)) << app.output() << app.errors();

  const Outcome outcome = setup_.shoot({"--screen"}, session());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Standard output is the path and one newline, which is cut off here.
  const fs::path file = outcome.out.substr(0, outcome.out.size() - 1);
  ASSERT_TRUE(app.waitForOutput("Copied: " + file.filename().string(), 20s)) << app.output() << app.errors();

  int status = -1;
  // On X11 the clipboard's content is served by the program that owns it, so app has to be still
  // running while xclip asks.
  const std::string targets =
      testing_support::runProgram({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, &status);
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  const std::string uris =
      testing_support::runProgram({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}, &status);
  // The file name contains spaces, which a URI list carries as %20, so the encoded form of the URL
  // is searched for.
  EXPECT_NE(uris.find(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded().toStdString()),
            std::string::npos)
      << uris;
}
