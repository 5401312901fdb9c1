/*
 * Drives a real editor window with simulated mouse, wheel and keyboard input, then checks what it
 * displays and the exact bytes that leave its MIDI port. The EditorTest fixture gives a test its
 * own temporary directory, a fake MIDI state and an open window; what the window sends gathers in
 * that state, so tests clear it after setup moves that send. Message boxes hold up the call that
 * opens them, so an answerer has to be registered before the action is triggered. Parameterised
 * fixtures run the same checks over tables of bars, box choices and typed text, while the burst
 * and layout tests work without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "support/answerbox.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "windows/frmmain.h"
#include "support/hexdump.h"
#include "support/manualclock.h"
#include "support/printedname.h"
#include "windows/paramscrollbar.h"
#include "messages/patchfile.h"
#include "support/qtestmain.h"
#include "support/recordingtarget.h"
#include "settings/fileread.h"

using namespace velko;
using velko::test::Hex;

namespace {

using test::ChooseWithMouse;

// Declared ahead of its definition because the fixture's TearDown calls it, while the answerers
// hang under a parent object that is defined further down.
void StopAnswering();

// Base fixture for the window tests. The test bodies reach the window through the short helpers
// below, and the parameterised fixtures derive from it to add a table of cases.
class EditorTest : public ::testing::Test {
protected:
    void TearDown() override { StopAnswering(); }

    // The assertions are fatal, so a test body does not run when the directory or the window could
    // not be set up. Waiting for exposure matters because the tests send focus, mouse and key
    // events to a window that has to be on screen.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    }

    // Returns a live reference, not a snapshot: its contents grow with later sends and empty when
    // a test clears midi->sentVirtual.
    const std::vector<std::vector<std::uint8_t>>& Sent() const { return midi->sentVirtual; }
    QString Shown() const { return win->ShowValue()->text(); }
    ParamScrollBar* Bar(const char* n) const { return win->Bar(n); }
    QComboBox* Box(const char* n) const { return win->Box(n); }

    static QRect SubControl(ParamScrollBar* bar, QStyle::SubControl sc) { return test::SubControl(bar, sc); }

    // Sets the focus first, as a user would have it, because focus affects a box's typed text.
    // Sending the key is the step that commits; choosing an item with the mouse only prepares it.
    void PressEnter(QComboBox* box)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
    }

    // Replaces the box's text by typing, as a user who selects it all first.
    void TypeInto(QComboBox* box, const char* text)
    {
        // Selecting the whole text makes the first typed key replace it. Without that the keys
        // would be added to the item's text, so typing "5" into a part box showing "1" could not
        // give plain "5".
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, QString::fromUtf8(text));
    }

    // One notch of the mouse wheel over the bar, towards its right or bottom
    // end; the wheel leaves the focus where it is.
    static void WheelDown(ParamScrollBar* bar)
    {
        // An angle delta of 120 is one notch in Qt, and the negative sign means towards the user,
        // which moves a bar to its right or bottom end. The event goes straight to the bar and is
        // handled before the call returns, so callers can check the position at once.
        const QPointF at = QRectF(bar->rect()).center();
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
    }

    // Members are destroyed in reverse order, so the window and the port it owns go first, while
    // the fake MIDI state and the directory they were given still exist. Keep win last.
    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
};

// Pending answerers end with the test (StopAnswering).
QObject* Answerers()
{
    // One parent is shared by all tests in the process and is itself never deleted, so answerers
    // from any test can be found under it.
    static QObject* parent = new QObject;
    return parent;
}

// Call it before triggering the action: the trigger comes back only once the box has been closed,
// and the tests read the result straight afterwards. The returned record tells whether a box was
// seen, with its caption and text. The object name separates boxes when one action may open two,
// such as the question and the error of the part initialisation.
std::shared_ptr<test::BoxAnswer> Answer(QMessageBox::StandardButton button, const char* objectName = nullptr)
{
    return test::AnswerBox(Answerers(), objectName, button);
}

void StopAnswering() { qDeleteAll(Answerers()->children()); }

}  // namespace

// Fixes the starting state the other tests build on: first item in each listed box, each bar at
// the start value of its table row, and no message sent by merely opening. The header bytes must
// already be filled in, since they are checked before any edit.
TEST_F(EditorTest, OpensWithFirstItemsAndSendsNothing)
{
    const std::pair<const char*, const char*> expected[] = {
        {"Wavelist", "Sine Wave"}, {"Partlist", "1"},   {"Mono", "Poly"},    {"Porta", "Off"}, {"LFO1", "Tri"},
        {"LFO2", "Tri"},           {"LFO1sync", "Off"}, {"LFO2sync", "Off"}, {"F", "Off"}};
    for (auto [name, text] : expected) {
        EXPECT_EQ(Box(name)->currentIndex(), 0) << name;
        EXPECT_EQ(Box(name)->currentText(), QString::fromLatin1(text)) << name;
        EXPECT_TRUE(Box(name)->isEditable()) << name;
    }
    for (const auto& spec : ScrollBars()) EXPECT_EQ(win->Bar(spec.name)->Position(), spec.start) << spec.name;
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    EXPECT_EQ(win->windowTitle(), "Velko");
    EXPECT_EQ(Shown(), "0");
    EXPECT_EQ(Hex(TheSendState().SysxHeader), "F0 41 10 6A 12");
}

TEST_F(EditorTest, ControlsSitAtTheirTwipsGeometry)
{
    // Rectangles are in pixels and relative to the control's own parent. Fattack at {180, 24} is
    // thus counted from the corner of Frame2, which itself starts at y 155, so moving a control to
    // another frame changes its expected numbers.
    struct Case {
        const char* name;
        QRect px;
    } cases[] = {
        {"Wavelist", {0, 0, 156, 21}},     {"ShowValue", {168, 0, 57, 25}},  {"Partlist", {256, 0, 65, 21}},
        {"Portatime", {168, 25, 153, 20}}, {"Frame1", {0, 48, 321, 108}},    {"Frame2", {0, 155, 321, 131}},
        {"Frame3", {0, 285, 321, 131}},    {"LFO1rate", {140, 20, 171, 21}}, {"Fattack", {180, 24, 31, 103}},
        {"Arelease", {270, 24, 31, 103}},  {"Adpt", {40, 45, 116, 21}},      {"Label1(1)", {155, 465, 164, 11}},
    };
    for (const auto& c : cases) {
        auto* w = win->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->geometry(), c.px) << c.name;
    }
    EXPECT_TRUE(Bar("Fattack")->orientation() == Qt::Vertical);
    EXPECT_EQ(Bar("Fattack")->parentWidget()->objectName(), "Frame2");
    EXPECT_EQ(Bar("Aattack")->parentWidget()->objectName(), "Frame3");
    EXPECT_EQ(Bar("PLFO2")->parentWidget()->objectName(), "Frame1");
    EXPECT_FALSE(win->windowFlags() & Qt::WindowMaximizeButtonHint);
    // The value display: cyan on black, centred, bold 12.
    const QLabel* v = win->ShowValue();
    EXPECT_EQ(v->palette().color(QPalette::WindowText), QColor(0, 255, 255));
    EXPECT_EQ(v->palette().color(QPalette::Window), QColor(0, 0, 0));
    EXPECT_TRUE(v->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(v->font().bold());
    EXPECT_EQ(v->font().pointSizeF(), 12.0);
}

// The controls have fixed places. Pending events are processed before measuring, so that a layout
// reacting to the new size would have had its chance to move the bar.
TEST_F(EditorTest, ResizingMovesNothing)
{
    const QRect before = Bar("Fcutoff")->geometry();
    win->resize(win->width() + 200, win->height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(Bar("Fcutoff")->geometry(), before);
}

// Dragging moves the slider position and the display at once, but the messages must wait for the
// release; otherwise a single drag would flood the port with every value passed on the way.
TEST_F(EditorTest, DragSendsOnceOnRelease)
{
    ParamScrollBar* bar = Bar("Fcutoff");
    // Wide enough that every value has its own pixel, so the thumb can stop at 100.
    bar->resize(600, bar->height());
    bar->setFocus();
    const QRect thumb = SubControl(bar, QStyle::SC_ScrollBarSlider);
    QPoint p = thumb.center();
    QTest::mousePress(bar, Qt::LeftButton, {}, p);
    // Limits the drag to 400 one-pixel moves, so a thumb that stops following the mouse ends in a
    // failed check instead of an endless loop.
    int guard = 0;
    int lastSeen = bar->sliderPosition();
    while (bar->sliderPosition() > 100 && guard++ < 400) {
        p.rx() -= 1;
        QTest::mouseMove(bar, p);
        if (bar->sliderPosition() != lastSeen) {
            lastSeen = bar->sliderPosition();
            // The display follows the thumb, and nothing is sent yet.
            ASSERT_EQ(Shown(), QString::number(lastSeen - 1));
            ASSERT_TRUE(Sent().empty()) << Hex(Sent());
        }
    }
    ASSERT_EQ(bar->sliderPosition(), 100);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, p);
    // Position 100 travels as data 99, which is 63 hex, and goes to two blocks, 10 and 12. The
    // byte before F7 brings address and data to a multiple of 80 hex: 02 + 00 + 10 + 51 + 63 is
    // C6, and adding 3A gives 100. The second message has an address byte higher by two and so a
    // checksum lower by two, 38.
    EXPECT_EQ(Hex(Sent()),
              "F0 41 10 6A 12 02 00 10 51 63 3A F7\n"
              "F0 41 10 6A 12 02 00 12 51 63 38 F7\n");
    EXPECT_EQ(Shown(), "99");
    EXPECT_EQ(bar->Position(), 100);
}

// One move of a bar from a given start. The key counts only when the action is Key; the mouse
// cases leave it empty. When expected equals start, the bar is already at its end, and the test
// then demands that nothing is sent.
struct StepCase {
    const char* bar;
    int start;
    enum Action { LowArrow, HighArrow, LowTrack, HighTrack, Key } action;
    Qt::Key key;
    int expected;
};

// "FQ_50_LowArrow", "Fattack_1_KeyPageUp".
void PrintTo(const StepCase& c, std::ostream* os)
{
    // Indexed by the enum's value, so the names must stay in the order of the Action enumerators.
    // Key has no entry because it comes last and is printed from its key code instead.
    static const char* const actions[] = {"LowArrow", "HighArrow", "LowTrack", "HighTrack"};
    *os << c.bar << '_' << c.start << '_';
    if (c.action != StepCase::Key) {
        *os << actions[c.action];
        return;
    }
    switch (c.key) {
    case Qt::Key_Left: *os << "KeyLeft"; break;
    case Qt::Key_Right: *os << "KeyRight"; break;
    case Qt::Key_Up: *os << "KeyUp"; break;
    case Qt::Key_Down: *os << "KeyDown"; break;
    case Qt::Key_PageUp: *os << "KeyPageUp"; break;
    case Qt::Key_PageDown: *os << "KeyPageDown"; break;
    default: *os << "Key" << static_cast<int>(c.key); break;
    }
}

class Steps : public EditorTest, public ::testing::WithParamInterface<StepCase> {};

// LowArrow/LowTrack are the left or top end.
TEST_P(Steps, MoveAndSendOnce)
{
    const StepCase& c = GetParam();
    ParamScrollBar* bar = Bar(c.bar);
    // Moving the bar to its start value is itself an edit that can send messages, so the record is
    // cleared after it. Without the clear, the count below would include setup traffic.
    bar->SetPosition(c.start);
    bar->setFocus();
    midi->sentVirtual.clear();
    switch (c.action) {
    case StepCase::LowArrow:
        // The click point comes from the style's own rectangle for that part of the bar, so the
        // test does not depend on pixel sizes. On a vertical bar the same sub-control lies at the
        // top end.
        QTest::mouseClick(bar, Qt::LeftButton, {}, SubControl(bar, QStyle::SC_ScrollBarSubLine).center());
        break;
    case StepCase::HighArrow:
        QTest::mouseClick(bar, Qt::LeftButton, {}, SubControl(bar, QStyle::SC_ScrollBarAddLine).center());
        break;
    case StepCase::LowTrack:
        QTest::mouseClick(bar, Qt::LeftButton, {}, SubControl(bar, QStyle::SC_ScrollBarSubPage).center());
        break;
    case StepCase::HighTrack:
        QTest::mouseClick(bar, Qt::LeftButton, {}, SubControl(bar, QStyle::SC_ScrollBarAddPage).center());
        break;
    case StepCase::Key: QTest::keyClick(bar, c.key); break;
    }
    EXPECT_EQ(bar->Position(), c.expected) << c.bar;
    const auto& spec = bar->Spec();
    // A move against the end of the range changes nothing, and an unchanged position must stay
    // silent. Fcutoff at 128 with a click on its high arrow is such a case.
    if (c.expected == c.start) {
        EXPECT_TRUE(Sent().empty()) << Hex(Sent());
        return;
    }
    // A bar of the common block sends a single message, while the others send the same change
    // twice, to two blocks. One step therefore gives one or two messages, never a stream of them.
    ASSERT_EQ(Sent().size(), spec.block == SendBlock::Common ? 1u : 2u) << Hex(Sent());
    for (const auto& m : Sent()) {
        // Byte 8 is the parameter's offset in the address and byte 9 the data. The data need not
        // equal the position: DataByte makes 99 out of Fcutoff's 100. The number shown is a third
        // conversion, checked on its own below.
        EXPECT_EQ(m[8], spec.offset);
        EXPECT_EQ(m[9], spec.DataByte(c.expected)) << Hex(m);
        EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
    }
    EXPECT_EQ(Shown(), QString::number(spec.Shown(c.expected)));
}

// Arrow steps are 1, but the track step belongs to the bar: 20 for FQ (50 to 30 or 70), 16 for
// PLFO2 (64 to 80), 1 for Adpt and 25 for the envelope bars (1 to 26, 128 to 103). The cases at
// the ends of a range, such as Portatime 0 or Asustain 128, check that the position stays put.
INSTANTIATE_TEST_SUITE_P(
    ScrollBars, Steps,
    ::testing::Values(
        // Horizontal bars: left is low.
        StepCase{"FQ", 50, StepCase::LowArrow, {}, 49}, StepCase{"FQ", 50, StepCase::HighArrow, {}, 51},
        StepCase{"FQ", 50, StepCase::LowTrack, {}, 30}, StepCase{"FQ", 50, StepCase::HighTrack, {}, 70},
        StepCase{"FQ", 50, StepCase::Key, Qt::Key_Right, 51}, StepCase{"FQ", 50, StepCase::Key, Qt::Key_Left, 49},
        StepCase{"FQ", 50, StepCase::Key, Qt::Key_PageDown, 70}, StepCase{"PLFO2", 64, StepCase::HighTrack, {}, 80},
        StepCase{"Adpt", 8, StepCase::HighTrack, {}, 9}, StepCase{"Portatime", 0, StepCase::HighArrow, {}, 1},
        StepCase{"Portatime", 0, StepCase::LowArrow, {}, 0}, StepCase{"Fcutoff", 128, StepCase::HighArrow, {}, 128},
        // Envelope bars: 128 at the top, so up raises the value.
        StepCase{"Fattack", 1, StepCase::LowArrow, {}, 2}, StepCase{"Fattack", 1, StepCase::HighArrow, {}, 1},
        StepCase{"Fattack", 1, StepCase::Key, Qt::Key_Up, 2}, StepCase{"Fattack", 1, StepCase::Key, Qt::Key_PageUp, 26},
        StepCase{"Fattack", 1, StepCase::LowTrack, {}, 26}, StepCase{"Asustain", 128, StepCase::Key, Qt::Key_Down, 127},
        StepCase{"Asustain", 128, StepCase::Key, Qt::Key_PageDown, 103},
        StepCase{"Asustain", 128, StepCase::HighArrow, {}, 127},
        StepCase{"Asustain", 128, StepCase::HighTrack, {}, 103}, StepCase{"Asustain", 128, StepCase::LowArrow, {}, 128},
        StepCase{"Arelease", 64, StepCase::LowArrow, {}, 65}, StepCase{"Arelease", 64, StepCase::HighArrow, {}, 63}),
    test::kPrintedName);

TEST_F(EditorTest, EnvelopeThumbPushedUpRaisesValue)
{
    ParamScrollBar* bar = Bar("Aattack");
    const QRect thumb = SubControl(bar, QStyle::SC_ScrollBarSlider);
    QPoint p = thumb.center();
    QTest::mousePress(bar, Qt::LeftButton, {}, p);
    // Screen y grows downwards, so subtracting pushes the thumb up. How far 30 pixels carry it
    // depends on the style, so the test asks only for a value above 1 and for data equal to the
    // position less one.
    p.ry() -= 30;
    QTest::mouseMove(bar, p);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, p);
    EXPECT_GT(bar->Position(), 1);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0][9], bar->Position() - 1);
}

TEST_F(EditorTest, FocusShowsNumberWithoutSending)
{
    // Tab from the control before each bar in focus order.
    Box("Mono")->setFocus();
    // Walks the real tab order, so this also fails when a control is inserted into or removed from
    // the order between Mono and LFO1rate.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Porta
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Portatime
    ASSERT_EQ(QApplication::focusWidget(), Bar("Portatime"));
    EXPECT_EQ(Shown(), "0");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // LFO1rate
    ASSERT_EQ(QApplication::focusWidget(), Bar("LFO1rate"));
    EXPECT_EQ(Shown(), "100");
    // A click on a thumb gives the focus and sends nothing.
    ParamScrollBar* depth = Bar("FLFO1");
    // Setting the position sends messages, hence the clear afterwards. The display is then
    // overwritten with "x", so the number found later must have come from the focus change.
    // Position 30 reads as -34 because this bar shows its position less 64.
    depth->SetPosition(30);
    midi->sentVirtual.clear();
    win->ShowValue()->setText("x");
    const QPoint c = SubControl(depth, QStyle::SC_ScrollBarSlider).center();
    QTest::mouseClick(depth, Qt::LeftButton, {}, c);
    EXPECT_EQ(QApplication::focusWidget(), depth);
    EXPECT_EQ(Shown(), "-34");
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    // The display keeps its number when a box takes the focus.
    Box("LFO2")->setFocus();
    EXPECT_EQ(Shown(), "-34");
}

TEST_F(EditorTest, SettingSamePositionFiresNothing)
{
    // Each bar is set to the value it already has. If that counted as a change, it would send
    // messages and put the last bar's number on the display.
    for (const auto& spec : ScrollBars()) win->Bar(spec.name)->SetPosition(spec.start);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    EXPECT_EQ(Shown(), "0");
}

// One item of one box and the complete traffic that Enter must cause. An empty expected text means
// that the box commits without sending, as the part box does.
struct BoxCase {
    const char* box;
    int item;
    const char* expected;  // every message, one per line
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.box << "_item" << c.item; }

class BoxChoice : public EditorTest, public ::testing::WithParamInterface<BoxCase> {};

// Choosing with the mouse and committing with Enter are separate steps. Enter sends the current
// item even when it was sent before, so a user can repeat a message on purpose.
TEST_P(BoxChoice, MouseChoiceSendsNothingEnterSendsAndResends)
{
    const BoxCase& c = GetParam();
    QComboBox* box = Box(c.box);
    // A marker that no step in this test would write: if a box touched the value display, the "7"
    // would be gone at the check below.
    win->ShowValue()->setText("7");
    ChooseWithMouse(box, c.item);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    PressEnter(box);
    EXPECT_EQ(Hex(Sent()), std::string(c.expected));
    midi->sentVirtual.clear();
    PressEnter(box);
    EXPECT_EQ(Hex(Sent()), std::string(c.expected)) << "Enter again resends";
    EXPECT_EQ(Shown(), "7");  // boxes leave the display alone
    // Other keys send nothing.
    midi->sentVirtual.clear();
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
}

// Messages are compared as one text, so their order counts too. A common box sends one message and
// a tone box two. F sends four: item 5 sets offset 50 to 01 in both blocks, then 44 to 01 in the
// common block and 00 to 01 in block 12, while item 2 sends 02 and then zeros for the last two.
// The zeros matter, since they undo what item 5 switched on.
INSTANTIATE_TEST_SUITE_P(Boxes, BoxChoice,
                         ::testing::Values(BoxCase{"LFO1", 5,
                                                   "F0 41 10 6A 12 02 00 10 2D 05 3C F7\n"
                                                   "F0 41 10 6A 12 02 00 12 2D 05 3A F7\n"},
                                           BoxCase{"LFO2sync", 1,
                                                   "F0 41 10 6A 12 02 00 10 36 01 37 F7\n"
                                                   "F0 41 10 6A 12 02 00 12 36 01 35 F7\n"},
                                           BoxCase{"Mono", 1, "F0 41 10 6A 12 02 00 00 33 01 4A F7\n"},
                                           BoxCase{"Porta", 1, "F0 41 10 6A 12 02 00 00 35 01 48 F7\n"},
                                           BoxCase{"F", 5,
                                                   "F0 41 10 6A 12 02 00 10 50 01 1D F7\n"
                                                   "F0 41 10 6A 12 02 00 12 50 01 1B F7\n"
                                                   "F0 41 10 6A 12 02 00 00 44 01 39 F7\n"
                                                   "F0 41 10 6A 12 02 00 12 00 01 6B F7\n"},
                                           BoxCase{"F", 2,
                                                   "F0 41 10 6A 12 02 00 10 50 02 1C F7\n"
                                                   "F0 41 10 6A 12 02 00 12 50 02 1A F7\n"
                                                   "F0 41 10 6A 12 02 00 00 44 00 3A F7\n"
                                                   "F0 41 10 6A 12 02 00 12 00 00 6C F7\n"},
                                           BoxCase{"Wavelist", 2,
                                                   "F0 41 10 6A 12 02 00 10 01 00 02 02 06 63 F7\n"
                                                   "F0 41 10 6A 12 02 00 12 01 00 02 02 06 61 F7\n"},
                                           BoxCase{"Partlist", 3, ""}),
                         test::kPrintedName);

TEST_F(EditorTest, WavelistSetsWaveData)
{
    // The wave data has no value until the first commit, and the choice with the mouse leaves it
    // that way. After Enter it holds five bytes: the offset 01, then the four data bytes of the
    // wave, here 00 02 03 00.
    EXPECT_FALSE(win->WaveData().has_value());
    ChooseWithMouse(Box("Wavelist"), 5);
    EXPECT_FALSE(win->WaveData().has_value());
    PressEnter(Box("Wavelist"));
    ASSERT_TRUE(win->WaveData().has_value());
    EXPECT_EQ(Hex(*win->WaveData()), "01 00 02 03 00");
}

TEST_F(EditorTest, PartChangeRetargetsLaterEdits)
{
    // Choosing a part sends nothing but takes effect for later edits without Enter. Index 6 goes
    // unchanged into byte 6 of each message. The three messages are two for FQ and one for Porta,
    // so both kinds of block are covered.
    ChooseWithMouse(Box("Partlist"), 6);
    EXPECT_TRUE(Sent().empty());
    Bar("FQ")->setFocus();
    QTest::keyClick(Bar("FQ"), Qt::Key_Right);
    ChooseWithMouse(Box("Porta"), 1);
    PressEnter(Box("Porta"));
    ASSERT_EQ(Sent().size(), 3u) << Hex(Sent());
    for (const auto& m : Sent()) EXPECT_EQ(m[6], 6) << Hex(m);
}

TEST_F(EditorTest, TypedTextGivesNoSelectionAndSendsNothing)
{
    for (const char* name : {"LFO1", "Mono", "F", "Wavelist"}) {
        QComboBox* box = Box(name);
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, "zz");
        EXPECT_EQ(SelectionIndex(box), -1) << name;
        // An editable Qt combo box adds typed text to its list on Enter unless its insert policy
        // forbids it. The count is therefore checked after typing and again after Enter.
        EXPECT_EQ(box->count(), static_cast<int>(FindCombo(name)->items.size())) << "nothing inserted";
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(Sent().empty()) << name << "\n" << Hex(Sent());
        EXPECT_EQ(box->count(), static_cast<int>(FindCombo(name)->items.size())) << "nothing inserted";
    }
    // A part box without selection: edits address no part at all. The wheel
    // moves the bar while the part box keeps the focus and its typed text.
    QComboBox* part = Box("Partlist");
    TypeInto(part, "x");
    EXPECT_EQ(win->SelectedPart(), -1);
    // The position is remembered to prove that the wheel really moved the bar. Otherwise the empty
    // record below could simply mean that no edit took place.
    const int before = Bar("FQ")->Position();
    WheelDown(Bar("FQ"));
    ASSERT_GT(Bar("FQ")->Position(), before);
    // The focus has to stay on the part box: leaving it would bring back the committed part, and
    // the edit would have somewhere to go again.
    EXPECT_EQ(QApplication::focusWidget(), part);
    EXPECT_EQ(win->SelectedPart(), -1);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    // The display follows the bar even though the send was refused for want of a part.
    EXPECT_EQ(Shown(), QString::number(Bar("FQ")->Spec().Shown(Bar("FQ")->Position())));
}

// Typed text and how the box is left. With Enter, text that names an item gives its index, and
// other text stays visible with index -1. With Tab, the earlier item comes back and nothing is
// sent. The part field differs from 0 only where the part box itself is edited.
struct TypedCase {
    const char* box;
    const char* typed;
    enum Then { Enter, Tab } then;
    const char* expected;  // every message, one per line
    int index;             // the box's selection afterwards, -1 for none
    const char* shown;     // the box's text afterwards
    int part;              // the part box's selection afterwards
};

void PrintTo(const TypedCase& c, std::ostream* os)
{
    *os << c.box << " \"" << c.typed << "\" " << (c.then == TypedCase::Enter ? "Enter" : "Tab");
}

class TypedText : public EditorTest, public ::testing::WithParamInterface<TypedCase> {};

// A box never shows a selection it has not committed: Enter commits text
// that names an item as if it had been chosen, and leaving the box takes
// uncommitted text back. Nothing is ever inserted.
TEST_P(TypedText, CommitsOnEnterOnlyWhatNamesAnItem)
{
    const TypedCase& c = GetParam();
    QComboBox* box = Box(c.box);
    const int items = box->count();
    TypeInto(box, c.typed);
    // The text must be exactly what was typed, without completion or a corrected case, until a key
    // commits it. For "sAW" the spelling "Saw" may appear only after Enter.
    ASSERT_EQ(box->currentText(), QString::fromUtf8(c.typed));
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    QTest::keyClick(box, c.then == TypedCase::Enter ? Qt::Key_Return : Qt::Key_Tab);
    // Proves that Tab really left the box, since losing the focus is what takes uncommitted text
    // back.
    if (c.then == TypedCase::Tab) {
        EXPECT_NE(QApplication::focusWidget(), box);
    }
    EXPECT_EQ(Hex(Sent()), std::string(c.expected));
    EXPECT_EQ(SelectionIndex(box), c.index);
    EXPECT_EQ(box->currentText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(win->SelectedPart(), c.part);
    EXPECT_EQ(box->count(), items) << "nothing inserted";
    if (c.then == TypedCase::Enter) {
        // A second Enter sends just what the first did, and changes nothing.
        midi->sentVirtual.clear();
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(Hex(Sent()), std::string(c.expected)) << "second Enter";
        EXPECT_EQ(SelectionIndex(box), c.index);
        EXPECT_EQ(box->currentText(), QString::fromUtf8(c.shown));
    }
}

// These texts are spelled out in full, so the comparison does not rest on the message builders of
// the program. The data byte 02 is the index of "Saw" in the LFO1 box.
constexpr const char* kSaw =
    "F0 41 10 6A 12 02 00 10 2D 02 3F F7\n"
    "F0 41 10 6A 12 02 00 12 2D 02 3D F7\n";
constexpr const char* kMono = "F0 41 10 6A 12 02 00 00 33 01 4A F7\n";
// Choosing BP writes 02 to offset 50 in both blocks and also writes zero to the two further
// parameters, so an earlier 24dB choice does not linger.
constexpr const char* kBP =
    "F0 41 10 6A 12 02 00 10 50 02 1C F7\n"
    "F0 41 10 6A 12 02 00 12 50 02 1A F7\n"
    "F0 41 10 6A 12 02 00 00 44 00 3A F7\n"
    "F0 41 10 6A 12 02 00 12 00 00 6C F7\n";
// Uses the same four addresses as kBP. The checksum moves against the data: lowering 02 to 01
// raises 1C to 1D, and raising 00 to 01 lowers 3A to 39.
constexpr const char* k24dB =
    "F0 41 10 6A 12 02 00 10 50 01 1D F7\n"
    "F0 41 10 6A 12 02 00 12 50 01 1B F7\n"
    "F0 41 10 6A 12 02 00 00 44 01 39 F7\n"
    "F0 41 10 6A 12 02 00 12 00 01 6B F7\n";
// A wave takes one message with four data bytes per block, starting at offset 01. In the first, 02
// + 00 + 10 + 01 + 00 + 02 + 02 + 06 is 1D, and 63 brings it to 80 hex.
constexpr const char* kSquare =
    "F0 41 10 6A 12 02 00 10 01 00 02 02 06 63 F7\n"
    "F0 41 10 6A 12 02 00 12 01 00 02 02 06 61 F7\n";

using T = TypedCase;
// Matching ignores case but needs the whole name: "sAW" commits and is shown as "Saw", while
// "Square" does not pick "Square Wave" and "LP" does not pick "24dB LP". Part numbers are one
// higher than their index, so "5" selects 4, and "10" names no part and leaves none selected.
INSTANTIATE_TEST_SUITE_P(
    Boxes, TypedText,
    ::testing::Values(
        // A tone box.
        T{"LFO1", "Saw", T::Enter, kSaw, 2, "Saw", 0}, T{"LFO1", "sAW", T::Enter, kSaw, 2, "Saw", 0},
        T{"LFO1", "Sawtooth", T::Enter, "", -1, "Sawtooth", 0}, T{"LFO1", "Saw", T::Tab, "", 0, "Tri", 0},
        // A common box.
        T{"Mono", "Mono", T::Enter, kMono, 1, "Mono", 0}, T{"Mono", "mONO", T::Enter, kMono, 1, "Mono", 0},
        T{"Mono", "Stereo", T::Enter, "", -1, "Stereo", 0}, T{"Mono", "Mono", T::Tab, "", 0, "Poly", 0},
        // The filter box.
        T{"F", "BP", T::Enter, kBP, 2, "BP", 0}, T{"F", "24db lp", T::Enter, k24dB, 5, "24dB LP", 0},
        T{"F", "LP", T::Enter, "", -1, "LP", 0}, T{"F", "BP", T::Tab, "", 0, "Off", 0},
        // The wave box.
        T{"Wavelist", "Square Wave", T::Enter, kSquare, 2, "Square Wave", 0},
        T{"Wavelist", "square WAVE", T::Enter, kSquare, 2, "Square Wave", 0},
        T{"Wavelist", "Square", T::Enter, "", -1, "Square", 0},
        T{"Wavelist", "Square Wave", T::Tab, "", 0, "Sine Wave", 0},
        // The part box never sends; a typed part takes effect on Enter.
        T{"Partlist", "5", T::Enter, "", 4, "5", 4}, T{"Partlist", "10", T::Enter, "", -1, "10", -1},
        T{"Partlist", "5", T::Tab, "", 0, "1", 0}));

TEST_F(EditorTest, TypedPartTakesEffectOnEnterOnly)
{
    // Text that names a part, left uncommitted for a moment while a message
    // box has the focus, is neither matched nor lost.
    TypeInto(Box("Partlist"), "7");
    // Cancelling the question leaves the part as it is, so the box serves only to take the
    // window's activation away for a moment. Unlike a Tab out of the box, that must not take the
    // typed text back.
    auto answer = Answer(QMessageBox::Cancel, "InitPartQuestion");
    win->findChild<QAction*>("mnuInitPart")->trigger();
    ASSERT_TRUE(answer->seen);
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    EXPECT_EQ(Box("Partlist")->currentText(), "7");
    // The text already names part 7, but until Enter the editor treats the part as not selected.
    // Enter then turns it into index 6, and the edit below carries that number.
    EXPECT_EQ(win->SelectedPart(), -1);
    QTest::keyClick(Box("Partlist"), Qt::Key_Return);
    EXPECT_EQ(win->SelectedPart(), 6);
    Bar("FQ")->setFocus();
    QTest::keyClick(Bar("FQ"), Qt::Key_Right);
    ASSERT_EQ(Sent().size(), 2u) << Hex(Sent());
    for (const auto& m : Sent()) EXPECT_EQ(m[6], 6) << Hex(m);
}

// When no part is selected, a commit must be refused before it writes anything. Otherwise the
// stored address, value or wave data would describe a message that was never sent.
TEST_F(EditorTest, RefusedSendLeavesTheSendStateAlone)
{
    // A committed edit fills the state and WaveData.
    PressEnter(Box("Wavelist"));
    Bar("Portatime")->setFocus();
    // End moves Portatime to its highest value, which is the last edit sent before the refusals.
    // The state then holds address 39 hex and value 127, the two numbers checked at the end. Three
    // messages have left by now: two for the wave and one for this bar.
    QTest::keyClick(Bar("Portatime"), Qt::Key_End);
    ASSERT_EQ(Sent().size(), 3u) << Hex(Sent());
    // Gives the boxes items that differ from the committed ones. A handler that stored its value
    // before noticing the missing part would then leave a visible trace.
    for (const char* name : {"LFO1", "Mono", "F", "Wavelist"}) Box(name)->setCurrentIndex(3);
    midi->sentVirtual.clear();
    TypeInto(Box("Partlist"), "x");
    ASSERT_EQ(win->SelectedPart(), -1);

    // This has to be a copy, because the state inside the loop is read through a reference to the
    // shared object and would otherwise be compared with itself.
    const SendState before = TheSendState();
    const auto wave = win->WaveData();
    ASSERT_TRUE(wave.has_value());
    // The boxes are driven by calling their handlers with 13, the code of the Enter key, and the
    // bars by the wheel. Giving any of them the focus would restore the part and make the sends
    // succeed.
    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"FQ Change", [&] { WheelDown(Bar("FQ")); }},
        {"Adpt Change", [&] { WheelDown(Bar("Adpt")); }},
        {"LFO1 Enter", [&] { win->Combo_KeyPress(Box("LFO1"), 13); }},
        {"Mono Enter", [&] { win->Combo_KeyPress(Box("Mono"), 13); }},
        {"F Enter", [&] { win->F_KeyPress(13); }},
        {"Wavelist Enter", [&] { win->Wavelist_KeyPress(13); }},
    };
    for (const auto& c : cases) {
        const int fq = Bar("FQ")->Position(), adpt = Bar("Adpt")->Position();
        c.act();
        // Only the bar cases end in "Change". Each of them moves just one of the two bars, so the
        // sum of both positions must differ, which proves that an edit was tried and refused.
        if (std::string_view(c.what).ends_with("Change")) {
            EXPECT_NE(Bar("FQ")->Position() + Bar("Adpt")->Position(), fq + adpt) << c.what << ": the bar moved";
        }
        const SendState& now = TheSendState();
        EXPECT_TRUE(Sent().empty()) << c.what << "\n" << Hex(Sent());
        EXPECT_EQ(now.ParamAddr, before.ParamAddr) << c.what;
        EXPECT_EQ(now.ParamValue, before.ParamValue) << c.what;
        EXPECT_EQ(now.PartNumber, before.PartNumber) << c.what;
        EXPECT_EQ(now.AddrHigh, before.AddrHigh) << c.what;
        ASSERT_TRUE(win->WaveData().has_value());
        EXPECT_EQ(Hex(*win->WaveData()), Hex(*wave)) << c.what;
    }
    EXPECT_EQ(before.ParamAddr, 0x39);
    EXPECT_EQ(before.ParamValue, 127);
}

// The number is written when the focus moves between controls, not when the window gets its focus
// back after a box or a menu. Otherwise the display that a panel reset has cleared would fill up
// again by itself.
TEST_F(EditorTest, FocusComingBackIsNotGotFocus)
{
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    ParamScrollBar* bar = Bar("Fcutoff");
    bar->setFocus();
    EXPECT_EQ(Shown(), "127");
    // The reset empties the display while Fcutoff keeps the focus, and that empty text is the
    // marker for the next two checks: a return wrongly treated as a move would write "127" again.
    QTest::keyClick(win.get(), Qt::Key_F12);
    ASSERT_EQ(Shown(), "");
    // A message box, then the window active again.
    auto answer = Answer(QMessageBox::Cancel, "InitPartQuestion");
    QTest::keyClick(win.get(), Qt::Key_F12, Qt::ControlModifier);
    ASSERT_TRUE(answer->seen);
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    ASSERT_EQ(QApplication::focusWidget(), bar);
    EXPECT_EQ(Shown(), "");
    // A menu opened and closed.
    QMenu* menu = win->findChild<QMenu*>("mnuInitialize");
    ASSERT_NE(menu, nullptr);
    // popup returns at once, so the test can wait for the menu, send Escape to it and then poll
    // until it has closed.
    menu->popup(win->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
    ASSERT_EQ(QApplication::focusWidget(), bar);
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    // A real move onto the bar still shows it.
    QTest::keyClick(bar, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), bar);
    EXPECT_EQ(Shown(), "127");
}

TEST_F(EditorTest, OnlyTheFrameCaptionsAreBold)
{
    // The number beside each frame is its count of direct children, so adding or removing a
    // control in a frame needs a change here.
    const std::pair<const char*, int> frames[] = {{"Frame1", 12}, {"Frame2", 17}, {"Frame3", 12}};
    for (auto [name, controls] : frames) {
        auto* frame = win->findChild<QGroupBox*>(QString::fromLatin1(name));
        ASSERT_NE(frame, nullptr) << name;
        EXPECT_TRUE(frame->font().bold()) << name;
        // Qt widgets inherit their font from the parent, so a bold frame would make its controls
        // bold unless they are given their own. Only direct children are searched; the line edits
        // inside boxes lie one level deeper and are checked separately.
        const auto inside = frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        EXPECT_EQ(inside.size(), controls) << name;
        for (QWidget* w : inside) {
            const QString what = w->objectName();
            EXPECT_FALSE(w->font().bold()) << what.toStdString();
            EXPECT_EQ(w->font().family(), "Verdana") << what.toStdString();
            EXPECT_EQ(w->font().pointSizeF(), 8.25) << what.toStdString();
            if (auto* box = qobject_cast<QComboBox*>(w)) {
                EXPECT_FALSE(box->lineEdit()->font().bold()) << what.toStdString();
            }
        }
    }
    // The same kinds of controls outside the frames, for comparison.
    EXPECT_FALSE(win->findChild<QLabel*>("label")->font().bold());
    EXPECT_FALSE(Box("Mono")->font().bold());
}

TEST_F(EditorTest, PanelResetFromMovedControlsSendsNothing)
{
    Bar("Fcutoff")->SetPosition(10);
    Bar("Asustain")->SetPosition(5);
    Bar("Portatime")->SetPosition(90);
    for (const char* name : {"Wavelist", "Partlist", "Mono", "Porta", "LFO1", "F", "LFO2", "LFO1sync", "LFO2sync"})
        Box(name)->setCurrentIndex(1);
    // Typed text leaves the box without a selection, so the reset has to bring back both the item
    // and the selection; SelectionIndex checks the latter.
    Box("LFO1")->setEditText("typed");
    midi->sentVirtual.clear();
    const int device = win->MIDIOutput1().SelectedDevice();

    // The spy separates two things: the bar did announce its move from 10 back to its start,
    // exactly once, and still no message left the port.
    QSignalSpy changes(Bar("Fcutoff"), &ParamScrollBar::Change);
    win->findChild<QAction*>("mnuInitPanel")->trigger();

    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    EXPECT_EQ(changes.count(), 1);  // the handler ran, the closed port dropped it
    for (const auto& spec : ScrollBars()) EXPECT_EQ(win->Bar(spec.name)->Position(), spec.start) << spec.name;
    for (const char* name : {"Wavelist", "Partlist", "Mono", "Porta", "LFO1", "F"}) {
        EXPECT_EQ(Box(name)->currentIndex(), 0) << name;
        EXPECT_EQ(SelectionIndex(Box(name)), 0) << name;
    }
    // The reset leaves these three boxes alone: they keep the index 1 set above, while the six
    // listed before them go back to 0.
    for (const char* name : {"LFO2", "LFO1sync", "LFO2sync"}) EXPECT_EQ(Box(name)->currentIndex(), 1) << name;
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(win->MIDIOutput1().IsOpen());
    EXPECT_EQ(win->MIDIOutput1().SelectedDevice(), device);
    // The port works again afterwards.
    QTest::keyClick(Bar("FQ"), Qt::Key_Right);
    EXPECT_EQ(Sent().size(), 2u);
}

// F12 while a burst goes out at a 200 ms gap: everything committed before it
// and a key pressed after it arrive whole and in order, the reset's own moves
// send nothing, the port stays open and nothing waits.
TEST(PanelResetDuringABurst, KeepsTheQueuedMessagesAndHoldsNoInput)
{
    // Runs the same burst once on the virtual port (-1) and once on the first system port (0),
    // since the fake backend records the two in different places.
    for (const int device : {-1, 0}) {
        SCOPED_TRACE(device == -1 ? "virtual port" : "system port");
        QTemporaryDir dir;
        auto midi = std::make_shared<test::FakeMidiState>();
        midi->outputNames = {"Synth"};
        auto clock = std::make_shared<test::Clock>();
        auto port = std::make_unique<MidiOutPort>(test::MakeFakeBackend(midi), dir.path().toStdString());
        // Time stands still unless the test moves clock->now, so the 200 ms gaps cost no real time
        // and the outcome does not depend on the machine's speed.
        port->SetClock(std::make_unique<test::ManualClock>(clock));
        // No gap during setup, so the two moves below leave at once and are counted in "before".
        // The 200 ms gap is set only afterwards, for the burst itself.
        port->SetSendGap(std::chrono::milliseconds(0));
        port->DeviceCount();
        port->SelectDevice(device);
        port->Open();
        FrmMain win(std::move(port), dir.path());
        // Returns the record by value, so each call is a snapshot of what had left the port at
        // that moment.
        auto sent = [&] { return device == -1 ? midi->sentVirtual : midi->SentOutputBytes(); };
        win.Bar("Fcutoff")->SetPosition(10);
        win.Bar("Portatime")->SetPosition(90);
        const std::size_t before = sent().size();
        MidiOutPort& out = win.MIDIOutput1();
        out.SetSendGap(std::chrono::milliseconds(200));
        // Taken before the reset, this copy fixes what the burst must contain. The messages still
        // queued have to carry these values even after the controls have gone back to their
        // starts.
        const Panel panel = win.CurrentPanel();
        ASSERT_TRUE(win.SendPanel());
        std::vector<Message> want = PanelMessages(TheSendState().SysxHeader, 0, panel);
        ASSERT_EQ(want.size(), 51u);
        // 450 ms hold two whole gaps of 200 ms, so only the first few of the 51 messages can have
        // left. The check for more than 40 waiting makes sure that the reset falls in the middle
        // of the burst.
        clock->now += std::chrono::milliseconds(450);
        out.SendDue();
        const std::size_t waiting = out.PendingMessages();
        ASSERT_GT(waiting, 40u);
        const auto at = clock->now;

        win.findChild<QAction*>("mnuInitPanel")->trigger();
        // The reset must neither wait for the queue to empty nor close the port: the time, the
        // number of waiting messages and the count of close calls all stay as they were.
        EXPECT_EQ(clock->now, at) << "the reset waited";
        EXPECT_EQ(out.PendingMessages(), waiting);
        EXPECT_TRUE(out.IsOpen());
        EXPECT_EQ(midi->closeCalls, 0);
        EXPECT_EQ(win.Bar("Fcutoff")->Position(), FindScrollBar("Fcutoff")->start);
        // An edit now takes the place of its waiting messages in the burst.
        win.Bar("FQ")->SetPosition(50);
        // The expected list is rebuilt from the panel before the reset, with FQ alone changed to
        // 50. The edit must therefore replace its waiting messages where they stand instead of
        // adding new ones at the end, and Fcutoff still goes out with its old position 10.
        Panel edited = panel;
        edited.SetBar(*FindScrollBar("FQ"), 50);
        want = PanelMessages(TheSendState().SysxHeader, 0, edited);

        // Sends the rest in steps of 5 ms. 51 messages at 200 ms need about 10 seconds of test
        // time, or some 2,000 rounds; the limit of 20,000 ends the loop if the queue never
        // empties.
        for (int i = 0; i < 20000 && out.PendingMessages() > 0; ++i) {
            clock->now += std::chrono::milliseconds(5);
            out.SendDue();
        }
        const std::vector<Message> all = sent();
        // Guards the iterator arithmetic below, which would run past the end if the record were
        // shorter than it was before the burst. The setup messages are then cut off, so that only
        // the burst is compared.
        ASSERT_GE(all.size(), before);
        const std::vector<Message> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_TRUE(got == want) << "sent:\n" << Hex(got) << "expected:\n" << Hex(want);
    }
}

TEST_F(EditorTest, PanelResetAtStartIsSilentAndClearsDisplay)
{
    // The bars already stand at their starts, so the reset has nothing to move, but it still
    // clears the "0" shown at opening.
    QTest::keyClick(win.get(), Qt::Key_F12);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(win->MIDIOutput1().IsOpen());
}

TEST_F(EditorTest, MenusAndAccessKeys)
{
    QMenuBar* bar = win->menuBar();
    QStringList top;
    // The ampersand marks the access key and is part of the text, so the comparison checks order,
    // wording and access letters in one go.
    for (QAction* a : bar->actions()) top << a->text();
    EXPECT_EQ(top, (QStringList{"&File", "E&dit", "&Initialize", "Set&up", "&About", "&Exit"}));
    auto* part = win->findChild<QAction*>("mnuInitPart");
    auto* panel = win->findChild<QAction*>("mnuInitPanel");
    ASSERT_TRUE(part && panel);
    EXPECT_EQ(part->text(), "Part");
    EXPECT_EQ(part->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F12));
    EXPECT_EQ(panel->text(), "Panel");
    EXPECT_EQ(panel->shortcut(), QKeySequence(Qt::Key_F12));
    for (const char* name : {"mnuSetup", "mnuAbout", "mnuExit"}) EXPECT_NE(win->findChild<QAction*>(name), nullptr);

    Bar("FQ")->setFocus();
    QTest::keyClick(win.get(), Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Box("Partlist"));
    // Alt with a digit must put the focus somewhere inside that frame; which control receives it
    // is left open by testing for an ancestor only.
    const std::pair<Qt::Key, const char*> frames[] = {
        {Qt::Key_1, "Frame1"}, {Qt::Key_2, "Frame2"}, {Qt::Key_3, "Frame3"}};
    for (auto [key, frame] : frames) {
        QTest::keyClick(win.get(), key, Qt::AltModifier);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(win->findChild<QGroupBox*>(frame)->isAncestorOf(focus))
            << frame << " got " << focus->objectName().toStdString();
    }
}

TEST_F(EditorTest, SetupAndAboutCommandsReachTheirHandlers)
{
    int setup = 0, about = 0;
    // Counting handlers stand in for the dialogs, so the test sees that each menu command reaches
    // its own handler exactly once without opening a window.
    win->SetSetupHandler([&] { ++setup; });
    win->SetAboutHandler([&] { ++about; });
    win->findChild<QAction*>("mnuSetup")->trigger();
    win->findChild<QAction*>("mnuAbout")->trigger();
    EXPECT_EQ(setup, 1);
    EXPECT_EQ(about, 1);
}

// Cancelling must leave no trace: the window stays visible, the port stays open, the edited value
// is kept, and no QuitConfirmed signal or message goes out.
TEST_F(EditorTest, ExitCancelKeepsEverything)
{
    Bar("FQ")->SetPosition(40);
    midi->sentVirtual.clear();
    QSignalSpy quit(win.get(), &FrmMain::QuitConfirmed);
    auto answer = Answer(QMessageBox::Cancel);
    win->findChild<QAction*>("mnuExit")->trigger();
    EXPECT_TRUE(answer->seen);
    EXPECT_EQ(answer->caption, "Velko Quiting?");
    EXPECT_EQ(answer->text, "You'll lose all data, Quit?");
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(quit.count(), 0);
    EXPECT_EQ(Bar("FQ")->Position(), 40);
    EXPECT_TRUE(win->MIDIOutput1().IsOpen());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(EditorTest, ExitOkEndsAndReleasesThePort)
{
    QSignalSpy quit(win.get(), &FrmMain::QuitConfirmed);
    auto answer = Answer(QMessageBox::Ok);
    win->close();  // the close box takes the same road
    EXPECT_TRUE(answer->seen);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(win->isVisible());
    EXPECT_FALSE(win->MIDIOutput1().IsOpen());
    // Nothing more leaves, and no second question is asked.
    QTest::keyClick(Bar("FQ"), Qt::Key_Right);
    EXPECT_TRUE(Sent().empty());
    // The answerer has already been used for the first question, and the window must not ask
    // again. The count of 1 shows that a second close does not confirm the exit twice.
    win->close();
    EXPECT_EQ(quit.count(), 1);
}

namespace {

// A patch file in the shipped layout: its bytes are the shipped file's.
std::vector<std::uint8_t> ShippedPatchBytes()
{
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. A
    // failed read is therefore reported, and the caller goes on with whatever bytes were decoded.
    const auto decode = ReadPatchFile(std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt");
    EXPECT_EQ(decode.error, PatchError::None) << decode.detail;
    return decode.bytes;
}

// Puts the file into the directory the window was built with, which is where it looks for
// patchinit.txt when a part is initialised. An existing copy is overwritten.
void CopyShippedPatch(const QString& dir)
{
    std::filesystem::copy_file(std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt",
                               std::filesystem::path(dir.toStdString()) / "patchinit.txt",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST_F(EditorTest, InitPartOkSendsTheFiveMessagesToTheSelectedPart)
{
    CopyShippedPatch(dir.path());
    ChooseWithMouse(Box("Partlist"), 3);
    // Moves a bar away from its start so that the end of the test can tell "left alone" from
    // "reset". Its own messages are cleared before the initialisation.
    Bar("FQ")->SetPosition(77);
    midi->sentVirtual.clear();
    auto question = Answer(QMessageBox::Ok);
    QTest::keyClick(win.get(), Qt::Key_F12, Qt::ControlModifier);
    EXPECT_TRUE(question->seen);
    EXPECT_EQ(question->caption, "Velko Initialization");
    EXPECT_EQ(question->text, "You'll lose all data, Initialize?");
    // The expected messages are built from the same file for part index 3, so content and order
    // are compared as a whole, and byte 6 is then checked in each message that was sent.
    const auto expected = BuildInitMessages(ShippedPatchBytes(), 3);
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(Hex(Sent()), Hex(expected));
    for (const auto& m : Sent()) {
        EXPECT_EQ(m[6], 3) << Hex(m);
        EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
    }
    // The panel is left as it was.
    EXPECT_EQ(Bar("FQ")->Position(), 77);
    EXPECT_EQ(Box("Partlist")->currentIndex(), 3);
}

TEST_F(EditorTest, InitPartCancelReadsAndSendsNothing)
{
    // No file at all: reading it would raise the error box.
    auto question = Answer(QMessageBox::Cancel, "InitPartQuestion");
    // This answerer is meant to stay unused: with the file absent, any attempt to read it would
    // open the error box and set its seen flag. The short wait leaves time for a box that comes
    // late.
    auto error = Answer(QMessageBox::Ok, "InitPartError");
    win->findChild<QAction*>("mnuInitPart")->trigger();
    QTest::qWait(100);
    EXPECT_TRUE(question->seen);
    EXPECT_FALSE(error->seen);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
}

TEST_F(EditorTest, InitPartBadFileShowsOneErrorAndSendsNothing)
{
    // The "short" text is a single message with a correct checksum, since 02 + 7E is 80 hex. It
    // must be refused because it is not a whole patch, which is a different reason from the one in
    // "not hex".
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"missing", [](const std::filesystem::path&) {}},
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"not hex", [](const std::filesystem::path& p) { std::ofstream(p) << "F0 41 ZZ 6A"; }},
        {"short", [](const std::filesystem::path& p) { std::ofstream(p) << "F0 41 10 6A 12 02 00 00 00 00 7E F7"; }},
    };
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "patchinit.txt";
    for (const auto& c : cases) {
        // remove_all is needed because one of the cases leaves a directory under this name, and
        // the next case has to start from nothing.
        std::filesystem::remove_all(file);
        c.make(file);
        auto question = Answer(QMessageBox::Ok, "InitPartQuestion");
        auto error = Answer(QMessageBox::Ok, "InitPartError");
        win->findChild<QAction*>("mnuInitPart")->trigger();
        EXPECT_TRUE(question->seen) << c.what;
        EXPECT_TRUE(error->seen) << c.what;
        EXPECT_TRUE(error->text.contains("patchinit.txt")) << c.what << ": " << error->text.toStdString();
        EXPECT_TRUE(Sent().empty()) << c.what << "\n" << Hex(Sent());
    }
}

TEST_F(EditorTest, InitPartWithoutPartSelectionSendsNothing)
{
    // A good file is in place, so a missing or broken one cannot be the reason for the silence.
    // Without a part the question is still asked, but after OK neither a message nor an error box
    // follows.
    CopyShippedPatch(dir.path());
    Box("Partlist")->setFocus();
    Box("Partlist")->lineEdit()->selectAll();
    QTest::keyClicks(Box("Partlist"), "q");
    auto question = Answer(QMessageBox::Ok, "InitPartQuestion");
    auto error = Answer(QMessageBox::Ok, "InitPartError");
    win->findChild<QAction*>("mnuInitPart")->trigger();
    QTest::qWait(50);
    EXPECT_TRUE(question->seen);
    EXPECT_FALSE(error->seen);
    EXPECT_TRUE(Sent().empty()) << Hex(Sent());
}

// The layout check the window runs once when it is built.
struct LayoutCheckCase {
    const char* what;
    std::vector<LayoutName> rows;
    std::vector<std::string> mentioned;  // each must appear in some problem
};

TEST(LayoutCheck, NamesEveryRowAndEntryThatDoNotAgree)
{
    // The real table must agree with the control tables before altered copies of it mean anything.
    // The size check adds that there is one row for each bar and each box.
    EXPECT_TRUE(LayoutMismatches(EditorLayoutNames()).empty());
    EXPECT_EQ(EditorLayoutNames().size(), ScrollBars().size() + Combos().size());

    // Returns a changed copy in which the named row is replaced, so the cases do not influence
    // each other. The flag in a row tells a bar (true) from a box (false).
    auto withRow = [](std::string_view from, LayoutName to) {
        auto rows = EditorLayoutNames();
        for (auto& r : rows)
            if (r.name == from) r = to;
        return rows;
    };
    auto plus = [](LayoutName extra) {
        auto rows = EditorLayoutNames();
        rows.push_back(extra);
        return rows;
    };
    // A misspelt or wrongly flagged row causes two problems: the row matches no entry, and the
    // entry it should have placed is left without a row. A doubled row causes only one.
    const LayoutCheckCase cases[] = {
        {"typo in a bar row",
         withRow("Fcutoff", {"Fcutof", true}),
         {"\"Fcutof\" names no", "\"Fcutoff\" is placed by no"}},
        {"typo in a box row",
         withRow("LFO2sync", {"LFO2Sync", false}),
         {"\"LFO2Sync\" names no", "\"LFO2sync\" is placed by no"}},
        {"a box name on a bar row",
         withRow("Mono", {"Mono", true}),
         {"bar row \"Mono\"", "box \"Mono\" is placed by no"}},
        {"a control placed twice", plus({"FQ", true}), {"\"FQ\" is placed 2 times"}},
    };
    for (const auto& c : cases) {
        const auto problems = LayoutMismatches(c.rows);
        std::string all;
        for (const auto& p : problems) all += p + "\n";
        // The number of problems must equal the number of expected texts, so a new kind of message
        // fails here even when all the old texts are still found.
        EXPECT_EQ(problems.size(), c.mentioned.size()) << c.what << ":\n" << all;
        for (const auto& m : c.mentioned)
            EXPECT_NE(all.find(m), std::string::npos) << c.what << ": " << m << "\n" << all;
    }
}

// Every control's own commit sends what the table's Commit sends for the
// same value and part: the window has no send path of its own.
TEST_F(EditorTest, EveryControlCommitsThroughTheTableCommit)
{
    ChooseWithMouse(Box("Partlist"), 4);
    // Builds the expected messages with a fresh state and a target that only records, so nothing
    // from the window flows in. The part 4 set here must match the one chosen in the window above.
    auto expect = [](Control c, int value) {
        SendState state;
        BuildSysxHeader(state);
        test::RecordingTarget target;
        target.part = 4;
        SysexSender sender(state, target);
        EXPECT_TRUE(Commit(sender, c, value).sent) << c.Name();
        return target.sent;
    };
    for (const ScrollBarSpec& spec : ScrollBars()) {
        midi->sentVirtual.clear();
        // Picks a neighbour of the start value, because setting the same position sends nothing.
        // It goes one down, or one up where the start is already the lowest: Fcutoff goes from 128
        // to 127 and Portatime from 0 to 1.
        const int to = spec.start == spec.Low() ? spec.Low() + 1 : spec.start - 1;
        // The table holds a name as a view, and the helper wants a terminated string, hence the
        // temporary std::string, which lives until the end of the call.
        Bar(std::string(spec.name).c_str())->SetPosition(to);
        EXPECT_EQ(Hex(Sent()), Hex(expect(spec, to))) << spec.name;
    }
    for (const ComboSpec& spec : Combos()) {
        if (!IsPatchBox(spec)) continue;
        QComboBox* box = Box(std::string(spec.name).c_str());
        box->setCurrentIndex(1);
        midi->sentVirtual.clear();
        PressEnter(box);
        EXPECT_EQ(Hex(Sent()), Hex(expect(spec, 1))) << spec.name;
    }
}

// One Committed signal, kept in a form that can be compared as a whole list; the stream operator
// below makes a failed comparison readable.
struct Reported {
    std::string name;
    int oldValue, newValue;
    bool operator==(const Reported&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reported& r)
{
    return os << r.name << " " << r.oldValue << " -> " << r.newValue;
}

TEST_F(EditorTest, CommittedReportsEachSentEditWithItsOldAndNewValue)
{
    std::vector<Reported> seen;
    // Sender and receiver live in the same thread, so the slot runs inside the key press, and the
    // list is complete as soon as the simulated input returns.
    QObject::connect(win.get(), &FrmMain::Committed, win.get(), [&](Control c, int oldValue, int newValue) {
        seen.push_back({std::string(c.Name()), oldValue, newValue});
    });
    Bar("Fcutoff")->setFocus();
    QTest::keyClick(Bar("Fcutoff"), Qt::Key_Left);
    ChooseWithMouse(Box("LFO1"), 2);  // a choice alone commits nothing
    PressEnter(Box("LFO1"));
    PressEnter(Box("LFO1"));
    ChooseWithMouse(Box("F"), 5);
    PressEnter(Box("F"));
    ChooseWithMouse(Box("Wavelist"), 3);
    PressEnter(Box("Wavelist"));
    ChooseWithMouse(Box("Partlist"), 2);  // the part box commits nothing
    PressEnter(Box("Partlist"));
    QTest::keyClick(Bar("Portatime"), Qt::Key_Right);
    // The old value is the last one committed, not the last one shown. The second Enter on LFO1 is
    // therefore reported as 2 -> 2, and choosing an item without Enter leaves no entry at all.
    const std::vector<Reported> want{{"Fcutoff", 128, 127}, {"LFO1", 0, 2},     {"LFO1", 2, 2},
                                     {"F", 0, 5},           {"Wavelist", 0, 3}, {"Portatime", 0, 1}};
    EXPECT_EQ(seen, want);
    // Thirteen messages in all: two for Fcutoff, two for each Enter on LFO1, four for F, two for
    // the wave and one for Portatime. The part box adds none.
    EXPECT_EQ(Sent().size(), 2u + 2 + 2 + 4 + 2 + 1) << Hex(Sent());

    // Without a part nothing is sent, so nothing is reported.
    seen.clear();
    TypeInto(Box("Partlist"), "x");
    // The key goes straight to the bar without moving the focus, so the typed "x" stays in the
    // part box and the send is refused.
    QTest::keyClick(Bar("Portatime"), Qt::Key_Right);
    // Straight to the handler: a focus move would show the part box's item again.
    win->Combo_KeyPress(Box("Mono"), 13);
    win->F_KeyPress(13);
    EXPECT_EQ(win->SelectedPart(), -1);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(seen.empty()) << seen.front();
    // A refused edit does not touch the record: it still holds 1, the value that was last sent.
    EXPECT_EQ(win->CommittedValue(*FindScrollBar("Portatime")), 1);

    // The panel reset reports nothing and starts the record again.
    ChooseWithMouse(Box("Partlist"), 0);
    win->findChild<QAction*>("mnuInitPanel")->trigger();
    EXPECT_TRUE(seen.empty()) << seen.front();
    // After the reset the record agrees with the controls again. The part box answers -1 because
    // it never commits a value. The next step on Fcutoff is then reported from 128, not from the
    // 127 committed before the reset.
    EXPECT_EQ(win->CommittedValue(*FindScrollBar("Fcutoff")), 128);
    EXPECT_EQ(win->CommittedValue(*FindCombo("LFO1")), 0);
    EXPECT_EQ(win->CommittedValue(*FindCombo("F")), 0);
    EXPECT_EQ(win->CommittedValue(*FindCombo("Partlist")), -1);
    QTest::keyClick(Bar("Fcutoff"), Qt::Key_Left);
    EXPECT_EQ(seen, (std::vector<Reported>{{"Fcutoff", 128, 127}}));
}

VELKO_WIDGET_TEST_MAIN()
