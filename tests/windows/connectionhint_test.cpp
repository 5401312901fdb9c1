// The status bar's word that the messages reach no one, with the fake MIDI
// system saying whether the port they leave by is connected.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "support/hexdump.h"
#include "support/qtestmain.h"
#include "windows/connectionhint.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"

using namespace velko;
using velko::test::Hex;

namespace {

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) ++shows;
        return QObject::eventFilter(watched, event);
    }
};

class ConnectionHintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        win = std::make_unique<FrmMain>(test::OpenUnpacedFakePort(midi, dir.path().toStdString()), dir.path());
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        hint = win->findChild<QLabel*>(QStringLiteral("ConnectionHint"));
        ASSERT_NE(hint, nullptr);
        hint->installEventFilter(&counter);
    }

    // One step of a bar: two messages, sent at once.
    void Edit()
    {
        const std::size_t before = midi->sentVirtual.size();
        QTest::keyClick(win->Bar("FQ"), (++steps % 2) != 0 ? Qt::Key_Right : Qt::Key_Left);
        ASSERT_EQ(midi->sentVirtual.size(), before + 2) << Hex(midi->sentVirtual);
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeMidiState> midi = std::make_shared<test::FakeMidiState>();
    std::unique_ptr<FrmMain> win;
    QLabel* hint = nullptr;
    ShowCounter counter;
    int steps = 0;
};

TEST_F(ConnectionHintTest, SaidOnceForARunOfMessagesThatReachNoOne)
{
    QStatusBar* status = win->EnsureStatusBar();
    status->showMessage(QStringLiteral("Opened warm.syx"));
    EXPECT_TRUE(hint->isHidden());

    midi->connected = false;
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Edit());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("Nothing is connected to Velko's MIDI output"));
    EXPECT_EQ(counter.shows, 1) << "said again within one run";
    // Beside the command's own message, not in its place.
    EXPECT_EQ(status->currentMessage(), QStringLiteral("Opened warm.syx"));

    midi->connected = true;
    ASSERT_NO_FATAL_FAILURE(Edit());
    EXPECT_TRUE(hint->isHidden()) << "the message reached someone";

    midi->connected = false;
    ASSERT_NO_FATAL_FAILURE(Edit());
    ASSERT_NO_FATAL_FAILURE(Edit());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(counter.shows, 2) << "a new run is news again";
}

// ALSA through RtMidi cannot tell; a connected port needs no word.
TEST_F(ConnectionHintTest, NeverSaidWhenTheSystemCannotTellOrTheMessageIsHeard)
{
    for (const std::optional<bool> connected : {std::optional<bool>(), std::optional<bool>(true)}) {
        midi->connected = connected;
        for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(Edit());
        EXPECT_TRUE(hint->isHidden()) << (connected ? "connected" : "cannot tell");
        EXPECT_EQ(counter.shows, 0);
    }
}

}  // namespace

VELKO_WIDGET_TEST_MAIN()
