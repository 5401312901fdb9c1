/*
 * Switches between the working panel and the reference; a filled hidden panel is the sole sign
 * that the reference is being shown.
 */
#include "messages/reference.h"

#include <utility>

namespace velko {

void ReferencePanel::Set(const Panel& shown)
{
    state_.reference = shown;
    state_.hidden.reset();
}

Panel ReferencePanel::Swap(const Panel& shown)
{
    if (state_.hidden) {
        Panel back = std::move(*state_.hidden);
        // Moving the panel out leaves the optional filled, so it must be reset to end the
        // comparison.
        state_.hidden.reset();
        return back;
    }
    state_.hidden = shown;
    return state_.reference;
}

bool ReferencePanel::Edited()
{
    if (!state_.hidden) return false;
    state_.hidden.reset();
    return true;
}

}  // namespace velko
