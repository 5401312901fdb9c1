#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velko {

// The MIDI clients and ports Velko makes, on every MIDI system.
inline constexpr const char* kVirtualPortName = "Velko";
inline constexpr const char* kOutputClientName = "Velko output";
inline constexpr const char* kOutputPortName = "Velko output";
// The input others send to, open for the whole run. On JACK a port of the
// client "Velko"; on ALSA a client of its own with this name.
inline constexpr const char* kVirtualInputName = "Velko In";
// The client and port that connect to the chosen input device.
inline constexpr const char* kInputClientName = "Velko input";
inline constexpr const char* kInputPortName = "Velko input";

// True when `port` ("client:port") belongs to `client`.
inline bool IsPortOfClient(std::string_view port, std::string_view client)
{
    return port.size() > client.size() && port.substr(0, client.size()) == client && port[client.size()] == ':';
}

// True when `port` belongs to one of Velko's own clients, which a device
// list leaves out. `actual` adds the names the system really gave them: a
// client may carry a suffix when another program holds the name.
inline bool IsOwnPort(std::string_view port, std::initializer_list<std::string_view> actual = {})
{
    for (std::string_view client : {std::string_view(kVirtualPortName), std::string_view(kOutputClientName),
                                    std::string_view(kVirtualInputName), std::string_view(kInputClientName)}) {
        if (IsPortOfClient(port, client)) return true;
    }
    for (std::string_view client : actual) {
        if (!client.empty() && IsPortOfClient(port, client)) return true;
    }
    return false;
}

}  // namespace velko
