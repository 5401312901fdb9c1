#pragma once

// The panel to compare with: the one last opened, saved, received or
// auditioned, or the starting panel before any of these. Compare shows it
// in place of the working panel and back again.

#include <optional>

#include "messages/panel.h"

namespace velko {

class ReferencePanel {
public:
    // What undo puts back: the reference and, while it is shown, the
    // working panel it hides.
    struct State {
        Panel reference;
        std::optional<Panel> hidden;

        bool operator==(const State&) const = default;
    };

    ReferencePanel() = default;

    const Panel& Reference() const { return state_.reference; }
    bool Showing() const { return state_.hidden.has_value(); }
    // The working panel while the reference is shown.
    const std::optional<Panel>& Hidden() const { return state_.hidden; }

    // The panel shown becomes the reference: after an open, a save, a
    // receive or an audition. A comparison ends, its hidden panel dropped.
    void Set(const Panel& shown);
    // Compare: the panel to show in place of `shown`. Showing the working
    // panel, it is hidden and the reference comes; showing the reference,
    // the hidden panel comes back.
    Panel Swap(const Panel& shown);
    // An edit of the shown panel makes it the working one: while the
    // reference is shown, the comparison ends and the hidden panel is
    // dropped, so the reference stays what it was. False when nothing
    // changed (no comparison ran).
    bool Edited();

    const State& Snapshot() const { return state_; }
    void Restore(State state) { state_ = std::move(state); }

private:
    State state_;
};

}  // namespace velko
