#pragma once

#include <memory>
#include <string>

#include "midioutport.h"

namespace velko {

// Client "Velko" with the virtual port "Velko", and client "Velko output"
// whose port "Velko output" exists while a device is open. A send only
// copies the message into a ring that the client's process callback
// empties, so it never waits for the server: when the ring is full the send
// fails with WouldBlock(), and the port tries again later. Null, with the reason in `error`, when no running server accepts
// both clients; a server is never started.
std::unique_ptr<MidiBackend> StartJackBackend(std::string& error);

}  // namespace velko
