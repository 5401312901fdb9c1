// libFuzzer target for the patch-file decoder and the five init messages.
// Beyond "no crash", every input must leave the format's promises intact:
// a decode is either an error (and then nothing can be built from it) or
// 363 bytes of three stored messages, from which exactly five well-formed
// messages (F0H, 7-bit bytes, Roland checksum, F7H) are built for every part,
// carrying the stored bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages/patchfile.h"
#include "messages/sysex.h"
#include "settings/fileread.h"

namespace {

using velko::Message;
using velko::PatchDecode;
using velko::PatchError;

[[noreturn]] void Violated(const char* what)
{
    std::fprintf(stderr, "fuzz_patchfile: invariant violated: %s\n", what);
    __builtin_trap();
}

void Require(bool ok, const char* what)
{
    if (!ok) Violated(what);
}

// Written out here rather than taken from the code under test.
bool StoredMessage(std::span<const std::uint8_t> m)
{
    if (m.size() < 2 || m.front() != 0xF0 || m.back() != 0xF7) return false;
    for (std::size_t i = 1; i + 1 < m.size(); ++i)
        if (m[i] > 0x7F) return false;
    return true;
}

// The first five bytes of each message are sent as the file stores them, so
// only a file that stores this synthesizer's header yields its data sets.
constexpr std::array<std::uint8_t, 5> kRolandHeader{0xF0, 0x41, 0x10, 0x6A, 0x12};

// F0, the stored header, the address and data, a Roland checksum, F7.
void CheckDataSet(const Message& m)
{
    Require(StoredMessage(m), "a built message is not F0 ... F7 with 7-bit bytes between");
    unsigned sum = 0;
    for (std::size_t i = 5; i + 1 < m.size(); ++i) sum += m[i];  // address, data, checksum
    Require(sum % 128 == 0, "a built message's checksum does not complete its sum to a multiple of 128");
    const auto body = std::span<const std::uint8_t>(m).subspan(5, m.size() - 7);
    Require(velko::Checksum(body) == m[m.size() - 2], "the checksum differs from Checksum()");
    const bool ourHeader = std::equal(kRolandHeader.begin(), kRolandHeader.end(), m.begin());
    Require(velko::IsWellFormedDataSet(m) == ourHeader,
            "IsWellFormedDataSet disagrees with the header check on a built message");
}

bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void CheckMessages(const std::vector<std::uint8_t>& b)
{
    const std::span<const std::uint8_t> all(b);
    const auto s1 = all.subspan(0, 83), s2 = all.subspan(83, 140), s3 = all.subspan(223, 140);
    constexpr std::array<std::uint8_t, 4> kToneBlocks{0x10, 0x12, 0x14, 0x16};

    for (std::uint8_t part = 0; part < velko::kPartCount; ++part) {
        const std::vector<Message> ms = velko::BuildInitMessages(b, part);
        Require(ms.size() == velko::kInitMessageCount, "a checked decode does not build exactly five messages");
        for (const Message& m : ms) {
            CheckDataSet(m);
            Require(m[6] == part, "a message is not addressed to the part asked for");
        }
        const Message& c = ms[0];
        Require(c.size() == 83, "the common message is not 83 bytes");
        Require(Same(std::span(c).first(6), s1.first(6)) && Same(std::span(c).subspan(7, 74), s1.subspan(7, 74)),
                "the common message does not carry the stored bytes");
        for (std::size_t t = 0; t < kToneBlocks.size(); ++t) {
            const Message& m = ms[t + 1];
            const auto seg = t == 0 ? s2 : s3;
            Require(m.size() == 140, "a tone message is not 140 bytes");
            Require(m[7] == kToneBlocks[t], "a tone message goes to the wrong block");
            Require(
                Same(std::span(m).first(6), seg.first(6)) && Same(std::span(m).subspan(8, 130), seg.subspan(8, 130)),
                "a tone message does not carry the stored bytes");
        }
    }
    for (const int part : {9, 10, 127, 255})
        Require(velko::BuildInitMessages(b, static_cast<std::uint8_t>(part)).empty(),
                "messages were built for a part outside 0..8");
}

// The same bytes through the file reader, which takes them in chunks.
PatchDecode ThroughFile(std::string_view text)
{
    static const int fd = memfd_create("patchinit.txt", 0);
    if (fd < 0) return velko::DecodePatchText(text);  // no memfd: nothing to compare
    Require(ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
            "could not stage the input in a memory file");
    return velko::ReadPatchFile("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PatchDecode d = velko::DecodePatchText(text);

    Require(d.bytes.size() <= velko::kPatchBytes, "more than 363 bytes decoded");
    if (d.error == PatchError::None) {
        Require(d.bytes.size() == velko::kPatchBytes, "a decode without error is not 363 bytes");
        Require(d.detail.empty(), "a decode without error names a problem");
        const std::span<const std::uint8_t> b(d.bytes);
        Require(
            StoredMessage(b.subspan(0, 83)) && StoredMessage(b.subspan(83, 140)) && StoredMessage(b.subspan(223, 140)),
            "a decode without error has a segment that is not a stored message");
        CheckMessages(d.bytes);
    } else {
        Require(!d.detail.empty(), "an error without a description");
        Require(d.error != PatchError::Missing && d.error != PatchError::Unreadable,
                "text decoding gave a file-system error");
        for (std::uint8_t part = 0; part < velko::kPartCount; ++part)
            Require(velko::BuildInitMessages(d.bytes, part).empty(), "messages were built from a failed decode");
        const std::string msg = velko::DescribePatchError("patchinit.txt", d);
        Require(msg.find('\n') == std::string::npos && msg.find('\r') == std::string::npos,
                "the error text spans more than one line");
    }

    const PatchDecode f = ThroughFile(text);
    Require(f.error == d.error && f.bytes == d.bytes && f.detail == d.detail,
            "the file reader decodes differently from the text decoder");
    return 0;
}
