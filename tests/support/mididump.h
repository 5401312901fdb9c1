#pragma once

// `jack_midi_dump <client>` as a test receiver: a MIDI input "<client>:input"
// in a process of its own, whose printed events are read back as bytes. A
// receiver in its own process cannot take the test down with it, and it
// never outlives its server inside the test's address space.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/childprocess.h"
#include "support/hexdump.h"
#include "support/privatejackd.h"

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
    std::vector<Bytes> WaitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        WaitUntil([&] { return Received().size() >= n; }, limit);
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

// Sends messages over a connection just made and returns what the receiver
// got for them. A busy server drops the events of a cycle it could not
// finish, and the first cycles of a new connection are often such: they are
// sent again, only while the server logged lost cycles, three times at most
// (PrivateJackd::ExchangeDespiteLostCycles); *account tells of each try.
inline std::vector<Bytes> SendOverNewConnection(PrivateJackd& jackd, const MidiDump& receiver,
                                                const std::vector<Bytes>& messages,
                                                const std::function<void(const Bytes&)>& send, std::string* account)
{
    std::vector<Bytes> got;
    jackd.ExchangeDespiteLostCycles(
        3,
        [&](int) {
            const std::size_t before = receiver.Received().size();
            for (const Bytes& m : messages) send(m);
            const std::vector<Bytes> all = receiver.WaitFor(before + messages.size(), std::chrono::seconds(5));
            got.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
            // Whatever came in full is for the caller to compare.
            return got.size() >= messages.size();
        },
        account);
    return got;
}

}  // namespace velko::test
