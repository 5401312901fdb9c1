#pragma once

// One file of the library folder, looked at without waiting for anything.

#include <filesystem>
#include <string>
#include <vector>

namespace velko {

// What a look at one file found, without waiting for anything: a FIFO, a
// device or a socket is never opened, and a file that turns out not to be
// regular once open is not read.
struct LibraryProbe {
    bool usable = false;     // a .syx file the decoder takes
    std::vector<int> parts;  // the parts it holds, when usable
    // "broken: bad checksum", "unreadable: a FIFO"; empty when usable.
    std::string problem;
    std::string detail;  // the whole reason, for a tooltip
};
LibraryProbe ProbeLibraryFile(const std::filesystem::path& file);

}  // namespace velko
