// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding, dimensions and thumbnails on Qt's image I/O and our HEIC plugin, with files made here.
#include "PelagoCore/Platform/Images/Images.h"

#include "HeicTestFiles.h"
#include "PelagoCore/Error.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <QColorSpace>
#include <QImageReader>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace testing_support;
using pelago::decodeImage;
using pelago::imagePixelSize;
using pelago::thumbnailImage;

QByteArray encodeWithQt(const QImage& image, const char* format) {
  QByteArray bytes = encodedImage(image, format);
  EXPECT_FALSE(bytes.isEmpty()) << format;
  return bytes;
}

// `jpeg` with an EXIF segment recording `orientation` (Qt's writer turns the pixels instead).
QByteArray withExifOrientation(const QByteArray& jpeg, char orientation) {
  // "Exif", a big-endian TIFF header, one directory entry: 0x0112 (orientation), SHORT, 1 value.
  const QByteArray exif = QByteArray("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25) +
                          orientation + QByteArray(6, '\0');
  const auto length = static_cast<char>(exif.size() + 2);
  return jpeg.left(2) + QByteArray("\xFF\xE1\0", 3) + length + exif + jpeg.mid(2);
}

void writeBytes(const std::filesystem::path& path, const QByteArray& bytes) {
  writeFile(path, bytes.toStdString());
}

class Images : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pelago::installImageLimits(); }
  TempDir folder;
};

// ---- Every format the program meets: stored size from the header, upright pixels.

struct FormatCase {
  const char* name;
  QByteArray (*encode)(const QImage&);
};

class ImageFormats : public Images, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ImageFormats, measuresAndDecodesTheStoredPicture) {
  const QImage picture = quadrantPicture(64, 32);
  const auto file = folder / (std::string("picture.") + GetParam().name);
  const QByteArray bytes = GetParam().encode(picture);
  ASSERT_FALSE(bytes.isEmpty());
  writeBytes(file, bytes);

  EXPECT_EQ(imagePixelSize(file), QSize(64, 32));
  const std::optional<QImage> decoded = decodeImage(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), QSize(64, 32));
  EXPECT_EQ(quadrantColours(*decoded), "RGBW");
}

INSTANTIATE_TEST_SUITE_P(
    , ImageFormats,
    ::testing::Values(FormatCase{"png", [](const QImage& image) { return encodeWithQt(image, "png"); }},
                      FormatCase{"jpeg", [](const QImage& image) { return encodeWithQt(image, "jpeg"); }},
                      FormatCase{"tiff", [](const QImage& image) { return encodeWithQt(image, "tiff"); }},
                      FormatCase{"heic", [](const QImage& image) { return encodeHeic(image); }}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- HEIC rotation and mirroring: upright exactly once, stored size reported.

struct OrientationCase {
  int orientation;          // as in EXIF
  const char* shownColours;  // the quadrants once upright
};

// Orientation 1..8 of the picture red-green over blue-white.
constexpr std::array<OrientationCase, 8> orientations{{
    {1, "RGBW"}, {2, "GRWB"}, {3, "WBGR"}, {4, "BWRG"}, {5, "RBGW"}, {6, "BRWG"}, {7, "WGBR"}, {8, "GWRB"},
}};

void PrintTo(const OrientationCase& c, std::ostream* out) { *out << "orientation " << c.orientation; }

}  // namespace

namespace testing_support {
void PrintTo(HeicLayout layout, std::ostream* out) { *out << (layout == HeicLayout::grid ? "grid" : "clean aperture"); }
}  // namespace testing_support

namespace {

class HeicOrientation : public Images,
                        public ::testing::WithParamInterface<std::tuple<OrientationCase, HeicLayout>> {};

TEST_P(HeicOrientation, turnsThePictureUprightOnceAndReportsTheStoredSize) {
  const auto [orientation, layout] = GetParam();
  // Odd sides make libheif crop the plain layout with a clean aperture.
  const QSize stored = layout == HeicLayout::grid ? QSize(64, 32) : QSize(63, 31);
  const QSize shown = orientation.orientation >= 5 ? stored.transposed() : stored;
  const QByteArray bytes = encodeHeic(quadrantPicture(stored.width(), stored.height()), orientation.orientation, layout);
  ASSERT_FALSE(bytes.isEmpty());
  const auto file = folder / "picture.heic";
  writeBytes(file, bytes);

  EXPECT_EQ(imagePixelSize(file), stored);
  const std::optional<QImage> decoded = decodeImage(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), shown);
  EXPECT_EQ(quadrantColours(*decoded), orientation.shownColours);

  const std::optional<QImage> thumbnail = thumbnailImage(file, 16);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 16);
  EXPECT_EQ(thumbnail->width() > thumbnail->height(), shown.width() > shown.height());
  EXPECT_EQ(quadrantColours(*thumbnail), orientation.shownColours);
}

INSTANTIATE_TEST_SUITE_P(, HeicOrientation,
                         ::testing::Combine(::testing::ValuesIn(orientations),
                                            ::testing::Values(HeicLayout::grid, HeicLayout::cleanAperture)),
                         [](const auto& test) {
                           return "orientation" + std::to_string(std::get<0>(test.param).orientation) +
                                  (std::get<1>(test.param) == HeicLayout::grid ? "Grid" : "CleanAperture");
                         });

// ---- HEIC of every size: the coded picture is padded to whole blocks and cropped to the size
// the file declares, which is what counts.

class HeicSizes : public Images, public ::testing::WithParamInterface<std::tuple<QSize, HeicLayout>> {};

TEST_P(HeicSizes, decodeAtTheDeclaredSize) {
  const auto [size, layout] = GetParam();
  const QByteArray bytes = encodeHeic(quadrantPicture(size.width(), size.height()), 1, layout);
  ASSERT_FALSE(bytes.isEmpty());
  const auto file = folder / "picture.heic";
  writeBytes(file, bytes);

  EXPECT_EQ(imagePixelSize(file), size);
  const std::optional<QImage> decoded = decodeImage(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), size);
  EXPECT_EQ(quadrantColours(*decoded), "RGBW");
}

std::string heicSizeName(const ::testing::TestParamInfo<std::tuple<QSize, HeicLayout>>& test) {
  const QSize size = std::get<0>(test.param);
  return std::to_string(size.width()) + "x" + std::to_string(size.height()) +
         (std::get<1>(test.param) == HeicLayout::grid ? "Grid" : "Plain");
}

// Common screens whose sides are no multiple of 8 (1366 x 768 laptops, 1024 x 1366 tablets held
// upright, ...), and 1368 x 768, which always worked; a few in libheif's grid layout as well.
INSTANTIATE_TEST_SUITE_P(Plain, HeicSizes,
                         ::testing::Combine(::testing::Values(QSize(1366, 768), QSize(1362, 768), QSize(1364, 768),
                                                              QSize(1372, 768), QSize(1002, 1002), QSize(768, 1366),
                                                              QSize(1024, 1366), QSize(1368, 768)),
                                            ::testing::Values(HeicLayout::cleanAperture)),
                         heicSizeName);
INSTANTIATE_TEST_SUITE_P(Grid, HeicSizes,
                         ::testing::Combine(::testing::Values(QSize(1366, 768), QSize(1024, 1366)),
                                            ::testing::Values(HeicLayout::grid)),
                         heicSizeName);

// ---- Thumbnails.

TEST_F(Images, jpegThumbnailIsUprightWhileItsDimensionsStayStored) {
  const auto file = folder / "sideways.jpg";
  writeBytes(file, withExifOrientation(encodeWithQt(quadrantPicture(400, 200), "jpeg"), 6));

  EXPECT_EQ(imagePixelSize(file), QSize(400, 200));
  const std::optional<QImage> thumbnail = thumbnailImage(file, 144);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->size(), QSize(72, 144));
  EXPECT_EQ(quadrantColours(*thumbnail), "BRWG");
}

TEST_F(Images, thumbnailsKeepTheAspectRatioAndAreNeverEnlargedOrEmpty) {
  struct Case {
    QSize original;
    QSize thumbnail;
  };
  for (const Case& c : {Case{{300, 200}, {144, 96}}, Case{{50, 20}, {50, 20}}, Case{{2000, 10}, {144, 1}},
                        Case{{10, 2000}, {1, 144}}}) {
    const auto file = folder / "picture.png";
    const QImage original = filledImage(c.original, Qt::darkCyan);
    writeBytes(file, encodeWithQt(original, "png"));

    const std::optional<QImage> fromFile = thumbnailImage(file, 144);
    ASSERT_TRUE(fromFile) << c.original.width() << "x" << c.original.height();
    EXPECT_EQ(fromFile->size(), c.thumbnail) << c.original.width() << "x" << c.original.height();
    EXPECT_EQ(pelago::thumbnailFrom(original, 144).size(), c.thumbnail);
  }
}

// A thumbnail is made the quick way for its format (a JPEG decoded at a fraction of its size, any
// other format decoded whole and scaled once), and must come out as the full picture scaled: the
// same size and the same way up, for every format, orientation and kind of limit.
TEST_F(Images, thumbnailsMatchTheFullPictureScaledInSizeAndOrientation) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int maxPixelSize;
    int coverPixels;
  };
  const QImage landscape = quadrantPicture(1600, 1000);
  const QImage wide = quadrantPicture(3000, 200);
  const std::vector<Case> cases = {
      {"png", encodeWithQt(landscape, "png"), 1024, 0},
      {"png fitted to its cover", encodeWithQt(wide, "png"), 144, 92},
      {"jpeg", encodeWithQt(landscape, "jpeg"), 400, 0},
      {"jpeg turned clockwise", withExifOrientation(encodeWithQt(landscape, "jpeg"), 6), 144, 46},
      {"jpeg turned anticlockwise, fitted to its cover", withExifOrientation(encodeWithQt(wide, "jpeg"), 8), 144, 92},
      {"heic turned clockwise", encodeHeic(landscape, 6), 640, 0},
      {"heic mirrored", encodeHeic(landscape, 2), 144, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.isEmpty());
    const auto file = folder / "picture";
    writeBytes(file, c.bytes);
    const std::optional<QImage> full = decodeImage(c.bytes);
    ASSERT_TRUE(full);
    const QImage expected = pelago::thumbnailFrom(*full, c.maxPixelSize, c.coverPixels);
    ASSERT_NE(expected.size(), full->size());

    const std::optional<QImage> thumbnail = thumbnailImage(file, c.maxPixelSize, c.coverPixels);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), expected.size());
    EXPECT_EQ(quadrantColours(*thumbnail), quadrantColours(expected));
    EXPECT_EQ(quadrantColours(*thumbnail).find('?'), std::string::npos) << quadrantColours(*thumbnail);
  }
}

// ---- What must fail, and fail without allocating beyond Qt's limit.

using testing_support::appendBigEndian;
using testing_support::pngChunk;

// A well-formed PNG whose header declares 60000 x 60000 RGBA pixels (14.4 GB decoded).
QByteArray hugePngHeader() {
  QByteArray header;
  appendBigEndian(header, 60000);
  appendBigEndian(header, 60000);
  header += QByteArray("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(64, '\0')) +
         pngChunk("IEND", {});
}

// `heic` with every declared image size ('ispe') set to `width` x `height`.
QByteArray withDeclaredSize(QByteArray heic, std::uint32_t width, std::uint32_t height) {
  for (qsizetype at = heic.indexOf("ispe"); at >= 0; at = heic.indexOf("ispe", at + 4)) {
    QByteArray size;
    appendBigEndian(size, width);
    appendBigEndian(size, height);
    heic.replace(at + 8, 8, size);  // after the type and the version and flags
  }
  return heic;
}

// `heic` (libheif's grid layout) whose grid canvas claims 20000 x 20000 pixels while every declared
// image stays small.
QByteArray withHugeGridCanvas(QByteArray heic) {
  const qsizetype grid = heic.indexOf("idat") + 4;  // version, flags, rows, columns, then the canvas
  QByteArray canvas;
  appendBigEndian(canvas, (20000u << 16) | 20000u);
  heic.replace(grid + 4, 4, canvas);
  return heic;
}

TEST_F(Images, whatIsNoCompleteImageWithinTheLimitDoesNotDecode) {
  const QByteArray png = encodeWithQt(quadrantPicture(64, 32), "png");
  const QByteArray jpeg = encodeWithQt(quadrantPicture(64, 32), "jpeg");
  const QByteArray heic = encodeHeic(quadrantPicture(64, 32));
  ASSERT_FALSE(heic.isEmpty());
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"text", "This is not a picture.\n"},
      {"empty", {}},
      {"truncated PNG", png.left(png.size() / 2)},
      {"truncated JPEG", jpeg.left(jpeg.size() * 2 / 3)},
      {"truncated HEIC", heic.left(heic.size() - 100)},
      {"PNG declaring 60000 x 60000", hugePngHeader()},
      {"HEIC declaring 60000 x 60000", withDeclaredSize(heic, 60000, 60000)},
      {"HEIC grid canvas of 20000 x 20000", withHugeGridCanvas(heic)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decodeImage(c.bytes)) << c.name;
    const auto file = folder / "picture.png";
    writeBytes(file, c.bytes);
    EXPECT_FALSE(thumbnailImage(file, 144)) << c.name;
  }
  EXPECT_FALSE(imagePixelSize(folder / "missing.png"));
}

TEST_F(Images, heicFollowsQtsAllocationLimit) {
  // 600 x 600 pixels take 1.4 MB at four bytes a pixel.
  const QByteArray heic = encodeHeic(quadrantPicture(600, 600));
  ASSERT_FALSE(heic.isEmpty());
  QImageReader::setAllocationLimit(1);
  EXPECT_FALSE(decodeImage(heic));
  pelago::installImageLimits();
  EXPECT_TRUE(decodeImage(heic));
}

// ---- Files that are no picture of ours: refused at once, without a byte of them read.

struct HostileFile {
  const char* name;
  // Makes `file` in `folder` (a target it needs goes into `folder` as well).
  std::function<void(const std::filesystem::path& folder, const std::filesystem::path& file)> make;
};

void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }

const HostileFile hostileFiles[] = {
    // Without a writer, a plain open of a named pipe waits for ever.
    {"NamedPipe", [](const auto&, const auto& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
    {"LinkToANamedPipe",
     [](const auto& folder, const auto& file) {
       ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
       std::filesystem::create_symlink(folder / "pipe", file);
     }},
    // Read to its end, it never ends.
    {"LinkToDevZero", [](const auto&, const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }},
    // A link is no screenshot however good its target (the folder listing already says so).
    {"LinkToAPicture",
     [](const auto& folder, const auto& file) {
       writeBytes(folder / "target.png", encodedImage(quadrantPicture(64, 48), "png"));
       std::filesystem::create_symlink(folder / "target.png", file);
     }},
    // A valid header, then 2 GB of nothing: far beyond any screenshot.
    {"SparseTwoGigabytes",
     [](const auto&, const auto& file) {
       writeBytes(file, encodedImage(quadrantPicture(64, 48), "png"));
       std::filesystem::resize_file(file, std::uintmax_t{2} << 30);
     }},
    {"JustBeyondTheSizeLimit",
     [](const auto&, const auto& file) {
       writeBytes(file, encodedImage(quadrantPicture(64, 48), "png"));
       std::filesystem::resize_file(file, pelago::imageFileSizeLimit + 1);
     }},
};

class HostileFiles : public Images, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileFiles, areRefusedWithoutBeingRead) {
  const auto file = folder / "Shot.png";
  GetParam().make(folder.path(), file);
  ContentReads reads(folder.path());

  EXPECT_FALSE(imagePixelSize(file));
  EXPECT_FALSE(thumbnailImage(file, 144));
  EXPECT_FALSE(pelago::readImageFile(file));
  EXPECT_FALSE(reads.happened("Shot.png"));
  EXPECT_FALSE(reads.happened("pipe"));
  EXPECT_FALSE(reads.happened("target.png"));
}

INSTANTIATE_TEST_SUITE_P(, HostileFiles, ::testing::ValuesIn(hostileFiles), CaseName());

TEST_F(Images, aFileOfTheSizeLimitIsRead) {
  const QByteArray png = encodedImage(quadrantPicture(64, 48), "png");
  const auto file = folder / "Shot.png";
  writeBytes(file, png);
  std::filesystem::resize_file(file, pelago::imageFileSizeLimit);  // what follows the picture is ignored

  const pelago::Result<QByteArray> bytes = pelago::readImageFile(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), pelago::imageFileSizeLimit);
  EXPECT_TRUE(bytes->startsWith(png));
  EXPECT_EQ(imagePixelSize(file), QSize(64, 48));
}

// A valid PNG of one bit a pixel, all black: cheap to make and to decode at any size.
QByteArray blackPng(int width, int height) {
  const qsizetype row = 1 + (width + 7) / 8;  // the filter byte, then the pixels
  const QByteArray compressed = qCompress(QByteArray(row * height, '\0'), 1).mid(4);  // a zlib stream
  QByteArray header;
  appendBigEndian(header, static_cast<std::uint32_t>(width));
  appendBigEndian(header, static_cast<std::uint32_t>(height));
  header += QByteArray("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
         pngChunk("IEND", {});
}

TEST_F(Images, aPictureBeyondThePixelLimitIsNotDecoded) {
  // 10000 x 10000 is the limit itself.
  ASSERT_EQ(pelago::imagePixelLimit, 10000 * 10000);
  const std::optional<QImage> atTheLimit = decodeImage(blackPng(10000, 10000));
  ASSERT_TRUE(atTheLimit);
  EXPECT_EQ(atTheLimit->size(), QSize(10000, 10000));

  const QByteArray beyond = blackPng(10000, 10001);
  EXPECT_FALSE(decodeImage(beyond));
  const auto file = folder / "Tall.png";
  writeBytes(file, beyond);
  EXPECT_FALSE(thumbnailImage(file, 144));
  EXPECT_EQ(imagePixelSize(file), QSize(10000, 10001)) << "its stored size is still reported";
}

// ---- Encodings for the clipboard: a PNG with the picture's pixels, a TIFF checked to read back.

// Every pixel different from its neighbours in each channel, alpha too (so that a filter or a
// channel order that is off shows), in `format`.
QImage busyPicture(QImage::Format format, QSize size = {61, 37}) {
  QImage image(size, QImage::Format_ARGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, qRgba((x * 5 + y) & 0xFF, (y * 7) & 0xFF, random.bounded(256), 40 + random.bounded(216)));
    }
  }
  return image.convertToFormat(format);
}

// The picture as straight 16-bit RGBA, in which every format above compares exactly; a premultiplied
// one as the straight 8-bit picture a PNG stores of it.
QImage comparable(const QImage& image) {
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied ||
                             image.format() == QImage::Format_RGBA8888_Premultiplied;
  return (premultiplied ? image.convertToFormat(QImage::Format_ARGB32) : image).convertToFormat(QImage::Format_RGBA64);
}

TEST_F(Images, encodedPNGHasThePicturesPixels) {
  const QImage p3 = [] {
    QImage image = busyPicture(QImage::Format_RGB32);
    image.setColorSpace(QColorSpace::DisplayP3);
    return image;
  }();
  const struct {
    const char* name;
    QImage picture;
  } cases[] = {
      {"RGB32 (JPEG)", busyPicture(QImage::Format_RGB32)},
      {"ARGB32", busyPicture(QImage::Format_ARGB32)},
      {"ARGB32 premultiplied", busyPicture(QImage::Format_ARGB32_Premultiplied)},
      {"RGB888", busyPicture(QImage::Format_RGB888)},
      {"RGBX8888 (HEIC)", busyPicture(QImage::Format_RGBX8888)},
      {"RGBA8888 (HEIC with alpha)", busyPicture(QImage::Format_RGBA8888)},
      {"RGBA8888 premultiplied", busyPicture(QImage::Format_RGBA8888_Premultiplied)},
      {"grey", busyPicture(QImage::Format_Grayscale8)},
      {"16 bits a channel", busyPicture(QImage::Format_RGBA64)},
      {"indexed", busyPicture(QImage::Format_Indexed8)},
      {"decoded JPEG", *decodeImage(encodeWithQt(busyPicture(QImage::Format_RGB32), "jpeg"))},
      {"decoded HEIC", *decodeImage(encodeHeic(busyPicture(QImage::Format_RGB32)))},
      {"with a colour profile", p3},
      // Deflated in four bands of rows at once (4 MB of rows each): one stream, one checksum.
      {"large (RGBX, HEIC)", busyPicture(QImage::Format_RGBX8888, {2560, 2200})},
      {"large, with alpha", busyPicture(QImage::Format_RGBA8888, {1500, 1800})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray png = pelago::encodePNG(c.picture);
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    const std::optional<QImage> decoded = decodeImage(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(comparable(*decoded), comparable(c.picture));
    EXPECT_EQ(decoded->colorSpace(), c.picture.colorSpace());
    EXPECT_EQ(decoded->dotsPerMeterX(), c.picture.dotsPerMeterX());
  }
  EXPECT_TRUE(pelago::encodePNG(QImage()).isEmpty());
}

// Little-endian TIFF fields, for damaging a TIFF of Qt's writer on x86 in the places that matter.
std::uint32_t littleEndianAt(const QByteArray& bytes, qsizetype at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<uchar>(bytes[at + i]);
  return value;
}

void putLittleEndian(QByteArray& bytes, qsizetype at, int size, std::uint32_t value) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// Where the value of `tag` sits in the first directory: its entry's value field.
qsizetype tiffValueField(const QByteArray& tiff, std::uint16_t tag) {
  EXPECT_TRUE(tiff.startsWith("II*"));
  const qsizetype directory = littleEndianAt(tiff, 4, 4);
  const std::uint32_t entries = littleEndianAt(tiff, directory, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const qsizetype entry = directory + 2 + 12 * static_cast<qsizetype>(i);
    if (littleEndianAt(tiff, entry, 2) == tag) return entry + 8;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// `tiff` whose last strip starts so close to the end that it cannot be there whole.
QByteArray withLastStripPastTheEnd(QByteArray tiff) {
  const qsizetype field = tiffValueField(tiff, 273);  // StripOffsets, several LONGs
  const std::uint32_t strips = littleEndianAt(tiff, field - 4, 4);
  EXPECT_GT(strips, 1u);
  putLittleEndian(tiff, littleEndianAt(tiff, field, 4) + 4 * (strips - 1), 4, static_cast<std::uint32_t>(tiff.size() - 16));
  return tiff;
}

QByteArray withCompression(QByteArray tiff, std::uint16_t scheme) {
  putLittleEndian(tiff, tiffValueField(tiff, 259), 2, scheme);
  return tiff;
}

TEST_F(Images, tiffReadsBackTellsWholeTIFFsFromBrokenOnes) {
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888,
                                      QImage::Format_Grayscale8, QImage::Format_Mono, QImage::Format_Indexed8,
                                      QImage::Format_RGBA64}) {
    const QImage picture = busyPicture(format);
    EXPECT_TRUE(pelago::tiffReadsBack(pelago::encodeTIFF(picture), picture.size())) << "format " << format;
  }

  // Large enough for Qt's writer to make two strips (of 4 MB each at most).
  const QImage picture = busyPicture(QImage::Format_RGB32, {1024, 1400});
  const QByteArray tiff = pelago::encodeTIFF(picture);
  ASSERT_TRUE(pelago::tiffReadsBack(tiff, picture.size()));
  QByteArray badMagic = tiff;
  badMagic[2] = 'X';
  const struct {
    const char* name;
    QByteArray bytes;
  } broken[] = {
      {"empty", {}},
      {"a PNG", pelago::encodePNG(picture)},
      {"cut short by its last bytes", tiff.left(tiff.size() - 8)},
      {"cut in half", tiff.left(tiff.size() / 2)},
      {"damaged header", badMagic},
      {"last strip past the end", withLastStripPastTheEnd(tiff)},
      {"unknown compression", withCompression(tiff, 60000)},
  };
  for (const auto& c : broken) EXPECT_FALSE(pelago::tiffReadsBack(c.bytes, picture.size())) << c.name;
  EXPECT_FALSE(pelago::tiffReadsBack(tiff, picture.size().transposed())) << "a TIFF of another picture";
}

}  // namespace
