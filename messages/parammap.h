#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "messages/sysex.h"

namespace velko {

enum class Orientation { Horizontal, Vertical };

// Which send operation a control goes through.
enum class SendBlock { Tone, Common, FilterType, Wave, None };

// One scroll bar of the editor. minEnd is the value at the left or top end,
// maxEnd at the right or bottom end; the envelope bars run 128 (top) to 1.
struct ScrollBarSpec {
    std::string_view name;
    Orientation orientation;
    int minEnd;
    int maxEnd;
    int largeStep;
    int start;
    SendBlock block;
    std::uint8_t offset;
    int dataBias;   // data byte = position - dataBias
    int shownBias;  // shown number = position - shownBias

    int Low() const { return minEnd < maxEnd ? minEnd : maxEnd; }
    int High() const { return minEnd < maxEnd ? maxEnd : minEnd; }
    std::uint8_t DataByte(int position) const { return static_cast<std::uint8_t>(position - dataBias); }
    int Shown(int position) const { return position - shownBias; }
};

struct ComboSpec {
    std::string_view name;
    std::span<const std::string_view> items;
    SendBlock block;
    std::uint8_t offset;  // unused for FilterType, Wave and None
};

std::span<const ScrollBarSpec> ScrollBars();
std::span<const ComboSpec> Combos();

const ScrollBarSpec* FindScrollBar(std::string_view name);
const ComboSpec* FindCombo(std::string_view name);

// One control of the panel: a bar or a box, held as the table's own entry.
class Control {
public:
    Control(const ScrollBarSpec& bar) : bar_(&bar) {}
    Control(const ComboSpec& box) : box_(&box) {}

    const ScrollBarSpec* Bar() const { return bar_; }
    const ComboSpec* Box() const { return box_; }
    std::string_view Name() const { return bar_ ? bar_->name : box_->name; }
    SendBlock Block() const { return bar_ ? bar_->block : box_->block; }

    bool operator==(const Control&) const = default;

private:
    const ScrollBarSpec* bar_ = nullptr;
    const ComboSpec* box_ = nullptr;
};

// The bar or box of that name; nothing for a name the tables do not hold.
std::optional<Control> FindControl(std::string_view name);

// The order in which the panel reset puts the bars back to their start.
std::span<const std::string_view> PanelResetBarOrder();
// The boxes the panel reset puts back on item 0, in order.
std::span<const std::string_view> PanelResetComboOrder();
// The boxes the editor selects item 0 in when it is created, in order.
std::span<const std::string_view> InitialComboOrder();

// WaveData for a Wavelist selection index; nothing for any other index.
std::optional<WaveBytes> WaveDataFor(int index);

inline constexpr std::uint8_t kFilterTypeOffset = 0x50;
inline constexpr std::uint8_t kFilterCommonOffset = 0x44;
inline constexpr std::uint8_t kFilterToneOffset = 0x00;

// The four-message filter-type sequence for selection index k of the
// filter box. Any k outside 0..5, or no part, sends nothing. True when it
// sent.
bool SendFilterType(SysexSender& sender, int k);

// The bar's Change: stores offset and data byte, sends them. Without a
// part to send to it changes nothing. True when it sent.
bool SendScrollBar(SysexSender& sender, const ScrollBarSpec& bar, int position);
// Enter in a tone or common box: stores offset and index, sends them.
// An index of -1 (no selection), or no part, sends nothing and changes
// nothing; so does any box of another block. True when it sent.
bool SendComboValue(SysexSender& sender, const ComboSpec& box, int index);

// What one commit sent.
struct CommitResult {
    bool sent = false;              // the control's messages left
    std::optional<WaveBytes> wave;  // the wave box: the WaveData it sent
};

// The one commit of every control: a bar's Change at position `value`, or
// Enter in a box on selection index `value`. The control's SendBlock picks
// the send operation: tone and common values, the filter-type sequence, the
// wave. The part box sends nothing. A value the control cannot send, or no
// part, sends nothing and leaves the send state as it was. The editor's
// handlers and Send Panel both commit through here, so they cannot differ.
CommitResult Commit(SysexSender& sender, Control control, int value);

}  // namespace velko
