#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/panel.h"
#include "messages/patchfile.h"

namespace velko {

// Why a file could not be read.
struct FileReadProblem {
    bool missing = false;  // no such file
    std::string detail;    // human-readable, e.g. "it is a directory, not a file"
};

// Hands a regular file to feed in chunks until feed returns false or the
// file ends. Anything but a regular file (directory, FIFO, device, socket)
// is refused without waiting: the file is opened without blocking and its
// type taken from what was opened, so a name swapped in between is caught.
std::optional<FileReadProblem> ReadRegularFile(const std::filesystem::path& file,
                                               const std::function<bool(std::string_view)>& feed);

// The two steps of ReadRegularFile. OpenForReading gives a descriptor of a
// regular file (the caller closes it) or the problem; ReadDescriptor feeds
// what an open descriptor holds, and a read that would wait is an error.
struct OpenedFile {
    int fd = -1;
    std::optional<FileReadProblem> problem;
};
OpenedFile OpenForReading(const std::filesystem::path& file);
std::optional<FileReadProblem> ReadDescriptor(int fd, const std::function<bool(std::string_view)>& feed);

// Reads no more of the file than the 363 bytes need. Anything but a regular
// file (directory, FIFO, device) is refused without being opened.
PatchDecode ReadPatchFile(const std::filesystem::path& file);

// Reads at most kSyxReadLimit bytes (a larger file is TooLarge) and
// decodes them. A FIFO, directory or device is refused without waiting.
// With `bytes`, the bytes read are kept there for a second look (the parts
// of a whole-synth file); it is left empty when the file could not be read.
SyxDecode ReadSyxFile(const std::filesystem::path& file, std::vector<std::uint8_t>* bytes = nullptr);

}  // namespace velko
