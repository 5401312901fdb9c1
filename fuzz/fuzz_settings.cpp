// libFuzzer target for the velko.ini reader. The first input byte is the
// number of entries in the device list, the rest is the file. Whatever the
// bytes, the reader selects an entry that exists, or entry 0, and a file the
// writer made for that entry reads back as the same entry.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <QByteArray>

#include "settings/settingsfile.h"

namespace {

[[noreturn]] void Violated(const char* what)
{
    std::fprintf(stderr, "fuzz_settings: invariant violated: %s\n", what);
    __builtin_trap();
}

void Require(bool ok, const char* what)
{
    if (!ok) Violated(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const int count = data[0];
    const QByteArray file(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const velko::ReadOutcome out = velko::ParseSettingsText(file, count);
    Require(out.kind == velko::ReadOutcome::Kind::Read, "a file that was read is not reported as read");
    Require(out.entry.has_value(), "a file that was read keeps the old selection");
    const int entry = *out.entry;
    Require(entry == 0 || (entry > 0 && entry < count), "the entry is neither in the device list nor 0");
    if (out.problem.isEmpty()) {
        Require(entry < count, "a well-formed file names an entry outside the list");
        // A UTF-8 byte order mark may stand before the header.
        const QByteArray text = file.startsWith("\xEF\xBB\xBF") ? file.mid(3) : file;
        Require(text.startsWith("[Velko Setup]\r") || text.startsWith("[Velko Setup]\n"),
                "a file without the header line is taken as well-formed");
    } else {
        Require(entry == 0, "a file with a problem selects an entry other than 0");
    }

    // What OK would write for that entry reads back as that entry.
    const velko::ReadOutcome back = velko::ParseSettingsText(velko::SettingsFile::Contents(entry), count);
    Require(back.entry == entry, "the written file does not read back as the same entry");
    Require(back.problem.isEmpty() == (entry < count), "the written file for a listed entry reads with a problem");
    return 0;
}
