#include "messages/controlchange.h"

namespace velko {

namespace {

// Program change and channel pressure carry one data byte; every other
// channel voice message two.
int DataBytes(std::uint8_t status)
{
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

void ControlChangeParser::Feed(std::span<const std::uint8_t> chunk, std::vector<ControlChange>& out)
{
    for (const std::uint8_t b : chunk) {
        if (b >= 0xF8) continue;  // real time: may come between any two bytes
        if (b >= 0x80) {
            // F0H-F7H cancel the running status; their data is not ours.
            status_ = b < 0xF0 ? b : 0;
            have_ = 0;
            continue;
        }
        if (status_ == 0) continue;
        if (++have_ < DataBytes(status_)) {
            first_ = b;
            continue;
        }
        have_ = 0;
        if ((status_ & 0xF0) == 0xB0 && first_ < kFirstModeController)
            out.push_back({static_cast<std::uint8_t>(status_ & 0x0F), first_, b});
    }
}

std::vector<ControlChange> ControlChangeParser::Feed(std::span<const std::uint8_t> chunk)
{
    std::vector<ControlChange> out;
    Feed(chunk, out);
    return out;
}

void ControlChangeParser::Reset()
{
    status_ = 0;
    have_ = 0;
}

}  // namespace velko
