/*
 * Measures how well the editor window's text and focus frame stand out from what is behind them.
 * The fixture opens the window on a fake MIDI port under a default palette, a dark one set before
 * the window is built, or a dark one set while it is open. The parameterised tests then read
 * colours off the live widgets, partly through TextColour and BackgroundBehind and partly from
 * grabbed pixels, and weigh them with ContrastRatio. A separate test holds ContrastRatio itself to
 * known pairs, since the limits used elsewhere mean nothing if it is wrong.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>

#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/palettes.h"
#include "support/qtestmain.h"
#include "windows/contrast.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"

using namespace velko;

namespace {

TEST(Contrast, RatiosOfKnownPairs)
{
    struct Case {
        QColor a, b;
        double ratio;
    };
    // The ratio runs from 1 for equal colours to 21 for black and white, and the order of the two
    // does not matter, hence the swapped pair. Grey 119 has a relative luminance of about 0.184,
    // so against white it gives 1.05 / 0.234 = 4.48, just under the 4.5 that the label test
    // demands.
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(119, 119, 119), Qt::white, 4.48},  // the grey that just fails for text
        {QColor(0, 255, 255), Qt::black, 16.75},   // the value display
        {QColor(53, 53, 53), QColor(53, 53, 53), 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
}

// The colour that paints the text of a label or a frame's caption.
QColor TextColour(const QWidget* w)
{
    // The style picks a caption's colour and may not take it from the palette role, so the style
    // is asked. The hint comes back as an int and has to be cast to QRgb before it is a colour.
    if (const auto* frame = qobject_cast<const QGroupBox*>(w)) {
        QStyleOption opt;
        opt.initFrom(frame);
        return QColor(static_cast<QRgb>(frame->style()->styleHint(QStyle::SH_GroupBox_TextLabelColor, &opt, frame)));
    }
    return w->palette().color(w->foregroundRole());
}

// What is behind a widget: the first of it and its parents that fills its
// own background, or the window.
QColor BackgroundBehind(const QWidget* w)
{
    while (!w->autoFillBackground() && !w->isWindow()) w = w->parentWidget();
    // The role is that of the widget the loop stopped at, not of the one asked about. The loop
    // cannot run off the top, because a widget without a parent is a window.
    return w->palette().color(w->backgroundRole());
}

// afterShow has an effect only together with dark, since SetUp sets no palette otherwise. The name
// also becomes part of the test's name.
struct PaletteCase {
    const char* name;
    bool dark;
    bool afterShow;  // the palette changes while the window is open
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

class ContrastTest : public ::testing::TestWithParam<PaletteCase> {
protected:
    // The dark palette goes in either before the window is built or after it is exposed, so both
    // the colours chosen at construction and the reaction to a later change are tested.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (GetParam().dark && !GetParam().afterShow)
            palette = std::make_unique<test::PaletteScope>(test::DarkPalette());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        if (GetParam().dark && GetParam().afterShow)
            palette = std::make_unique<test::PaletteScope>(test::DarkPalette());
        // A change of the application's palette reaches the widgets later.
        if (GetParam().afterShow) {
            // The central widget stands for the rest: once its window colour equals the
            // application's, the new palette has arrived and colours can be read.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return win->centralWidget()->palette().color(QPalette::Window) ==
                       QApplication::palette().color(QPalette::Window);
            }));
        }
    }
    void TearDown() override
    {
        // The window goes first, so it is no longer there when the palette scope ends. After a
        // failed SetUp either pointer may be null, which reset accepts.
        win.reset();
        palette.reset();
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<test::PaletteScope> palette;
    std::unique_ptr<FrmMain> win;
};

TEST_P(ContrastTest, EveryLabelAndCaptionIsReadable)
{
    // The search goes through the whole widget tree and does not skip hidden labels, so text that
    // is not showing yet has to be readable too.
    QList<QWidget*> texts;
    for (QLabel* l : win->findChildren<QLabel*>()) texts << l;
    for (QGroupBox* g : win->findChildren<QGroupBox*>()) texts << g;
    // The layout's 23 labels, the value display among them, and 3 frames.
    ASSERT_GE(texts.size(), 26) << "the labels of the window were not found";
    // Starts at the highest possible ratio, so the first text below it takes over. If every text
    // were at 21, the name would stay empty.
    double lowest = 21.0;
    QString lowestName;
    for (const QWidget* w : texts) {
        const double ratio = ContrastRatio(TextColour(w), BackgroundBehind(w));
        // 4.5 is the usual accessibility minimum for text of normal size.
        EXPECT_GE(ratio, 4.5) << w->objectName().toStdString() << ": " << TextColour(w).name().toStdString() << " on "
                              << BackgroundBehind(w).name().toStdString();
        if (ratio < lowest) {
            lowest = ratio;
            lowestName = w->objectName();
        }
    }
    std::printf("lowest contrast, %s palette: %.2f:1 (%s)\n", GetParam().name, lowest, qPrintable(lowestName));
    RecordProperty("lowest_contrast", std::to_string(lowest));
}

TEST_P(ContrastTest, ValueDisplayKeepsCyanOnBlack)
{
    // The display has colours of its own that must survive a palette change, so exact colours are
    // compared here, not a ratio.
    QLabel* v = win->ShowValue();
    EXPECT_EQ(TextColour(v), QColor(0, 255, 255));
    EXPECT_EQ(BackgroundBehind(v), QColor(Qt::black));
}

// A bar with the keyboard focus wears a frame the bar without it does not,
// in a colour that stands out from what is around it.
TEST_P(ContrastTest, FocusedBarShowsAFrame)
{
    // A widget reports keyboard focus only while its window is active.
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    for (const char* name : {"Fcutoff", "Fattack"}) {
        ParamScrollBar* bar = win->Bar(name);
        // Parks the focus on a third bar, so that the first picture shows this one without it.
        win->Bar("Portatime")->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return win->Bar("Portatime")->hasFocus(); }));
        const QImage without = bar->grab().toImage();
        bar->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->hasFocus(); }));
        const QImage with = bar->grab().toImage();
        EXPECT_NE(with, without) << name;
        const QColor frame = bar->FocusFrameColour();
        // 3.0 is the usual minimum for parts that are not text.
        EXPECT_GE(ContrastRatio(frame, bar->palette().color(QPalette::Window)), 3.0) << name;
        // The grabbed image is in device pixels and the edge points are too. Dividing by the ratio
        // only turns them into widget coordinates for the message: x 99 at ratio 2 is reported as
        // 49.
        const int dpr = static_cast<int>(with.devicePixelRatio());
        const QPoint edges[] = {{0, with.height() / 2},
                                {with.width() - 1, with.height() / 2},
                                {with.width() / 2, 0},
                                {with.width() / 2, with.height() - 1}};
        // The middle of each side must have the frame's colour with focus and another colour
        // without it.
        for (QPoint p : edges) {
            EXPECT_EQ(with.pixelColor(p), frame) << name << " at " << p.x() / dpr << "," << p.y() / dpr;
            EXPECT_NE(without.pixelColor(p), frame) << name << " at " << p.x() / dpr << "," << p.y() / dpr;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, ContrastTest,
                         ::testing::Values(PaletteCase{"default", false, false}, PaletteCase{"dark", true, false},
                                           PaletteCase{"dark-after-start", true, true}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "dark-after-start" becomes "dark_after_start".
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace

VELKO_WIDGET_TEST_MAIN()
