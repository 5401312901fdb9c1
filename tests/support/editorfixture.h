#pragma once

// What the editor's widget tests share: the editor's port over the recording
// fake, where the parts of a scroll bar are on screen, a mouse pick in a box,
// and what one commit sends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QPoint>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "support/fakebackend.h"
#include "messages/parammap.h"
#include "messages/sysex.h"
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

// The same port open on its own virtual output, as the editor starts without
// a velko.ini.
inline std::unique_ptr<MidiOutPort> OpenUnpacedFakePort(std::shared_ptr<FakeMidiState> midi,
                                                        const std::filesystem::path& programDir)
{
    auto port = UnpacedFakePort(std::move(midi), programDir);
    port->DeviceCount();
    port->SelectDevice(-1);
    port->Open();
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

// Picks item i of the box's list with the mouse, as a user does.
inline void ChooseWithMouse(QComboBox* box, int i)
{
    box->showPopup();
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRect r = view->visualRect(view->model()->index(i, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
    ASSERT_EQ(box->currentIndex(), i);
}

// What one commit of the control sends to part, from a fresh send state.
inline std::vector<std::vector<std::uint8_t>> CommitMessages(Control control, int value, int part)
{
    struct Target : SysexTarget {
        std::vector<Message> sent;
        int part = 0;
        void SendSysx(const Message& m) override { sent.push_back(m); }
        int SelectedPart() const override { return part; }
    } target;
    target.part = part;
    SendState state;
    BuildSysxHeader(state);
    SysexSender sender(state, target);
    Commit(sender, control, value);
    return target.sent;
}

}  // namespace velko::test
