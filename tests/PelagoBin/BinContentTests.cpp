// SPDX-License-Identifier: GPL-3.0-or-later
// The Bin's content: the ordered references, receive / clear with the selection kept by file, the
// thumbnail jobs and their delivery, the cache invariant, and what a drag of the model carries.
#include "BinTestSupport.h"

#include "PelagoCore/Platform/Files/Files.h"

#include <QAccessible>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <gmock/gmock.h>

#include <thread>

namespace {

using bin_testing::BinTest;
using pelago::BinReferences;
using testing::ElementsAre;
using testing::ElementsAreArray;

// One sequence of additions and the list it must leave. The files are added from left to right,
// while the expected list has the newest first. GoogleTest uses the name as the test's suffix, so
// it must be unique and made of letters and digits.
struct ReferencesCase {
  const char* name;
  std::vector<std::string> added;
  std::vector<std::string> expected;
};

class BinReferencesTest : public ::testing::TestWithParam<ReferencesCase> {};

TEST_P(BinReferencesTest, NewestFirstWithoutDuplicatesAtMostTwelve) {
  BinReferences references;
  for (const std::string& url : GetParam().added) references.add(url);
  std::vector<std::string> urls;
  for (const auto& url : references.urls()) urls.push_back(url.string());
  // Comparing the whole list checks the order, the absence of duplicates and the limit of twelve
  // at once.
  EXPECT_EQ(urls, GetParam().expected);
}

// "/s/<first>" to "/s/<last>", counting up or down.
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> names;
  const int step = first <= last ? 1 : -1;
  // The loop stops one step beyond the last number, so both ends are included: numbered(13, 2)
  // gives the twelve names from 13 down to 2, and equal arguments give one name.
  for (int i = first; i != last + step; i += step) names.push_back("/s/" + std::to_string(i));
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, BinReferencesTest,
    ::testing::Values(ReferencesCase{"One", {"/s/a"}, {"/s/a"}},
                      ReferencesCase{"NewestFirst", {"/s/a", "/s/b", "/s/c"}, {"/s/c", "/s/b", "/s/a"}},
                      ReferencesCase{"AgainMovesToTheFront", {"/s/a", "/s/b", "/s/c", "/s/a"}, {"/s/a", "/s/c", "/s/b"}},
                      ReferencesCase{"TheSameTwice", {"/s/a", "/s/a"}, {"/s/a"}},
                      ReferencesCase{"TwelveFit", numbered(1, 12), numbered(12, 1)},
                      ReferencesCase{"TheThirteenthDropsTheOldest", numbered(1, 13), numbered(13, 2)},
                      ReferencesCase{"AnOldOneAgainKeepsTheOtherEleven",
                                     [] {
                                       auto added = numbered(1, 12);
                                       // The list is full when 1 comes again. It must leave its
                                       // old place before the limit is applied; otherwise thirteen
                                       // entries would be counted and another file lost.
                                       added.push_back("/s/1");
                                       return added;
                                     }(),
                                     [] {
                                       auto expected = numbered(12, 2);
                                       // 1 moves to the front and 12 down to 2 follow, twelve
                                       // entries in all.
                                       expected.insert(expected.begin(), "/s/1");
                                       return expected;
                                     }()}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(BinReferences, ClearEmptiesIt) {
  BinReferences references;
  references.add("/s/a");
  references.add("/s/b");
  references.clear();
  EXPECT_TRUE(references.urls().empty());
  EXPECT_FALSE(references.contains("/s/a"));
}

using BinContentTest = BinTest;

TEST_F(BinContentTest, ThumbnailsDecodeOnTheirOwnUtilityQueue) {
  // The helper thumbnailThreads relies on the beginning of this label; a new label needs a change
  // there too.
  EXPECT_EQ(bin->thumbnailQueue().label(), "Pelago.binThumbnails");
  EXPECT_EQ(bin->thumbnailQueue().quality(), Dispatch::QualityOfService::utility);
}

// Count, rows and order change within receive itself, while the picture needs settle. The checks
// before and after settle keep these two stages apart.
TEST_F(BinContentTest, AReceivedFileComesFirstAndItsThumbnailArrivesLater) {
  const auto files = receivePictures(2);
  EXPECT_EQ(panel().count().text(), "2");
  EXPECT_TRUE(panel().empty().isHidden());
  ASSERT_EQ(bin->rowCount(), 2);
  // The second file received stands at row 0, so row numbers run against the order of the files
  // vector.
  EXPECT_EQ(bin->references().urls(), (std::vector{files[1], files[0]}));
  EXPECT_EQ(bin->data(bin->index(0), Qt::AccessibleTextRole).toString(), "shot1.png");

  settle();
  ASSERT_EQ(bin->thumbnails().size(), 2u);
  // 400 x 300 pictures: the shorter side covers the largest cell's 244-point square, one point per pixel.
  const QImage thumbnail = bin->data(bin->index(0), Qt::DecorationRole).value<QImage>();
  // The height of 300 becomes 244, and the width follows as 400 * 244 / 300 = 325.3, rounded to
  // 325.
  EXPECT_EQ(thumbnail.size(), QSize(325, 244));
  EXPECT_EQ(thumbnail.devicePixelRatio(), 1.0);
  EXPECT_TRUE(bin_testing::near(thumbnail.pixelColor(110, 80), QColor::fromHsv(30, 200, 220)));
}

TEST_F(BinContentTest, AFileReceivedAgainMovesFirstWithItsCachedThumbnailUntilTheNewOneArrives) {
  const auto first = picture("first.png", Qt::red);
  bin->receive(first);
  bin->receive(picture("second.png", Qt::blue));
  settle();
  // Same path, new content: the cached thumbnail is now out of date, and only a new decode can
  // show green.
  bin_testing::writePicture(first, Qt::green);

  bin->receive(first);
  ASSERT_EQ(bin->rowCount(), 2);
  EXPECT_EQ(bin->references().urls()[0], first);
  EXPECT_EQ(panel().count().text(), "2");
  // No settle has run since the second receive, so this must still be the red picture; an empty
  // cell here would mean the cache was dropped too early.
  const QImage cached = bin->data(bin->index(0), Qt::DecorationRole).value<QImage>();
  ASSERT_FALSE(cached.isNull());
  EXPECT_TRUE(bin_testing::near(cached.pixelColor(10, 10), Qt::red));

  settle();
  const QImage decodedAgain = bin->data(bin->index(0), Qt::DecorationRole).value<QImage>();
  EXPECT_TRUE(bin_testing::near(decodedAgain.pixelColor(10, 10), Qt::green));
}

// Receiving a file when the Bin is full has to update three things together: the references, the
// thumbnails and the selection.
TEST_F(BinContentTest, AThirteenthFileDropsTheOldestWithItsThumbnailAndItsSelection) {
  const auto files = receivePictures(12);
  settle();
  ASSERT_EQ(bin->thumbnails().size(), 12u);
  selectRows({0, 11});  // the newest and the oldest

  bin->receive(picture("thirteenth.png"));
  EXPECT_EQ(bin->rowCount(), 12);
  EXPECT_FALSE(bin->references().contains(files[0]));
  // Pruned in the same call, before the new file's job has run.
  EXPECT_EQ(bin->thumbnails().size(), 11u);
  EXPECT_FALSE(bin->thumbnails().contains(files[0]));
  // The newest file moved from row 0 to row 1 and stays selected; the one at row 11 left the Bin
  // and took its selection with it.
  EXPECT_THAT(selectedRows(), ElementsAre(1));
  EXPECT_EQ(bin->references().urls()[1], files[11]);
}

// Thirteen jobs are started, but the first file leaves the references when the twelfth of the
// others comes in. Its result must be dropped on delivery, or the cache would hold a picture that
// no row shows.
TEST_F(BinContentTest, AThumbnailThatArrivesAfterItsFileWasPushedOutIsDropped) {
  const auto pushedOut = picture("pushed-out.png");
  bin->receive(pushedOut);
  receivePictures(12);  // before any result is delivered
  settle();
  EXPECT_FALSE(bin->references().contains(pushedOut));
  EXPECT_EQ(bin->thumbnails().size(), 12u);
  // The invariant behind the count: each key in the thumbnail cache is also among the references.
  for (const auto& [url, image] : bin->thumbnails()) EXPECT_TRUE(bin->references().contains(url)) << url;
}

TEST_F(BinContentTest, TheSelectionFollowsTheFilesWhenACaptureArrives) {
  const auto files = receivePictures(3);  // rows: shot2, shot1, shot0
  selectRows({0, 2});
  bin->receive(picture("new.png"));  // rows: new, shot2, shot1, shot0
  // Both selected files, shot2 and shot0, moved down by one row; keeping the row numbers would
  // have selected new and shot1.
  EXPECT_THAT(selectedRows(), ElementsAre(1, 3));

  // Here the file that moves is itself selected: shot0 goes from row 3 to row 0 and shot2 from 1
  // to 2, and both stay selected.
  bin->receive(files[0]);  // rows: shot0, new, shot2, shot1
  EXPECT_THAT(selectedRows(), ElementsAre(0, 2));
}

TEST_F(BinContentTest, ClearWithJobsPendingStaysEmpty) {
  receivePictures(2);
  settle();
  // Two files now have thumbnails and two still wait for theirs, so clear meets both states, with
  // a selection on top.
  receivePictures(2, "pending");
  selectRows({1});
  bin->clear();
  EXPECT_EQ(bin->rowCount(), 0);
  EXPECT_TRUE(bin->thumbnails().empty());
  EXPECT_EQ(panel().count().text(), "0");
  EXPECT_FALSE(panel().empty().isHidden());
  EXPECT_EQ(panel().empty().text(), "New screenshots appear here.");
  EXPECT_TRUE(selectedRows().empty());

  // Lets the results of the pending jobs come in after the clear; with their files gone from the
  // references, they must bring back neither rows nor thumbnails.
  settle();
  EXPECT_EQ(bin->rowCount(), 0);
  EXPECT_TRUE(bin->thumbnails().empty());
  EXPECT_EQ(panel().count().text(), "0");
}

TEST_F(BinContentTest, AFileThatDoesNotDecodeStaysCountedWithoutAPictureAndCanBeDragged) {
  const auto broken = folder / "broken.png";
  testing_support::writeFile(broken, "not a picture at all");
  bin->receive(picture("fine.png"));
  bin->receive(broken);
  settle();
  EXPECT_EQ(panel().count().text(), "2");
  // The broken file came last and is at row 0. It gives an invalid QVariant and not an empty
  // image, which lets a view tell that there is no picture.
  EXPECT_FALSE(bin->data(bin->index(0), Qt::DecorationRole).isValid());
  EXPECT_EQ(bin->thumbnails().size(), 1u);
  EXPECT_TRUE(bin->flags(bin->index(0)).testFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled));
  // mimeData hands a new object to its caller, so the test has to delete it.
  std::unique_ptr<QMimeData> data(bin->mimeData({bin->index(0)}));
  ASSERT_TRUE(data);
  EXPECT_THAT(data->urls(), ElementsAre(QUrl::fromLocalFile(pelago::toQString(broken))));
}

TEST_F(BinContentTest, ADragCarriesTheURLsOfTheFilesThatStillExistAndNothingElse) {
  const auto files = receivePictures(3);  // rows: shot2, shot1, shot0
  std::filesystem::remove(files[1]);
  // The file at row 1 is gone from the disk but still has its row. Existence is checked when the
  // drag data is made, and the remaining files keep the order of the rows.
  std::unique_ptr<QMimeData> data(bin->mimeData({bin->index(0), bin->index(1), bin->index(2)}));
  ASSERT_TRUE(data);
  EXPECT_THAT(data->urls(), ElementsAre(QUrl::fromLocalFile(pelago::toQString(files[2])),
                                        QUrl::fromLocalFile(pelago::toQString(files[0]))));
  // No plain text and no image data are offered, so a target can take the drag only as files.
  EXPECT_THAT(data->formats(), ElementsAre("text/uri-list"));
  // Copy alone is allowed, so a drop does not ask for the originals to be moved away.
  EXPECT_EQ(bin->supportedDragActions(), Qt::CopyAction);

  std::filesystem::remove(files[0]);
  std::filesystem::remove(files[2]);
  // With no file left the result is null and not an empty object; Qt's item views start no drag
  // without data.
  EXPECT_EQ(bin->mimeData({bin->index(0), bin->index(1), bin->index(2)}), nullptr);
}

TEST_F(BinContentTest, ScreenReadersAnnounceTheGridAndEachFileByName) {
  receivePictures(2);
  QAccessibleInterface* gridInterface = QAccessible::queryAccessibleInterface(&grid());
  ASSERT_NE(gridInterface, nullptr);
  EXPECT_EQ(gridInterface->text(QAccessible::Name), "Bin images");
  std::vector<std::string> names;
  for (int i = 0; i < gridInterface->childCount(); ++i) {
    QAccessibleInterface* child = gridInterface->child(i);
    // A scroll area can list its scroll bars among its accessible children, and a child may be
    // null; only the remaining ones are files.
    if (child != nullptr && child->role() != QAccessible::ScrollBar) {
      names.push_back(child->text(QAccessible::Name).toStdString());
    }
  }
  EXPECT_THAT(names, ElementsAre("shot1.png", "shot0.png"));
  QAccessibleInterface* countInterface = QAccessible::queryAccessibleInterface(&panel().count());
  ASSERT_NE(countInterface, nullptr);
  // The label shows just the number, so its accessible name has to supply the words and still
  // follow the count.
  EXPECT_EQ(countInterface->text(QAccessible::Name), "Bin item count: 2") << "the number too";
}

// Threads of this process named after the thumbnail queue (Linux keeps 15 bytes of a name).
int thumbnailThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // The kernel cuts "Pelago.binThumbnails" to its first 15 bytes, "Pelago.binThumb", and the
    // comm file ends with a newline, so the comparison includes it.
    if (testing_support::readFile(task.path() / "comm") == "Pelago.binThumb\n") ++count;
  }
  return count;
}

// The fixture's own Bin is destroyed here, in the middle of the test, while the jobs for six
// pictures are outstanding.
TEST_F(BinContentTest, ABinDestroyedWithJobsPendingDropsTheirResultsAndItsQueueThreadEnds) {
  // Earlier tests' Bins end their threads on their own time.
  ASSERT_TRUE(testing_support::waitUntil([] { return thumbnailThreads() == 1; }));
  receivePictures(6);
  bin.reset();
  EXPECT_TRUE(testing_support::waitUntil([&] {
    // The main queue is drained on every round so that results posted by the jobs are run while
    // the Bin no longer exists.
    Dispatch::MainQueue::drain();
    return thumbnailThreads() == 0;
  }));
}

}  // namespace
