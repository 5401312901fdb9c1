#pragma once

#include <optional>

#include <QStringList>

#include "settings/usersettings.h"

namespace velko {

// An entry picked by the name of the device stored with it.
struct FoundDevice {
    int entry = 0;
    // The stored name is in no entry: entry 0 stands in and the user is told.
    bool missing = false;
    friend bool operator==(const FoundDevice&, const FoundDevice&) = default;
};

// velko.ini records an entry index, which shifts when a device comes or goes
// before it in the list. When velko.ini's entry (iniEntry, as read, in the
// list or not) is the one stored with the device name, the name decides:
// its entry now, or entry 0 if it is gone. Empty means velko.ini holds as it
// is: no stored pair, no usable number in velko.ini, or velko.ini was
// changed elsewhere since the pair was stored. entries are the device list's
// texts, entry 0 first.
std::optional<FoundDevice> FindDeviceByName(std::optional<int> iniEntry, const std::optional<StoredDevice>& stored,
                                            const QStringList& entries);

}  // namespace velko
