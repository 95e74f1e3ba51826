// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Result.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>

using pelago::Error;
using pelago::ReadableFile;
using pelago::Result;

namespace {

// F_GETFD asks for the descriptor's flags and changes nothing; it fails with -1 when the number is
// not an open descriptor.
bool isOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

}  // namespace

TEST(Result, holdsAValueOrTheErrorThatSaysWhyThereIsNone) {
  Result<std::string> value = std::string("shot");
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value);
  EXPECT_EQ(*value, "shot");
  EXPECT_EQ(value->size(), 4u);
  // Comes last because it moves the string out, after which `value` holds an unspecified text.
  EXPECT_EQ(std::move(value).value(), "shot");

  // The error converts into a Result by itself. The system's ENOENT comes back as the file layer's
  // own code, fileNoSuchFile.
  const Result<std::string> failure = Error::file(ENOENT, "/nowhere");
  EXPECT_FALSE(failure.ok());
  EXPECT_FALSE(failure);
  EXPECT_EQ(failure.error().domain(), Error::Domain::file);
  EXPECT_EQ(failure.error().code(), Error::fileNoSuchFile);
}

TEST(Result, valueOfAFailureThrowsTheErrorHeld) {
  const Result<int> failure = Error::pelago(Error::cannotDecodeImage);
  try {
    (void)failure.value();
    // Without this line the test would pass silently if value() returned instead of throwing.
    FAIL() << "value() of a failure returned";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), Error::Domain::pelago);
    EXPECT_EQ(error.code(), Error::cannotDecodeImage);
    EXPECT_STREQ(error.what(), "Cannot decode image");
  }
}

// An operation that gives nothing, and a failure that says more than an Error: value() throws the
// failure itself, a done Result throws nothing, and error() of a done one is no failure to read.
TEST(Result, aVoidResultIsDoneOrHoldsAFailureOfTheCallersType) {
  struct Refusal {
    std::string reason;
    bool retry = false;
  };
  // A default-constructed void Result is the done state, with no value to pass in.
  const Result<void, Refusal> done;
  EXPECT_TRUE(done.ok());
  EXPECT_NO_THROW(done.value());
  EXPECT_THROW((void)done.error(), std::bad_optional_access);

  Result<void, Refusal> refused = Refusal{"busy", true};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "busy");
  EXPECT_TRUE(refused.error().retry);
  try {
    refused.value();
    FAIL() << "value() of a failure returned";
  } catch (const Refusal& thrown) {
    EXPECT_EQ(thrown.reason, "busy");
  }
  // Assigning an empty one turns a failure back into done, so a Result can be reused.
  refused = {};
  EXPECT_TRUE(refused);

  // With no second type given, the failure is an Error, and value() throws it as such.
  const Result<void> failedWithAnError = Error::posix(EPERM, "/tmp/shot.png");
  EXPECT_THROW(failedWithAnError.value(), Error);

  const Result<std::string, Refusal> notGiven = Refusal{"cancelled"};
  ASSERT_FALSE(notGiven);
  EXPECT_FALSE(notGiven.error().retry);
  // Reading through * is checked as well: on a failure it throws and does not hand out garbage.
  EXPECT_THROW((void)*notGiven, std::bad_variant_access);
}

// A file opened into a Result is the one handle of its descriptor: moved out, it stays open until the
// file that holds it goes, and is closed once.
TEST(Result, aReadableFileMovesOutWithItsDescriptor) {
  testing_support::TempDir folder;
  const auto path = folder.path() / "Shot.png";
  testing_support::writeFile(path, "bytes");

  // The bare number is kept outside the scopes so that it can be tested once its owner is gone.
  int descriptor = -1;
  {
    std::optional<ReadableFile> file;
    {
      Result<ReadableFile> opened = ReadableFile::open(path);
      ASSERT_TRUE(opened);
      descriptor = opened->descriptor();
      // After this move `opened` still gets destroyed at the end of the inner block, and it must
      // not close the descriptor that now belongs to `file`.
      file.emplace(std::move(opened).value());
    }
    ASSERT_TRUE(isOpen(descriptor));
    const Result<QByteArray> bytes = file->readAll();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "bytes");
  }
  EXPECT_FALSE(isOpen(descriptor));
}

TEST(Result, aFileThatCannotBeOpenedIsAnErrorOfTheFileLayer) {
  testing_support::TempDir folder;
  const auto target = folder.path() / "target.conf";
  testing_support::writeFile(target, "location=/tmp\n");
  const auto link = folder.path() / "link.conf";
  std::filesystem::create_symlink(target, link);

  const Result<ReadableFile> missing = ReadableFile::open(folder.path() / "missing.conf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), Error::fileNoSuchFile);
  // The error carries the path that was asked for, so a message can name the file.
  EXPECT_EQ(missing.error().details(), (folder.path() / "missing.conf").string());

  // Links are refused unless the caller asks for them, even when the target is a readable file.
  // The failure has a code other than that of a missing file.
  const Result<ReadableFile> refused = ReadableFile::open(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain(), Error::Domain::file);
  EXPECT_EQ(refused.error().code(), Error::fileReadUnknown);

  const Result<ReadableFile> followed = ReadableFile::open(link, ReadableFile::Links::follow);
  ASSERT_TRUE(followed);
  // The 14 bytes of the target are measured, well within 64, so the descriptor leads to the file
  // behind the link.
  EXPECT_TRUE(followed->isRegularFileOfAtMost(64));
}
