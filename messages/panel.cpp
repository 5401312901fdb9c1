/*
 * Turns a panel state into SysEx messages and reads such messages back into control values.
 * PanelMessages runs each control's own commit against a Recorder, which keeps the messages
 * instead of sending them. The decoder has no address list of its own: TheLayout runs that same
 * sending code once and notes which addresses it touches. Decoding then goes from CheckMessage,
 * which judges the form, to Apply, which writes data bytes into the Images, to FromImages, which
 * turns the bytes into positions and items. ApplySyx copies the result into a Panel, so a change
 * to the tables or send operations reaches both directions.
 */
#include "messages/panel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "messages/hexbytes.h"

namespace velko {

namespace {

// F0H, maker, device, model and command; the address, and with it the checksummed body, begins at
// index 5.
constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kMinDataSet = 12;  // header, four address bytes, one data byte, checksum, F7
constexpr std::uint8_t kRoland = 0x41;
constexpr std::uint8_t kModel = 0x6A;
constexpr std::uint8_t kDataSet = 0x12;
// Offsets are seven-bit, so an address is block * 80H + offset, and the same factor joins data
// bytes into one number.
constexpr int kBlockSize = 0x80;

// Stands in for the real target: messages pile up in sent in the order they were sent, and the
// selected part is whatever the constructor was given.
class Recorder : public SysexTarget {
public:
    explicit Recorder(int part) : part_(part) {}
    void SendSysx(const Message& message) override { sent.push_back(message); }
    int SelectedPart() const override { return part_; }
    std::vector<Message> sent;

private:
    int part_;
};

// Finds an entry by where it lies, not by its name, so a copy of a spec throws. std::less is used
// because the built-in < gives no dependable order for pointers into different arrays.
template <class Spec>
std::size_t IndexIn(std::span<const Spec> table, const Spec& entry)
{
    const Spec* p = &entry;
    // Compared as addresses: only the table's own entries have an index.
    if (std::less<const Spec*>{}(p, table.data()) || !std::less<const Spec*>{}(p, table.data() + table.size()))
        throw std::out_of_range("not an entry of the parameter table: " + std::string(entry.name));
    return static_cast<std::size_t>(p - table.data());
}

// Two digits and an H, so 41 hex reads "41H"; bits above the low eight are dropped.
std::string Hex2(unsigned v)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF], 'H'};
}

std::string Plural(int n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Addresses as the panel writes them: tone blocks 10H and 12H share one
// image, the common block has its own; the 12H-only 00H byte of the filter
// sequence is known but read by nothing.
struct Address {
    std::uint8_t block;
    std::uint8_t offset;
};

bool IsTone(int block) { return block == kBlockTone1 || block == kBlockTone2; }

// What the send operations write, learnt by running them: the addresses the
// panel's messages touch, and the (type, 44H) pair each filter item sends.
struct Layout {
    // Offsets that the starting panel writes in both tone blocks.
    std::array<bool, kBlockSize> tone{};
    std::array<bool, kBlockSize> common{};
    // Offsets written in 12H but not in 10H. Known accepts them for 12H, so the filter sequence's
    // extra byte is not counted as a skipped message.
    std::array<bool, kBlockSize> toneTwoOnly{};
    std::vector<std::pair<int, int>> filterPairs;  // by F item
    // The first byte of WaveDataFor is the offset; the rest are data, so five bytes give an offset
    // of 01H and waveBytes of 4.
    std::uint8_t waveOffset = 0;
    std::size_t waveBytes = 0;

    // The offset indexes the arrays unchecked and must lie in 0..7FH; Apply ensures that by taking
    // the address modulo 80H.
    bool Known(int block, int offset) const
    {
        if (block == kBlockCommon) return common[offset];
        if (IsTone(block)) return tone[offset] || (block == kBlockTone2 && toneTwoOnly[offset]);
        return false;
    }
};

std::span<const std::uint8_t> HeaderBytes()
{
    // Built once, on first use, by the same function that prepares a SendState for sending.
    static const Message header = [] {
        SendState s;
        BuildSysxHeader(s);
        return s.SysxHeader;
    }();
    return header;
}

// The layout is worked out on the first call and kept. PanelMessages and the send operations must
// not call this function, since entering a static's initialiser again while it runs is undefined.
const Layout& TheLayout()
{
    static const Layout layout = [] {
        Layout l;
        std::array<bool, kBlockSize> toneOne{}, toneTwo{};
        for (const Message& m : PanelMessages(HeaderBytes(), 0, Panel::Start())) {
            const int block = m[7];
            // Nine bytes stand before the data and two after it, so a 12-byte message gives one
            // round, k = 0. The sum on the left avoids a subtraction that would wrap for a shorter
            // message.
            for (std::size_t k = 0; k + 11 < m.size(); ++k) {
                const auto off = static_cast<std::size_t>(m[8]) + k;
                if (off >= kBlockSize) break;
                if (block == kBlockCommon) l.common[off] = true;
                if (block == kBlockTone1) toneOne[off] = true;
                if (block == kBlockTone2) toneTwo[off] = true;
            }
        }
        // Needs both tone blocks complete, so it runs after the message loop.
        for (std::size_t o = 0; o < kBlockSize; ++o) {
            l.tone[o] = toneOne[o] && toneTwo[o];
            l.toneTwoOnly[o] = toneTwo[o] && !toneOne[o];
        }
        for (const ComboSpec& box : Combos()) {
            if (box.block == SendBlock::FilterType) {
                // Sends each item alone and reads back what went out. Item 1 gives (1, 0) and item
                // 5 gives (1, 1): the type is the same and the common byte tells them apart. The
                // pairs are pushed in item order, because FromImages returns a pair's index as the
                // box's selection.
                for (std::size_t k = 0; k < box.items.size(); ++k) {
                    // A new state and recorder for each item, so no message of the item before is
                    // mixed in.
                    SendState s;
                    BuildSysxHeader(s);
                    Recorder r(0);
                    SysexSender sender(s, r);
                    SendFilterType(sender, static_cast<int>(k));
                    std::pair<int, int> pair{-1, -1};
                    for (const Message& m : r.sent) {
                        if (m[7] == kBlockTone1 && m[8] == box.offset) pair.first = m[9];
                        if (m[7] == kBlockCommon && m[8] == kFilterCommonOffset) pair.second = m[9];
                    }
                    l.filterPairs.push_back(pair);
                }
            }
        }
        // Item 0 stands for the rest: WaveDataFor gives each wave the same offset and length.
        if (const auto wave = WaveDataFor(0)) {
            l.waveOffset = (*wave)[0];
            l.waveBytes = wave->size() - 1;
        }
        return l;
    }();
    return layout;
}

// The last byte written to each offset, or -1 where nothing was written. Data bytes are 0..7FH, so
// -1 cannot be mistaken for one.
struct Images {
    std::array<int, kBlockSize> tone;
    std::array<int, kBlockSize> common;
    Images() { tone.fill(-1), common.fill(-1); }
};

// Leaves bars and boxes empty, which SyxDecode::Bar and Box read as no value for any control.
SyxDecode Fail(SyxError error, std::string detail)
{
    SyxDecode d;
    d.error = error;
    d.detail = std::move(detail);
    return d;
}

// Checks one message; where names it for the error text. Nothing on success.
std::optional<SyxDecode> CheckMessage(std::span<const std::uint8_t> m, const std::string& where)
{
    // The empty test comes first, as front() needs at least one byte.
    if (m.empty() || m.front() != kSysexStart)
        return Fail(SyxError::NotSysex,
                    where + (m.empty() ? " is empty" : " starts with " + Hex2(m.front()) + ", not F0H"));
    // F7H and F0H are looked for before the range test; both are above 7FH and would otherwise be
    // reported as high data bytes.
    for (std::size_t i = 1; i < m.size(); ++i) {
        if (m[i] == kSysexEnd) {
            if (i + 1 != m.size()) return Fail(SyxError::NotSysex, where + " goes on after its F7H");
            break;
        }
        if (m[i] == kSysexStart) return Fail(SyxError::Truncated, where + " has no F7H before the next F0H");
        if (m[i] > 0x7F)
            return Fail(SyxError::HighDataByte, where + " holds the byte " + Hex2(m[i]) + " at its position " +
                                                    std::to_string(i + 1) + "; data bytes are below 80H");
    }
    // Reached without an F7H when the loop ran out, as for a lone F0H.
    if (m.back() != kSysexEnd) return Fail(SyxError::Truncated, where + " ends without F7H");
    // The device byte, m[2], is not compared, so any device number is accepted. Messages of other
    // makers, models or commands pass here without a checksum test, and Apply turns them down
    // later.
    const bool ours = m.size() >= kHeaderBytes && m[1] == kRoland && m[3] == kModel && m[4] == kDataSet;
    if (!ours) return std::nullopt;
    // Must come before the body is cut out, whose length is a subtraction that would wrap on a
    // short message.
    if (m.size() < kMinDataSet)
        return Fail(SyxError::Truncated, where + " is a data set of only " + std::to_string(m.size()) +
                                             " bytes; at least " + std::to_string(kMinDataSet) + " are needed");
    // Address and data, without checksum and F7H: a 12-byte message leaves five bytes, four of
    // address and one of data.
    const auto body = m.subspan(kHeaderBytes, m.size() - kHeaderBytes - 2);
    const auto expected = Checksum(body);
    if (expected != m[m.size() - 2])
        return Fail(SyxError::BadChecksum,
                    where + " has the checksum " + Hex2(m[m.size() - 2]) + " where " + Hex2(expected) + " is right");
    return std::nullopt;
}

// Writes a checked message into the images; false when it names no address
// of the panel.
bool Apply(std::span<const std::uint8_t> m, Images& images)
{
    const Layout& layout = TheLayout();
    // The size is tested again because CheckMessage lets short messages of other makers through,
    // and the indexing after it needs the bytes to be there. The part, m[6], is not looked at.
    if (m.size() < kMinDataSet || m[1] != kRoland || m[3] != kModel || m[4] != kDataSet || m[5] != kAddrHigh)
        return false;
    // One running number for block and offset, so a long run carries by itself: 10H 7FH is 16 *
    // 128 + 127 = 2175, and the next byte, 2176, falls on 11H 00H.
    const int first = m[7] * kBlockSize + m[8];
    const auto data = m.subspan(9, m.size() - 11);
    bool known = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto address = static_cast<std::size_t>(first) + i;
        const auto block = static_cast<int>(address / kBlockSize);
        const auto offset = static_cast<int>(address % kBlockSize);
        if (block > kBlockTone2) break;  // nothing of ours beyond
        // An unknown address is stepped over without ending the run, so a block dump may hold
        // bytes between the controls that nothing reads.
        if (!layout.Known(block, offset)) continue;
        known = true;
        if (block == kBlockCommon)
            images.common[static_cast<std::size_t>(offset)] = data[i];
        else
            images.tone[static_cast<std::size_t>(offset)] = data[i];
    }
    // One known address is enough, even if its byte sets no control by itself.
    return known;
}

// Adds one to the count for a value that had to move, and nothing for one already in range.
int Clamped(int value, int low, int high, int& clampCount)
{
    const int v = std::clamp(value, low, high);
    if (v != value) ++clampCount;
    return v;
}

// The first of equal distances wins, so a tie goes to the lower item. The list must not be empty,
// as the callers use the result to index it.
int NearestIndex(const std::vector<long>& distances)
{
    return static_cast<int>(std::min_element(distances.begin(), distances.end()) - distances.begin());
}

// Reads the finished images, so the order in which messages arrived matters only where two wrote
// the same address.
SyxDecode FromImages(const Images& images, int skipped)
{
    const Layout& layout = TheLayout();
    SyxDecode d;
    d.messagesSkipped = skipped;
    d.bars.resize(ScrollBars().size());
    d.boxes.resize(Combos().size());

    for (const ScrollBarSpec& bar : ScrollBars()) {
        const auto& image = bar.block == SendBlock::Common ? images.common : images.tone;
        const int byte = image[bar.offset];
        if (byte < 0) continue;
        // The bias turns a data byte back into a position. With a bias of 1 and a range of 1..127,
        // byte 00H gives 1, while 7FH gives 128, which is brought down to 127 and counted.
        d.bars[IndexOf(bar)] = Clamped(byte + bar.dataBias, bar.Low(), bar.High(), d.valuesClamped);
    }
    for (const ComboSpec& box : Combos()) {
        const int last = static_cast<int>(box.items.size()) - 1;
        std::optional<int> value;
        switch (box.block) {
        case SendBlock::Tone:
        case SendBlock::Common: {
            const int byte = (box.block == SendBlock::Common ? images.common : images.tone)[box.offset];
            // The byte is the item index itself; a two-item box that reads 05H ends on item 1 and
            // counts as clamped.
            if (byte >= 0) value = Clamped(byte, 0, last, d.valuesClamped);
            break;
        }
        case SendBlock::FilterType: {
            // Without the type byte the box stays unset, even if the common byte was written.
            const int type = images.tone[box.offset];
            if (type < 0) break;
            const int extra = std::max(images.common[kFilterCommonOffset], 0);
            // The type difference weighs 128 and the 44H difference is at most 127, so a nearer
            // type wins whatever 44H holds. Type 5 with 44H = 0 is 128 away from item 4, its
            // nearest, so item 4 is taken and counted as clamped.
            std::vector<long> distances;
            for (const auto& [t, e] : layout.filterPairs)
                distances.push_back(std::labs(type - t) * kBlockSize + std::labs(extra - e));
            const int k = NearestIndex(distances);
            if (distances[static_cast<std::size_t>(k)] != 0) ++d.valuesClamped;
            value = k;
            break;
        }
        case SendBlock::Wave: {
            // Reads the bytes as one base-128 number: 00 02 02 0D is 2 * 16384 + 2 * 128 + 13 =
            // 33037. Four bytes need 28 bits, which fit a long on any platform. A missing byte
            // adds -1 here, but then complete is false and the number is dropped.
            long stored = 0;
            bool complete = layout.waveBytes > 0;
            for (std::size_t i = 0; i < layout.waveBytes; ++i) {
                const int byte = images.tone[layout.waveOffset + i];
                complete = complete && byte >= 0;
                stored = stored * kBlockSize + byte;
            }
            if (!complete) break;
            std::vector<long> distances;
            // Item numbers are built the same way from WaveDataFor, starting at index 1 to pass
            // over the offset byte.
            for (int k = 0; k <= last; ++k) {
                const auto wave = WaveDataFor(k);
                long item = 0;
                for (std::size_t i = 1; wave && i < wave->size(); ++i) item = item * kBlockSize + (*wave)[i];
                distances.push_back(std::labs(stored - item));
            }
            // The bytes 00 02 02 0E make 33038, one away from both item 0 (33037) and item 4
            // (33039); the lower item is taken and counted as clamped.
            const int k = NearestIndex(distances);
            if (distances[static_cast<std::size_t>(k)] != 0) ++d.valuesClamped;
            value = k;
            break;
        }
        case SendBlock::None: break;
        }
        d.boxes[IndexOf(box)] = value;
    }
    d.controlsSet =
        static_cast<int>(std::count_if(d.bars.begin(), d.bars.end(), [](auto v) { return v.has_value(); }) +
                         std::count_if(d.boxes.begin(), d.boxes.end(), [](auto v) { return v.has_value(); }));
    // Checked last, once the bars and boxes are both done. The failure result starts afresh, so
    // the number of skipped messages lives on only in its text.
    if (d.controlsSet == 0) {
        return Fail(SyxError::NothingKnown, "it holds no message that sets one of Velko's controls (" +
                                                Plural(skipped, "message", "messages") +
                                                " of other models or addresses skipped)");
    }
    return d;
}

int HexDigit(std::uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsWhite(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Only digits and white space, but a digit without its partner: the text is
// meant as hex, and saying so beats naming the digit as a stray byte.
std::optional<std::size_t> LoneHexDigit(std::span<const std::uint8_t> bytes)
{
    // The position of the last digit in the first run of odd length. In "F0 4" the run "4" is odd
    // and the result is 3, which DecodeSyx reports as byte 4.
    std::optional<std::size_t> lone;
    std::size_t run = 0;
    // Goes one step past the end, so that a run reaching the last byte is closed like one followed
    // by white space.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && HexDigit(bytes[i]) >= 0) {
            ++run;
            continue;
        }
        if (i < bytes.size() && !IsWhite(bytes[i])) return std::nullopt;
        // The search goes on after a find, because a later byte that is neither digit nor white
        // space means the input is not hex text after all.
        if (run % 2 != 0 && !lone) lone = i - 1;
        run = 0;
    }
    return lone;
}

// The byte is an index from 0 and is shown counted from 1.
std::string MessageAt(std::size_t number, std::size_t byte)
{
    return "message " + std::to_string(number) + " (at byte " + std::to_string(byte + 1) + ")";
}

}  // namespace

std::size_t IndexOf(const ScrollBarSpec& bar) { return IndexIn(ScrollBars(), bar); }
std::size_t IndexOf(const ComboSpec& box) { return IndexIn(Combos(), box); }

bool IsPatchBox(const ComboSpec& box) { return box.block != SendBlock::None; }

// Filled in table order, which is what lets IndexOf serve as the index into both vectors.
Panel::Panel()
{
    for (const ScrollBarSpec& bar : ScrollBars()) bars_.push_back(bar.start);
    for (const ComboSpec& box : Combos()) boxes_.push_back(IsPatchBox(box) ? 0 : -1);
}

void Panel::SetBox(const ComboSpec& box, int index)
{
    // Looked up before the test, so a box that is not the table's own throws even if it is a part
    // box.
    const std::size_t i = IndexOf(box);
    if (IsPatchBox(box)) boxes_[i] = index;
}

bool Panel::InRange() const
{
    for (const ScrollBarSpec& bar : ScrollBars())
        if (Bar(bar) < bar.Low() || Bar(bar) > bar.High()) return false;
    // -1 is allowed as no selection.
    for (const ComboSpec& box : Combos())
        if (IsPatchBox(box) && (Box(box) < -1 || Box(box) >= static_cast<int>(box.items.size()))) return false;
    return true;
}

std::vector<Message> PanelMessages(std::span<const std::uint8_t> header, int part, const Panel& panel)
{
    if (part < 0 || part >= kPartCount) return {};
    // A state of its own for each call; the commits share it, and each sets its address and value
    // before sending.
    SendState state;
    state.SysxHeader.assign(header.begin(), header.end());
    Recorder recorder(part);
    SysexSender sender(state, recorder);

    // Each control as its own commit sends it; only the order is Send Panel's.
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Wave) Commit(sender, box, panel.Box(box));
    // Separate passes over the boxes fix the order by kind: F stands before Wavelist in the table
    // but is sent after it.
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::FilterType) Commit(sender, box, panel.Box(box));
    for (const ScrollBarSpec& bar : ScrollBars()) Commit(sender, bar, panel.Bar(bar));
    for (const ComboSpec& box : Combos())
        if (box.block == SendBlock::Tone || box.block == SendBlock::Common) Commit(sender, box, panel.Box(box));
    // The move is written out because a member of a local object is not moved by a plain return.
    return std::move(recorder.sent);
}

std::vector<std::uint8_t> PanelBytes(std::span<const std::uint8_t> header, int part, const Panel& panel)
{
    std::vector<std::uint8_t> bytes;
    for (const Message& m : PanelMessages(header, part, panel)) bytes.insert(bytes.end(), m.begin(), m.end());
    return bytes;
}

std::optional<std::vector<std::uint8_t>> HexTextBytes(std::span<const std::uint8_t> bytes)
{
    // Holds the first digit of a pair until its partner comes; -1 when none is waiting. "F041" and
    // "F0 41" give the same two bytes, while "F 0" is refused at the space.
    std::vector<std::uint8_t> out;
    int high = -1;
    for (const std::uint8_t c : bytes) {
        const int digit = HexDigit(c);
        if (digit >= 0) {
            if (high < 0) {
                high = digit;
            } else {
                out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        } else if (!IsWhite(c) || high >= 0) {
            return std::nullopt;  // not text, or a pair split by white space
        }
    }
    // A digit still waiting, or nothing but white space, is not hex text either.
    if (high >= 0 || out.empty()) return std::nullopt;
    return out;
}

namespace {

// A channel message's data bytes: two, or one for program change and
// channel pressure.
std::size_t ChannelDataBytes(std::uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

// F8H to FFH: single bytes that may turn up between the bytes of another message.
bool IsRealTime(std::uint8_t b) { return b >= 0xF8; }

// The messages of a binary input, which is neither empty nor too large. A
// capture from a MIDI monitor holds notes and clock too: whole channel
// messages between exclusive messages, and real-time bytes anywhere (the
// standard lets them stand inside an exclusive message), are skipped and
// counted, as the input skips them. Any other stray byte is an error.
SyxDecode DecodeBinary(std::span<const std::uint8_t> bytes)
{
    Images images;
    int skipped = 0;
    std::size_t number = 0;
    // There is no step in the loop head; each branch that goes on must move i forward itself.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t status = bytes[i];
        if (IsRealTime(status)) {
            ++skipped;
            ++i;
            continue;
        }
        if (status >= 0x80 && status < kSysexStart) {
            const std::size_t want = ChannelDataBytes(status);
            std::size_t end = i + 1;
            std::size_t data = 0;
            // Takes data bytes until the message has enough; another status byte stops it. In 90
            // 3C F8 40 the clock byte is stepped over, end becomes 4, and two messages are
            // counted, the clock and the note.
            while (data < want && end < bytes.size() && (bytes[end] < 0x80 || IsRealTime(bytes[end]))) {
                if (IsRealTime(bytes[end]))
                    ++skipped;
                else
                    ++data;
                ++end;
            }
            if (data < want)
                return Fail(SyxError::NotSysex, "the channel message " + Hex2(status) + " at byte " +
                                                    std::to_string(i + 1) + " is cut short");
            ++skipped;
            i = end;
            continue;
        }
        // Counts exclusive messages, not the channel and real-time ones skipped before them, and
        // gives the number used in error texts.
        ++number;
        if (status != kSysexStart)
            return Fail(SyxError::NotSysex, "it is not a run of F0H ... F7H messages: byte " + std::to_string(i + 1) +
                                                " is " + Hex2(status) + " where a message should start with F0H");
        // Up to and including the F7H, or the F0H that cuts it short; real
        // time bytes left out.
        Message m{kSysexStart};
        std::size_t end = i + 1;
        // An F0H that cuts the message short is stored as well, which is how CheckMessage comes to
        // report Truncated. Other bytes above 7FH are also kept for it to refuse.
        for (; end < bytes.size(); ++end) {
            const std::uint8_t b = bytes[end];
            if (IsRealTime(b)) {
                ++skipped;
                continue;
            }
            m.push_back(b);
            if (b == kSysexEnd || b == kSysexStart) {
                ++end;
                break;
            }
        }
        // Checked before Apply, which relies on the form being right. The first problem ends the
        // whole decode, and the images filled so far are dropped.
        if (auto problem = CheckMessage(m, MessageAt(number, i))) return std::move(*problem);
        if (!Apply(m, images)) ++skipped;
        i = end;
    }
    return FromImages(images, skipped);
}

}  // namespace

SyxDecode DecodeSyx(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return Fail(SyxError::Empty, "it is empty");
    // Tested before any parsing, so the limit also holds for the length of a hex text.
    if (bytes.size() > kSyxReadLimit)
        return Fail(SyxError::TooLarge, "it is larger than " + std::to_string(kSyxReadLimit) + " bytes");
    if (const auto spelled = HexTextBytes(bytes)) {
        SyxDecode d = DecodeBinary(*spelled);
        // Byte positions in this text count the bytes spelled, not the characters of the input.
        if (!d.detail.empty()) d.detail = "as hex text, " + d.detail;
        return d;
    }
    // Tried after HexTextBytes has refused the input, for a clearer message than the complaint
    // about a first byte that is not F0H.
    if (const auto lone = LoneHexDigit(bytes))
        return Fail(SyxError::NotSysex, "it reads as hex text, but the digit at byte " + std::to_string(*lone + 1) +
                                            " is not one of a pair");
    return DecodeBinary(bytes);
}

// Like DecodeBinary, but with the splitting already done. Messages must come without real-time
// bytes inside, as CheckMessage reports one as HighDataByte.
SyxDecode DecodeSyxMessages(std::span<const Message> messages)
{
    Images images;
    int skipped = 0;
    std::size_t total = 0;
    for (std::size_t n = 0; n < messages.size(); ++n) {
        // The limit applies to the sum of the messages and is tested before each one is checked,
        // so an overlong list stops early.
        total += messages[n].size();
        if (total > kSyxReadLimit)
            return Fail(SyxError::TooLarge, "they are larger than " + std::to_string(kSyxReadLimit) + " bytes");
        if (auto problem = CheckMessage(messages[n], "message " + std::to_string(n + 1))) return std::move(*problem);
        if (!Apply(messages[n], images)) ++skipped;
    }
    if (messages.empty()) return Fail(SyxError::Empty, "there are no messages");
    return FromImages(images, skipped);
}

void ApplySyx(const SyxDecode& decode, Panel& panel)
{
    if (decode.error != SyxError::None) return;
    // Controls without a value keep what the panel held, so a partial dump changes just the
    // controls it names.
    for (const ScrollBarSpec& bar : ScrollBars())
        if (const auto v = decode.Bar(bar)) panel.SetBar(bar, *v);
    for (const ComboSpec& box : Combos())
        if (const auto v = decode.Box(box)) panel.SetBox(box, *v);
}

std::string DescribeSyxError(const std::filesystem::path& file, const SyxDecode& decode)
{
    const std::string name = "The patch file \"" + EscapedForMessage(file.string()) + "\"";
    if (decode.error == SyxError::None) return name + " is in order.";
    // The detail is a clause without a full stop, as Fail's callers write it; the stop is added
    // here.
    return name + " cannot be opened: " + EscapedForMessage(decode.detail) + ".";
}

std::string DescribeSyxResult(const SyxDecode& decode)
{
    std::string text = Plural(decode.controlsSet, "control", "controls") + " set, " +
                       Plural(decode.messagesSkipped, "message", "messages") + " skipped";
    // Named only when something was moved, as in "3 controls set, 1 message skipped, 1 value
    // brought into range."
    if (decode.valuesClamped > 0)
        text += ", " + Plural(decode.valuesClamped, "value", "values") + " brought into range";
    return text + ".";
}

}  // namespace velko
