#pragma once

#include <memory>
#include <string>

#include "midiout/midioutport.h"

namespace velko {

// Client "Velko" with the virtual port "Velko" and the virtual input
// "Velko In"; client "Velko output" whose port "Velko output" exists while a
// device is open; client "Velko input" whose port "Velko input" exists while
// an input device is open. A send only copies the message into a ring that
// the client's process callback empties, so it never waits for the server:
// when the ring is full the send fails with WouldBlock(), and the port tries
// again later. Received events go the other way, through a ring that the UI
// thread empties when InputReadyFd() wakes it. Null, with the reason in
// `error`, when no running server accepts the virtual and output clients; a
// server is never started.
std::unique_ptr<MidiBackend> StartJackBackend(std::string& error);

}  // namespace velko
