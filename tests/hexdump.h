/*
 * Turns bytes into uppercase hex text for test output, and hex text back into bytes for test
 * input. Spaces stand only between bytes, while a list of messages gets a newline after each one.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace velko::test {

inline std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

inline std::string Hex(const std::vector<std::vector<std::uint8_t>>& messages)
{
    std::string s;
    for (const auto& m : messages) s += Hex(m) + "\n";
    return s;
}

// "F0 41 10" -> bytes
inline std::vector<std::uint8_t> Bytes(const char* hex)
{
    std::vector<std::uint8_t> out;
    unsigned v = 0;
    int n = 0;
    for (const char* p = hex;; ++p) {
        const char c = *p;
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d >= 0) {
            v = v * 16 + static_cast<unsigned>(d);
            ++n;
        }
        // Two digits complete a byte and any other character ends one early: "F041" gives F0 41,
        // "F 4" gives 0F 04. The closing NUL stores a last lone digit before the loop stops.
        if (d < 0 || n == 2) {
            if (n > 0) out.push_back(static_cast<std::uint8_t>(v));
            v = 0;
            n = 0;
        }
        if (!c) break;
    }
    return out;
}

}  // namespace velko::test
