/*
 * Gathers a file into the caller's buffer under a size cap, then returns whatever DecodeSyx makes
 * of it.
 */
#include "windows/syxfile.h"

#include <string>

#include "settings/fileread.h"

namespace velko {

SyxDecode ReadSyxBytes(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    bool tooLarge = false;
    const auto problem = ReadRegularFile(file, [&](std::string_view chunk) {
        // Tested before the insert, so the buffer never passes the limit; exactly kSyxReadLimit
        // bytes still fit.
        if (bytes.size() + chunk.size() > kSyxReadLimit) {
            tooLarge = true;
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    });
    SyxDecode failed;
    if (problem) {
        failed.error = problem->missing ? SyxError::Missing : SyxError::Unreadable;
        failed.detail = problem->detail;
    } else if (tooLarge) {
        failed.error = SyxError::TooLarge;
        failed.detail = "it is larger than " + std::to_string(kSyxReadLimit) + " bytes";
    } else {
        return DecodeSyx(bytes);
    }
    // Drops chunks kept before the failure; a decoding error has already returned above, with its
    // bytes left in place.
    bytes.clear();
    return failed;
}

}  // namespace velko
