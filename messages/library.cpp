/*
 * Checks names for the library, orders them and filters them. Ordering and filtering both work on
 * text folded to small letters by FoldCase, which decodes UTF-8 one code point at a time, folds it
 * and encodes it again. NaturalCompare and MatchesFilter fold their input themselves, while
 * NaturalCompareFolded and MatchesFilterWords expect it folded already, which spares repeated
 * folding of the same names.
 */
#include "messages/library.h"

#include <cstdint>

namespace velko {

namespace {

// One code point from a UTF-8 text; a byte that starts no valid sequence
// stands for itself, so the folded text keeps every byte it cannot read.
struct CodePoint {
    char32_t value;
    std::size_t length;
    bool valid;
};

// The lead byte gives the length and the top bits, and each further byte adds six bits: C3 89
// gives (3 << 6) | 9 = U+00C9. A sequence cut off by the end of the text, or with a wrong byte
// inside, counts as one invalid byte, so reading resumes at the very next one.
CodePoint NextCodePoint(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return {b0, 1, false};
    }
    if (i + n > s.size()) return {b0, 1, false};
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n, true};
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t FoldCodePoint(char32_t c)
{
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    // U+00D7 is the multiplication sign, which sits among the capitals but has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // Latin Extended-A pairs capital and small letters side by side; the
    // odd ones out (dotless i, kra, long s) are left alone.
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0 && c != 0x130) return c + 1;
    // U+0138 has no partner, so from here the capitals are the odd code points, until U+0149,
    // alone as well, makes them even again.
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    // The small form of this letter lies back in Latin-1, outside the pairs.
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

}  // namespace

// Returns the first problem found as a sentence for the user, or nothing when the name will do.
// The length is counted in bytes, so accented letters use up more than one.
std::optional<std::string> LibraryNameProblem(std::string_view name)
{
    if (name.empty()) return "A name may not be empty.";
    if (name.front() == '.') return "A name may not start with \".\".";
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '/') return "A name may not hold \"/\".";
        if (c < 0x20 || c == 0x7F) return "A name may not hold a control character.";
    }
    // C1 controls, U+0080..U+009F, are two bytes in UTF-8: C2 80..C2 9F.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        // In well-formed UTF-8 C2 is only ever a lead byte, so this pair cannot match across two
        // other characters.
        if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return "A name may not hold a control character.";
    }
    if (name.size() > kLibraryNameMaxBytes)
        return "A name may not be longer than " + std::to_string(kLibraryNameMaxBytes) +
               " bytes of UTF-8 (this one has " + std::to_string(name.size()) + ").";
    return std::nullopt;
}

std::string FoldCase(std::string_view utf8)
{
    std::string out;
    // Each fold keeps its letter's length in UTF-8, so the result needs no more room than the
    // input.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const CodePoint cp = NextCodePoint(utf8, i);
        if (cp.valid)
            AppendUtf8(out, FoldCodePoint(cp.value));
        else
            out += utf8[i];
        i += cp.length;
    }
    return out;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Compares runs of digits as numbers and the rest byte by byte, so "a9" comes before "a10".
// Leading zeros are skipped, hence "a07" and "a7" compare as 0 although the texts differ: 0 means
// equal in order, not identical.
int NaturalCompareFolded(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            // More significant digits is the larger number, however long.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            // With equally many digits, text order is numeric order, and no conversion means no
            // number can overflow. Two runs of zeros alone are both empty here and so equal.
            const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j));
            if (c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // Byte order of UTF-8 is the order of the code points.
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One text has run out with all before it equal, so the longer one comes later.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int NaturalCompare(std::string_view a, std::string_view b) { return NaturalCompareFolded(FoldCase(a), FoldCase(b)); }

// Splits at spaces and tabs, folding first so that the words can be sought in folded names. A
// blank filter gives no words.
std::vector<std::string> FilterWords(std::string_view filter)
{
    std::vector<std::string> words;
    const std::string folded = FoldCase(filter);
    std::size_t i = 0;
    while (i < folded.size()) {
        const std::size_t start = folded.find_first_not_of(" \t", i);
        if (start == std::string::npos) break;
        std::size_t end = folded.find_first_of(" \t", start);
        if (end == std::string::npos) end = folded.size();
        words.push_back(folded.substr(start, end - start));
        i = end;
    }
    return words;
}

// Each word must occur somewhere in the name, in any order and even inside a longer word. With no
// words every name matches.
bool MatchesFilterWords(std::string_view foldedName, const std::vector<std::string>& words)
{
    for (const std::string& w : words)
        if (foldedName.find(w) == std::string_view::npos) return false;
    return true;
}

bool MatchesFilter(std::string_view name, std::string_view filter)
{
    return MatchesFilterWords(FoldCase(name), FilterWords(filter));
}

}  // namespace velko
