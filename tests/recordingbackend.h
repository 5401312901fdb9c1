/*
 * Test double for the MidiBackend interface: scans, opens and sends are appended to a Log, and
 * opens and sends then report success, so no failure path is exercised through it. The caller owns
 * the Log.
 */
#pragma once

#include <string>
#include <vector>

#include "midioutport.h"

namespace velko::test {

// A MIDI system that records what reaches the virtual port and the
// numbered output instead of sending it.
class RecordingBackend : public MidiBackend {
public:
    struct Log {
        std::vector<std::vector<std::uint8_t>> virtualSent;
        std::vector<std::vector<std::uint8_t>> outputSent;
        std::vector<std::string> opened;
        int scans = 0;
    };

    // The log is held by reference, so it must outlive the backend; names is the fixed list every
    // scan returns.
    RecordingBackend(Log& log, std::vector<std::string> names = {}) : log_(log), names_(std::move(names)) {}

    std::string ApiName() const override { return "recording"; }
    std::vector<std::string> OutputNames() override
    {
        ++log_.scans;
        return names_;
    }
    bool OpenOutput(const std::string& name) override
    {
        log_.opened.push_back(name);
        return true;
    }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t> bytes) override
    {
        // The span is copied, so the record stays valid after the sender reuses its buffer.
        log_.outputSent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    bool HasVirtualPort() const override { return true; }
    bool SendVirtual(std::span<const std::uint8_t> bytes) override
    {
        log_.virtualSent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    Log& log_;
    std::vector<std::string> names_;
};

}  // namespace velko::test
