/*
 * Judges one file by narrowing steps: the type and size behind the name, the type again once open,
 * the bytes read, and last the decoder's verdict. The first step that fails ends the probe with a
 * short problem and a longer detail. Only bytes that decode without error are asked for their
 * parts.
 */
#include "settings/libraryfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "messages/allparts.h"
#include "messages/panel.h"
#include "settings/localpath.h"

namespace velko {

namespace {

LibraryProbe Refused(const char* kind, std::string what, std::string detail)
{
    LibraryProbe p;
    // Built before the next statement, which may move what away. With an empty detail the short
    // reason serves as both texts.
    p.problem = std::string(kind) + ": " + what;
    p.detail = detail.empty() ? std::move(what) : std::move(detail);
    return p;
}

std::string ErrnoText(int e)
{
    std::string s = std::generic_category().message(e);
    // The text follows a kind and a colon, so "Permission denied" ends up as "unreadable:
    // permission denied".
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

const char* ShortSyxReason(SyxError e)
{
    switch (e) {
    case SyxError::None: return "";
    case SyxError::Missing: return "missing";
    case SyxError::Unreadable: return "unreadable";
    case SyxError::Empty: return "empty";
    case SyxError::TooLarge: return "too large";
    case SyxError::NotSysex: return "not SysEx";
    case SyxError::Truncated: return "cut short";
    case SyxError::HighDataByte: return "8-bit data byte";
    case SyxError::BadChecksum: return "bad checksum";
    case SyxError::NothingKnown: return "no sound for Velko";
    }
    return "";
}

// Closes on every way out.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

LibraryProbe ProbeLibraryFile(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Saved because the lstat below can overwrite errno.
        const int e = errno;
        struct stat link {};
        // stat follows links and lstat does not: if only lstat succeeds and finds a link, it was
        // following the link that failed.
        if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return Refused("unreadable", "a broken link", "it is a link to something that is not there");
        return Refused("unreadable", ErrnoText(e), {});
    }
    // Looked at before opening: opening a FIFO or a device can wait, or do
    // something to the device.
    if (!S_ISREG(st.st_mode)) return Refused("unreadable", FileKindName(st.st_mode), {});
    // Spares opening a file already known to be too large. The size is only a snapshot, so the
    // read loop counts again in case the file has grown.
    if (static_cast<std::uintmax_t>(st.st_size) > kSyxReadLimit)
        return Refused("broken", "too large", "it is larger than " + std::to_string(kSyxReadLimit) + " bytes");
    // Swapped for a FIFO since the look: O_NONBLOCK keeps the open from
    // waiting, and the second look keeps it from being read.
    const Fd in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (in.fd < 0) return Refused("unreadable", ErrnoText(errno), {});
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Refused("unreadable", FileKindName(st.st_mode), {});
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::read(in.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Refused("unreadable", ErrnoText(errno), {});
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after the append, so bytes can pass the limit by at most one chunk before the
        // file is refused; exactly kSyxReadLimit bytes still pass.
        if (bytes.size() > kSyxReadLimit)
            return Refused("broken", "too large", "it is larger than " + std::to_string(kSyxReadLimit) + " bytes");
    }
    const SyxDecode decode = DecodeSyx(bytes);
    if (decode.error != SyxError::None) return Refused("broken", ShortSyxReason(decode.error), decode.detail);
    LibraryProbe p;
    p.usable = true;
    p.parts = SyxParts(bytes);
    return p;
}

}  // namespace velko
