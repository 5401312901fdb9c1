/*
 * Sorts the messages of a .syx input by the synthesizer part they address, so that one part can be
 * decoded or all of them sent on, and builds the messages for a full set of panels. Whatever takes
 * raw input runs DecodeSyx first and stops on its error, because the splitting that follows relies
 * on that check. Parts count from 0 in the code and from 1 in text shown to the user. No state is
 * kept between calls.
 */
#include "messages/allparts.h"

#include <algorithm>

namespace velko {

namespace {

constexpr std::size_t kMinDataSet = 12;  // as the decoder counts it

// The part a message of an already checked input writes, or -1.
int PartOf(std::span<const std::uint8_t> m)
{
    // The size test comes first and keeps the indexing in bounds. The device ID in m[2] is not
    // compared, so a file saved for another device still matches.
    if (m.size() < kMinDataSet || m[1] != 0x41 || m[3] != 0x6A || m[4] != 0x12 || m[5] != kAddrHigh) return -1;
    return m[6] < kPartCount ? m[6] : -1;
}

struct Split {
    std::vector<Message> messages;  // the exclusive messages, real-time bytes left out
    int noise = 0;                  // channel messages and real-time bytes, skipped as the decoder skips them
};

// The messages of an input DecodeSyx has accepted, as it reads them: hex
// text as the bytes it spells, channel messages between exclusive messages
// and real-time bytes anywhere left out.
Split SplitAccepted(std::span<const std::uint8_t> bytes)
{
    // Declared outside the if because bytes may point into it for the rest of the function.
    std::vector<std::uint8_t> spelled;
    if (auto text = HexTextBytes(bytes)) {
        spelled = std::move(*text);
        bytes = spelled;
    }
    Split out;
    Message m;
    bool inside = false;
    for (const std::uint8_t b : bytes) {
        if (b >= 0xF8) {
            ++out.noise;
        } else if (b == kSysexStart) {
            m.assign(1, b);
            inside = true;
        } else if (inside) {
            // Stored without a check, even a status byte: only input that DecodeSyx accepted may
            // come here.
            m.push_back(b);
            if (b == kSysexEnd) {
                out.messages.push_back(std::move(m));
                inside = false;
            }
        } else if (b >= 0x80) {
            // Counted once per status byte: 90 3C 40 between two messages adds 1, as 3C and 40
            // match no branch.
            ++out.noise;  // a channel message's status; its data bytes follow
        }
    }
    return out;
}

std::string PartName(int part) { return "part " + std::to_string(part + 1); }

}  // namespace

std::vector<int> SyxParts(std::span<const std::uint8_t> bytes)
{
    if (DecodeSyx(bytes).error != SyxError::None) return {};
    // One flag per part gives an ascending list without duplicates, whatever the order in the
    // file.
    std::array<bool, kPartCount> held{};
    for (const Message& m : SplitAccepted(bytes).messages)
        if (const int p = PartOf(m); p >= 0) held[static_cast<std::size_t>(p)] = true;
    std::vector<int> parts;
    for (int p = 0; p < kPartCount; ++p)
        if (held[static_cast<std::size_t>(p)]) parts.push_back(p);
    return parts;
}

SyxDecode DecodeSyxPart(std::span<const std::uint8_t> bytes, int part)
{
    SyxDecode whole = DecodeSyx(bytes);
    if (whole.error != SyxError::None) return whole;
    Split split = SplitAccepted(bytes);
    std::vector<Message> mine;
    int others = split.noise;
    for (Message& m : split.messages) {
        // PartOf gives -1 for a message that names no part, so without the first test a part of -1
        // would collect those.
        if (part >= 0 && PartOf(m) == part)
            mine.push_back(std::move(m));
        else
            ++others;
    }
    SyxDecode d;
    if (!mine.empty()) d = DecodeSyxMessages(mine);
    if (mine.empty() || d.error == SyxError::NothingKnown) {
        SyxDecode none;
        none.error = SyxError::NothingKnown;
        none.detail = "it holds no message for " + PartName(part) + " that sets one of Velko's controls";
        return none;
    }
    // Adds what DecodeSyxMessages never saw. With two messages for this part, three for another
    // and one real-time byte, others is 4.
    if (d.error == SyxError::None) d.messagesSkipped += others;
    return d;
}

// A single part wins over the selection: {4} with 0 selected gives 4. With several, the selection
// stays if held, else the lowest is taken: {2, 5} with 0 selected gives 2.
int ChoosePart(const std::vector<int>& parts, int selected)
{
    if (parts.empty()) return -1;
    if (parts.size() == 1) return parts.front();
    if (std::find(parts.begin(), parts.end(), selected) != parts.end()) return selected;
    return *std::min_element(parts.begin(), parts.end());
}

std::string PartsText(const std::vector<int>& parts)
{
    std::vector<int> sorted = parts;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string text;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        // Only runs of three or more become a range: {0, 1, 2, 4} gives "1–3, 5", but {0, 1} gives
        // "1, 2".
        if (j - i >= 2) {
            text += std::to_string(sorted[i] + 1) + "\u2013" + std::to_string(sorted[j] + 1);
            i = j + 1;
        } else {
            text += std::to_string(sorted[i] + 1);
            ++i;
        }
    }
    return text;
}

std::vector<Message> AllPartsMessages(std::span<const std::uint8_t> header, const AllPanels& panels)
{
    std::vector<Message> out;
    for (int p = 0; p < kPartCount; ++p) {
        std::vector<Message> part = PanelMessages(header, p, panels[static_cast<std::size_t>(p)]);
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
}

std::vector<std::uint8_t> AllPartsBytes(std::span<const std::uint8_t> header, const AllPanels& panels)
{
    std::vector<std::uint8_t> bytes;
    for (const Message& m : AllPartsMessages(header, panels)) bytes.insert(bytes.end(), m.begin(), m.end());
    return bytes;
}

// Keeps the file's message order and lists parts by first appearance, with perPart parallel to
// parts: messages for 2, 0, 2 give parts {2, 0} and perPart {2, 1}.
AllPartsSend PlanSendAllParts(std::span<const std::uint8_t> bytes, std::uint8_t deviceId)
{
    AllPartsSend plan;
    plan.check = DecodeSyx(bytes);
    if (plan.check.error != SyxError::None) return plan;
    for (const Message& m : SplitAccepted(bytes).messages) {
        const int p = PartOf(m);
        if (p < 0) continue;
        const auto at = std::find(plan.parts.begin(), plan.parts.end(), p);
        if (at == plan.parts.end()) {
            plan.parts.push_back(p);
            plan.perPart.push_back(0);
        }
        // Searched again because push_back may have invalidated the iterator at.
        ++plan.perPart[static_cast<std::size_t>(std::find(plan.parts.begin(), plan.parts.end(), p) -
                                                plan.parts.begin())];
        Message message = m;
        // The device ID is outside the checksum: the synthesizer set up now
        // is the one to answer, whatever the file was saved for.
        message[kDeviceIdIndex] = deviceId;
        plan.messages.push_back(std::move(message));
    }
    if (plan.parts.empty()) {
        // Starts from a fresh result so that no controls from the successful decode stand beside
        // the error.
        plan.check = SyxDecode{};
        plan.check.error = SyxError::NothingKnown;
        plan.check.detail = "it holds no data set for a part of the synthesizer";
    }
    return plan;
}

std::string DescribeSentParts(std::size_t parts)
{
    return "Sent " + std::to_string(parts) + (parts == 1 ? " part" : " parts");
}

}  // namespace velko
