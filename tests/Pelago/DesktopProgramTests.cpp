// SPDX-License-Identifier: GPL-3.0-or-later
// Programs started for the user: nothing of ours reaches them (output, descriptors, signal settings),
// nothing of theirs reaches our output, and their exit status comes back on the GUI thread.
#include "Pelago/Login/AutostartService.h"
#include "Pelago/DesktopProgram.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using app_testing::pumpUntil;
using testing_support::readFile;
using testing_support::writeFile;

// Our standard output and error go to files while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& folder)
      : out_(folder / "stdout"), err_(folder / "stderr"), savedOut_(dup(STDOUT_FILENO)), savedErr_(dup(STDERR_FILENO)) {
    redirect(STDOUT_FILENO, out_);
    redirect(STDERR_FILENO, err_);
  }
  ~CapturedOutput() {
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
  }
  std::string text() const { return readFile(out_) + readFile(err_); }

 private:
  static void redirect(int target, const fs::path& file) {
    const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(descriptor, target);
    close(descriptor);
  }
  fs::path out_, err_;
  int savedOut_, savedErr_;
};

class DesktopProgramTest : public testing::Test {
 protected:
  DesktopProgramTest() { testing_support::application(); }

  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = root_ / name;
    writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Runs the program and waits for its end; the callback's verdict, and whether it ran on the GUI thread.
  std::optional<bool> finish(const pelago::DesktopProgram& program) {
    std::optional<bool> result;
    bool onGuiThread = false;
    EXPECT_TRUE(program.start([&](bool succeeded) {
      result = succeeded;
      onGuiThread = Dispatch::MainQueue::isCurrent();
    }));
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(onGuiThread);
    return result;
  }

  testing_support::TempDir root_;
};

TEST_F(DesktopProgramTest, ItsExitStatusComesBack) {
  EXPECT_EQ(finish({script("ok", "exit 0\n"), {}}), true);
  EXPECT_EQ(finish({script("fails", "exit 3\n"), {}}), false);
  EXPECT_EQ(finish({script("killed", "kill -KILL $$\n"), {}}), false);
  const pelago::DesktopProgram missing{root_ / "missing", {}};
  EXPECT_FALSE(missing.start([](bool) { FAIL() << "never started"; }));
}

// A chatty opener, as xdg-open is without a handler: none of its lines reaches our output, it reads
// nothing of ours, and gets its arguments as they are (no shell between).
TEST_F(DesktopProgramTest, GetsNothingOfOursAndGivesNothingBack) {
  const fs::path record = root_ / "record";
  // A descriptor of ours that a library might have opened without close-on-exec.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // An ignored SIGPIPE and a blocked SIGUSR1 are this process's settings, not the program's.
  struct sigaction previous {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);

  const fs::path program = script("chatty",
                                  "for i in 1 2 3 4 5 6 7 8; do echo \"out $i\"; echo \"err $i\" >&2; done\n"
                                  "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                  "ignored=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status)\n"
                                  "blocked=$(sed -n 's/^SigBlk:\\t//p' /proc/$$/status)\n"
                                  "{ echo $fds\n"
                                  "  [ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked\n"
                                  "  echo SIGPIPE ignored $(( 0x$ignored & 0x1000 )), SIGUSR1 blocked $(( 0x$blocked & 0x200 ))\n"
                                  "  printf '%s|' \"$@\"; echo; } > '" + record.string() + "'\n"
                                  "exit 4\n");
  std::optional<bool> result;
  {
    CapturedOutput output(root_.path());
    result = finish({program, {"/a folder/with $HOME; `x`", "-x"}});
    EXPECT_EQ(output.text(), "");
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  close(leaked);

  EXPECT_EQ(result, false);
  EXPECT_EQ(readFile(record),
            "/dev/null /dev/null /dev/null\n"
            "SIGPIPE ignored 0, SIGUSR1 blocked 0\n"
            "/a folder/with $HOME; `x`|-x|\n");
}

}  // namespace
