#pragma once

// Compare's undo step: one swap of the working panel and the reference.

#include <QUndoCommand>

#include "messages/panel.h"
#include "messages/reference.h"
#include "windows/frmmain.h"

namespace velko {

// Undone and redone, a swap puts back the panel, the reference and which
// of the two is shown as they were before (or after) it, and sends the
// panel then shown, as the swap itself did.
class CompareStep : public QUndoCommand {
public:
    CompareStep(FrmMain& win, Panel before, ReferencePanel::State stateBefore)
        : win_(win),
          before_(std::move(before)),
          stateBefore_(std::move(stateBefore)),
          after_(win.CurrentPanel()),
          stateAfter_(win.reference_.Snapshot())
    {
    }

    void undo() override { win_.ShowCompared(before_, stateBefore_); }
    void redo() override
    {
        if (pushed_) win_.ShowCompared(after_, stateAfter_);
        pushed_ = true;
    }

private:
    FrmMain& win_;
    Panel before_;
    ReferencePanel::State stateBefore_;
    Panel after_;
    ReferencePanel::State stateAfter_;
    bool pushed_ = false;
};

}  // namespace velko
