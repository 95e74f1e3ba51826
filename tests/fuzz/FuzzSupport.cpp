// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzSupport.h"

#include <QtGlobal>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fuzz_support {

namespace {

// Qt reports every rejected picture on standard error; at millions of inputs that only hides what
// the fuzzer and the sanitizers say.
const bool qtQuiet = [] {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return true;
}();

}  // namespace

const std::filesystem::path& InputFile::write(const std::uint8_t* data, std::size_t size) {
  writeTo(path_, data, size);
  return path_;
}

void InputFile::writeTo(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) fail("cannot create the input file");
  for (std::size_t written = 0; written < size;) {
    const ssize_t result = ::write(descriptor, data + written, size - written);
    if (result <= 0) fail("cannot write the input file");
    written += static_cast<std::size_t>(result);
  }
  ::close(descriptor);
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

}  // namespace fuzz_support
