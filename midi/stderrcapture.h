#pragma once

#include <cstdio>
#include <string>

namespace velko {

// ALSA, JACK and RtMidi print their own complaints straight to stderr while
// a MIDI system is probed (a missing /dev/snd/seq, no JACK server). Those are
// expected during the choice, so they are kept for the debug log and the user
// sees one warning that says what happened. Everything written to stderr
// between construction and Finish() is caught, from every thread.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture() { Finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts stderr back and returns what was caught; empty the second time.
    std::string Finish();

private:
    void Restore();

    std::FILE* tmp_ = nullptr;
    int saved_ = -1;
};

}  // namespace velko
