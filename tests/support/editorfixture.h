#pragma once

// What the editor's widget tests share: the editor's port over the recording
// fake, and where the parts of a scroll bar are on screen.

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include <QPoint>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include "support/fakebackend.h"
#include "midi/outport.h"

namespace velko::test {

// These tests check what is sent, not its pacing: with no gap every message
// leaves at once.
inline std::unique_ptr<MidiOutPort> UnpacedFakePort(std::shared_ptr<FakeMidiState> midi,
                                                    const std::filesystem::path& programDir)
{
    auto port = std::make_unique<MidiOutPort>(MakeFakeBackend(std::move(midi)), programDir);
    port->SetSendGap(std::chrono::milliseconds(0));
    return port;
}

// The style option the bar paints itself with.
inline QStyleOptionSlider ScrollBarOption(const QScrollBar* bar)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return opt;
}

// Where an arrow, a part of the track or the thumb is, in the bar's pixels.
inline QRect SubControl(const QScrollBar* bar, QStyle::SubControl sc)
{
    const QStyleOptionSlider opt = ScrollBarOption(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, bar);
}

// Which part of the bar a point falls on.
inline QStyle::SubControl HitTest(const QScrollBar* bar, QPoint p)
{
    const QStyleOptionSlider opt = ScrollBarOption(bar);
    return bar->style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, p, bar);
}

}  // namespace velko::test
