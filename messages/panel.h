#pragma once

// The panel as a value: what a patch holds, the messages that send it, and
// the .syx decoder that reads one back. Everything is derived from the
// parameter tables ScrollBars() and Combos(); no control is named here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messages/parammap.h"
#include "messages/sysex.h"

namespace velko {

// Position of a table entry in ScrollBars() / Combos(). The reference must
// be the table's own entry (as FindScrollBar / FindCombo return it);
// anything else throws std::out_of_range.
std::size_t IndexOf(const ScrollBarSpec& bar);
std::size_t IndexOf(const ComboSpec& box);

// A box a patch holds: every box but the part box (SendBlock::None).
bool IsPatchBox(const ComboSpec& box);

// The panel's state apart from the part box: one position per bar and one
// selection index per patch box (-1: no selection). A default-constructed
// Panel is the starting state: every bar at its start, every box on item 0.
// Values are stored as given; range is the caller's business, and a value
// the control's own commit would not send is not sent by PanelMessages
// either.
class Panel {
public:
    Panel();
    static Panel Start() { return Panel(); }

    int Bar(const ScrollBarSpec& bar) const { return bars_.at(IndexOf(bar)); }
    void SetBar(const ScrollBarSpec& bar, int position) { bars_.at(IndexOf(bar)) = position; }
    // The part box reads -1 and ignores SetBox.
    int Box(const ComboSpec& box) const { return boxes_.at(IndexOf(box)); }
    void SetBox(const ComboSpec& box, int index);

    // Every bar inside its range and every patch box on an item or at -1.
    bool InRange() const;

    bool operator==(const Panel&) const = default;

private:
    std::vector<int> bars_;   // by ScrollBars() index
    std::vector<int> boxes_;  // by Combos() index; the part box's entry stays -1
};

// The messages Send Panel sends for the panel to part (0..8), each exactly
// as the control's own commit sends it, in this fixed order:
//   1. Wavelist (SendWaveSysx with WaveDataFor: blocks 10H, 12H),
//   2. F (the four-message filter-type sequence),
//   3. every bar in ScrollBars() order (tone bars 10H then 12H, Portatime 00H),
//   4. the other patch boxes in Combos() order (LFO1, LFO1sync, LFO2,
//      LFO2sync: 10H then 12H; Mono, Porta: 00H).
// The starting panel gives 51 messages. A box at -1 contributes nothing;
// a part outside 0..8 gives no messages at all.
std::vector<Message> PanelMessages(std::span<const std::uint8_t> header, int part, const Panel& panel);
// The same messages one after another: the bytes of a .syx file.
std::vector<std::uint8_t> PanelBytes(std::span<const std::uint8_t> header, int part, const Panel& panel);

// The largest .syx input read or decoded.
inline constexpr std::size_t kSyxReadLimit = std::size_t{1} << 20;

enum class SyxError {
    None,
    Missing,       // no such file
    Unreadable,    // not a regular file, or reading failed
    Empty,         // no bytes at all
    TooLarge,      // more than kSyxReadLimit bytes
    NotSysex,      // a byte outside a message that is not F0H
    Truncated,     // a message without its F7H, or too short for its header
    HighDataByte,  // a byte of 80H or above inside a message
    BadChecksum,   // one of this synthesizer's data sets with a wrong checksum
    NothingKnown,  // well formed, but no message sets a control of the panel
};

// What a .syx input sets. A control is set when every address it reads has
// been written; values are already brought into the control's range.
struct SyxDecode {
    SyxError error = SyxError::None;
    std::string detail;  // the problem, when there is one

    std::vector<std::optional<int>> bars;   // by ScrollBars() index
    std::vector<std::optional<int>> boxes;  // by Combos() index; never the part box
    int controlsSet = 0;                    // controls with a value (each counted once)
    int messagesSkipped = 0;                // messages naming no address of the panel
    int valuesClamped = 0;                  // values brought to the nearest one the control has

    std::optional<int> Bar(const ScrollBarSpec& bar) const
    {
        return bars.empty() ? std::nullopt : bars.at(IndexOf(bar));
    }
    std::optional<int> Box(const ComboSpec& box) const { return boxes.empty() ? std::nullopt : boxes.at(IndexOf(box)); }
};

// Decoding rules. A message counts when it is F0 41 <any device> 6A 12,
// address 02 <part: ignored> <block> <offset>, data, checksum, F7. Each data
// byte writes the next address (an offset past 7FH carries into the block),
// so a block dump sets every control inside its run. Blocks 10H and 12H
// hold the same controls and 00H the common ones; the last write to an
// address wins. The filter type is offset 50H of the tone block together
// with common 44H (44H missing counts as 0): type 1 with 44H = 1 is
// "24dB LP"; a combination no item sends becomes the item with the nearest
// type and, among those, the nearest 44H, and is counted as clamped. The wave
// needs all four bytes 01H..04H; four bytes no item sends give the item
// whose bytes are nearest as one number, also counted. Messages of other
// makers or models, other commands and other addresses are skipped;
// messages to 12H 00H and common 44H (filter sequence) are known but set
// no control by themselves. Whole channel messages between exclusive
// messages and real-time bytes (F8H-FFH) anywhere are skipped and counted
// with them. Any malformed message or other stray byte is an error for the
// whole input, and so is an input that sets no control.
//
// An input made only of hex digit pairs and white space (any case, any line
// ends: "F0 41 10 6A ...") is hex text, as some tools write and forum posts
// carry, and is decoded as the bytes it spells.
SyxDecode DecodeSyx(std::span<const std::uint8_t> bytes);
// The bytes a hex text spells; empty when the input is not hex text. A
// binary .syx is never hex text: its first byte is F0H, not a digit.
std::optional<std::vector<std::uint8_t>> HexTextBytes(std::span<const std::uint8_t> bytes);
// The same rules over messages already split, e.g. as received one by one.
// Each must be one whole F0 ... F7 message.
SyxDecode DecodeSyxMessages(std::span<const Message> messages);

// Sets every control the decode holds a value for; nothing on an error.
void ApplySyx(const SyxDecode& decode, Panel& panel);

// One line naming the file and the problem, for the error box.
std::string DescribeSyxError(const std::filesystem::path& file, const SyxDecode& decode);
// One line for the status bar: controls set, messages skipped, values
// brought into range.
std::string DescribeSyxResult(const SyxDecode& decode);

}  // namespace velko
