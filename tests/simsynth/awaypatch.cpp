// Prints the messages that put a part of the synthesizer at a sound away
// from every starting position (each bar near the far end of its range from
// its start, each box at its last item), one message a line in hex, for the
// scripts that drive the simulated synthesizer. With SOUND (1-9), one of
// nine other sounds, each different from the others and from the start.
//
// Usage: awaypatch PART [SOUND]   (PART 0-8)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/hexbytes.h"
#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/sysex.h"

int main(int argc, char** argv)
{
    const int part = argc == 2 || argc == 3 ? std::atoi(argv[1]) : -1;
    const int sound = argc == 3 ? std::atoi(argv[2]) : 0;
    if (part < 0 || part >= velko::kPartCount || sound < 0 || sound > velko::kPartCount) {
        std::fprintf(stderr, "usage: awaypatch PART [SOUND] (PART 0-8, SOUND 1-9)\n");
        return 2;
    }
    velko::Panel panel;
    for (const auto& bar : velko::ScrollBars()) {
        const int span = bar.High() - bar.Low() + 1;
        if (sound == 0)
            panel.SetBar(bar, bar.start == bar.High() ? bar.Low() + 3 : bar.High() - 2);
        else
            panel.SetBar(bar, bar.Low() + (bar.start - bar.Low() + 5 * sound) % span);
    }
    for (const auto& box : velko::Combos())
        if (velko::IsPatchBox(box))
            panel.SetBox(
                box, sound == 0 ? static_cast<int>(box.items.size()) - 1 : sound % static_cast<int>(box.items.size()));
    velko::SendState state;
    velko::BuildSysxHeader(state);
    for (const auto& m : velko::PanelMessages(state.SysxHeader, part, panel))
        std::printf("%s\n", velko::HexBytes(m).c_str());
    return 0;
}
