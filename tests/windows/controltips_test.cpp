/*
 * Checks that the tooltips of the editor window's bars and boxes give a description, the control's
 * name, its range and its present value, and that the value follows each kind of change. A table
 * pairs a control with its tip at the start, an action on the window and the tip expected
 * afterwards. Two further tests look for the name in the tip of every control in the spec tables,
 * and send a help event to a box's text field to see the tip really appear.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/qtestmain.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"

using namespace velko;

namespace {

// The window is made active as well as exposed, because the keyboard cases focus a control first
// and focus takes hold only in an active window.
class ControlTipsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    }

    QWidget* Control(const char* name) const
    {
        // Relies on Bar giving null for a name that is not a bar's; the name is then looked up
        // among the boxes.
        if (QWidget* bar = win->Bar(name)) return bar;
        return win->Box(name);
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
};

// The texts are UTF-8, as the ranges hold an en dash, and are converted with fromUtf8 before they
// are compared.
struct TipCase {
    const char* control;
    const char* atStart;
    std::function<void(FrmMain&)> change;
    const char* afterChange;
};

// The words, the range and the value now, also once the value has moved:
// by the program, a key, a drag's end, a pick or typed text.
TEST_F(ControlTipsTest, EachControlSaysWhatItIsItsRangeAndItsValue)
{
    const TipCase cases[] = {
        {"Fcutoff", "Filter cutoff (Fcutoff): 1\u2013128, now 128",
         [](FrmMain& w) { w.Bar("Fcutoff")->SetPosition(103); }, "Filter cutoff (Fcutoff): 1\u2013128, now 103"},
        {"Fattack", "Filter envelope attack (Fattack): 1\u2013128, now 1",
         [](FrmMain& w) {
             // One page is 25 steps here, so the value goes from 1 to 26.
             w.Bar("Fattack")->setFocus();
             QTest::keyClick(w.Bar("Fattack"), Qt::Key_PageUp);
         },
         "Filter envelope attack (Fattack): 1\u2013128, now 26"},
        {"PLFO2", "Pitch depth of LFO2 (PLFO2): 1\u2013127, now 64",
         [](FrmMain& w) {
             // Press, move and release, as in a drag with the mouse. The tip is read only after
             // the release, so nothing is said about what it shows on the way.
             w.Bar("PLFO2")->setSliderDown(true);
             w.Bar("PLFO2")->setSliderPosition(100);
             w.Bar("PLFO2")->setSliderDown(false);
         },
         "Pitch depth of LFO2 (PLFO2): 1\u2013127, now 100"},
        {"Portatime", "Portamento time (Portatime): 0\u2013127, now 0",
         [](FrmMain& w) {
             w.Bar("Portatime")->setFocus();
             // End goes to the top of the range, 127.
             QTest::keyClick(w.Bar("Portatime"), Qt::Key_End);
         },
         "Portamento time (Portatime): 0\u2013127, now 127"},
        {"Wavelist", "Oscillator wave (Wavelist): Sine Wave\u2013Pink Noise, now Sine Wave",
         [](FrmMain& w) { w.Box("Wavelist")->setCurrentIndex(3); },
         "Oscillator wave (Wavelist): Sine Wave\u2013Pink Noise, now Saw Wave"},
        {"F", "Filter type (F): Off\u201324dB LP, now Off",
         [](FrmMain& w) {
             w.Box("F")->setFocus();
             // With the old text selected, the typed keys replace "Off" instead of joining it. The
             // tip must then show the text exactly as typed.
             w.Box("F")->lineEdit()->selectAll();
             QTest::keyClicks(w.Box("F"), QStringLiteral("24dB"));
         },
         "Filter type (F): Off\u201324dB LP, now 24dB"},
        {"Partlist", "Part (Partlist): 1\u20139, now 1",
         [](FrmMain& w) {
             w.Box("Partlist")->setFocus();
             QTest::keyClick(w.Box("Partlist"), Qt::Key_Down);
         },
         "Part (Partlist): 1\u20139, now 2"},
    };
    // The cases share one window and their changes stay in place. The starting tips still hold
    // because no control appears twice; a second row for one would have to start from the value
    // the first left.
    for (const TipCase& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* w = Control(c.control);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.atStart));
        c.change(*win);
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.afterChange));
    }
}

TEST_F(ControlTipsTest, EveryBarAndBoxHasOne)
{
    // Walks the spec tables, so controls without a row above are covered too. Only the name is
    // looked for here, not the range or value.
    for (const ScrollBarSpec& spec : ScrollBars())
        EXPECT_TRUE(win->Bar(spec.name)->toolTip().contains(QString::fromUtf8(spec.name.data(), spec.name.size())))
            << spec.name;
    for (const ComboSpec& spec : Combos())
        EXPECT_TRUE(win->Box(spec.name)->toolTip().contains(QString::fromUtf8(spec.name.data(), spec.name.size())))
            << spec.name;
}

// The mouse over a box rests on its text field, which passes the question
// on to the box.
TEST_F(ControlTipsTest, HoverOverABoxsTextShowsItsTip)
{
    QLineEdit* edit = win->Box("Mono")->lineEdit();
    const QPoint at = edit->rect().center();
    // The event carries the same point in the field's own and in screen coordinates, so the real
    // mouse pointer need not be there.
    QHelpEvent help(QEvent::ToolTip, at, edit->mapToGlobal(at));
    QApplication::sendEvent(edit, &help);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Poly or mono play (Mono): Poly\u2013Mono, now Poly"));
    // The tooltip is shared by the whole application, so it is taken down before another test can
    // find it.
    QToolTip::hideText();
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
