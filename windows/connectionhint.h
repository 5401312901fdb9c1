#pragma once

#include <QLabel>

class QStatusBar;

namespace velko {

class MidiOutPort;

inline constexpr const char* kNothingConnectedText = "Nothing is connected to Velko's MIDI output";

// Says in the status bar that the messages leave on a port connected to
// nothing, from the first such message until one reaches something again.
// It sits beside the status messages, never in their place: the result of
// the command that sent stays readable.
class ConnectionHint final : public QLabel {
    Q_OBJECT
public:
    // Hidden until the port reports a message that reached no one. The
    // port may outlive it; its owner clears the port's handler before the
    // port goes.
    ConnectionHint(MidiOutPort& port, QStatusBar* status);
};

}  // namespace velko
