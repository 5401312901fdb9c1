// libFuzzer target for the .syx decoder. Every input gives either an error,
// with a one-line description and nothing set, or a decode whose controls
// are all inside their ranges; the panel it gives sends only well-formed
// data sets to every part, and those bytes decode back to the same panel.
// Messages split as the input splits them and the file reader must agree
// with the byte decoder, and hex text with the bytes it spells. The parts of
// a file of several: each decodes alone to a good panel or to nothing known,
// and Send All Parts sends only those parts' data sets.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "messages/allparts.h"
#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/sysex.h"
#include "messages/sysexinput.h"
#include "settings/fileread.h"

namespace {

using namespace velko;

[[noreturn]] void Violated(const char* what)
{
    std::fprintf(stderr, "fuzz_syx: invariant violated: %s\n", what);
    __builtin_trap();
}

void Require(bool ok, const char* what)
{
    if (!ok) Violated(what);
}

const std::vector<std::uint8_t>& Header()
{
    static const std::vector<std::uint8_t> header = [] {
        SendState s;
        BuildSysxHeader(s);
        return s.SysxHeader;
    }();
    return header;
}

// Splits the way the input hands messages over; only used when the byte
// decoder found no fault, so every piece is one whole message. Each
// real-time byte and channel message it passes over the decoder counted as
// a skipped message: *passedOver counts them.
std::vector<Message> Split(std::span<const std::uint8_t> bytes, int* passedOver)
{
    *passedOver = 0;
    for (auto b : bytes) *passedOver += (b >= 0xF8 || (b >= 0x80 && b < kSysexStart)) ? 1 : 0;
    SysexAssembler input(kSyxReadLimit + 1);
    return input.Feed(bytes);
}

SyxDecode ThroughFile(std::span<const std::uint8_t> bytes)
{
    static const int fd = memfd_create("patch.syx", 0);
    if (fd < 0) return DecodeSyx(bytes);
    Require(ftruncate(fd, 0) == 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
            "could not stage the input in a memory file");
    return ReadSyxFile("/proc/self/fd/" + std::to_string(fd));
}

void CheckGood(const SyxDecode& d)
{
    Require(d.detail.empty(), "a decode without error names a problem");
    Require(d.controlsSet > 0, "a decode without error sets no control");
    Require(d.messagesSkipped >= 0 && d.valuesClamped >= 0, "a negative count");
    int set = 0;
    for (const ScrollBarSpec& bar : ScrollBars())
        if (const auto v = d.Bar(bar)) {
            ++set;
            Require(*v >= bar.Low() && *v <= bar.High(), "a bar value outside its range");
        }
    for (const ComboSpec& box : Combos())
        if (const auto v = d.Box(box)) {
            ++set;
            Require(IsPatchBox(box), "the part box was set");
            Require(*v >= 0 && *v < static_cast<int>(box.items.size()), "a box value outside its items");
        }
    Require(set == d.controlsSet, "controlsSet does not count the controls set");

    Panel panel;
    ApplySyx(d, panel);
    Require(panel.InRange(), "the applied panel is out of range");
    for (int part = 0; part < kPartCount; ++part) {
        const auto messages = PanelMessages(Header(), part, panel);
        Require(!messages.empty(), "a panel sent nothing");
        for (const Message& m : messages) {
            Require(IsWellFormedDataSet(m), "Send Panel built a message that is not a well-formed data set");
            Require(m[6] == part, "a message is not addressed to the part asked for");
        }
    }
    const SyxDecode back = DecodeSyx(PanelBytes(Header(), 0, panel));
    Require(back.error == SyxError::None && back.messagesSkipped == 0 && back.valuesClamped == 0,
            "the panel's own bytes do not decode cleanly");
    Panel again;
    ApplySyx(back, again);
    Require(again == panel, "the panel's own bytes decode to another panel");
}

void CheckParts(std::span<const std::uint8_t> bytes, const SyxDecode& whole)
{
    const std::vector<int> parts = SyxParts(bytes);
    if (whole.error != SyxError::None) Require(parts.empty(), "a broken input holds parts");
    for (int part = 0; part < kPartCount; ++part) {
        const SyxDecode d = DecodeSyxPart(bytes, part);
        const bool held = std::find(parts.begin(), parts.end(), part) != parts.end();
        if (whole.error != SyxError::None)
            Require(d.error == whole.error, "one part of a broken input decodes otherwise");
        else if (d.error == SyxError::None) {
            Require(held, "a part the input does not hold decodes");
            CheckGood(d);
            // Alone in the input, the part decodes as the whole does. A data
            // set whose part byte names no part is read by the whole decode
            // (which ignores that byte) but skipped by the part's, so the
            // part can only skip more; with the same messages read, it
            // counts the same.
            if (parts.size() == 1 && d.bars == whole.bars && d.boxes == whole.boxes) {
                Require(d.messagesSkipped >= whole.messagesSkipped, "a file's one part skips less than the whole file");
                if (d.messagesSkipped == whole.messagesSkipped)
                    Require(d.valuesClamped == whole.valuesClamped,
                            "a file's one part counts otherwise than the whole file");
            }
        } else {
            Require(d.error == SyxError::NothingKnown, "a part of a good input gives another error than nothing known");
        }
    }
    const int chosen = ChoosePart(parts, 0);
    Require(parts.empty() ? chosen == -1 : std::find(parts.begin(), parts.end(), chosen) != parts.end(),
            "the part chosen is not one the input holds");
    const AllPartsSend plan = PlanSendAllParts(bytes, 0x11);
    Require((plan.check.error == SyxError::None) == (whole.error == SyxError::None && !parts.empty()),
            "Send All Parts checks otherwise than the decoder");
    std::vector<int> sorted = plan.parts;
    std::sort(sorted.begin(), sorted.end());
    Require(plan.check.error != SyxError::None ? plan.messages.empty() && plan.parts.empty() : sorted == parts,
            "Send All Parts sends other parts than the input holds");
    for (const Message& m : plan.messages) {
        Require(IsWellFormedDataSet(m, 0x11), "Send All Parts would send a message that is not a data set");
        Require(std::find(parts.begin(), parts.end(), m[6]) != parts.end(), "Send All Parts sends to another part");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const SyxDecode d = DecodeSyx(bytes);
    if (d.error == SyxError::None) {
        CheckGood(d);
        // Hex text is split as the bytes it spells.
        const auto spelled = HexTextBytes(bytes);
        int passedOver = 0;
        const SyxDecode s =
            DecodeSyxMessages(Split(spelled ? std::span<const std::uint8_t>(*spelled) : bytes, &passedOver));
        Require(s.error == SyxError::None && s.bars == d.bars && s.boxes == d.boxes &&
                    s.messagesSkipped + passedOver == d.messagesSkipped && s.valuesClamped == d.valuesClamped,
                "split messages decode differently from the bytes");
    } else {
        Require(!d.detail.empty(), "an error without a description");
        Require(d.error != SyxError::Missing && d.error != SyxError::Unreadable, "decoding gave a file-system error");
        Require(d.bars.empty() && d.boxes.empty() && d.controlsSet == 0, "an error still sets controls");
        Panel panel;
        ApplySyx(d, panel);
        Require(panel == Panel::Start(), "applying an error changed the panel");
        const std::string text = DescribeSyxError("patch.syx", d);
        Require(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos,
                "the error text spans more than one line");
    }
    CheckParts(bytes, d);
    const SyxDecode f = ThroughFile(bytes);
    Require(f.error == d.error && f.detail == d.detail && f.bars == d.bars && f.boxes == d.boxes,
            "the file reader decodes differently from the byte decoder");
    return 0;
}
