#pragma once

#include <memory>
#include <string>

#include <RtMidi.h>

#include "midi/outport.h"

namespace velko {

// A MIDI system through RtMidi; Velko uses it for the ALSA sequencer. (JACK
// has its own backend: RtMidi's JACK output waits, without limit, for the
// server to empty its buffer.) Client "Velko" with the virtual port, and
// client "Velko output" that connects to the chosen device. Null, with the
// reason in `error`, when the system cannot give us both.
std::unique_ptr<MidiBackend> StartRtMidiBackend(RtMidi::Api api, std::string& error);

}  // namespace velko
