#pragma once

#include <memory>
#include <string>

#include "midi/outport.h"

namespace velko {

// One client "Velko" with four ports: the virtual port "Velko" and the
// virtual input "Velko In", which other programs connect to, and "Velko
// output" and "Velko input", which Velko connects to the chosen devices. A
// send only copies the message into a ring that the client's process
// callback empties, so it never waits for the server: when the ring is full
// the send fails with WouldBlock(), and the port tries again later. A
// message with a due time leaves at the frame that time falls on. Received
// events go the other way, through a ring that the UI thread empties when
// InputReadyFd() wakes it. Null, with the reason in `error`, when no running
// server accepts the client; a server is never started.
std::unique_ptr<MidiBackend> StartJackBackend(std::string& error);

}  // namespace velko
