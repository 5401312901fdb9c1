#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QLoggingCategory>

#include "hexbytes.h"

Q_DECLARE_LOGGING_CATEGORY(lcMidi)

namespace velko {

// One MIDI system (ALSA sequencer, JACK, or nothing). Implementations never
// throw: every failure is reported as a false result or an empty list.
class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual std::string ApiName() const = 0;
    // Names of the output ports the system offers now.
    virtual std::vector<std::string> OutputNames() = 0;
    // Connects the numbered output to the port of that name.
    virtual bool OpenOutput(const std::string& name) = 0;
    virtual void CloseOutput() = 0;
    virtual bool SendOutput(std::span<const std::uint8_t> bytes) = 0;
    // The virtual port "Velko" that other programs connect to. It is made
    // once, when the backend is made, and lasts as long as the backend.
    virtual bool HasVirtualPort() const = 0;
    virtual bool SendVirtual(std::span<const std::uint8_t> bytes) = 0;
    // Why the last call that returned false failed, for the caller's warning.
    virtual std::string LastError() const { return {}; }
    // True once the MIDI system behind this backend has gone away (a JACK
    // server that stopped). Every call then fails at once; only a new
    // backend can reach a system that comes back.
    virtual bool Lost() const { return false; }
};

using BackendFactory = std::function<std::unique_ptr<MidiBackend>()>;

// ALSA sequencer if it can be opened, otherwise a running JACK server,
// otherwise a backend with no ports. VELKO_MIDI_API=alsa|jack|none forces
// one. Warnings go to stderr.
std::unique_ptr<MidiBackend> MakeSystemBackend();
std::unique_ptr<MidiBackend> MakeNullBackend();

inline constexpr const char* kVirtualPortName = "Velko";
inline constexpr const char* kSyxFileName = "velko-out.syx";
inline constexpr const char* kVirtualDeviceName = "Velko (virtual port)";
inline constexpr const char* kSyxDeviceName = "SysEx file (velko-out.syx)";

// The output port the editor talks to. Device -1 is the virtual port; the
// numbered devices are the backend's outputs followed by the .syx file.
class MidiOutPort {
public:
    MidiOutPort(std::unique_ptr<MidiBackend> backend, std::filesystem::path programDir);
    // With a factory the port replaces a lost backend by a new one on the
    // next scan or open, so a MIDI system that restarts is reached again.
    MidiOutPort(BackendFactory makeBackend, std::filesystem::path programDir);
    ~MidiOutPort();
    MidiOutPort(const MidiOutPort&) = delete;
    MidiOutPort& operator=(const MidiOutPort&) = delete;

    // Scans the devices; the numbering holds until the next scan.
    int DeviceCount();
    // Selecting another device while open closes the port, so sends never
    // reach a device other than the selected one.
    void SelectDevice(int index);
    int SelectedDevice() const { return selected_; }
    std::string DeviceName() const;
    bool IsOpen() const { return open_; }
    void Open();
    void Close();
    void SendSysx(std::span<const std::uint8_t> message);

    MidiBackend& Backend() { return *backend_; }

private:
    BackendFactory makeBackend_;
    std::unique_ptr<MidiBackend> backend_;
    // The backend stands in for one that was lost and reaches no system
    // yet: the next scan tries again.
    bool retry_ = false;
    std::filesystem::path programDir_;
    std::vector<std::string> names_;  // numbered devices from the last scan
    int selected_ = -1;
    bool open_ = false;
    struct SyxFile;
    std::unique_ptr<SyxFile> syx_;
    // One warning per open for failing sends; for the SysEx file, one per
    // run of failed writes.
    bool sendWarned_ = false;

    bool IsSyxDevice(int index) const;
    void ReplaceLostBackend(bool onScan);
    void WarnSendFailure(const std::string& why);
};

// Close if open or on device -1, select entry - 1, open. The close on
// device -1 happens even when the port is closed already.
template <typename Port>
void OpenMidiOutSteps(Port& port, int entryIndex)
{
    if (port.IsOpen() || port.SelectedDevice() == -1) {
        port.Close();
    }
    port.SelectDevice(entryIndex - 1);
    port.Open();
}

void OpenMidiOut(MidiOutPort& port, int entryIndex);

}  // namespace velko
