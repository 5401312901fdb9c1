#pragma once

// The undo steps of the editor window. Each is undone and redone through
// the window's own commit path, so an undo sends exactly what the edit did.

#include <utility>

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QUndoCommand>

#include "messages/panel.h"
#include "messages/parammap.h"
#include "windows/frmmain.h"

namespace velko {

// One committed edit of a control. QUndoStack::push runs redo() at once,
// when the edit has already been sent: the first redo does nothing.
class EditStep : public QUndoCommand {
public:
    EditStep(FrmMain& win, Control control, int oldValue, int newValue, qint64 when)
        : win_(win), control_(control), old_(oldValue), new_(newValue), when_(when)
    {
    }

    // Steps of one bar merge; a box's never do.
    int id() const override { return control_.Bar() ? 1 + static_cast<int>(IndexOf(*control_.Bar())) : -1; }

    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* next = static_cast<const EditStep*>(other);
        if (next->id() != id() || next->when_ - when_ > kMergeWindowMs || next->when_ < when_) return false;
        new_ = next->new_;
        when_ = next->when_;
        return true;
    }

    void undo() override { win_.ReplayEdit(control_, old_); }
    void redo() override
    {
        if (pushed_) win_.ReplayEdit(control_, new_);
        pushed_ = true;
    }

private:
    static constexpr qint64 kMergeWindowMs = 1000;

    FrmMain& win_;
    Control control_;
    int old_, new_;
    qint64 when_;  // of the latest step merged in
    bool pushed_ = false;
};

// The part box before the panel reset, which selects part 1.
struct PartBox {
    int index = -1;
    QString text;
};

// The panel reset, an Open Patch or a Receive Patch: the whole panel at
// once. Each step is undone and redone the way it was done. The reset and
// the receive sent nothing, so their undo and redo only show a panel (the
// synthesizer's side is as it was before each); an Open sent its panel, so
// its undo and redo send the panel they show.
class PanelStep : public QUndoCommand {
public:
    enum class Kind { Reset, Open, Receive };

    PanelStep(FrmMain& win, Kind kind, Panel before, Panel committedBefore, QString shownBefore,
              PartBox partBefore = {})
        : win_(win),
          kind_(kind),
          before_(std::move(before)),
          committedBefore_(std::move(committedBefore)),
          shownBefore_(std::move(shownBefore)),
          partBefore_(std::move(partBefore)),
          after_(win.CurrentPanel()),
          committedAfter_(win.committed_),
          shownAfter_(win.ShowValue()->text()),
          run_(kind == Kind::Open ? win.auditionRun_ : 0)
    {
    }

    // The auditions of one run merge: undone, they go back to the panel
    // before the first.
    int id() const override { return run_ > 0 ? kAuditionId : -1; }

    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* next = static_cast<const PanelStep*>(other);
        if (next->id() != id() || next->run_ != run_) return false;
        after_ = next->after_;
        committedAfter_ = next->committedAfter_;
        shownAfter_ = next->shownAfter_;
        return true;
    }

    void undo() override
    {
        win_.ShowPanel(before_);
        win_.showValue_->setText(shownBefore_);
        if (kind_ == Kind::Reset) {
            QComboBox* part = win_.part_.box;
            part->setCurrentIndex(partBefore_.index);
            part->setEditText(partBefore_.text);
        }
        if (kind_ == Kind::Open)
            win_.SendPanel();
        else
            win_.committed_ = committedBefore_;
    }

    void redo() override
    {
        if (!pushed_) {
            pushed_ = true;
            return;
        }
        if (kind_ == Kind::Reset) {
            win_.ResetPanel();
            return;
        }
        win_.ShowPanel(after_);
        win_.showValue_->setText(shownAfter_);
        if (kind_ == Kind::Open)
            win_.SendPanel();
        else
            win_.committed_ = committedAfter_;
    }

private:
    FrmMain& win_;
    Kind kind_;
    Panel before_, committedBefore_;
    QString shownBefore_;
    PartBox partBefore_;
    Panel after_, committedAfter_;
    QString shownAfter_;
    int run_;
    bool pushed_ = false;

    // Above every bar's id (EditStep).
    static constexpr int kAuditionId = 0x10000;
};

}  // namespace velko
