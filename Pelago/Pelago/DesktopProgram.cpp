#include "Pelago/DesktopProgram.h"

#include "Dispatch/MainQueue.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelago {

namespace {

// Everything the spawn needs, released on every path out of start().
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  bool configure() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int mode = descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (posix_spawn_file_actions_addopen(&actions_, descriptor, "/dev/null", mode, 0) != 0) return false;
    }
    // Descriptors opened without close-on-exec by a library stay ours.
    if (posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) != 0) return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETSID) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

bool DesktopProgram::start(Finished onFinished) const {
  SpawnSettings settings;
  if (!settings.configure()) return false;
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ) != 0) {
    return false;
  }
  // An opener may wait for the program it opens (a file manager run in the foreground), so each
  // program has a waiter of its own; it never touches anything but the callback it hands back.
  std::thread([pid, onFinished = std::move(onFinished)]() mutable {
    int status = 0;
    pid_t ended = -1;
    do {
      ended = waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    const bool succeeded = ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Dispatch::MainQueue::post([onFinished = std::move(onFinished), succeeded] {
      if (onFinished) onFinished(succeeded);
    });
  }).detach();
  return true;
}

}  // namespace pelago
