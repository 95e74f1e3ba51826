// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Error.h"

#include <cerrno>
#include <cstring>

namespace pelago {

namespace {

// A number without a symbolic name is no known POSIX code. (The text of strerror cannot tell: it is
// translated in the user's locale once the application has set it.)
bool isKnownErrno(int errorNumber) {
  // The test for a positive number keeps 0, which means success, from counting as a known error.
  return errorNumber > 0 && strerrorname_np(errorNumber) != nullptr;
}

}  // namespace

Error::Error(Domain domain, int code, std::string description, std::string details)
    : domain_(domain), code_(code), description_(std::move(description)), details_(std::move(details)) {}

Error Error::posix(int errorNumber, std::string details) {
  // The code is settled before its text is looked up, so the two agree: 0 or an unknown 9999 gives
  // EIO with EIO's message.
  const int code = isKnownErrno(errorNumber) ? errorNumber : EIO;
  return Error(Domain::posix, code, std::strerror(code), std::move(details));
}

namespace {

const char* messageOf(Error::PelagoCode code) {
  switch (code) {
    case Error::cannotDecodeImage:
      return "Cannot decode image";
    case Error::cannotCreatePNGClipboardData:
      return "Cannot create PNG clipboard data";
    case Error::cannotWriteClipboard:
      return "Cannot write clipboard";
  }
  // Reached only by a value outside the enumerators, such as a cast 3.
  return "Cannot write clipboard";
}

}  // namespace

Error Error::pelago(PelagoCode code) { return Error(Domain::pelago, code, messageOf(code)); }

Error Error::file(int errorNumber, const std::string& path) {
  switch (errorNumber) {
    case ENOENT:
      return Error(Domain::file, fileNoSuchFile, "The file \u201C" + path + "\u201D doesn\u2019t exist.", path);
    case EACCES:
    case EPERM:
      return Error(Domain::file, fileReadNoPermission,
                   "You don\u2019t have permission to read \u201C" + path + "\u201D.", path);
    default:
      // The errno survives only in the text. ENOTDIR, for one, ends here as fileReadUnknown, so
      // isNoSuchFile() is false for it.
      return Error(Domain::file, fileReadUnknown,
                   "The file \u201C" + path + "\u201D couldn\u2019t be read: " + std::strerror(errorNumber) + ".", path);
  }
}

bool isPermission(const Error& error) {
  switch (error.domain()) {
    case Error::Domain::posix:
      return error.code() == EACCES || error.code() == EPERM;
    case Error::Domain::file:
      // Error::file() itself yields only the read kind.
      return error.code() == Error::fileReadNoPermission || error.code() == Error::fileWriteNoPermission;
    case Error::Domain::pelago:
      return false;
  }
  return false;
}

bool isNoSuchFile(const Error& error) {
  // The domain is tested with the code because numbers overlap: 4 is fileNoSuchFile in the file
  // domain but cannotWriteClipboard in the program's own.
  return (error.domain() == Error::Domain::file && error.code() == Error::fileNoSuchFile) ||
         (error.domain() == Error::Domain::posix && error.code() == ENOENT);
}

bool isPermission(const std::exception& error) {
  // Casting the pointer gives null for a foreign exception instead of throwing, so a
  // std::system_error holding EACCES is false until posix() has converted it.
  const auto* known = dynamic_cast<const Error*>(&error);
  // `*known` is an Error, which selects the overload above and not this one again.
  return known != nullptr && isPermission(*known);
}

}  // namespace pelago
