#pragma once

// Files of several parts: which parts a .syx input holds, one part's data
// sets out of it, and the whole-synthesizer file Save All Parts writes. The
// input is read as DecodeSyx reads it: hex text as the bytes it spells, and
// channel messages and real-time bytes skipped.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "messages/panel.h"
#include "messages/sysex.h"

namespace velko {

// The parts (0..8, ascending) whose data sets a .syx input holds, by address
// byte 2 of this synthesizer's data sets (F0 41 <dev> 6A 12 02 <part> ...).
// Empty when the input decodes to an error.
std::vector<int> SyxParts(std::span<const std::uint8_t> bytes);

// Decodes only the data sets for `part` (other parts' messages count as
// skipped). The whole input is checked as DecodeSyx checks it: a malformed
// message anywhere is an error, whichever part it names.
SyxDecode DecodeSyxPart(std::span<const std::uint8_t> bytes, int part);

// The part Open Patch takes from a file: `selected` if the file holds it,
// else the lowest it holds; a file of one part gives that part whatever its
// byte. -1 when it holds none.
int ChoosePart(const std::vector<int>& parts, int selected);

// "1" for one part (shown 1-based), "1–9" for a run of three or more, "1, 3, 5"
// otherwise; runs and single parts mix as "1–3, 5, 7–9". Empty for none.
// The dash is EN DASH U+2013, in UTF-8.
std::string PartsText(const std::vector<int>& parts);

// The panels of all nine parts, part 1 first.
using AllPanels = std::array<Panel, kPartCount>;

// The whole-synthesizer file: part by part from 1 to 9, each part's messages
// exactly as Save Patch writes them for that part (PanelMessages), with that
// part's byte. Nine starting panels give 459 messages.
std::vector<Message> AllPartsMessages(std::span<const std::uint8_t> header, const AllPanels& panels);
std::vector<std::uint8_t> AllPartsBytes(std::span<const std::uint8_t> header, const AllPanels& panels);

// What Send All Parts sends from a file: every data set of this synthesizer
// that names a part (address 02 <part 0..8>), in the file's order, with the
// device ID byte set to `deviceId`; nothing else of the file. The file is
// checked whole first: on an error `check` holds it and nothing is to be sent.
struct AllPartsSend {
    SyxDecode check;                // DecodeSyx of the whole input
    std::vector<int> parts;         // parts in the order the file first names them
    std::vector<Message> messages;  // to send, in order
    // The number of messages per part in `parts`' order, for progress.
    std::vector<std::size_t> perPart;
};
AllPartsSend PlanSendAllParts(std::span<const std::uint8_t> bytes, std::uint8_t deviceId);

// "Sent 9 parts", "Sent 1 part".
std::string DescribeSentParts(std::size_t parts);

}  // namespace velko
