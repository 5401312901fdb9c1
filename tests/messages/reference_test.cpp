/*
 * Drives a ReferencePanel through swaps, edits, a new reference and a snapshot, and checks after
 * each step which panel comes back and whether the reference counts as shown. The panels differ in
 * one scroll bar, so a position such as 40 or 90 is enough to tell them apart. Swap takes the
 * panel now on display and returns the one to display next, so the tests pass in the earlier
 * result by hand.
 */
#include "messages/reference.h"

#include <gtest/gtest.h>

#include "support/panelfixtures.h"

namespace velko {
namespace {

using test::SamePanel;

Panel WithCutoff(int position)
{
    Panel p;
    p.SetBar(*FindScrollBar("Fcutoff"), position);
    return p;
}

TEST(ReferencePanel, StartsAsTheStartingPanelAndNotShown)
{
    ReferencePanel r;
    EXPECT_TRUE(SamePanel(r.Reference(), Panel::Start()));
    EXPECT_FALSE(r.Showing());
}

TEST(ReferencePanel, SwapShowsTheReferenceAndSwapsBack)
{
    ReferencePanel r;
    const Panel opened = WithCutoff(40), edited = WithCutoff(90);
    r.Set(opened);
    EXPECT_TRUE(SamePanel(r.Swap(edited), opened));
    EXPECT_TRUE(r.Showing());
    ASSERT_TRUE(r.Hidden());
    EXPECT_TRUE(SamePanel(*r.Hidden(), edited));
    EXPECT_TRUE(SamePanel(r.Swap(opened), edited));
    EXPECT_FALSE(r.Showing());
    EXPECT_TRUE(SamePanel(r.Reference(), opened));
}

// An edit while the reference is shown works on it: the hidden panel goes,
// the reference stays, so the next swap compares the edit with it.
TEST(ReferencePanel, AnEditWhileShowingDropsTheHiddenPanel)
{
    ReferencePanel r;
    const Panel opened = WithCutoff(40), work = WithCutoff(90), tweak = WithCutoff(41);
    r.Set(opened);
    r.Swap(work);
    EXPECT_TRUE(r.Edited());
    EXPECT_FALSE(r.Showing());
    EXPECT_TRUE(SamePanel(r.Reference(), opened));
    EXPECT_TRUE(SamePanel(r.Swap(tweak), opened));
    ASSERT_TRUE(r.Hidden());
    EXPECT_TRUE(SamePanel(*r.Hidden(), tweak));
    // An edit of the working panel changes nothing here.
    r.Swap(opened);
    EXPECT_FALSE(r.Edited());
    EXPECT_TRUE(SamePanel(r.Reference(), opened));
}

TEST(ReferencePanel, SetEndsAComparison)
{
    ReferencePanel r;
    // No Set comes first, so this swap shows the starting panel and hides the one with cutoff 90.
    // Set must then end that comparison as well as replace the reference.
    r.Swap(WithCutoff(90));
    r.Set(WithCutoff(20));
    EXPECT_FALSE(r.Showing());
    EXPECT_TRUE(SamePanel(r.Reference(), WithCutoff(20)));
}

TEST(ReferencePanel, RestorePutsBackASnapshot)
{
    ReferencePanel r;
    r.Set(WithCutoff(40));
    r.Swap(WithCutoff(90));
    const ReferencePanel::State during = r.Snapshot();
    // Edited drops the hidden panel and Set replaces the reference, so Restore has to bring back
    // the reference at 40, the hidden panel at 90 and the showing state together.
    r.Edited();
    r.Set(WithCutoff(10));
    r.Restore(during);
    EXPECT_TRUE(r.Showing());
    EXPECT_TRUE(SamePanel(r.Reference(), WithCutoff(40)));
    EXPECT_TRUE(SamePanel(*r.Hidden(), WithCutoff(90)));
    EXPECT_EQ(r.Snapshot(), during);
}

}  // namespace
}  // namespace velko
