#pragma once

// Hex dumps for failure messages, in the format the program logs
// (HexBytes), and the reverse for writing expected bytes as text.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "messages/hexbytes.h"

namespace velko::test {

using Bytes = std::vector<std::uint8_t>;

// A template, so that a braced list of messages picks the overload below.
template <typename Range>
requires std::convertible_to<const Range&, std::span<const std::uint8_t>> std::string Hex(const Range& bytes)
{
    return HexBytes(bytes);
}

// One hex line per message, so a failed comparison shows what was sent.
inline std::string Hex(const std::vector<Bytes>& messages)
{
    std::string text;
    for (const Bytes& m : messages) {
        text += HexBytes(m);
        text += '\n';
    }
    return text;
}

// "F0 41 10" -> bytes
inline Bytes FromHex(const char* hex)
{
    Bytes out;
    unsigned v = 0;
    int n = 0;
    for (const char* p = hex;; ++p) {
        const char c = *p;
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d >= 0) {
            v = v * 16 + static_cast<unsigned>(d);
            ++n;
        }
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
