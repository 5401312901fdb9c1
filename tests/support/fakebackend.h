#pragma once

// A recording MIDI system for tests: it remembers every byte string sent to
// the virtual port and to the numbered output, and offers a configurable list
// of output names and failures. The test keeps a shared_ptr to the state
// while MidiOutPort owns the backend.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/hexdump.h"
#include "midi/outport.h"
#include "midi/wakefd.h"

namespace velko::test {

struct FakeMidiState {
    // What the system offers now; change it to make a device vanish.
    std::vector<std::string> outputNames;
    // Names whose open the system refuses.
    std::set<std::string> refuseOpen;
    bool hasVirtualPort = true;
    bool failSends = false;
    bool lost = false;  // the system went away: sends fail, the port makes a new backend
    // What Connected() reports for either port; empty: the system cannot tell.
    std::optional<bool> connected;
    // What Connections() reports, and the wiring each Reconnect() was asked
    // for; it makes all of it.
    std::optional<PortWiring> wiring;
    std::vector<PortWiring> reconnects;

    // How long before its due time the system takes a message.
    std::chrono::microseconds lookahead{0};

    std::vector<Bytes> sentVirtual;
    // Device name and message, for each send to the numbered output.
    std::vector<std::pair<std::string, Bytes>> sentOutput;
    // The due time of each send through the timed calls, in order.
    std::vector<std::chrono::steady_clock::time_point> dueVirtual;
    std::vector<std::chrono::steady_clock::time_point> dueOutput;
    std::string openOutput;  // empty while none is open
    std::vector<std::string> openCalls;
    int closeCalls = 0;
    int scans = 0;

    // Input: the sources on offer, and what arrived and waits to be taken.
    std::vector<std::string> inputNames;
    bool hasVirtualInput = true;
    std::string openInput;  // empty while none is open
    std::vector<std::string> inputOpenCalls;
    std::vector<InputChunk> pendingInput;
    WakeFd wake;

    // Bytes arriving from the open device (or at "Velko In"), as a MIDI
    // system delivers them; they wake the port's notifier.
    void Receive(const Bytes& bytes, bool fromVirtual = false)
    {
        pendingInput.push_back({fromVirtual, bytes});
        wake.Signal();
    }

    std::vector<Bytes> SentOutputBytes() const
    {
        std::vector<Bytes> out;
        for (const auto& [name, bytes] : sentOutput) {
            out.push_back(bytes);
        }
        return out;
    }
};

class FakeMidiBackend final : public MidiBackend {
public:
    explicit FakeMidiBackend(std::shared_ptr<FakeMidiState> state) : state_(std::move(state)) {}

    std::string ApiName() const override { return "fake"; }
    bool Lost() const override { return state_->lost; }

    std::vector<std::string> OutputNames() override
    {
        ++state_->scans;
        return state_->outputNames;
    }

    bool OpenOutput(const std::string& name) override
    {
        state_->openCalls.push_back(name);
        const auto& names = state_->outputNames;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            error_ = "no such device";
            return false;
        }
        if (state_->refuseOpen.count(name) != 0) {
            error_ = "device busy";
            return false;
        }
        state_->openOutput = name;
        return true;
    }

    void CloseOutput() override
    {
        ++state_->closeCalls;
        state_->openOutput.clear();
    }

    bool SendOutput(std::span<const std::uint8_t> bytes) override
    {
        if (state_->openOutput.empty() || state_->failSends || state_->lost) {
            error_ = "send refused";
            return false;
        }
        state_->sentOutput.emplace_back(state_->openOutput, Bytes(bytes.begin(), bytes.end()));
        return true;
    }

    std::chrono::microseconds Lookahead() const override { return state_->lookahead; }

    bool SendOutputAt(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due) override
    {
        if (!SendOutput(bytes)) return false;
        state_->dueOutput.push_back(due);
        return true;
    }

    bool SendVirtualAt(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point due) override
    {
        if (!SendVirtual(bytes)) return false;
        state_->dueVirtual.push_back(due);
        return true;
    }

    bool HasVirtualPort() const override { return state_->hasVirtualPort; }

    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        if (!state_->hasVirtualPort || state_->failSends || state_->lost) {
            error_ = "send refused";
            return false;
        }
        state_->sentVirtual.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

    std::vector<std::string> InputNames() override { return state_->inputNames; }

    bool OpenInput(const std::string& name) override
    {
        state_->inputOpenCalls.push_back(name);
        const auto& names = state_->inputNames;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            error_ = "no such device";
            return false;
        }
        state_->openInput = name;
        return true;
    }

    void CloseInput() override { state_->openInput.clear(); }
    bool HasVirtualInput() const override { return state_->hasVirtualInput; }
    int InputReadyFd() const override { return state_->wake.Fd(); }

    void TakeInput(std::vector<InputChunk>& out) override
    {
        state_->wake.Clear();
        for (InputChunk& c : state_->pendingInput) {
            // Only an open device delivers; "Velko In" always does.
            if (c.fromVirtual ? state_->hasVirtualInput : !state_->openInput.empty()) out.push_back(std::move(c));
        }
        state_->pendingInput.clear();
    }

    std::string LastError() const override { return error_; }

    std::optional<bool> Connected(bool virtualPort) const override
    {
        (void)virtualPort;
        return state_->connected;
    }

    std::optional<PortWiring> Connections() override { return state_->wiring; }

    PortWiring Reconnect(const PortWiring& wanted) override
    {
        state_->reconnects.push_back(wanted);
        return wanted;
    }

private:
    std::shared_ptr<FakeMidiState> state_;
    std::string error_;
};

// A port over a fresh fake; the state stays reachable through the pointer.
inline std::unique_ptr<MidiBackend> MakeFakeBackend(std::shared_ptr<FakeMidiState> state)
{
    return std::make_unique<FakeMidiBackend>(std::move(state));
}

}  // namespace velko::test
