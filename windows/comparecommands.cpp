// The Edit menu's Compare and Randomize: the working panel swapped with the
// reference, and new values for the controls.
#include <chrono>
#include <cstdlib>

#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QUndoStack>

#include "messages/randomize.h"
#include "windows/comparestep.h"
#include "windows/frmmain.h"
#include "windows/randomizestep.h"

namespace velko {

namespace {

// Also compared, not just shown: ShowCompareStatus clears the status bar only while it holds
// exactly this text.
const QString kShowingReference = QStringLiteral("Showing the reference (F6 to swap back)");

}  // namespace

std::uint32_t RandomSeed()
{
    const QByteArray text = qgetenv(kRandomSeedVariable);
    // An unset variable gives a null array and goes straight to the clock. One set to nothing is
    // empty but not null, so it is parsed like any other text.
    if (!text.isNull()) {
        if (const auto seed = ParseRandomSeed(std::string_view(text.constData(), std::size_t(text.size()))))
            return *seed;
        qWarning("%s=\"%s\" is not a number from 0 to 4294967295: Randomize is seeded from the clock",
                 kRandomSeedVariable, text.constData());
    }
    // The cast keeps the low 32 bits of the tick count, the ones that change fastest.
    return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

void FrmMain::AddCompareCommands(QMenu* edit)
{
    edit->addSeparator();
    QAction* compare = edit->addAction(QStringLiteral("&Compare"));
    compare->setObjectName(QStringLiteral("mnuCompare"));
    compare->setShortcut(QKeySequence(Qt::Key_F6));
    connect(compare, &QAction::triggered, this, &FrmMain::mnuCompare_Click);

    QMenu* randomize = edit->addMenu(QStringLiteral("Ra&ndomize"));
    randomize->setObjectName(QStringLiteral("mnuRandomize"));
    const struct {
        const char* name;
        const char* caption;
        RandomAmount amount;
    } amounts[] = {{"mnuRandomSlightly", "&Slightly", RandomAmount::Slightly},
                   {"mnuRandomModerately", "&Moderately", RandomAmount::Moderately},
                   {"mnuRandomFully", "&Fully", RandomAmount::Fully}};
    for (const auto& a : amounts) {
        QAction* action = randomize->addAction(QString::fromLatin1(a.caption));
        action->setObjectName(QString::fromLatin1(a.name));
        // The amount is copied into the lambda, because the array it comes from is gone once this
        // function returns.
        connect(action, &QAction::triggered, this, [this, amount = a.amount] { mnuRandomize_Click(amount); });
    }
}

// Both change the panel and send it: with no part to send to, the panel
// would no longer be what the synthesizer holds.
bool FrmMain::PartChosenFor(const QString& what)
{
    if (SelectedPart() >= 0) return true;
    EnsureStatusBar()->showMessage(QStringLiteral("Choose a part to %1.").arg(what));
    return false;
}

void FrmMain::mnuCompare_Click()
{
    if (!PartChosenFor(QStringLiteral("compare with the reference"))) return;
    // The panel and the reference's state are both taken before Swap, as undo puts back exactly
    // this pair.
    const Panel before = CurrentPanel();
    const ReferencePanel::State stateBefore = reference_.Snapshot();
    ShowPanel(reference_.Swap(before));
    SendPanel();
    // The step is built only now because its constructor reads the panel and the reference's state
    // after the swap from the window. Its first redo, run by push, does nothing.
    undoStack_->push(new CompareStep(*this, before, stateBefore));
    ShowCompareStatus();
    PlayAfterSend();
}

void FrmMain::mnuRandomize_Click(RandomAmount amount)
{
    if (!PartChosenFor(QStringLiteral("randomize"))) return;
    const Panel before = CurrentPanel();
    const Panel after = Randomize(before, amount, random_);
    std::vector<Control> changed = ChangedControls(before, after);
    // With no control changed, nothing is sent and no empty undo step is left behind.
    if (changed.empty()) return;
    CommitPanel(after, changed);
    undoStack_->push(new RandomizeStep(*this, before, after, std::move(changed)));
    PlayAfterSend();
}

// Undo and redo of a CompareStep come through here. The saved state is restored rather than
// swapped again, so the result does not depend on what the reference holds now.
void FrmMain::ShowCompared(const Panel& panel, const ReferencePanel::State& state)
{
    ShowPanel(panel);
    reference_.Restore(state);
    SendPanel();
    ShowCompareStatus();
}

void FrmMain::CommitPanel(const Panel& panel, const std::vector<Control>& controls)
{
    ShowPanel(panel);
    // One step for all: the commits push none of their own.
    const bool wasReplaying = std::exchange(replaying_, true);
    // A control is either a bar or a box, and its value is read from the matching half of the
    // panel. The flag goes back to its former value, not to false, so a call made during a replay
    // leaves the replay going.
    for (const Control& c : controls) CommitEdit(c, c.Bar() ? panel.Bar(*c.Bar()) : panel.Box(*c.Box()));
    replaying_ = wasReplaying;
}

void FrmMain::SetReference() { reference_.Set(CurrentPanel()); }

void FrmMain::EndComparison()
{
    if (reference_.Edited()) ShowCompareStatus();
}

void FrmMain::ShowCompareStatus()
{
    QStatusBar* status = EnsureStatusBar();
    if (reference_.Showing())
        status->showMessage(kShowingReference);
    else if (status->currentMessage() == kShowingReference)
        status->clearMessage();
}

}  // namespace velko
