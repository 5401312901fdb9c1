#pragma once

#include <QObject>

#include "messages/controlchange.h"
#include "messages/controllermap.h"

class QAction;

namespace velko {

class FrmMain;
class ParamScrollBar;
class UserSettings;

// MIDI Learn and the knobs it maps: the next control change after Arm maps
// its channel and controller to the armed bar; a mapped controller then
// moves its bar, which commits as the bar's own keys would.
class MidiLearn : public QObject {
    Q_OBJECT
public:
    // escape is the window's one Escape action, a receive's Cancel: while
    // armed it is enabled and cancels the learning too.
    MidiLearn(FrmMain& win, QAction* escape);

    // The mappings as stored now.
    void Load(const UserSettings& settings);
    const ControllerMap& Map() const { return map_; }

    // Arms learning for the bar, opening the input as Receive Patch does;
    // without a bar only the status bar says what to do. False when not
    // armed.
    bool Arm(ParamScrollBar* bar);
    // Escape while armed.
    void Cancel();
    bool Armed() const { return armed_ != nullptr; }
    const ScrollBarSpec* ArmedBar() const { return armed_; }

    // Every control change from the chosen input, on the UI thread.
    void Take(const ControlChange& change);

private:
    void Disarm();

    FrmMain& win_;
    ControllerMap map_;
    const ScrollBarSpec* armed_ = nullptr;
    QAction* escape_;
};

}  // namespace velko
