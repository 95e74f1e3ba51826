// SPDX-License-Identifier: GPL-3.0-or-later
// What the StatusNotifierItem puts on the bus, without a bus: the icon's renderings in the byte order
// hosts read, the D-Bus signatures hosts expect, and where a host's click position lands in Qt's
// coordinates.
#include "Pelago/Tray/PelagoIcon.h"
#include "Pelago/Tray/StatusNotifierTypes.h"

#include "AppTestSupport.h"

#include <QDBusMetaType>
#include <QImage>

#include <gtest/gtest.h>

#include <climits>

namespace {

namespace sni = pelago::StatusNotifier;
using testing_support::CaseName;

TEST(StatusNotifierTypesTest, PixelsGoOutAsNonPremultipliedArgbInNetworkByteOrder) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x44));
  image.setPixel(1, 0, qRgba(0xFE, 0x01, 0x80, 0xFF));
  const sni::IconPixmap pixmap = sni::iconPixmap(image);
  EXPECT_EQ(pixmap.width, 2);
  EXPECT_EQ(pixmap.height, 1);
  EXPECT_EQ(pixmap.bytes, QByteArray::fromHex("44112233" "fffe0180"));

  // A premultiplied rendering (what QPainter draws into) goes out unpremultiplied.
  QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
  premultiplied.setPixel(0, 0, qRgba(0x40, 0x20, 0x00, 0x80));
  const QByteArray bytes = sni::iconPixmap(premultiplied).bytes;
  ASSERT_EQ(bytes.size(), 4);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x80);
  EXPECT_NEAR(static_cast<unsigned char>(bytes[1]), 0x80, 1);
  EXPECT_NEAR(static_cast<unsigned char>(bytes[2]), 0x40, 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x00);
}

TEST(StatusNotifierTypesTest, TheIconGoesOutAtEverySizeSmallestFirst) {
  testing_support::application();
  const sni::IconPixmapList pixmaps = sni::iconPixmaps(pelago::PelagoIcon::make());
  ASSERT_EQ(pixmaps.size(), static_cast<qsizetype>(pelago::PelagoIcon::renderedSizes.size()));
  for (qsizetype i = 0; i < pixmaps.size(); ++i) {
    const int pixels = pelago::PelagoIcon::renderedSizes[static_cast<size_t>(i)];
    EXPECT_EQ(pixmaps[i].width, pixels);
    EXPECT_EQ(pixmaps[i].height, pixels);
    EXPECT_EQ(pixmaps[i].bytes.size(), pixels * pixels * 4);
  }
}

TEST(StatusNotifierTypesTest, MarshalsWithTheSignaturesHostsRead) {
  sni::registerTypes();
  EXPECT_STREQ(QDBusMetaType::typeToSignature(QMetaType::fromType<sni::IconPixmap>()), "(iiay)");
  EXPECT_STREQ(QDBusMetaType::typeToSignature(QMetaType::fromType<sni::IconPixmapList>()), "a(iiay)");
  EXPECT_STREQ(QDBusMetaType::typeToSignature(QMetaType::fromType<sni::ToolTip>()), "(sa(iiay)ss)");
}

struct MappingCase {
  const char* name;
  QList<sni::ScreenArea> screens;
  QPoint native;
  QPoint expected;
};

class ClickPositionTest : public testing::TestWithParam<MappingCase> {};

TEST_P(ClickPositionTest, LandsOnTheScreenThatHoldsIt) {
  const MappingCase& mapping = GetParam();
  EXPECT_EQ(sni::toDeviceIndependent(mapping.native, mapping.screens), mapping.expected);
}

// Two outputs side by side, as XWayland shows a compositor's layout; the same at twice the density.
const QList<sni::ScreenArea> sideBySide{{{0, 0, 1440, 900}, 1}, {{1440, 0, 1280, 720}, 1}};
const QList<sni::ScreenArea> doubleDensity{{{0, 0, 720, 450}, 2}, {{1440, 0, 640, 360}, 2}};

INSTANTIATE_TEST_SUITE_P(
    Screens, ClickPositionTest,
    testing::Values(
        MappingCase{"FirstScreen", sideBySide, {700, 12}, {700, 12}},
        MappingCase{"SecondScreen", sideBySide, {1900, 12}, {1900, 12}},
        MappingCase{"LastPixel", sideBySide, {2719, 719}, {2719, 719}},
        // Below the shorter second screen: onto its bottom edge, not onto the first screen.
        MappingCase{"BelowTheSecondScreen", sideBySide, {2000, 800}, {2000, 719}},
        MappingCase{"LeftOfEveryScreen", sideBySide, {-30, 100}, {0, 100}},
        MappingCase{"DoubleDensityFirst", doubleDensity, {1000, 600}, {500, 300}},
        // Each screen scales about its own top left corner.
        MappingCase{"DoubleDensitySecond", doubleDensity, {1640, 100}, {1540, 50}},
        MappingCase{"NoScreens", {}, {300, 40}, {300, 40}},
        // Whatever a host sends: the extremes of its 32-bit integers land on the nearest corner.
        MappingCase{"MostNegative", sideBySide, {INT_MIN, INT_MIN}, {0, 0}},
        MappingCase{"MostPositive", sideBySide, {INT_MAX, INT_MAX}, {2719, 719}},
        MappingCase{"MostNegativeAtDoubleDensity", doubleDensity, {INT_MIN, INT_MAX}, {0, 449}}),
    CaseName());

}  // namespace
