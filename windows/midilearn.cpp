#include "windows/midilearn.h"

#include <QAction>
#include <QStatusBar>

#include "settings/usersettings.h"
#include "windows/frmmain.h"
#include "windows/paramscrollbar.h"

namespace velko {

namespace {

QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

MidiLearn::MidiLearn(FrmMain& win, QAction* escape) : QObject(&win), win_(win), escape_(escape)
{
    connect(escape_, &QAction::triggered, this, &MidiLearn::Cancel);
}

void MidiLearn::Load(const UserSettings& settings) { map_ = settings.Controllers(); }

bool MidiLearn::Arm(ParamScrollBar* bar)
{
    QStatusBar* status = win_.EnsureStatusBar();
    if (!bar) {
        Disarm();
        status->showMessage(QStringLiteral("MIDI Learn: click or Tab to the bar a knob should move, then learn."));
        return false;
    }
    win_.OpenInput(UserSettings());
    armed_ = &bar->Spec();
    escape_->setEnabled(true);
    status->showMessage(QStringLiteral("Move a knob for %1\u2026").arg(ToQString(armed_->name)));
    return true;
}

void MidiLearn::Disarm()
{
    // A receive that began keeps its Escape.
    if (armed_ && !win_.Receiving() && !win_.SavingAllParts()) escape_->setEnabled(false);
    armed_ = nullptr;
}

void MidiLearn::Cancel()
{
    if (!armed_) return;
    Disarm();
    win_.EnsureStatusBar()->showMessage(QStringLiteral("MIDI Learn cancelled; nothing was mapped."));
}

void MidiLearn::Take(const ControlChange& change)
{
    const ControllerKey key{change.channel, change.controller};
    if (armed_) {
        const ScrollBarSpec* bar = armed_;
        Disarm();
        if (!map_.Map(key, bar->name)) return;
        // A file that cannot be written keeps the mapping for this run; the
        // settings say so once.
        UserSettings().SetControllers(map_);
        win_.EnsureStatusBar()->showMessage(ToQString(MappingText({key, bar})));
        return;
    }
    const ScrollBarSpec* spec = map_.BarFor(key);
    if (!spec) return;
    // Its Change commits, through the one commit path, and records the
    // undo step that a run of changes merges into.
    if (ParamScrollBar* bar = win_.Bar(spec->name)) bar->SetPosition(ScaleToBar(*spec, change.value));
}

}  // namespace velko
