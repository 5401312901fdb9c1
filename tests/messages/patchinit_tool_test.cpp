// The committed data/patchinit.txt is what velko_make_patchinit writes from
// the parameter tables, byte for byte: a changed start value, offset or wave
// shows up here until the file is written again (ninja velko_patchinit).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/hexdump.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes around offset, for the failure message.
std::string Around(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    const std::size_t from = offset < 16 ? 0 : offset - 16;
    const std::size_t to = std::min(bytes.size(), offset + 16);
    if (from >= to) return "(end of file)";
    return "from byte " + std::to_string(from) + ": " + test::Hex(std::span(bytes).subspan(from, to - from));
}

TEST(MakePatchinit, WritesTheCommittedFileByteForByte)
{
    char dirTemplate[] = "/tmp/velko-patchinit-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const fs::path dir = dirTemplate;
    const fs::path out = dir / "patchinit.txt";
    const std::string command = std::string("'") + VELKO_MAKE_PATCHINIT + "' '" + out.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " ended with status " << status;

    const auto made = ReadBytes(out);
    const auto committed = ReadBytes(fs::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt");
    fs::remove_all(dir);
    ASSERT_FALSE(committed.empty());
    if (made != committed) {
        const auto diff = std::mismatch(made.begin(), made.end(), committed.begin(), committed.end());
        const auto offset = static_cast<std::size_t>(diff.first - made.begin());
        ADD_FAILURE() << "the tool writes " << made.size() << " bytes, the committed file has " << committed.size()
                      << "; they first differ at byte " << offset << "\n  tool:      " << Around(made, offset)
                      << "\n  committed: " << Around(committed, offset);
    }
}

}  // namespace
}  // namespace velko
