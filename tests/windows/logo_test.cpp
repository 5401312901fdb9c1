/*
 * Holds the logo's shipped files, the pixels the program carries and the drawing routine to one
 * look and to each other. The icon PNGs in the source tree are checked for black corners and
 * enough bright and middle tones, then the window icon and the about image are compared with the
 * PNGs pixel by pixel. If one side is changed without the other, the mismatch is reported with its
 * first differing position. The drawing routine has no file to match, so only its size and look
 * are checked.
 */
#include "windows/logo.h"

#include <QApplication>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/qtestmain.h"

namespace {

constexpr std::array kIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The installed artwork, read from the source tree.
QString IconPng(int n) { return QStringLiteral(VELKO_SOURCE_DIR "/data/icons/hicolor/%1x%1/apps/velko.png").arg(n); }
const QString kAboutPng = QStringLiteral(VELKO_SOURCE_DIR "/data/about.png");

// QRgb prints as alpha, red, green, blue in eight zero-padded digits, so opaque black reads
// #ff000000.
QString Hex(QRgb c) { return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0')); }

// The artwork's shape: opaque black corners and metal somewhere in between.
void ExpectMetalOnBlack(const QImage& raw)
{
    // One format makes alpha part of the comparison: qRgb(0, 0, 0) is 0xff000000, so a transparent
    // corner fails. The image must not be empty, or the corner coordinates become -1.
    const QImage image = raw.convertToFormat(QImage::Format_ARGB32);
    const int r = image.width() - 1;
    const int b = image.height() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)}) {
        const QRgb c = image.pixel(corner);
        EXPECT_EQ(c, qRgb(0, 0, 0)) << "corner " << corner.x() << "," << corner.y() << " is " << Hex(c).toStdString();
    }
    // Each comparison adds 0 or 1. The limit is one percent in integer division: a 16x16 icon has
    // 256 pixels, 256 / 100 is 2, so at least 3 must be bright and 3 in between.
    int bright = 0;
    int mid = 0;
    for (int y = 0; y <= b; ++y)
        for (int x = 0; x <= r; ++x) {
            const int g = qGray(image.pixel(x, y));
            bright += g >= 200;
            mid += g >= 60 && g < 200;
        }
    // A shaded surface has highlights and in-between tones, not one flat colour.
    EXPECT_GT(bright, image.width() * image.height() / 100) << "too few highlights";
    EXPECT_GT(mid, image.width() * image.height() / 100) << "no shading";
}

class IconSize : public ::testing::TestWithParam<int> {};

TEST_P(IconSize, ShippedAndMetallicOnBlack)
{
    const int n = GetParam();
    const QImage png(IconPng(n));
    ASSERT_FALSE(png.isNull()) << IconPng(n).toStdString();
    ASSERT_EQ(png.size(), QSize(n, n));
    ExpectMetalOnBlack(png);
}

INSTANTIATE_TEST_SUITE_P(Logo, IconSize, ::testing::ValuesIn(kIconSizes));

TEST(Logo, AboutPictureIs320By240MetalOnBlack)
{
    EXPECT_TRUE(QFile::exists(kAboutPng));
    const QPixmap pm = velko::AboutPicture();
    ASSERT_EQ(pm.size(), QSize(320, 240));
    ExpectMetalOnBlack(pm.toImage());
}

// The raw pixels compiled in for the title bar and the splash must be the
// same artwork as the PNGs that are installed and shown elsewhere.
void ExpectSamePixels(const QImage& got, const QImage& want, const std::string& what)
{
    // The loops below read both images at the same coordinates, so unequal sizes have to stop
    // here. The return leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    const QImage a = got.convertToFormat(QImage::Format_ARGB32);
    const QImage b = want.convertToFormat(QImage::Format_ARGB32);
    int differ = 0;
    QPoint first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && differ++ == 0) first = QPoint(x, y);
    EXPECT_EQ(differ, 0) << what << ": first difference at " << first.x() << "," << first.y() << ": "
                         << Hex(a.pixel(first)).toStdString() << " instead of " << Hex(b.pixel(first)).toStdString();
}

TEST(Logo, WindowIconPixelsAreTheShippedPngs)
{
    const QIcon icon = velko::WindowIcon();
    // With no sizes the loop would pass without comparing anything.
    ASSERT_FALSE(icon.availableSizes().isEmpty());
    for (const QSize size : icon.availableSizes()) {
        const QImage png(IconPng(size.width()));
        ASSERT_FALSE(png.isNull()) << size.width();
        // A ratio of 1.0 asks for exactly this many pixels, whatever the screen's scaling.
        ExpectSamePixels(icon.pixmap(size, 1.0).toImage(), png, "icon " + std::to_string(size.width()));
    }
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
}

TEST(Logo, AboutImagePixelsAreTheShippedPng)
{
    const QImage png(kAboutPng);
    ASSERT_FALSE(png.isNull());
    ExpectSamePixels(velko::AboutImage(), png, "About picture");
}

TEST(Logo, DrawsAtAnySizeWithoutFailing)
{
    // An empty size still yields one pixel.
    EXPECT_EQ(velko::DrawLogo(QSize(0, 0)).size(), QSize(1, 1));
    EXPECT_EQ(velko::DrawLogo(QSize(3, 1)).size(), QSize(3, 1));
    ExpectMetalOnBlack(velko::DrawLogo(QSize(500, 120)));
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
