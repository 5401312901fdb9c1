#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "midi/outport.h"

class QTimer;

namespace velko {

// "C4" for 60, "C#4" for 61, "C-1" for 0; empty outside 0..127.
std::string NoteName(int note);

// One note to audition a sound with: its note-on at once, behind whatever
// waits in the port's queue, and its note-off `length` after the note-on
// has left. No note is left sounding: playing again ends the note before,
// and so do Stop and a close of the port (exit, a new device, the same one
// reopened). A note-off that does not reach the device owes that channel
// an All Notes Off, sent once the port is open again, or before the next
// note, whichever comes first.
class TestNote final : public MidiOutPort::OutputListener {
public:
    using time_point = PortClock::time_point;

    explicit TestNote(MidiOutPort& port);
    // A note that sounds is ended; the port sends its note-off as it closes.
    ~TestNote() override;
    TestNote(const TestNote&) = delete;
    TestNote& operator=(const TestNote&) = delete;

    // Channel 0..15, note 0..127, velocity 1..127, any positive length.
    // The same note whose note-on still waits in the queue is not queued
    // again. False when the port refused the note-on, or for values out of
    // range.
    bool Play(int channel, int note, int velocity, std::chrono::milliseconds length);
    // The note-off of the note that sounds, or whose note-on waits, now.
    void Stop();
    // A note-on was queued and its note-off has not been.
    bool Playing() const { return current_ != nullptr; }
    // When the sounding note's note-off is due; empty until its note-on has
    // left, and when no note sounds.
    std::optional<time_point> OffTime() const;
    // Queues the note-off once it is due; the timer calls it.
    void SendDue();
    // Channels (bit n: channel n) owed an All Notes Off.
    std::uint16_t OwedAllNotesOff() const { return owed_; }

    // MidiOutPort::OutputListener
    void OutputOpened() override;
    void OutputClosing() override;

private:
    struct Note;
    void SendOwed();
    void ArmTimer();

    MidiOutPort& port_;
    std::shared_ptr<Note> current_;
    std::uint16_t owed_ = 0;
    std::unique_ptr<QTimer> timer_;
    // Ends with this object: a watch that fires later finds it gone.
    std::shared_ptr<TestNote*> self_;
};

}  // namespace velko
