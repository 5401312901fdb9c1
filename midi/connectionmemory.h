#pragma once

#include "midi/outport.h"

namespace velko {

class UserSettings;

// The user's own wiring of Velko's virtual ports, made in a patchbay, kept
// from one run to the next in the per-user settings. Only a system that
// shows its connections (JACK) takes part; on the others both calls do
// nothing.
class ConnectionMemory {
public:
    // Connects the virtual ports to the remembered ports that are there now.
    // The others are kept: their program may simply not run yet.
    void Restore(MidiBackend& backend, const UserSettings& settings);
    // Stores the wiring now, with what Restore last found missing and is
    // still not connected. Nothing changes when the system cannot show its
    // wiring: a server that went away has not forgotten the user's. False
    // when the settings could not be written.
    bool Store(MidiBackend& backend, UserSettings& settings);

    const PortWiring& Missing() const { return missing_; }

private:
    PortWiring missing_;
};

}  // namespace velko
