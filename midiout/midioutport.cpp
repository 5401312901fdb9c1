#include "midioutport.h"

#include "localpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

}  // namespace

// The capture file: only ever a regular file, and only whole messages in it,
// so that a librarian replaying it never sends half of one.
struct MidiOutPort::SyxFile {
    int fd = -1;
    ~SyxFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Anything but a regular file (or a new one) is refused: opening a FIFO
    // would wait for a reader, and writing to a device is not capturing.
    // The open does not block, and what it opened is checked again.
    bool Open(const std::filesystem::path& path, std::string& why)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            why = std::string("it is ") + KindOf(st.st_mode) + ", not a regular file";
            return false;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            why = errno == ENXIO ? "it is a FIFO, not a regular file" : std::strerror(errno);
            return false;
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = std::string("it is ") + KindOf(st.st_mode) + ", not a regular file";
            ::close(fd);
            fd = -1;
            return false;
        }
        return true;
    }

    // The whole message or nothing: after a short or failed write the file
    // is cut back to where the message began.
    bool Append(std::span<const std::uint8_t> message, std::string& why)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            why = std::strerror(errno);
            return false;
        }
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = n < 0 ? std::strerror(errno) : "nothing was written";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (done == message.size()) return true;
        if (done > 0 && ::ftruncate(fd, st.st_size) != 0) {
            why += std::string("; cutting off the partial message failed too: ") + std::strerror(errno);
        }
        return false;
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
        std::string why;
        if (!syx->Open(path, why)) {
            qWarning("Velko: cannot open \"%s\" for writing: %s; the SysEx file device stays closed",
                     ShownPath(PathFromBytes(QByteArray::fromStdString(path.native()))).constData(), why.c_str());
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
        if (::close(syx_->fd) != 0) {
            const QByteArray shown =
                ShownPath(PathFromBytes(QByteArray::fromStdString((programDir_ / kSyxFileName).native())));
            qWarning("Velko: error closing \"%s\": %s", shown.constData(), std::strerror(errno));
        }
        syx_->fd = -1;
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
        std::string why;
        if (syx_->Append(message, why)) {
            // A run of failures ends here: the next one is news again.
            sendWarned_ = false;
        } else {
            WarnSendFailure(why);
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
