// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The window that owns the CLIPBOARD of this process's DISPLAY, as the server records it: the owner
// itself is not asked, so a stopped owner cannot hold the answer up. None as well when the display
// cannot be opened.
std::uint32_t clipboardOwner() {
  // A null name means the display in DISPLAY. xcb_connect() returns an object even when it fails,
  // so failure is read from xcb_connection_has_error(), and the object is released below in either
  // case.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  std::uint32_t owner = XCB_NONE;
  constexpr std::string_view name = "CLIPBOARD";
  xcb_intern_atom_reply_t* atom =
      xcb_connection_has_error(connection) != 0
          ? nullptr
          : xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (atom != nullptr) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    // The server answers XCB_NONE when nobody holds the selection, the same value as for a failed
    // request.
    if (reply != nullptr) owner = reply->owner;
    std::free(reply);
    std::free(atom);
  }
  xcb_disconnect(connection);
  return owner;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "pelago-test-XXXXXX").string();
  // mkdtemp() replaces the X's in place and creates the folder with access for its owner only, so
  // path_ is taken from the buffer after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors go into an error code that is ignored, since an exception leaving a destructor would end
// the test program.
TempDir::~TempDir() {
  std::error_code ignored;
  // Give back any permissions a test took away, so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before the iterator steps into the folder, so one with mode 000 is open again by
    // the time increment() enters it. Symbolic links are passed over because permissions() would
    // follow them and change a target outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, without an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Flags of 0 create the attribute or replace it. The file must exist, on a file system that takes
// user attributes; otherwise this throws.
void markScreenshot(const fs::path& path, const std::string& value) {
  if (setxattr(path.c_str(), "user.com.apple.metadata:kMDItemIsScreenCapture", value.data(), value.size(), 0) != 0) {
    throw std::runtime_error("setxattr failed on " + path.string() + ": " + std::strerror(errno));
  }
}

// The file is visible under its name before it carries the mark. Use saveScreenshot() where a
// watcher must not see that state.
void writeScreenshot(const fs::path& path, const std::string& bytes) {
  writeFile(path, bytes);
  markScreenshot(path);
}

void saveScreenshot(const fs::path& path, const std::string& bytes) {
  // "shot.png" is first written as ".shot.png.part". It stays in the same folder so that the
  // rename is within one file system and atomic: under its final name the file appears complete
  // and marked.
  const fs::path hidden = path.parent_path() / ("." + path.filename().string() + ".part");
  writeScreenshot(hidden, bytes);
  fs::rename(hidden, path);
}

// No value removes the variable, while an empty string sets it to empty; getenv() tells the two
// apart.
void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The old value is copied before the variable changes, because getenv() points into the
  // environment itself.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  setEnvironment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { setEnvironment(name_, previous_); }

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition gets one last look after the deadline, as it may have come true since the
    // check above. With a timeout of 25 ms, the looks come at about 0, 10, 20 and 30 ms, then this
    // one.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The watch begins here, so construct the object before the read that is to be seen. The event is
// the closing of a file that was not open for writing.
FileReads::FileReads(const fs::path& folder) : descriptor_(inotify_init1(IN_CLOEXEC)) {
  if (descriptor_ < 0 || inotify_add_watch(descriptor_, folder.c_str(), IN_CLOSE_NOWRITE) < 0) {
    throw std::runtime_error("cannot watch the reads in " + folder.string());
  }
}

FileReads::~FileReads() { close(descriptor_); }

// Events are used up as they are read, including those behind a match in the same buffer, so a
// later call for the same name waits for another read of that file.
bool FileReads::waitFor(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // The time left is worked out anew each round, so events for other files do not extend the
    // timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{descriptor_, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = read(descriptor_, buffer, sizeof buffer);
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // An event about the folder itself carries no name and has len 0. Names are padded with
      // NULs, so they are compared as C strings, not by len.
      if (event->len > 0 && name == event->name) return true;
      // Events vary in size: the fixed header is followed by len bytes of name.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Non-blocking, unlike FileReads, because happened() reports what has occurred so far and does not
// wait.
ContentReads::ContentReads(const fs::path& folder) : descriptor_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (descriptor_ < 0 || inotify_add_watch(descriptor_, folder.c_str(), IN_ACCESS) < 0) {
    throw std::runtime_error("cannot watch the reads in " + folder.string());
  }
}

ContentReads::~ContentReads() { close(descriptor_); }

bool ContentReads::happened(const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  // Empties the queue: once no event is left, read() fails instead of blocking and the loop ends.
  for (ssize_t got = read(descriptor_, buffer, sizeof buffer); got > 0; got = read(descriptor_, buffer, sizeof buffer)) {
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Names are kept across calls, so asking about one file does not lose the reads of another.
      if (event->len > 0) read_.emplace_back(event->name);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return std::find(read_.begin(), read_.end(), name) != read_.end();
}

int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the iterator's own descriptor
}

int threadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

int inotifyDescriptorCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor closed during the walk gives an empty path, which does not match. The
    // iterator's own descriptor links to a folder, so nothing needs to be subtracted.
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

bool programExists(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH leaves just the name, which is looked up in the current folder.
    if (access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string optionalPeerMissing(const std::string& program, const std::string& package) {
  return programExists(program) ? std::string() : "optional peer " + package + " is not installed";
}

// Returns the program's standard output; its standard error goes where the test's own goes. The
// exit code is 127 when the program cannot be started, and stays -1 when the pipe fails or a
// signal ends the program, the kill at the timeout included.
std::string runProgram(const std::vector<std::string>& arguments, int* exitCode, std::chrono::milliseconds timeout) {
  if (exitCode != nullptr) *exitCode = -1;
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The copy made by dup2() lacks close-on-exec, so the program keeps standard output while both
    // original pipe ends close when it starts.
    dup2(output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this end open, read() would never report the end of the output.
  close(output[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // What was read before the timeout is still returned.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd wait{output[0], POLLIN, 0};
    // A timeout or an interrupting signal goes back to the top, where the time left decides.
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    // The end comes once every holder of the write end has closed it, so a child that the program
    // leaves behind with its output open delays the return.
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (exitCode != nullptr && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  return text;
}

// A prefix for a command line: setpriv changes identity, then runs what follows. The supplementary
// groups are cleared because they would otherwise be inherited from the caller.
std::vector<std::string> asUnprivilegedUser() {
  const std::string id = std::to_string(unprivilegedUser);
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

std::string runUnprivileged(const fs::path& program, const fs::path& folder, const std::vector<std::string>& arguments,
                            int* exitCode, const std::vector<std::string>& environment,
                            std::chrono::milliseconds timeout) {
  // Execute permission alone lets another user reach a file in the folder by name without listing
  // it. A TempDir starts out closed to others.
  fs::permissions(folder, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  // With /proc/self/exe as the program, the copy is named "exe".
  const fs::path copy = folder / program.filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  std::vector<std::string> command;
  // Only root can switch to the other user; anyone else runs the copy as they are.
  if (geteuid() == 0) command = asUnprivilegedUser();
  // env takes NAME=value entries up to the first word without "=", which is the program, so the
  // variables must come before the copy's path.
  command.emplace_back("env");
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(copy.string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command, exitCode, timeout);
}

// The child runs this same test again, with `variable` set. The test must check that variable and
// take its other branch, or it would start itself without end.
void rerunTestUnprivileged(const fs::path& folder, const std::string& variable, const std::string& value) {
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
  int exitCode = -1;
  const std::string output = runUnprivileged("/proc/self/exe", folder, {filter}, &exitCode,
                                             {variable + "=" + value});
  EXPECT_EQ(exitCode, 0) << output;
  // A run whose filter matches no test can also exit with 0, so the output must show that one test
  // ran and passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

XvfbServer::XvfbServer() {
  // Without Xvfb, DISPLAY stays as it was.
  if (!programExists("Xvfb")) return;
  if (const char* current = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    previousDisplay_ = current;
  }
  // -displayfd lets the server pick a free display number and tell us which.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The server must not outlive a test that crashes, nor hold its output open: CTest waits for
    // every holder of a test's output before it moves on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int quiet = ::open("/dev/null", O_RDWR);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    const int keep = dup(ready[1]);  // without close-on-exec, for the server
    const std::string fd = std::to_string(keep);
    // -noreset: by default the server resets whenever its last client disconnects, and a client
    // that connects meanwhile (an xclip started while a short-lived one ends) is refused.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, a server that exits early ends the read below at once instead
  // of after 10 s.
  close(ready[1]);
  // The server writes its number and a newline: "99\n" gives "99" here and ":99" as the display.
  std::string number;
  char c = 0;
  pollfd wait{ready[0], POLLIN, 0};
  while (poll(&wait, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  // No number means the server failed to start or stayed silent. It is killed and reaped, and a
  // pid_ of -1 makes the destructor leave DISPLAY alone.
  if (number.empty()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the server, so no process still serves this display when DISPLAY changes back.
  waitpid(pid_, nullptr, 0);
  if (hadDisplay_) {
    setenv("DISPLAY", previousDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// The panel joins the display in DISPLAY, so a server must be running first. The constructor does
// not wait for the panel, and a missing trayer shows only as a child that exits with 127.
TrayPanel::TrayPanel() {
  pid_ = fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
}

TrayPanel::~TrayPanel() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// The previous owner is recorded before xclip starts; ready() needs it to recognise the change of
// hands.
ForeignClipboardOwner::ForeignClipboardOwner(const std::filesystem::path& file, const std::string& type)
    : type_(type), content_(readFile(file)), previousOwner_(clipboardOwner()) {
  pid_ = fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // -quiet keeps xclip in the foreground, so pid_ is the process that owns the clipboard and the
    // one stop() halts.
    execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", type.c_str(), "-i", file.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
}

ForeignClipboardOwner::~ForeignClipboardOwner() {
  if (pid_ <= 0) return;
  // A stopped process does not act on SIGTERM until it continues; without this, the waitpid()
  // below would hang after stop().
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool ForeignClipboardOwner::ready() const {
  // First the server's word that xclip took the clipboard: until then a request goes to the owner
  // before, which may be stopped. Then the content, not merely the type, as xclip itself answers it:
  // the owner before may offer the same type. A content of many megabytes arrives in increments,
  // which takes a while on a loaded machine.
  return pid_ > 0 &&
         waitUntil(
             [this] {
               const std::uint32_t owner = clipboardOwner();
               // If nobody owned the clipboard before, any owner counts as new.
               return owner != XCB_NONE && owner != previousOwner_;
             },
             30000ms) &&
         waitUntil(
             [this] {
               int status = -1;
               // Each request gets 5 s, so one that hangs is dropped and tried again within the 30
               // s.
               const std::string offered =
                   runProgram({"xclip", "-selection", "clipboard", "-o", "-t", type_}, &status, 5000ms);
               return status == 0 && offered == content_;
             },
             30000ms);
}

// The halted xclip still owns the clipboard but answers no request, until resume().
void ForeignClipboardOwner::stop() { kill(pid_, SIGSTOP); }

void ForeignClipboardOwner::resume() { kill(pid_, SIGCONT); }

WindowManager::WindowManager() {
  // xprop is required as well, because the check below relies on it.
  if (!programExists("openbox") || !programExists("xprop")) return;
  pid_ = fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Managing once it has announced itself on the root window.
  ready_ = waitUntil([] {
    // The property names a window only while a window manager runs; otherwise xprop prints a line
    // without "window id".
    return runProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  });
  // It announces itself before it has finished starting; a window mapped meanwhile may go unframed.
  if (ready_) std::this_thread::sleep_for(500ms);
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace testing_support
