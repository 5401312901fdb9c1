// Writes patchinit.txt, the shipped starting template for Initialize > Part,
// from the parameter tables.
//
//   velko_make_patchinit OUTPUT
//
// The file holds three stored data sets: the common block (02 00 00 00, 72
// data bytes) and the two tone blocks (02 00 10 00 and 02 00 12 00, 129 each).
// Every byte that Send Panel writes for the starting panel carries the value
// it writes there; everything else is 00H, apart from offset 00H of the first
// tone block, which switches that tone on (the filter-type sequence leaves
// the second tone off unless 24dB LP is chosen).
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/sysex.h"

namespace {

constexpr std::size_t kCommonData = 72;
constexpr std::size_t kToneData = 129;
constexpr std::size_t kFieldsPerLine = 16;
constexpr std::uint8_t kToneOn = 0x01;

struct Segment {
    std::uint8_t block;
    std::vector<std::uint8_t> data;  // the offset byte 00H, then the block's data
};

bool Fill(std::array<Segment, 3>& segments, const velko::Message& m)
{
    // F0 41 10 6A 12, 02 part block offset, data, checksum F7.
    const std::uint8_t block = m[7];
    const std::size_t offset = m[8];
    for (Segment& s : segments) {
        if (s.block != block) continue;
        const std::size_t count = m.size() - 11;
        if (1 + offset + count > s.data.size()) return false;
        for (std::size_t i = 0; i < count; ++i) s.data[1 + offset + i] = m[9 + i];
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: velko_make_patchinit OUTPUT\n");
        return 2;
    }
    velko::SendState state;
    velko::BuildSysxHeader(state);

    std::array<Segment, 3> segments{{{velko::kBlockCommon, std::vector<std::uint8_t>(1 + kCommonData)},
                                     {velko::kBlockTone1, std::vector<std::uint8_t>(1 + kToneData)},
                                     {velko::kBlockTone2, std::vector<std::uint8_t>(1 + kToneData)}}};
    for (const velko::Message& m : velko::PanelMessages(state.SysxHeader, 0, velko::Panel::Start())) {
        if (!Fill(segments, m)) {
            std::fprintf(stderr, "velko_make_patchinit: a start value lies outside the stored blocks\n");
            return 1;
        }
    }
    segments[1].data[1 + velko::kFilterToneOffset] = kToneOn;

    std::string text;
    for (const Segment& s : segments) {
        const velko::Message m = velko::BuildMessage(state.SysxHeader, 0, s.block, s.data);
        for (std::size_t i = 0; i < m.size(); i += kFieldsPerLine) {
            // Every field keeps its separator, also at a line end, so the
            // three-character stride carries on across the dropped CR LF.
            for (std::size_t k = i; k < m.size() && k < i + kFieldsPerLine; ++k) {
                char field[4];
                std::snprintf(field, sizeof field, "%02X ", m[k]);
                text += field;
            }
            text += "\r\n";
        }
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "velko_make_patchinit: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
