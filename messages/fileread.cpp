/*
 * Reads a regular file in chunks and hands each to the caller's function, or says in words why it
 * could not. The kind of file is settled before the file is opened, and nothing is fed until both
 * steps have succeeded.
 */
#include "messages/fileread.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace velko {

namespace {

constexpr std::size_t kChunkSize = 4096;

std::string NotRegular(std::filesystem::file_type type)
{
    using T = std::filesystem::file_type;
    switch (type) {
    case T::directory: return "it is a directory, not a file";
    case T::fifo: return "it is a named pipe (FIFO), not a regular file";
    case T::block:
    case T::character: return "it is a device, not a regular file";
    case T::socket: return "it is a socket, not a regular file";
    default: return "it is not a regular file";
    }
}

FileReadProblem Problem(std::string detail, bool missing = false) { return {missing, std::move(detail)}; }

}  // namespace

std::optional<FileReadProblem> ReadRegularFile(const std::filesystem::path& file,
                                               const std::function<bool(std::string_view)>& feed)
{
    // Looked at before opening: opening a FIFO would block until a writer came.
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Asked before ec, since a missing file can set ec as well and would then not be reported as
    // missing.
    if (status.type() == std::filesystem::file_type::not_found) return Problem("it does not exist", true);
    if (ec) return Problem("it cannot be examined: " + ec.message());
    if (status.type() != std::filesystem::file_type::regular) return Problem(NotRegular(status.type()));

    // Cleared so that a code left by some earlier call is not given as the reason here.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::string why = "it cannot be opened for reading";
        if (errno != 0) why += ": " + std::generic_category().message(errno);
        return Problem(why);
    }

    std::array<char, kChunkSize> chunk{};
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.bad()) return Problem("reading it failed");
        const auto got = static_cast<std::size_t>(in.gcount());
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count, so they are fed before the stream is tested: 5000 bytes arrive as 4096 and 904. A
        // false from feed stops the reading early, which is not a problem to report.
        if (got > 0 && !feed(std::string_view(chunk.data(), got))) break;
        if (!in) break;  // end of file
    }
    return std::nullopt;
}

std::string EscapedForMessage(std::string_view text)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace velko
