// Prints the messages that put a part of the synthesizer at a sound away
// from every starting position (each bar near the far end of its range from
// its start, each box at its last item), one message a line in hex, for the
// scripts that drive the simulated synthesizer.
//
// Usage: awaypatch PART   (0-8)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/hexbytes.h"
#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/sysex.h"

int main(int argc, char** argv)
{
    const int part = argc == 2 ? std::atoi(argv[1]) : -1;
    if (part < 0 || part >= velko::kPartCount) {
        std::fprintf(stderr, "usage: awaypatch PART (0-8)\n");
        return 2;
    }
    velko::Panel panel;
    for (const auto& bar : velko::ScrollBars())
        panel.SetBar(bar, bar.start == bar.High() ? bar.Low() + 3 : bar.High() - 2);
    for (const auto& box : velko::Combos())
        if (velko::IsPatchBox(box)) panel.SetBox(box, static_cast<int>(box.items.size()) - 1);
    velko::SendState state;
    velko::BuildSysxHeader(state);
    for (const auto& m : velko::PanelMessages(state.SysxHeader, part, panel))
        std::printf("%s\n", velko::HexBytes(m).c_str());
    return 0;
}
