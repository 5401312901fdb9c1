/*
 * Opens a path, proves from the open descriptor that it is a regular file, and passes its contents
 * chunk by chunk to a callback that may stop the flow. The patch and SysEx readers sit on top and
 * give those chunks to their decoders. A failure travels up as a FileReadProblem, whose missing
 * flag decides between the decoders' Missing and Unreadable errors.
 */
#include "settings/fileread.h"

#include "messages/hexbytes.h"

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velko {

namespace {

constexpr std::size_t kChunkSize = 4096;

std::string NotRegular(mode_t mode)
{
    if (S_ISDIR(mode)) return "it is a directory, not a file";
    if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a regular file";
    if (S_ISBLK(mode) || S_ISCHR(mode)) return "it is a device, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

FileReadProblem Problem(std::string detail, bool missing = false) { return {missing, std::move(detail)}; }

std::string Because(std::string what, int error) { return what + ": " + std::generic_category().message(error); }

// A name that leads nowhere: a dangling link is told from no file at all,
// as its name is there to see in a folder listing.
FileReadProblem NotThere(const std::filesystem::path& file)
{
    std::error_code ec;
    // symlink_status looks at the link itself instead of following it, so a dangling link still
    // shows up as a link. With the error code overloads a failed lookup does not throw but ends in
    // the plain message below.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
        const auto target = std::filesystem::read_symlink(file, ec);
        if (!ec)
            return Problem("it is a link to \"" + EscapedForMessage(target.string()) + "\", a file that does not exist",
                           true);
    }
    return Problem("it does not exist", true);
}

}  // namespace

OpenedFile OpenForReading(const std::filesystem::path& file)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kept at once, since building the messages may change errno.
        const int error = errno;
        if (error == ENOENT) return {-1, NotThere(file)};
        if (error == ENXIO || error == ENODEV) return {-1, Problem("it is a device or socket, not a regular file")};
        if (error == EISDIR) return {-1, Problem(NotRegular(S_IFDIR))};
        return {-1, Problem(Because("it cannot be opened for reading", error))};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, Problem(Because("it cannot be examined", error))};
    }
    // On Linux a directory opens read-only without an error, so it is this check that turns it
    // away.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {-1, Problem(NotRegular(st.st_mode))};
    }
    return {fd, std::nullopt};
}

std::optional<FileReadProblem> ReadDescriptor(int fd, const std::function<bool(std::string_view)>& feed)
{
    std::array<char, kChunkSize> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        // A non-blocking descriptor gives this when, for example, a pipe is empty but still has a
        // writer.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Problem("reading it would wait for data that is not there");
        if (got < 0) return Problem(Because("reading it failed", errno));
        if (got == 0) return std::nullopt;
        // The view points into chunk, which the next read overwrites, so feed must copy what it
        // wants to keep. A stop asked for by feed returns the same as the end of the file; a
        // caller that needs the difference records it itself, as ReadSyxFile does with tooLarge.
        if (!feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return std::nullopt;
    }
}

std::optional<FileReadProblem> ReadRegularFile(const std::filesystem::path& file,
                                               const std::function<bool(std::string_view)>& feed)
{
    OpenedFile opened = OpenForReading(file);
    if (opened.problem) return opened.problem;
    auto problem = ReadDescriptor(opened.fd, feed);
    ::close(opened.fd);
    return problem;
}

namespace {

PatchDecode RefusedPatch(PatchError error, std::string detail)
{
    PatchDecode d;
    d.error = error;
    d.detail = std::move(detail);
    return d;
}

SyxDecode RefusedSyx(SyxError error, std::string detail)
{
    SyxDecode d;
    d.error = error;
    d.detail = std::move(detail);
    return d;
}

}  // namespace

PatchDecode ReadPatchFile(const std::filesystem::path& file)
{
    PatchTextDecoder decoder;
    const auto problem = ReadRegularFile(file, [&](std::string_view chunk) { return decoder.Feed(chunk); });
    if (problem) return RefusedPatch(problem->missing ? PatchError::Missing : PatchError::Unreadable, problem->detail);
    return decoder.Finish();
}

SyxDecode ReadSyxFile(const std::filesystem::path& file, std::vector<std::uint8_t>* kept)
{
    if (kept) kept->clear();
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    const auto problem = ReadRegularFile(file, [&](std::string_view chunk) {
        // Tested before the append, so bytes never grows past the limit and a file of exactly
        // kSyxReadLimit bytes is still accepted.
        if (bytes.size() + chunk.size() > kSyxReadLimit) {
            tooLarge = true;
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    });
    if (problem) return RefusedSyx(problem->missing ? SyxError::Missing : SyxError::Unreadable, problem->detail);
    if (tooLarge)
        return RefusedSyx(SyxError::TooLarge, "it is larger than " + std::to_string(kSyxReadLimit) + " bytes");
    SyxDecode decode = DecodeSyx(bytes);
    // Moved only after decoding, which still needs the bytes. They are handed over even when
    // decode carries an error; after a read problem or an oversized file, kept stays empty from
    // the clear at the top.
    if (kept) *kept = std::move(bytes);
    return decode;
}

}  // namespace velko
