/*
 * Converts file names between raw bytes and QString without loss, and renders them for messages.
 * Both directions rest on one strict UTF-8 check: what it rejects is carried through a QString as
 * a lone low surrogate, and printed as hex in messages.
 */
#include "settings/localpath.h"

#include <sys/stat.h>

namespace velko {

namespace {

// Bytes below 0x80 are valid on their own, so only U+DC80 to U+DCFF are ever produced as escapes.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at data[i], or 0 if there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
int Utf8SequenceAt(const QByteArray& data, qsizetype i, char32_t* cp)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(data[k]); };
    const unsigned char b0 = at(i);
    int len = 0;
    char32_t v = 0;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        v = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        v = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        v = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > data.size()) return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char b = at(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    // The surrogate test also keeps escapes unambiguous: ED B2 80 would otherwise decode to
    // U+DC80, the escape for the single byte 80.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

}  // namespace

QString PathFromBytes(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int len = Utf8SequenceAt(bytes, i, &cp);
        // Only one byte is consumed, so decoding resumes at the next: E2 82 41 gives U+DCE2,
        // U+DC82 and "A".
        if (len == 0) {
            out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += len;
    }
    return out;
}

QByteArray PathBytes(const QString& path)
{
    QByteArray out;
    out.reserve(path.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path[i].unicode();
        // A low surrogate after a high one is half of a real character, not an escape. U+1F480 is
        // stored as D83D DC80, and without this test its second half would turn into the byte 80.
        const bool pairedLow = i > 0 && path[i - 1].isHighSurrogate();
        if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF && !pairedLow) {
            out += QStringView(path).mid(runStart, i - runStart).toUtf8();
            out += static_cast<char>(u - kEscapeBase);
            runStart = i + 1;
        }
    }
    // Whatever follows the last escape, or the whole path if there was none.
    out += QStringView(path).mid(runStart).toUtf8();
    return out;
}

std::filesystem::path FsPath(const QString& path)
{
    const QByteArray bytes = PathBytes(path);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QByteArray ShownPath(const QString& path)
{
    QByteArray out;
    const QByteArray bytes = PathBytes(path);
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int len = Utf8SequenceAt(bytes, i, &cp);
        // A control character is a one-byte sequence, so stepping by one byte suits both cases; a
        // newline comes out as \x0A.
        if (len == 0 || cp < 0x20 || cp == 0x7F) {
            out += QByteArray("\\x") +
                   QByteArray::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, '0').toUpper();
            ++i;
            continue;
        }
        out += bytes.mid(i, len);
        i += len;
    }
    return out;
}

// A regular file has no branch of its own and would come out as "something else", so callers test
// S_ISREG first.
const char* FileKindName(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

}  // namespace velko
