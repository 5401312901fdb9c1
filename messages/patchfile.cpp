/*
 * Turns hexadecimal text into the 363 bytes of a stored patch and builds from them the five sysex
 * messages for one part. Decoder reads character by character, so text can come in pieces through
 * PatchTextDecoder or whole through DecodePatchText; both end in Finish, which checks the length
 * and then the three segments. BuildInitMessages repeats these checks before it copies the
 * segments with a new part, block and checksum. The check and the build share one segment table,
 * so they slice at the same positions.
 */
#include "messages/patchfile.h"

#include "messages/hexbytes.h"

#include <array>
#include <span>

namespace velko {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kHeaderBytes = 5;  // F0 41 10 6A 12, sent as stored

struct Segment {
    std::size_t first;  // 0-based index into the decoded bytes
    std::size_t size;
};
// The segments start at 0, 83 and 223; the last ends at 223 + 140 = 363, which the assertion below
// ties to kPatchBytes.
constexpr std::array<Segment, 3> kSegments{{
    {0, kCommonSegmentBytes},
    {kCommonSegmentBytes, kToneSegmentBytes},
    {kCommonSegmentBytes + kToneSegmentBytes, kToneSegmentBytes},
}};
static_assert(kSegments.back().first + kSegments.back().size == kPatchBytes);

// Gives 0..15 for a digit in either case, or -1, which Take turns into a NotHex error.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string HexByte(unsigned v)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF], 'H'};
}

// Printable ASCII is quoted; other codes are spelt out, so a tab reads "character code 09H".
std::string DescribeCharacter(unsigned char c)
{
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return "character code " + HexByte(c);
}

// Counts from 1 for the reader: index 1 gives "segment 2 (bytes 84-223)".
std::string SegmentName(std::size_t index)
{
    const auto& s = kSegments[index];
    return "segment " + std::to_string(index + 1) + " (bytes " + std::to_string(s.first + 1) + "-" +
           std::to_string(s.first + s.size) + ")";
}

// Empty when every segment is a stored exclusive message: F0H first, F7H
// last, only 7-bit bytes between.
std::string CheckSegments(std::span<const std::uint8_t> bytes)
{
    // Needs at least kPatchBytes bytes, as subspan does not check its range; both callers make
    // sure of the length first.
    for (std::size_t i = 0; i < kSegments.size(); ++i) {
        const auto seg = bytes.subspan(kSegments[i].first, kSegments[i].size);
        const auto at = [&](std::size_t k) {
            return "byte " + std::to_string(kSegments[i].first + k + 1) + " is " + HexByte(seg[k]);
        };
        if (seg.front() != kSysexStart) return SegmentName(i) + " does not start with F0H: " + at(0);
        if (seg.back() != kSysexEnd) return SegmentName(i) + " does not end with F7H: " + at(seg.size() - 1);
        for (std::size_t k = 1; k + 1 < seg.size(); ++k)
            if (seg[k] > 0x7F) return SegmentName(i) + " is not a stored message: " + at(k) + ", above 7FH";
    }
    return {};
}

// Drops line ends, walks the three-character stride and stops as soon as
// the last byte that matters is complete, so input can arrive in chunks.
class Decoder {
public:
    // False once no more input is wanted.
    bool Feed(std::string_view chunk)
    {
        if (!started_ && !chunk.empty()) {
            started_ = true;
            if (chunk.starts_with(kUtf8Bom)) chunk.remove_prefix(kUtf8Bom.size());
        }
        for (char ch : chunk) {
            if (done_) break;
            // Counted before line ends are dropped, so a text of nothing but line ends also stops
            // at the limit.
            if (++raw_ > kPatchReadLimit) {
                Fail(PatchError::TooShort, "it holds only " + std::to_string(result_.bytes.size()) +
                                               " bytes in its first " + std::to_string(kPatchReadLimit) +
                                               " characters; " + std::to_string(kPatchBytes) + " are needed");
                break;
            }
            const auto c = static_cast<unsigned char>(ch);
            // CR LF is one line end, so the LF after a CR is not counted again. The flag is a
            // member so that this holds when the pair is split between two chunks.
            if (c == '\r' || (c == '\n' && !afterCr_)) {
                ++line_;
                column_ = 0;
            }
            if (c == '\r' || c == '\n') {
                afterCr_ = c == '\r';
                // The stride stays as it is: a field may run across a line end, and a line end
                // does not take the separator's place.
                continue;
            }
            afterCr_ = false;
            ++column_;
            Take(c);
        }
        return !done_;
    }

    // Hands the result out by move, so call it once, after the last Feed.
    PatchDecode Finish()
    {
        if (!done_) {
            // The lone digit is the whole value: a final "7" becomes 07H. Even as byte 363 it
            // cannot pass, because the segment check wants F7H there.
            if (stride_ == Stride::Low) Push(high_);  // a last field of one digit
            if (result_.bytes.size() < kPatchBytes) {
                // Also reached by a text that is only a byte order mark, which is removed before
                // the count starts.
                if (raw_ == 0)
                    Fail(PatchError::TooShort, "it is empty");
                else if (result_.bytes.empty())
                    Fail(PatchError::TooShort, "it holds no bytes; " + std::to_string(kPatchBytes) + " are needed");
                else
                    Fail(PatchError::TooShort, "it holds only " + std::to_string(result_.bytes.size()) + " bytes; " +
                                                   std::to_string(kPatchBytes) + " are needed");
            }
        }
        // Without an error the result holds exactly kPatchBytes bytes here, as CheckSegments
        // requires; an earlier error keeps its own detail.
        if (result_.error == PatchError::None) {
            auto problem = CheckSegments(result_.bytes);
            if (!problem.empty()) {
                result_.error = PatchError::BadSegment;
                result_.detail = std::move(problem);
            }
        }
        return std::move(result_);
    }

private:
    enum class Stride { High, Low, Separator };

    void Take(unsigned char c)
    {
        switch (stride_) {
        case Stride::High:
        case Stride::Low: {
            const int v = HexValue(c);
            if (v < 0) {
                Fail(PatchError::NotHex, "byte " + std::to_string(result_.bytes.size() + 1) +
                                             " is not hexadecimal: " + DescribeCharacter(c) + " at line " +
                                             std::to_string(line_) + ", column " + std::to_string(column_));
                return;
            }
            if (stride_ == Stride::High) {
                high_ = v;
                stride_ = Stride::Low;
            } else {
                Push(high_ * 16 + v);
                stride_ = Stride::Separator;
            }
            return;
        }
        case Stride::Separator:
            // Any character but a line end passes, even a digit: "F0 41" and "F0-41" both give
            // F0H, 41H.
            stride_ = Stride::High;  // never examined
            return;
        }
    }

    void Push(int value)
    {
        result_.bytes.push_back(static_cast<std::uint8_t>(value));
        // Stops on the last byte itself, so the text may end there without a separator.
        if (result_.bytes.size() == kPatchBytes) done_ = true;
    }

    // Keeps the bytes decoded so far and sets done_, which makes Feed drop the rest of its input.
    void Fail(PatchError error, std::string detail)
    {
        result_.error = error;
        result_.detail = std::move(detail);
        done_ = true;
    }

    PatchDecode result_;
    bool started_ = false;
    bool done_ = false;
    bool afterCr_ = false;
    std::size_t raw_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    Stride stride_ = Stride::High;
    int high_ = 0;
};

}  // namespace

// Deriving from Decoder keeps that class out of the header, which only declares Impl.
struct PatchTextDecoder::Impl : Decoder {};

PatchTextDecoder::PatchTextDecoder() : impl_(std::make_unique<Impl>()) {}
// Defaulted here and not in the header because unique_ptr needs the complete Impl to delete it.
PatchTextDecoder::~PatchTextDecoder() = default;
bool PatchTextDecoder::Feed(std::string_view chunk) { return impl_->Feed(chunk); }
PatchDecode PatchTextDecoder::Finish() { return impl_->Finish(); }

PatchDecode DecodePatchText(std::string_view text)
{
    Decoder decoder;
    // The return value is not needed: Finish handles both a decode that stopped early and a text
    // that ran out.
    decoder.Feed(text);
    return decoder.Finish();
}

std::vector<Message> BuildInitMessages(const std::vector<std::uint8_t>& bytes, std::uint8_t part, std::uint8_t deviceId)
{
    // The length is tested before CheckSegments, which slices at fixed positions. Bytes after the
    // first 363 are ignored.
    if (bytes.size() < kPatchBytes || part >= kPartCount || !IsValidDeviceId(deviceId) || !CheckSegments(bytes).empty())
        return {};

    const std::span<const std::uint8_t> all(bytes);
    const auto segment = [&](std::size_t i) { return all.subspan(kSegments[i].first, kSegments[i].size); };
    const auto append = [](Message& m, std::span<const std::uint8_t> s) { m.insert(m.end(), s.begin(), s.end()); };
    // The stored checksum fits only the stored part and block, so it is
    // always computed afresh over the address and data bytes.
    const auto finish = [deviceId](Message& m) {
        if (deviceId != kDefaultDeviceId) m[kDeviceIdIndex] = deviceId;
        // Comes before F7H is appended, because the sum runs from the first address byte, index 5,
        // to the current end of the message.
        m.push_back(Checksum(std::span<const std::uint8_t>(m).subspan(kHeaderBytes)));
        m.push_back(kSysexEnd);
    };

    std::vector<Message> messages;
    messages.reserve(kInitMessageCount);

    // Common: header and address byte 1, the part, block, offset and data.
    const auto common = segment(0);
    Message first;
    append(first, common.first(6));
    first.push_back(part);
    // Skips the stored part at index 6 and copies 7..80, leaving out the stored checksum (81) and
    // F7H (82). 6 + 1 + 74 + 2 makes 83 bytes again.
    append(first, common.subspan(7, kCommonSegmentBytes - 9));
    finish(first);
    messages.push_back(std::move(first));

    // Tones: the first from S2, the other three from S3, each to its block.
    const std::array<std::pair<std::size_t, std::uint8_t>, 4> tones{
        {{1, kBlockTone1}, {2, kBlockTone2}, {2, 0x14}, {2, 0x16}}};
    for (const auto& [index, block] : tones) {
        const auto tone = segment(index);
        Message m;
        append(m, tone.first(6));
        m.push_back(part);
        m.push_back(block);
        // Part and block at indices 6 and 7 are replaced, and 8..137 copied without the stored
        // checksum and F7H: 6 + 2 + 130 + 2 = 140 bytes.
        append(m, tone.subspan(8, kToneSegmentBytes - 10));
        finish(m);
        messages.push_back(std::move(m));
    }
    return messages;
}

std::string DescribePatchError(const std::filesystem::path& file, const PatchDecode& decode)
{
    const std::string name = "The patch file \"" + EscapedForMessage(file.string()) + "\"";
    if (decode.error == PatchError::None) return name + " is in order.";
    // The details written in Decoder and CheckSegments have no full stop; it is added here.
    return name + " cannot be used: " + EscapedForMessage(decode.detail) + ".";
}

}  // namespace velko
