// SPDX-License-Identifier: GPL-3.0-or-later
// Faults met by the running program: Quit in the middle of a large copy, a preference that names a
// regular file, read permission on the folder withdrawn and given back while it is watched, a
// standard output that closes, and a start without the usual runtime and temporary folders.
#include "E2eSupport.h"

#include "TestPictures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace e2e;

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!session_.available()) GTEST_SKIP() << "needs Xvfb and trayer";
    ASSERT_TRUE(fs::exists(pelagoBinary())) << pelagoBinary();
  }

  // The error reports once they have settled (the monitor's, then the measurement's), and that a
  // check of the monitor 5 s later adds none: each kind of failure is reported once until a watcher
  // starts again.
  static void expectNoFurtherReports(const Process& pelago) {
    std::this_thread::sleep_for(1s);
    const int reports = pelago.occurrences("Pelago error: ");
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(pelago.occurrences("Pelago error: "), reports) << pelago.output();
  }

  static std::string lastReport(const Process& pelago) {
    const std::string output = pelago.output();
    const size_t at = output.rfind("Pelago error: ");
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
  }

  static void waitForStart(const Process& pelago) {
    ASSERT_TRUE(pelago.waitForOutput("Waiting for screenshots...\n")) << pelago.output() << pelago.errors();
  }

  void setPreference(const fs::path& location) const {
    fs::create_directories(session_.home() / ".config");
    testing_support::writeFile(session_.home() / ".config" / "com.apple.screencapture.conf", "location=" + location.string() + "\n");
  }

  // The command that runs pelago as nobody, in a session given to nobody (root is refused nothing),
  // from a copy anyone may run (the build tree may be private). Empty without root or setpriv.
  std::vector<std::string> pelagoAsNobody() {
    if (geteuid() != 0 || !testing_support::programExists("setpriv")) return {};
    EXPECT_EQ(chmod(session_.home().parent_path().c_str(), 0755), 0);
    for (const fs::path& own : {session_.home(), session_.desktop(), session_.runtime()}) {
      EXPECT_EQ(chown(own.c_str(), nobody, nobody), 0) << own;
    }
    EXPECT_EQ(chmod(programs_.path().c_str(), 0755), 0);
    const fs::path binary = programs_ / "pelago";
    if (!fs::exists(binary)) fs::copy_file(pelagoBinary(), binary);
    std::vector<std::string> command = testing_support::asUnprivilegedUser();
    command.push_back(binary.string());
    return command;
  }

  static constexpr uid_t nobody = testing_support::unprivilegedUser;
  Session session_;
  testing_support::TempDir programs_;
};

// The processor time, in clock ticks, that the threads of `pid` named `name` have used.
long threadTicks(pid_t pid, const std::string& name) {
  long ticks = 0;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    if (testing_support::readFile(task.path() / "comm") != name + "\n") continue;
    std::istringstream stat(testing_support::readFile(task.path() / "stat"));
    std::string field;
    std::getline(stat, field, ')');  // past the name, which may hold blanks
    for (int i = 3; i <= 15 && stat >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);  // user and system time
    }
  }
  return ticks;
}

// The copy of an 8K screenshot takes a while: Quit does not wait for it, and the lock is free once
// the process has gone. The bound is half of what a whole copy of the same file took in the same
// run, whatever the machine.
TEST_F(FaultTest, QuitDuringTheCopyOfALargeScreenshotDoesNotWaitForIt) {
  auto pelago = session_.start();
  waitForStart(*pelago);
  const std::string large = testing_support::noisePNG(7680, 4320);
  const auto saved = std::chrono::steady_clock::now();
  testing_support::saveScreenshot(session_.desktop() / "First.png", large);
  ASSERT_TRUE(pelago->waitForOutput("Copied: First.png", 30s)) << pelago->output();
  const auto wholeCopy = std::chrono::steady_clock::now() - saved;

  const long before = threadTicks(pelago->pid(), "Pelago.copy");
  testing_support::saveScreenshot(session_.desktop() / "Large.png", large);
  // The copy queue has been decoding for a tenth of a second: the copy is under way.
  const long tenth = sysconf(_SC_CLK_TCK) / 10;
  ASSERT_TRUE(testing_support::waitUntil([&] { return threadTicks(pelago->pid(), "Pelago.copy") - before >= tenth; }, 10s));
  ASSERT_EQ(pelago->occurrences("Copied: Large.png"), 0) << "the copy is still under way";

  const auto quit = std::chrono::steady_clock::now();
  pelago->signal(SIGTERM);  // the quit path, as the menu's Quit takes it
  const std::optional<int> status = pelago->waitForExit(30s);
  const auto took = std::chrono::steady_clock::now() - quit;
  ASSERT_EQ(status, 0) << pelago->output() << pelago->errors();
  EXPECT_LT(took, wholeCopy / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms of a copy's "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(wholeCopy).count() << " ms";
  EXPECT_EQ(pelago->occurrences("Copied: Large.png"), 0) << "the copy's result is dropped";
  const fs::path lockFile = session_.runtime() / ("Pelago." + std::to_string(getuid()) + ".lock");
  const int descriptor = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  close(descriptor);
}

TEST_F(FaultTest, PreferenceNamingARegularFileIsAWatchErrorUntilItNamesAFolder) {
  const fs::path notes = session_.home() / "notes.txt";
  testing_support::writeFile(notes, "not a folder\n");
  setPreference(notes);
  auto pelago = session_.start();
  waitForStart(*pelago);
  ASSERT_TRUE(pelago->waitForOutput("Pelago error: watchError\n")) << pelago->output();
  expectNoFurtherReports(*pelago);
  EXPECT_EQ(pelago->occurrences("Watching: "), 0) << pelago->output();

  const fs::path shots = session_.home() / "Shots";
  fs::create_directory(shots);
  setPreference(shots);
  ASSERT_TRUE(pelago->waitForOutput("Watching: " + shots.string() + "\n", 10s)) << pelago->output();
  testing_support::saveScreenshot(shots / "After.png", testing_support::noisePNG(64, 40));
  EXPECT_TRUE(pelago->waitForOutput("Copied: After.png")) << pelago->output();
}

TEST_F(FaultTest, ReadPermissionWithdrawnWhileWatchingEndsInPermissionNeededAndWatchingResumesWhenItReturns) {
  const std::vector<std::string> command = pelagoAsNobody();
  if (command.empty()) GTEST_SKIP() << "needs root and setpriv";
  Process pelago(command, session_.environment());
  waitForStart(pelago);
  testing_support::saveScreenshot(session_.desktop() / "Before.png", testing_support::noisePNG(64, 40));
  ASSERT_TRUE(pelago.waitForOutput("Copied: Before.png")) << pelago.output();

  ASSERT_EQ(chmod(session_.desktop().c_str(), 0300), 0);  // nobody may no longer list it
  ASSERT_TRUE(pelago.waitForOutput("Error scanning " + session_.desktop().string() + ": ")) << pelago.output();
  // The watcher gives up; the monitor's next check cannot start another one on a folder it may not read.
  ASSERT_TRUE(pelago.waitForOutput("Error watching " + session_.desktop().string() + ": Permission denied\n", 10s))
      << pelago.output();
  expectNoFurtherReports(pelago);
  EXPECT_EQ(lastReport(pelago), "Pelago error: permissionNeeded") << pelago.output();

  ASSERT_EQ(chmod(session_.desktop().c_str(), 0755), 0);
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return pelago.occurrences("Watching: " + session_.desktop().string() + "\n") == 2; }, 10s))
      << pelago.output();
  testing_support::saveScreenshot(session_.desktop() / "After.png", testing_support::noisePNG(64, 40));
  EXPECT_TRUE(pelago.waitForOutput("Copied: After.png")) << pelago.output();
  EXPECT_EQ(pelago.occurrences("Copied: Before.png"), 1) << "an earlier screenshot is not copied again";
}

// `pelago | head -n 2`: once the reader has gone, a log line fails instead of ending Pelago, and the
// next screenshot still reaches the clipboard. The shell reports pelago's process id and status on
// a descriptor of its own.
TEST_F(FaultTest, AClosedStandardOutputDoesNotEndPelago) {
  if (!testing_support::programExists("xclip")) GTEST_SKIP() << "needs xclip";
  Process pipeline({"/bin/bash", "-c",
                    "exec 3>&1; { \"$0\" & echo \"pid $!\" >&3; wait $!; echo \"status $?\" >&3; } | head -n 2",
                    pelagoBinary().string()},
                   session_.environment());
  ASSERT_TRUE(pipeline.waitForOutput("Pelago running\n")) << pipeline.output();
  const std::string output = pipeline.output();
  const pid_t pelago = std::atoi(output.c_str() + output.find("pid ") + 4);
  ASSERT_GT(pelago, 0) << output;
  std::this_thread::sleep_for(500ms);  // head has ended, and the next line met the closed pipe
  const fs::path shot = session_.desktop() / "AfterTheReaderLeft.png";
  testing_support::saveScreenshot(shot, testing_support::noisePNG(64, 40));
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        const std::string uris = testing_support::runProgram({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"});
        return uris.find("AfterTheReaderLeft.png") != std::string::npos;
      },
      10s))
      << pipeline.output();
  EXPECT_EQ(pipeline.occurrences("status "), 0) << pipeline.output();
  kill(pelago, SIGTERM);
  EXPECT_TRUE(pipeline.waitForOutput("status 0\n")) << pipeline.output();
}

// ---- Standard output that does not move, and standard descriptors that are closed.

// Whether the clipboard's file URL names `name`, asked of the X server with xclip.
bool clipboardNames(const std::string& name) {
  const std::string uris =
      testing_support::runProgram({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"});
  return uris.find(name) != std::string::npos;
}

// Saves a screenshot a second until one reaches the clipboard (the first ones may come before
// Pelago watches): proof that captures are copied while nothing of its output may be read.
bool aScreenshotIsCopied(const Session& session) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string name = "Probe" + std::to_string(attempt) + ".png";
    testing_support::saveScreenshot(session.desktop() / name, testing_support::noisePNG(64, 40, attempt + 1));
    if (testing_support::waitUntil([&] { return clipboardNames(name); }, 1s)) return true;
  }
  return false;
}

// A pipe, its write end not closed on exec so that the pelago a shell starts can have it as its
// standard output, and a second opening of that end, non-blocking, with which the test fills it.
class StandardOutputPipe {
 public:
  StandardOutputPipe() {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    read_ = ends[0];
    write_ = ends[1];
    fcntl(read_, F_SETFD, FD_CLOEXEC);
    filler_ = open(("/proc/self/fd/" + std::to_string(write_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StandardOutputPipe() {
    for (const int fd : {read_, write_, filler_}) {
      if (fd >= 0) close(fd);
    }
  }
  StandardOutputPipe(const StandardOutputPipe&) = delete;
  StandardOutputPipe& operator=(const StandardOutputPipe&) = delete;

  // pelago with this pipe as its standard output (the shell's own goes to the test).
  std::unique_ptr<Process> start(const Session& session) {
    auto process = std::make_unique<Process>(std::vector<std::string>{"/bin/bash", "-c", "exec \"$0\" >&\"$1\"",
                                                                      pelagoBinary().string(), std::to_string(write_)},
                                             session.environment());
    close(write_);  // pelago's is the only writing end left but the filler
    write_ = -1;
    return process;
  }
  // Fills the pipe to the brim: every later write to it waits for a reader.
  void fill() const {
    const std::string block(4096, 'x');
    while (write(filler_, block.data(), block.size()) > 0) {
    }
    while (write(filler_, block.data(), 1) > 0) {
    }
  }
  // What is in the pipe now and arrives within `quiet` of the last byte.
  std::string drain(std::chrono::milliseconds quiet = 500ms) const {
    std::string got;
    char buffer[65536];
    pollfd ready{read_, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
      const ssize_t n = read(read_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  int filler_ = -1;
};

class StandardOutputTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped()) return;
    if (!testing_support::programExists("xclip")) GTEST_SKIP() << "needs xclip";
  }

  // SIGTERM ends pelago within a second, with status 0, and its lock file stays empty.
  void expectQuickCleanEnd(Process& pelago) const {
    const auto signalled = std::chrono::steady_clock::now();
    pelago.signal(SIGTERM);
    const std::optional<int> status = pelago.waitForExit(10s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(status, 0) << pelago.errors();
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(fs::file_size(session_.runtime() / ("Pelago." + std::to_string(getuid()) + ".lock")), 0u);
  }
};

TEST_F(StandardOutputTest, APipeFullFromTheStartHoldsNoCaptureAndNoQuit) {
  StandardOutputPipe output;
  output.fill();
  std::unique_ptr<Process> pelago = output.start(session_);
  EXPECT_TRUE(aScreenshotIsCopied(session_)) << pelago->errors();
  expectQuickCleanEnd(*pelago);
}

// The terminal held with Ctrl-S, as a pipe its reader stops reading: the captures after it are still
// copied, and their lines come once output moves again.
TEST_F(StandardOutputTest, APipeThatFillsWhileRunningHoldsNoCaptureAndNoQuit) {
  StandardOutputPipe output;
  std::unique_ptr<Process> pelago = output.start(session_);
  std::string lines;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    lines += output.drain(100ms);
    return lines.find("Waiting for screenshots...\n") != std::string::npos;
  }, 10s)) << lines;
  output.fill();
  for (const char* name : {"WhileHeld1.png", "WhileHeld2.png"}) {
    testing_support::saveScreenshot(session_.desktop() / name, testing_support::noisePNG(64, 40));
    EXPECT_TRUE(testing_support::waitUntil([&] { return clipboardNames(name); }, 10s)) << name;
  }
  lines = output.drain();  // the filling first, then what Pelago held back
  EXPECT_NE(lines.find("Copied: WhileHeld1.png"), std::string::npos) << lines.substr(lines.find_first_not_of('x'));
  EXPECT_NE(lines.find("Copied: WhileHeld2.png"), std::string::npos);
  output.fill();
  expectQuickCleanEnd(*pelago);
}

// Started with both closed (`pelago >&- 2>&-`): they would become the lock file and the display's
// connection, and every line would be written into the lock file.
TEST_F(StandardOutputTest, ClosedStandardOutputAndErrorLeaveTheLockFileEmpty) {
  Process pelago({"/bin/bash", "-c", "exec \"$0\" >&- 2>&-", pelagoBinary().string()}, session_.environment());
  EXPECT_TRUE(aScreenshotIsCopied(session_));
  expectQuickCleanEnd(pelago);
}

// ---- Limits on the process's resources.

// Under a limit on its address space (ulimit -v) Pelago starts, copies and quits: the stacks of its
// threads and the allocator's heaps fit within it, and a picture too large for what is left fails
// that copy with a line instead of ending the program.
TEST_F(StandardOutputTest, UnderAnAddressSpaceLimitOfHalfAGigabyteScreenshotsAreCopied) {
  Process pelago({"/bin/bash", "-c", "ulimit -v 524288 && exec \"$0\"", pelagoBinary().string()},
                 session_.environment());
  waitForStart(pelago);
  testing_support::saveScreenshot(session_.desktop() / "Large.png", testing_support::noisePNG(7680, 4320));
  // An 8K screenshot takes about 400 MB to copy: it may or may not fit beside the program.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return pelago.occurrences("Copied: Large.png") + pelago.occurrences("Error copying Large.png: ") > 0; }, 30s))
      << pelago.output() << pelago.errors();
  for (const char* name : {"Small1.png", "Small2.png"}) {
    testing_support::saveScreenshot(session_.desktop() / name, testing_support::noisePNG(640, 400));
    EXPECT_TRUE(testing_support::waitUntil([&] { return clipboardNames(name); }, 10s)) << name << pelago.output();
  }
  pelago.signal(SIGTERM);
  EXPECT_EQ(pelago.waitForExit(10s), 0) << pelago.output() << pelago.errors();
}

// Without a free descriptor the copy says that the file could not be read, and why, not that it is
// no picture; once descriptors are free again, screenshots are copied again.
TEST_F(StandardOutputTest, OutOfDescriptorsACopySaysSo) {
  auto pelago = session_.start();
  waitForStart(*pelago);
  testing_support::saveScreenshot(session_.desktop() / "First.png", testing_support::noisePNG(64, 40));
  ASSERT_TRUE(pelago->waitForOutput("Copied: First.png")) << pelago->output();
  // The limit lowered below what it holds open now (one of which may be a passing one): every later
  // open fails with EMFILE.
  rlimit usual{};
  ASSERT_EQ(prlimit(pelago->pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
  const fs::path descriptors = fs::path("/proc") / std::to_string(pelago->pid()) / "fd";
  const auto open = std::distance(fs::directory_iterator(descriptors), fs::directory_iterator());
  const rlimit none{static_cast<rlim_t>(open - 1), usual.rlim_max};
  ASSERT_EQ(prlimit(pelago->pid(), RLIMIT_NOFILE, &none, nullptr), 0);
  // A JPEG: the first of its kind, whose codec Qt loads at its first use.
  const QImage red = testing_support::filledImage({64, 40}, Qt::red);
  testing_support::saveScreenshot(session_.desktop() / "Second.jpg", testing_support::encodedImage(red, "JPG").toStdString());
  ASSERT_TRUE(pelago->waitForOutput("Too many open files", 10s)) << pelago->output();
  EXPECT_EQ(pelago->occurrences("Cannot decode image"), 0) << pelago->output();

  ASSERT_EQ(prlimit(pelago->pid(), RLIMIT_NOFILE, &usual, nullptr), 0);
  testing_support::saveScreenshot(session_.desktop() / "Third.png", testing_support::noisePNG(64, 40));
  EXPECT_TRUE(pelago->waitForOutput("Copied: Third.png", 15s)) << pelago->output();
  pelago->signal(SIGTERM);
  EXPECT_EQ(pelago->waitForExit(10s), 0) << pelago->output() << pelago->errors();
}

// Without XDG_RUNTIME_DIR and TMPDIR the lock still lives in one place per user, so a second start
// is refused. As nobody: root's own place may be taken by a Pelago of the machine's user.
TEST_F(FaultTest, WithoutRuntimeAndTemporaryFoldersASecondStartIsStillRefused) {
  if (fs::exists("/run/user/" + std::to_string(nobody))) GTEST_SKIP() << "nobody has a runtime folder";
  const std::vector<std::string> command = pelagoAsNobody();
  if (command.empty()) GTEST_SKIP() << "needs root and setpriv";
  Environment environment = session_.environment();
  environment["XDG_RUNTIME_DIR"] = std::nullopt;
  environment["TMPDIR"] = std::nullopt;
  Process first(command, environment);
  waitForStart(first);
  environment["TMPDIR"] = session_.runtime().string();  // another temporary folder changes nothing
  Process second(command, environment);
  EXPECT_EQ(second.waitForExit(10s), 0);
  EXPECT_EQ(second.output(), "Pelago is already running.\n");
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitForExit(10s), 0) << first.output() << first.errors();
}

}  // namespace
