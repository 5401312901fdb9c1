#include "midi/testnote.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QCoreApplication>
#include <QTimer>

namespace velko {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllNotesOff = 123;
// No release velocity of its own: the middle one, as keyboards send.
constexpr std::uint8_t kReleaseVelocity = 0x40;

}  // namespace

std::string NoteName(int note)
{
    static constexpr const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (note < 0 || note > 127) return {};
    return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

struct TestNote::Note {
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    std::chrono::milliseconds length{};
    bool onLeft = false;
    bool onSent = false;              // the note-on reached the device
    std::optional<time_point> offAt;  // once the note-on has left
};

TestNote::TestNote(MidiOutPort& port) : port_(port), self_(std::make_shared<TestNote*>(this))
{
    port_.AddOutputListener(this);
}

TestNote::~TestNote()
{
    Stop();
    port_.RemoveOutputListener(this);
    *self_ = nullptr;
}

bool TestNote::Play(int channel, int note, int velocity, std::chrono::milliseconds length)
{
    if (channel < 0 || channel > 15 || note < 0 || note > 127 || velocity < 1 || velocity > 127 || length.count() <= 0)
        return false;
    SendOwed();
    // The same note still waiting to start plays whatever was queued since
    // as well: a held key does not pile up notes behind the edits.
    if (current_ && !current_->onLeft && current_->channel == channel && current_->key == note &&
        current_->velocity == velocity && current_->length == length)
        return true;
    Stop();
    auto played = std::make_shared<Note>();
    played->channel = static_cast<std::uint8_t>(channel);
    played->key = static_cast<std::uint8_t>(note);
    played->velocity = static_cast<std::uint8_t>(velocity);
    played->length = length;
    const std::array<std::uint8_t, 3> on = {static_cast<std::uint8_t>(kNoteOn | channel), played->key,
                                            static_cast<std::uint8_t>(velocity)};
    // Current before the send: a note-on into an idle queue leaves at once.
    current_ = played;
    const bool queued = port_.SendChannel(on, [self = self_, played](const Departure& d) {
        played->onLeft = true;
        played->onSent = d.outcome == Departure::Outcome::kSent;
        TestNote* t = *self;
        if (t == nullptr || t->current_ != played) return;  // ended before it left
        if (!played->onSent) {
            // Nothing sounds: no note-off is needed.
            t->current_.reset();
            t->ArmTimer();
            return;
        }
        played->offAt = d.due + played->length;
        t->ArmTimer();
    });
    if (!queued) current_.reset();
    ArmTimer();
    return queued;
}

void TestNote::Stop()
{
    if (!current_) return;
    const std::shared_ptr<Note> ended = std::move(current_);
    current_.reset();
    ArmTimer();
    const std::array<std::uint8_t, 3> off = {static_cast<std::uint8_t>(kNoteOff | ended->channel), ended->key,
                                             kReleaseVelocity};
    // The note-on left before its note-off does, so whether it sounded is
    // known by then.
    auto watch = [self = self_, ended](const Departure& d) {
        TestNote* t = *self;
        if (t != nullptr && ended->onSent && d.outcome == Departure::Outcome::kLost)
            t->owed_ |= static_cast<std::uint16_t>(1u << ended->channel);
    };
    if (!port_.SendChannel(off, watch) && ended->onSent) owed_ |= static_cast<std::uint16_t>(1u << ended->channel);
}

std::optional<TestNote::time_point> TestNote::OffTime() const
{
    if (!current_) return std::nullopt;
    return current_->offAt;
}

void TestNote::SendDue()
{
    const auto off = OffTime();
    if (off && *off <= port_.Clock().Now())
        Stop();
    else
        ArmTimer();
}

void TestNote::SendOwed()
{
    if (owed_ == 0 || !port_.IsOpen()) return;
    const std::uint16_t owed = std::exchange(owed_, 0);
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        if ((owed & (1u << channel)) == 0) continue;
        const std::array<std::uint8_t, 3> cc = {static_cast<std::uint8_t>(kControlChange | channel), kAllNotesOff, 0};
        port_.SendChannel(cc);
    }
}

void TestNote::OutputOpened() { SendOwed(); }

void TestNote::OutputClosing() { Stop(); }

// As the port's own timer: on the window's thread, armed only while a
// note-off is due, and never early.
void TestNote::ArmTimer()
{
    const auto off = OffTime();
    if (!off) {
        if (timer_) timer_->stop();
        return;
    }
    if (QCoreApplication::instance() == nullptr) return;  // SendDue() is called by hand
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { SendDue(); });
    }
    const auto now = port_.Clock().Now();
    timer_->start(std::chrono::ceil<std::chrono::milliseconds>(std::max(*off, now) - now));
}

}  // namespace velko
