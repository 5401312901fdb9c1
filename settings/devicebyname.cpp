#include "settings/devicebyname.h"

namespace velko {

std::optional<FoundDevice> FindDeviceByName(std::optional<int> iniEntry, const std::optional<StoredDevice>& stored,
                                            const QStringList& entries)
{
    if (!iniEntry || !stored || *iniEntry != stored->entry) return std::nullopt;
    // Two interfaces of one model share a name: the one where it was stays.
    if (stored->entry >= 0 && stored->entry < entries.size() && entries[stored->entry] == stored->name) {
        return FoundDevice{stored->entry, false};
    }
    const qsizetype at = entries.indexOf(stored->name);
    if (at < 0) return FoundDevice{0, true};
    return FoundDevice{int(at), false};
}

}  // namespace velko
