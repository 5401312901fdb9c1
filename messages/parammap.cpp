/*
 * Holds the tables that describe the panel's controls and turns a control with a value into the
 * calls that send it. Commit picks the send operation by the control's block. Each operation first
 * checks the value and the part, and the bar, box and filter operations then put address and value
 * into the sender's shared state before calling it, so those two must be set before each send. A
 * refused value sends nothing. The tables also give the index order, the send order and the data
 * bytes on which the panel's decoder relies.
 */
#include "messages/parammap.h"

#include <algorithm>
#include <array>

namespace velko {

namespace {

using O = Orientation;
using B = SendBlock;

// The row order is the index order of a Panel's bars and the order in which they are sent.
// Vertical bars have min 128 and max 1, so range checks must use Low() and High() rather than min
// and max.
constexpr std::array kBars{
    //            name        orient        min  max  large start block      off   data shown
    ScrollBarSpec{"LFO1rate", O::Horizontal, 1, 128, 20, 101, B::Tone, 0x2F, 1, 1},
    ScrollBarSpec{"LFO2rate", O::Horizontal, 1, 128, 20, 101, B::Tone, 0x37, 1, 1},
    ScrollBarSpec{"PLFO2", O::Horizontal, 1, 127, 16, 64, B::Tone, 0x4F, 1, 64},
    ScrollBarSpec{"Fcutoff", O::Horizontal, 1, 128, 20, 128, B::Tone, 0x51, 1, 1},
    ScrollBarSpec{"FQ", O::Horizontal, 1, 128, 20, 1, B::Tone, 0x53, 1, 1},
    ScrollBarSpec{"Fdpt", O::Horizontal, 1, 127, 20, 64, B::Tone, 0x55, 1, 64},
    ScrollBarSpec{"Fattack", O::Vertical, 128, 1, 25, 1, B::Tone, 0x5B, 1, 1},
    ScrollBarSpec{"Fdelay", O::Vertical, 128, 1, 25, 1, B::Tone, 0x5D, 1, 1},
    ScrollBarSpec{"Frelease", O::Vertical, 128, 1, 25, 1, B::Tone, 0x5E, 1, 1},
    ScrollBarSpec{"Fsustain", O::Vertical, 128, 1, 25, 128, B::Tone, 0x61, 1, 1},
    ScrollBarSpec{"FLFO1", O::Horizontal, 1, 127, 20, 64, B::Tone, 0x63, 1, 64},
    ScrollBarSpec{"Adpt", O::Horizontal, 1, 15, 1, 8, B::Tone, 0x6D, 1, 8},
    ScrollBarSpec{"Aattack", O::Vertical, 128, 1, 25, 1, B::Tone, 0x6E, 1, 1},
    ScrollBarSpec{"Adelay", O::Vertical, 128, 1, 25, 1, B::Tone, 0x70, 1, 1},
    ScrollBarSpec{"Arelease", O::Vertical, 128, 1, 25, 1, B::Tone, 0x71, 1, 1},
    ScrollBarSpec{"Asustain", O::Vertical, 128, 1, 25, 128, B::Tone, 0x74, 1, 1},
    ScrollBarSpec{"ALFO1", O::Horizontal, 1, 127, 20, 64, B::Tone, 0x75, 1, 64},
    ScrollBarSpec{"Portatime", O::Horizontal, 0, 127, 20, 0, B::Common, 0x39, 0, 0},
};

// An item's place in its list is the byte sent, so "Saw" goes out as 02H; reordering a list
// changes what is sent. F and Wavelist have their own translation.
constexpr std::array<std::string_view, 8> kLfoWaves{"Tri", "Sin", "Saw", "Sq", "Trp", "S&H", "Rnd", "Chs"};
constexpr std::array<std::string_view, 2> kSync{"Off", "Sync"};
// SendFilterType relies on this order: places 0 to 4 are the types themselves, and place 5 is the
// special case.
constexpr std::array<std::string_view, 6> kFilters{"Off", "12dB LP", "BP", "HP", "PK", "24dB LP"};
constexpr std::array<std::string_view, 2> kMono{"Poly", "Mono"};
constexpr std::array<std::string_view, 2> kPorta{"Off", "On"};
// Must stay in step with kWaveXY, which is read by the same index.
constexpr std::array<std::string_view, 6> kWaves{"Sine Wave", "Triangle Wave", "Square Wave",
                                                 "Saw Wave",  "White Noise",   "Pink Noise"};
constexpr std::array<std::string_view, 9> kParts{"1", "2", "3", "4", "5", "6", "7", "8", "9"};

// The order gives the index of a Panel's boxes. For Wavelist the address sent comes from
// WaveDataFor, not from the offset in its row.
const std::array kCombos{
    ComboSpec{"LFO1", kLfoWaves, B::Tone, 0x2D},
    ComboSpec{"LFO1sync", kSync, B::Tone, 0x2E},
    ComboSpec{"LFO2", kLfoWaves, B::Tone, 0x35},
    ComboSpec{"LFO2sync", kSync, B::Tone, 0x36},
    ComboSpec{"F", kFilters, B::FilterType, kFilterTypeOffset},
    ComboSpec{"Mono", kMono, B::Common, 0x33},
    ComboSpec{"Porta", kPorta, B::Common, 0x35},
    ComboSpec{"Wavelist", kWaves, B::Wave, 0x01},
    ComboSpec{"Partlist", kParts, B::None, 0x00},
};

// Names must match the table exactly. These are the same 18 bars as in kBars, in a different
// order.
constexpr std::array<std::string_view, 18> kResetBars{
    "Portatime", "LFO1rate", "LFO2rate", "PLFO2", "Fcutoff", "FQ",      "FLFO1",  "Fdpt",     "Fattack",
    "Fdelay",    "Fsustain", "Frelease", "Adpt",  "ALFO1",   "Aattack", "Adelay", "Asustain", "Arelease"};
// Six of the nine boxes; LFO2 and the two sync boxes are not among them, while kInitialCombos
// names all nine.
constexpr std::array<std::string_view, 6> kResetCombos{"Wavelist", "Partlist", "Mono", "Porta", "LFO1", "F"};
constexpr std::array<std::string_view, 9> kInitialCombos{"Wavelist", "Partlist", "Mono",     "Porta", "LFO1",
                                                         "LFO2",     "LFO1sync", "LFO2sync", "F"};

// x and y of WaveData 01 00 02 x y, by Wavelist index.
constexpr std::array<std::array<std::uint8_t, 2>, 6> kWaveXY{
    {{0x02, 0x0D}, {0x02, 0x0C}, {0x02, 0x06}, {0x01, 0x0C}, {0x02, 0x0F}, {0x03, 0x00}}};

}  // namespace

// A view of the one static table, so entry addresses stay the same for the whole run; IndexOf
// depends on that.
std::span<const ScrollBarSpec> ScrollBars() { return kBars; }
std::span<const ComboSpec> Combos() { return kCombos; }

// The match is exact, case included; null when no bar has the name. The pointer leads to the
// table's own entry, so it may be passed on to IndexOf.
const ScrollBarSpec* FindScrollBar(std::string_view name)
{
    auto it = std::find_if(kBars.begin(), kBars.end(), [&](const auto& b) { return b.name == name; });
    return it == kBars.end() ? nullptr : &*it;
}

const ComboSpec* FindCombo(std::string_view name)
{
    auto it = std::find_if(kCombos.begin(), kCombos.end(), [&](const auto& c) { return c.name == name; });
    return it == kCombos.end() ? nullptr : &*it;
}

// Bars are searched first, so a name given to both a bar and a box would find the bar.
std::optional<Control> FindControl(std::string_view name)
{
    if (const auto* bar = FindScrollBar(name)) return Control(*bar);
    if (const auto* box = FindCombo(name)) return Control(*box);
    return std::nullopt;
}

std::span<const std::string_view> PanelResetBarOrder() { return kResetBars; }
std::span<const std::string_view> PanelResetComboOrder() { return kResetCombos; }
std::span<const std::string_view> InitialComboOrder() { return kInitialCombos; }

// The offset 01H, then the four data bytes for 01H..04H; index 2, the square wave, gives 01 00 02
// 02 06. An index outside the table, -1 included, gives nothing.
std::optional<WaveBytes> WaveDataFor(int index)
{
    if (index < 0 || index >= static_cast<int>(kWaveXY.size())) return std::nullopt;
    return WaveBytes{0x01, 0x00, 0x02, kWaveXY[index][0], kWaveXY[index][1]};
}

bool SendFilterType(SysexSender& sender, int k)
{
    // The index is tested first, so a wrong one returns before LatchPart is called.
    if (k < 0 || k > 5 || !sender.LatchPart()) return false;
    auto& s = sender.State();
    s.ParamAddr = kFilterTypeOffset;
    s.ParamValue = static_cast<std::int16_t>(k);
    const std::uint8_t extra = k == 5 ? 1 : 0;
    if (k == 5) s.ParamValue = 1;  // 24dB LP is sent as type 12dB LP plus the two extra messages
    sender.SendToneSysx();
    // Both extra messages go out for each item, with 0 for items other than 24dB LP. Items 1 and 5
    // share type 1, so going from 5 to 1 without them would leave the old 1 in place.
    sender.SendBlockParam(kBlockCommon, kFilterCommonOffset, extra);
    sender.SendBlockParam(kBlockTone2, kFilterToneOffset, extra);
    return true;
}

bool SendScrollBar(SysexSender& sender, const ScrollBarSpec& bar, int position)
{
    // Both ends of the range are allowed. Nothing in the state changes before this test has
    // passed.
    if (position < bar.Low() || position > bar.High() || !sender.PartIsSelected()) return false;
    auto& s = sender.State();
    s.ParamAddr = bar.offset;
    // The data byte, not the position, is sent; the decoder gets back to the position by adding
    // the bar's dataBias.
    s.ParamValue = bar.DataByte(position);
    if (bar.block == SendBlock::Common)
        sender.SendCommonSysx();
    else
        sender.SendToneSysx();
    return true;
}

bool SendComboValue(SysexSender& sender, const ComboSpec& box, int index)
{
    // The filter, wave and part boxes do not send through here.
    if (box.block != SendBlock::Tone && box.block != SendBlock::Common) return false;
    // A box with no selection, -1, ends here, which is how it adds nothing to PanelMessages.
    if (index < 0 || index >= static_cast<int>(box.items.size()) || !sender.PartIsSelected()) return false;
    auto& s = sender.State();
    s.ParamAddr = box.offset;
    s.ParamValue = static_cast<std::int16_t>(index);
    if (box.block == SendBlock::Common)
        sender.SendCommonSysx();
    else
        sender.SendToneSysx();
    return true;
}

// The single way in for bars and boxes alike, used for one control or for a whole panel. The
// result tells whether the value was sent and, for the wave, with which bytes.
CommitResult Commit(SysexSender& sender, Control control, int value)
{
    // Bar() is null when the control is a box, so Box() may be dereferenced after this line.
    if (const ScrollBarSpec* bar = control.Bar()) return {SendScrollBar(sender, *bar, value), std::nullopt};
    const ComboSpec& box = *control.Box();
    switch (box.block) {
    case SendBlock::Tone:
    case SendBlock::Common: return {SendComboValue(sender, box, value), std::nullopt};
    case SendBlock::FilterType: return {SendFilterType(sender, value), std::nullopt};
    case SendBlock::Wave: {
        const auto wave = WaveDataFor(value);
        // A wrong index or no selected part gives the default result and sends nothing.
        if (!wave || !sender.PartIsSelected()) return {};
        sender.SendWaveSysx(*wave);
        return {true, wave};
    }
    case SendBlock::None: break;  // the part box only names the part
    }
    return {};
}

}  // namespace velko
