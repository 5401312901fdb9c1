#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/qtestmain.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"

using namespace velko;
using velko::test::Hex;

namespace {

using test::ChooseWithMouse;

const QString kSawNotSent = QStringLiteral("Saw Wave is not sent yet: press Enter to send it");

class SendHintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
        hint = win->findChild<QLabel*>(QStringLiteral("SendHint"));
        ASSERT_NE(hint, nullptr);
    }

    QComboBox* Box(const char* n) const { return win->Box(n); }
    QStatusBar* Status() const { return win->EnsureStatusBar(); }
    // What the status bar says: a message over the hint, or the hint.
    QString Says() const
    {
        if (!Status()->currentMessage().isEmpty()) return Status()->currentMessage();
        return hint->isVisible() ? hint->text() : QString();
    }
    std::size_t SentCount() const { return midi->sentVirtual.size(); }

    void PressEnter(QComboBox* box)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
    QLabel* hint = nullptr;
};

TEST_F(SendHintTest, NoHintWhileEveryBoxShowsWhatItSent)
{
    EXPECT_EQ(hint->text(), QString());
    EXPECT_EQ(Says(), QString());
}

// A mouse pick sends nothing and says so; the hint goes once the box and
// what was sent agree again, however they come to.
TEST_F(SendHintTest, PickNotSentIsSaidUntilTheyAgree)
{
    struct Case {
        const char* what;
        std::function<void()> agree;
        std::size_t sent;  // messages the agreeing sends
    };
    const Case cases[] = {
        {"Enter", [this] { PressEnter(Box("Wavelist")); }, 2},
        {"a pick back", [this] { ChooseWithMouse(Box("Wavelist"), 0); }, 0},
        {"Send Panel", [this] { win->findChild<QAction*>("mnuSendPanel")->trigger(); }, 51},
        {"the panel reset", [this] { win->findChild<QAction*>("mnuInitPanel")->trigger(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChooseWithMouse(Box("Wavelist"), 0);
        PressEnter(Box("Wavelist"));
        midi->sentVirtual.clear();
        ChooseWithMouse(Box("Wavelist"), 3);
        EXPECT_EQ(SentCount(), 0u) << Hex(midi->sentVirtual);
        EXPECT_EQ(Says(), kSawNotSent);
        c.agree();
        EXPECT_EQ(SentCount(), c.sent) << Hex(midi->sentVirtual);
        EXPECT_EQ(hint->text(), QString());
        Status()->clearMessage();
        EXPECT_EQ(Says(), QString());
    }
}

// Undo puts back the item sent before: the box shows what was sent.
TEST_F(SendHintTest, UndoOfTheSentItemEndsTheHint)
{
    ChooseWithMouse(Box("Wavelist"), 3);
    PressEnter(Box("Wavelist"));
    ChooseWithMouse(Box("Wavelist"), 5);
    EXPECT_EQ(Says(), QStringLiteral("Pink Noise is not sent yet: press Enter to send it"));
    win->findChild<QAction*>("mnuUndo")->trigger();
    EXPECT_EQ(Box("Wavelist")->currentText(), QStringLiteral("Sine Wave"));
    EXPECT_EQ(hint->text(), QString());
    // Redo shows Saw Wave again, sent as before.
    win->findChild<QAction*>("mnuRedo")->trigger();
    EXPECT_EQ(Box("Wavelist")->currentText(), QStringLiteral("Saw Wave"));
    EXPECT_EQ(hint->text(), QString());
}

// Of several boxes not sent, the one picked last is named; when it is
// sent the hint names the other.
TEST_F(SendHintTest, TheLastPickIsNamedThenTheOthers)
{
    ChooseWithMouse(Box("LFO1"), 2);
    ChooseWithMouse(Box("Wavelist"), 3);
    EXPECT_EQ(Says(), kSawNotSent);
    PressEnter(Box("Wavelist"));
    EXPECT_EQ(Says(), QStringLiteral("Saw is not sent yet: press Enter to send it"));
    PressEnter(Box("LFO1"));
    EXPECT_EQ(Says(), QString());
}

// Text typed into a box names no item until Enter: no item, no hint.
TEST_F(SendHintTest, TypedTextIsNoPick)
{
    ChooseWithMouse(Box("F"), 2);
    EXPECT_EQ(Says(), QStringLiteral("BP is not sent yet: press Enter to send it"));
    Box("F")->setFocus();
    Box("F")->lineEdit()->selectAll();
    QTest::keyClicks(Box("F"), QStringLiteral("h"));
    EXPECT_EQ(hint->text(), QString());
    QTest::keyClicks(Box("F"), QStringLiteral("p"));
    QTest::keyClick(Box("F"), Qt::Key_Return);
    EXPECT_EQ(Box("F")->currentText(), QStringLiteral("HP"));
    EXPECT_EQ(hint->text(), QString());
}

// An old message gives way to a new pick's hint; a receive's progress does
// not, and the hint is back when the status bar is clear again.
TEST_F(SendHintTest, OtherMessagesAreNeitherOverwrittenNorCovered)
{
    Status()->showMessage(QStringLiteral("Saved old.syx"));
    ChooseWithMouse(Box("Wavelist"), 3);
    EXPECT_EQ(Says(), kSawNotSent);

    ChooseWithMouse(Box("Wavelist"), 0);
    ASSERT_TRUE(win->ReceivePatch());
    const QString progress = Status()->currentMessage();
    ASSERT_FALSE(progress.isEmpty());
    ChooseWithMouse(Box("Wavelist"), 3);
    EXPECT_EQ(Status()->currentMessage(), progress);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(hint->text(), kSawNotSent);
    win->CancelReceive();
    EXPECT_NE(Status()->currentMessage(), kSawNotSent);
    EXPECT_FALSE(hint->isVisible());
    Status()->clearMessage();
    EXPECT_EQ(Says(), kSawNotSent);

    // A message shown while the hint stands covers it; the hint is not
    // left over it.
    Status()->showMessage(QStringLiteral("Sent 9 parts"));
    EXPECT_EQ(Says(), QStringLiteral("Sent 9 parts"));
    EXPECT_FALSE(hint->isVisible());
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
