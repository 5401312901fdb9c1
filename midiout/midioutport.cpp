#include "midioutport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

Q_LOGGING_CATEGORY(lcMidi, "velko.midi", QtWarningMsg)

namespace velko {

namespace {

class NullBackend final : public MidiBackend {
public:
    std::string ApiName() const override { return "none"; }
    std::vector<std::string> OutputNames() override { return {}; }
    bool OpenOutput(const std::string& name) override
    {
        lastError_ = "no MIDI system, so no device \"" + name + "\"";
        return false;
    }
    void CloseOutput() override {}
    bool SendOutput(std::span<const std::uint8_t>) override { return false; }
    bool HasVirtualPort() const override { return false; }
    bool SendVirtual(std::span<const std::uint8_t>) override { return false; }
    std::string LastError() const override { return lastError_; }

private:
    std::string lastError_;
};

}  // namespace

std::unique_ptr<MidiBackend> MakeNullBackend()
{
    return std::make_unique<NullBackend>();
}

std::string HexBytes(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

struct MidiOutPort::SyxFile {
    std::FILE* file = nullptr;
    ~SyxFile()
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

MidiOutPort::MidiOutPort(std::unique_ptr<MidiBackend> backend, std::filesystem::path programDir)
    : backend_(backend ? std::move(backend) : MakeNullBackend()), programDir_(std::move(programDir))
{
}

MidiOutPort::MidiOutPort(BackendFactory makeBackend, std::filesystem::path programDir)
    : makeBackend_(std::move(makeBackend)), programDir_(std::move(programDir))
{
    backend_ = makeBackend_ ? makeBackend_() : nullptr;
    if (!backend_) {
        backend_ = MakeNullBackend();
    }
}

void MidiOutPort::ReplaceLostBackend(bool onScan)
{
    if (!makeBackend_ || !(backend_->Lost() || (retry_ && onScan))) {
        return;
    }
    if (backend_->Lost()) {
        qWarning("Velko: the %s MIDI system has gone away; connecting to it again", backend_->ApiName().c_str());
    }
    Close();
    // The old backend goes first: JACK's client library keeps state per
    // process that must be released before a client of a new server opens.
    backend_.reset();
    backend_ = makeBackend_();
    if (!backend_) {
        backend_ = MakeNullBackend();
    }
    // A stand-in without a virtual port reached no MIDI system; the next
    // scan tries again rather than every open, which would repeat the
    // factory's warning on each panel reset.
    retry_ = backend_->Lost() || !backend_->HasVirtualPort();
}

MidiOutPort::~MidiOutPort()
{
    Close();
}

int MidiOutPort::DeviceCount()
{
    ReplaceLostBackend(true);
    names_ = backend_->OutputNames();
    return static_cast<int>(names_.size()) + 1;
}

void MidiOutPort::SelectDevice(int index)
{
    if (open_ && index != selected_) {
        Close();
    }
    selected_ = index;
}

bool MidiOutPort::IsSyxDevice(int index) const
{
    return index == static_cast<int>(names_.size());
}

std::string MidiOutPort::DeviceName() const
{
    if (selected_ == -1) {
        return kVirtualDeviceName;
    }
    if (selected_ >= 0 && selected_ < static_cast<int>(names_.size())) {
        return names_[static_cast<std::size_t>(selected_)];
    }
    if (IsSyxDevice(selected_)) {
        return kSyxDeviceName;
    }
    return {};
}

void MidiOutPort::Open()
{
    if (open_) {
        return;
    }
    ReplaceLostBackend(false);
    sendWarned_ = false;
    if (selected_ == -1) {
        // Without a virtual port the backend is the null one, which already
        // warned once that there is no MIDI system; a second warning on every
        // open would only repeat it.
        if (!backend_->HasVirtualPort()) {
            qCDebug(lcMidi, "virtual port unavailable on backend %s; port stays closed",
                    backend_->ApiName().c_str());
            return;
        }
        open_ = true;
        return;
    }
    if (selected_ >= 0 && selected_ < static_cast<int>(names_.size())) {
        const std::string& name = names_[static_cast<std::size_t>(selected_)];
        if (!backend_->OpenOutput(name)) {
            qWarning("Velko: cannot open MIDI device \"%s\": %s", name.c_str(),
                     backend_->LastError().c_str());
            return;
        }
        open_ = true;
        return;
    }
    if (IsSyxDevice(selected_)) {
        const std::filesystem::path path = programDir_ / kSyxFileName;
        auto syx = std::make_unique<SyxFile>();
        syx->file = std::fopen(path.c_str(), "ab");
        if (syx->file == nullptr) {
            qWarning("Velko: cannot open \"%s\" for writing: %s", path.c_str(), std::strerror(errno));
            return;
        }
        syx_ = std::move(syx);
        open_ = true;
        return;
    }
    qWarning("Velko: MIDI device %d does not exist (devices are -1 to %d)", selected_,
             static_cast<int>(names_.size()));
}

void MidiOutPort::Close()
{
    if (!open_) {
        return;
    }
    open_ = false;
    if (syx_) {
        if (std::fclose(syx_->file) != 0) {
            qWarning("Velko: error closing \"%s\": %s", (programDir_ / kSyxFileName).c_str(),
                     std::strerror(errno));
        }
        syx_->file = nullptr;
        syx_.reset();
    } else if (selected_ >= 0) {
        backend_->CloseOutput();
    }
}

void MidiOutPort::WarnSendFailure(const std::string& why)
{
    if (sendWarned_) {
        qCDebug(lcMidi, "send failed again: %s", why.c_str());
        return;
    }
    sendWarned_ = true;
    qWarning("Velko: sending to \"%s\" failed: %s", DeviceName().c_str(), why.c_str());
}

void MidiOutPort::SendSysx(std::span<const std::uint8_t> message)
{
    if (!open_ || message.empty()) {
        return;
    }
    qCDebug(lcMidi, "%s <- %s", DeviceName().c_str(), HexBytes(message).c_str());
    if (syx_) {
        const std::size_t written = std::fwrite(message.data(), 1, message.size(), syx_->file);
        if (written != message.size() || std::fflush(syx_->file) != 0) {
            WarnSendFailure(std::strerror(errno));
        }
        return;
    }
    const bool sent = selected_ == -1 ? backend_->SendVirtual(message) : backend_->SendOutput(message);
    if (!sent) {
        WarnSendFailure(backend_->LastError());
    }
}

void OpenMidiOut(MidiOutPort& port, int entryIndex)
{
    OpenMidiOutSteps(port, entryIndex);
}

}  // namespace velko
