#pragma once

// `jack_midi_dump <client>` as a test receiver: a MIDI input "<client>:input"
// in a process of its own, whose printed events are read back as bytes. A
// receiver in its own process cannot take the test down with it, and it
// never outlives its server inside the test's address space.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "childprocess.h"
#include "hexdump.h"

namespace velko::test {

class MidiDump {
public:
    explicit MidiDump(std::string client) : client_(std::move(client))
    {
        const std::string stem = "velko-dump-" + std::to_string(::getpid()) + "-" + client_;
        log_ = std::filesystem::temp_directory_path() / (stem + ".log");
        errors_ = std::filesystem::temp_directory_path() / (stem + ".err");
        process_.Start({"stdbuf", "-oL", "jack_midi_dump", client_}, log_, errors_);
    }
    ~MidiDump()
    {
        Stop();
        std::error_code ec;
        std::filesystem::remove(log_, ec);
        std::filesystem::remove(errors_, ec);
    }
    MidiDump(const MidiDump&) = delete;
    MidiDump& operator=(const MidiDump&) = delete;

    std::string PortName() const { return client_ + ":input"; }

    // Asked to end first: a client that closes itself leaves the server
    // nothing to wait for when it stops in turn.
    void Stop() { process_.Stop(std::chrono::seconds(2)); }

    // Lines look like "   123: f0 41 10 ...".
    std::vector<Bytes> Received() const
    {
        std::vector<Bytes> got;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::istringstream fields(line.substr(colon + 1));
            Bytes m;
            std::string hex;
            while (fields >> hex) {
                m.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
            }
            if (!m.empty()) {
                got.push_back(m);
            }
        }
        return got;
    }

    // Waits, bounded, until at least n messages are in.
    std::vector<Bytes> WaitFor(std::size_t n) const
    {
        WaitUntil([&] { return Received().size() >= n; }, std::chrono::seconds(10));
        return Received();
    }

    std::string Errors() const
    {
        std::ifstream in(errors_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string client_;
    std::filesystem::path log_;
    std::filesystem::path errors_;
    ChildProcess process_;
};

}  // namespace velko::test
