// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Clock.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/ScreenshotCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

using pelago::Error;
using pelago::WatchError;

namespace {

// One row of the table for the parameterized test below. The flag is the expected answer of
// isPermission and also picks which WatchError the test expects from watchErrorFrom.
struct PermissionCase {
  const char* name;
  Error error;
  bool permission;
};

// Sets domain and code directly, so a row built with it tests the classification alone, without
// the errno translation that Error::file and Error::posix perform. The description is filler that
// this suite does not read.
Error errorIn(Error::Domain domain, int code) { return Error(domain, code, "description"); }

// GoogleTest registers the instantiated suite as Errors/IsPermission, so the plain TEST further
// down can use the same suite name without a fixture clash.
class IsPermission : public testing::TestWithParam<PermissionCase> {};

}  // namespace

TEST_P(IsPermission, ClassifiesByDomainAndCode) {
  const PermissionCase& c = GetParam();
  EXPECT_EQ(pelago::isPermission(c.error), c.permission);
  // The same answer through the any-exception form, and the same classification at the boundary.
  const std::exception& asException = c.error;
  // The static type is now std::exception, so the domain and code can only be reached through the
  // object's dynamic type.
  EXPECT_EQ(pelago::isPermission(asException), c.permission);
  EXPECT_EQ(pelago::watchErrorFrom(asException), c.permission ? WatchError::permissionNeeded : WatchError::watchError);
}

// Rows made with Error::file or Error::posix cover translation and classification together: EACCES
// first becomes fileReadNoPermission in the file domain, which then counts as permission. The two
// pelago rows matter because code numbers overlap between domains: cannotDecodeImage is 1, the
// same number as EPERM on Linux.
INSTANTIATE_TEST_SUITE_P(
    Errors, IsPermission,
    testing::Values(
        PermissionCase{"PosixAccessDenied", errorIn(Error::Domain::posix, EACCES), true},
        PermissionCase{"PosixNotPermitted", errorIn(Error::Domain::posix, EPERM), true},
        PermissionCase{"PosixNoSuchFile", errorIn(Error::Domain::posix, ENOENT), false},
        PermissionCase{"FileReadNoPermission", errorIn(Error::Domain::file, Error::fileReadNoPermission), true},
        PermissionCase{"FileWriteNoPermission", errorIn(Error::Domain::file, Error::fileWriteNoPermission), true},
        PermissionCase{"FileNoSuchFile", errorIn(Error::Domain::file, Error::fileNoSuchFile), false},
        PermissionCase{"FileReadUnknown", errorIn(Error::Domain::file, Error::fileReadUnknown), false},
        // The code alone does not count: EACCES and EPERM in the program's own domain are not permission.
        PermissionCase{"PelagoCode13", errorIn(Error::Domain::pelago, EACCES), false},
        PermissionCase{"PelagoCode1", errorIn(Error::Domain::pelago, EPERM), false},
        PermissionCase{"FileLayerFromAccessDenied", Error::file(EACCES, "/f"), true},
        PermissionCase{"FileLayerFromNotPermitted", Error::file(EPERM, "/f"), true},
        PermissionCase{"FileLayerFromMissingFile", Error::file(ENOENT, "/f"), false},
        PermissionCase{"FileLayerFromNotAFolder", Error::file(ENOTDIR, "/f"), false},
        PermissionCase{"FileLayerFromIoError", Error::file(EIO, "/f"), false},
        PermissionCase{"PosixFromErrno", Error::posix(EACCES), true}),
    testing_support::CaseName());

// The message reads like a permission failure on purpose: the wording must not influence the
// result, and an exception of a foreign type falls back to watchError.
TEST(IsPermission, AnExceptionThatIsNoErrorIsNoPermissionProblem) {
  EXPECT_FALSE(pelago::isPermission(std::runtime_error("Permission denied")));
  EXPECT_EQ(pelago::watchErrorFrom(std::runtime_error("Permission denied")), WatchError::watchError);
}

TEST(WatchError, FromAnErrnoOnlyAccessDeniedAndNotPermittedNeedPermission) {
  for (int errorNumber : {EACCES, EPERM}) {
    EXPECT_EQ(pelago::watchErrorFrom(Error::posix(errorNumber)), WatchError::permissionNeeded) << errorNumber;
  }
  // Zero is no failure code, but Error::posix turns it into EIO, so it ends as a plain watchError
  // like the others.
  for (int errorNumber : {0, ENOENT, ENOTDIR, ELOOP, EIO, EMFILE, ENOSPC}) {
    EXPECT_EQ(pelago::watchErrorFrom(Error::posix(errorNumber)), WatchError::watchError) << errorNumber;
  }
}

TEST(WatchError, TextIsTheCaseName) {
  EXPECT_EQ(pelago::toString(WatchError::permissionNeeded), "permissionNeeded");
  EXPECT_EQ(pelago::toString(WatchError::watchError), "watchError");
}

// The path goes into details() and stays out of description() and what(), unlike Error::file,
// which puts it in the description. Comparing with strerror instead of literal text keeps the test
// independent of the C library's wording.
TEST(Error, PosixKeepsKnownCodesWithTheirStandardTextAndMakesUnknownOnesEio) {
  const Error known = Error::posix(ENOENT, "/some/path");
  EXPECT_EQ(known.domain(), Error::Domain::posix);
  EXPECT_EQ(known.code(), ENOENT);
  EXPECT_EQ(known.description(), std::strerror(ENOENT));
  EXPECT_EQ(known.details(), "/some/path");
  EXPECT_STREQ(known.what(), std::strerror(ENOENT));
  // Zero, a negative number and two numbers beyond the defined errno values. The replacement
  // covers code and description alike, so neither still shows the number passed in.
  for (int unknown : {0, -3, 4095, 100000}) {
    const Error error = Error::posix(unknown);
    EXPECT_EQ(error.code(), EIO) << unknown;
    EXPECT_EQ(error.description(), std::strerror(EIO)) << unknown;
  }
}

TEST(Error, TheProgramsOwnCodesCarryTheirMessages) {
  // The numbers are written out so that renumbering an enumerator fails here; the clipboard tests
  // also compare against literal 1 and 4.
  const struct {
    Error::PelagoCode code;
    int number;
    const char* message;
  } codes[] = {{Error::cannotDecodeImage, 1, "Cannot decode image"},
               {Error::cannotCreatePNGClipboardData, 2, "Cannot create PNG clipboard data"},
               {Error::cannotWriteClipboard, 4, "Cannot write clipboard"}};
  for (const auto& c : codes) {
    const Error error = Error::pelago(c.code);
    EXPECT_EQ(error.domain(), Error::Domain::pelago);
    EXPECT_EQ(error.code(), c.number);
    EXPECT_EQ(error.description(), c.message);
  }
}

TEST(Error, FileLayerNamesThePathInItsDescription) {
  for (int errorNumber : {ENOENT, EACCES, EIO}) {
    const Error error = Error::file(errorNumber, "/shots/a b.png");
    EXPECT_EQ(error.domain(), Error::Domain::file);
    EXPECT_NE(error.description().find("/shots/a b.png"), std::string::npos) << error.description();
  }
  // ENOENT and EACCES map to specific codes, while EIO ends in fileReadUnknown, which isPermission
  // rejects.
  EXPECT_EQ(Error::file(ENOENT, "/x").code(), Error::fileNoSuchFile);
  EXPECT_EQ(Error::file(EACCES, "/x").code(), Error::fileReadNoPermission);
  EXPECT_EQ(Error::file(EIO, "/x").code(), Error::fileReadUnknown);
}

// The kernel stamps new files from its coarse clock; a cut-off read from a finer clock can be later
// than the birth time of a file created right after it, which would then be skipped for good.
TEST(CoarseClock, FilesCreatedRightAfterTheCutOffAreNeverOlderThanIt) {
  testing_support::TempDir folder;
  // The coarse clock advances in ticks of some milliseconds, so many rounds let the cut-off fall
  // at different places within a tick.
  for (int i = 0; i < 300; ++i) {
    // Must be read before the file is written; taken afterwards, it could land on a later tick
    // than the file's birth time.
    const pelago::Timestamp cutOff = pelago::coarseNow();
    const auto file = folder / ("f" + std::to_string(i));
    testing_support::writeFile(file, "x");
    const pelago::FileEntry entry = pelago::fileEntry(file);
    // Fatal, because the next check dereferences the optional, which is empty if no birth time was
    // reported.
    ASSERT_TRUE(entry.creationDate.has_value());
    // Equality is allowed: a file created within the same tick carries the same stamp as the
    // cut-off.
    ASSERT_GE(*entry.creationDate, cutOff) << "file " << i << " is older than the cut-off taken before it";
  }
}

TEST(CoarseClock, IsTheWallClock) {
  // The two clocks may be read in either order and the coarse one lags by up to a tick, hence the
  // absolute value and the wide limit. A clock counting from boot would miss it by far.
  const auto difference = pelago::WallClock::now() - pelago::coarseNow();
  EXPECT_LT(std::chrono::abs(difference), std::chrono::milliseconds(100));
}
