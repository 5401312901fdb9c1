/*
 * Turns the bytes a backend has collected into handler calls, and keeps the chosen input across
 * the loss of a backend. The fd's notifier runs TakeInput, which feeds the chunks of the open
 * source to two parsers and then calls the handlers. open_ is what is open now, wanted_ what was
 * asked for: Close clears both, BackendGoing only open_, so that BackendCame can open the same
 * name again. The functions at the end choose an input to go with an output.
 */
#include "midi/inport.h"

#include <algorithm>
#include <cctype>

#include <QSocketNotifier>

namespace velko {

MidiInPort::MidiInPort(MidiOutPort& output) : output_(output)
{
    output_.SetBackendListener(this);
    Watch();
}

MidiInPort::~MidiInPort()
{
    Close();
    // The output port lives on after this object and must not keep a pointer to it.
    output_.SetBackendListener(nullptr);
}

void MidiInPort::Watch()
{
    notifier_.reset();
    const int fd = output_.Backend().InputReadyFd();
    if (fd < 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is also the context of the connection, so resetting it ends the calls into this
    // object.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { TakeInput(); });
}

std::vector<std::string> MidiInPort::DeviceNames()
{
    output_.ReconnectIfLost();
    return output_.Backend().InputNames();
}

bool MidiInPort::OpenOnBackend(const std::string& name, bool warn)
{
    MidiBackend& backend = output_.Backend();
    if (name == kVirtualInputDeviceName) {
        if (backend.HasVirtualInput()) {
            return true;
        }
        if (warn) {
            qWarning("Velko: the MIDI system gave no \"%s\" input; nothing can be received", kVirtualInputName);
        }
        return false;
    }
    if (backend.OpenInput(name)) {
        return true;
    }
    if (warn) {
        const std::string why = backend.LastError().empty() ? "the MIDI system has no input" : backend.LastError();
        qWarning("Velko: cannot open MIDI input \"%s\": %s", name.c_str(), why.c_str());
    }
    return false;
}

bool MidiInPort::Open(const std::string& name)
{
    Close();
    // Comes after Close: a BackendCame during this call finds wanted_ empty and does not reopen
    // the earlier input.
    output_.ReconnectIfLost();
    // Set before the attempt and kept when it fails, so the next new backend tries this name
    // again.
    wanted_ = name;
    if (!OpenOnBackend(name, true)) {
        return false;
    }
    open_ = name;
    return true;
}

void MidiInPort::Close()
{
    // The virtual input is not the backend's device input, so there is nothing to close for it
    // there.
    if (!open_.empty() && open_ != kVirtualInputDeviceName) {
        output_.Backend().CloseInput();
    }
    open_.clear();
    wanted_.clear();
    // Half a message from this source must not be joined to bytes from the next one.
    assembler_.Reset();
    controls_.Reset();
}

std::size_t MidiInPort::Overruns() const { return overrunsBefore_ + output_.Backend().InputOverruns(); }

void MidiInPort::TakeInput()
{
    chunks_.clear();
    // Taken even while closed: unread input would keep the fd ready and the notifier firing.
    output_.Backend().TakeInput(chunks_);
    if (open_.empty()) {
        return;
    }
    const bool fromVirtual = open_ == kVirtualInputDeviceName;
    messages_.clear();
    changes_.clear();
    for (const InputChunk& chunk : chunks_) {
        // The parsers hold one stream's state, so chunks of the other source are dropped rather
        // than mixed in.
        if (chunk.fromVirtual == fromVirtual) {
            // Each reads the stream whole; neither sees what the other took.
            assembler_.Feed(chunk.bytes, messages_);
            controls_.Feed(chunk.bytes, changes_);
        }
    }
    // The handlers may close or reopen the port; what was taken still goes.
    const std::vector<Message> ready = std::move(messages_);
    messages_.clear();
    const std::vector<ControlChange> changes = std::move(changes_);
    changes_.clear();
    for (const Message& m : ready) {
        if (handler_) handler_(m);
    }
    for (const ControlChange& c : changes) {
        if (controlHandler_) controlHandler_(c);
    }
}

void MidiInPort::BackendGoing()
{
    notifier_.reset();
    // Each backend counts from zero, so the old count is added up before it goes: 3 lost there and
    // 2 on the next make 5.
    overrunsBefore_ += output_.Backend().InputOverruns();
    // A message cut by the loss is not counted as one the sender cut.
    assembler_.Reset();
    controls_.Reset();
    open_.clear();
}

void MidiInPort::BackendCame()
{
    Watch();
    // Tried without a warning; on failure open_ stays empty and wanted_ stays for another backend.
    if (!wanted_.empty() && OpenOnBackend(wanted_, false)) {
        open_ = wanted_;
    }
}

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "client:port" split at the first colon; no client without one.
std::pair<std::string, std::string> Split(const std::string& name)
{
    const auto colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// The port name with direction words and an ALSA address left out.
std::string Normalized(std::string port)
{
    // RtMidi's ALSA names end in the address: " 20:0".
    const auto space = port.rfind(' ');
    if (space != std::string::npos) {
        const std::string tail = port.substr(space + 1);
        const auto colon = tail.find(':');
        const auto isDigits = [](const std::string& t) {
            return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
        };
        // Digits are needed on both sides of the colon: "MIDI 1 20:0" becomes "MIDI 1", while
        // "MIDI 1" keeps its number.
        if (colon != std::string::npos && isDigits(tail.substr(0, colon)) && isDigits(tail.substr(colon + 1))) {
            port.erase(space);
        }
    }
    static const char* const kDirections[] = {"playback", "capture", "output", "input", "out", "in"};
    std::string words;
    std::string word;
    const auto flush = [&] {
        const bool direction = std::find_if(std::begin(kDirections), std::end(kDirections),
                                            [&](const char* d) { return word == d; }) != std::end(kDirections);
        if (!word.empty() && !direction) {
            words += word;
            words += ' ';
        }
        word.clear();
    };
    // Compares whole lower-case words: "playback_1" and "capture_1" both give "1 ", but "output1"
    // is one word and stays.
    for (const char c : Lower(port)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            word += c;
        } else {
            flush();
        }
    }
    // The last word has no separator behind it to flush it.
    flush();
    return words;
}

}  // namespace

std::string DefaultInputName(const std::string& outputName, const std::vector<std::string>& inputs)
{
    if (std::find(inputs.begin(), inputs.end(), outputName) != inputs.end()) {
        return outputName;
    }
    const auto [client, port] = Split(outputName);
    if (client.empty()) {
        return kVirtualInputDeviceName;
    }
    std::vector<std::string> sameClient;
    for (const std::string& input : inputs) {
        if (Split(input).first == client) sameClient.push_back(input);
    }
    const std::string wanted = Normalized(port);
    for (const std::string& input : sameClient) {
        // Names made only of direction words match too: "playback" and "capture" both become
        // empty.
        if (Normalized(Split(input).second) == wanted) return input;
    }
    // A single input is taken even if its name differs; with several and no match, nothing tells
    // them apart.
    return sameClient.size() == 1 ? sameClient.front() : std::string(kVirtualInputDeviceName);
}

}  // namespace velko
