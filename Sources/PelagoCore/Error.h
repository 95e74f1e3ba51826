// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one error value, thrown by operations that can fail.
//
// Domains: `pelago` for the program's own errors (PelagoCode), `posix` for an errno, `file` for the
// file layer's kinds (missing file, no read or write permission). The description is what log lines
// show after "<prefix> <item>: ". Dispatch, which lies below, reports a failed system call as a
// std::system_error; the layer that calls it turns that into an Error once (posix()).
#include <exception>
#include <string>

namespace pelago {

class Error : public std::exception {
 public:
  enum class Domain { pelago, posix, file };

  // The file layer's kinds, numbered as the platform file errors they stand for.
  enum FileCode : int {
    fileNoSuchFile = 4,
    fileReadUnknown = 256,
    fileReadNoPermission = 257,
    fileWriteNoPermission = 513,
  };

  // The program's own kinds, numbered as a clipboard copy reports them. (The copy's code 3, a
  // representation the clipboard item refuses, has no counterpart: an item here is a list of byte
  // arrays, which refuses none.)
  enum PelagoCode : int {
    cannotDecodeImage = 1,             // not an image, or no TIFF of it that loads back
    cannotCreatePNGClipboardData = 2,  // a picture that does not encode as PNG
    cannotWriteClipboard = 4,          // the clipboard refused the item
  };

  Error(Domain domain, int code, std::string description, std::string details = {});

  // errno as a POSIX error; an errno that names no known error becomes EIO.
  static Error posix(int errorNumber, std::string details = {});
  // One of the program's own errors, described by its code's message: "Cannot decode image",
  // "Cannot create PNG clipboard data", "Cannot write clipboard".
  static Error pelago(PelagoCode code);
  // A failed file operation on `path`, classified into the file layer's kinds by errno.
  static Error file(int errorNumber, const std::string& path);

  Domain domain() const { return domain_; }
  int code() const { return code_; }
  const std::string& description() const { return description_; }
  const std::string& details() const { return details_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Domain domain_;
  int code_;
  std::string description_;
  std::string details_;
};

// Whether an error means that the process lacks the right to something: POSIX EACCES or EPERM, or
// the file layer's missing read or write permission. The code alone, in any other domain, does not
// count.
bool isPermission(const Error& error);
// Any exception: only an Error can be a permission problem.
bool isPermission(const std::exception& error);

// Whether an error says that there is no file at the path: the file layer's missing file or POSIX
// ENOENT.
bool isNoSuchFile(const Error& error);

}  // namespace pelago
