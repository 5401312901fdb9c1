#pragma once

// Randomize's undo step: every control it changed, at once.

#include <vector>

#include <QUndoCommand>

#include "messages/panel.h"
#include "messages/parammap.h"
#include "windows/frmmain.h"

namespace velko {

// Undone, the changed controls go back to their values before and are
// sent again, each as its own commit, in the order the randomize sent them;
// redone, the same with the randomized values.
class RandomizeStep : public QUndoCommand {
public:
    RandomizeStep(FrmMain& win, Panel before, Panel after, std::vector<Control> changed)
        : win_(win), before_(std::move(before)), after_(std::move(after)), changed_(std::move(changed))
    {
    }

    void undo() override { win_.CommitPanel(before_, changed_); }
    void redo() override
    {
        if (pushed_) win_.CommitPanel(after_, changed_);
        pushed_ = true;
    }

private:
    FrmMain& win_;
    Panel before_, after_;
    std::vector<Control> changed_;
    bool pushed_ = false;
};

}  // namespace velko
