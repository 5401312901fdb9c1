/*
 * Checks the patch text decoder, the patch file reader and the init message builder against the
 * shipped data/patchinit.txt. A separate routine decodes that file once, and its 363 bytes serve
 * as expected value and raw material: cases lay them out as other text, cut them short or change
 * single bytes, then state the error and wording due. Text cases go straight to DecodePatchText;
 * file cases set up a path for ReadPatchFile. The last tests hold the shipped file to its layout
 * and the panel tables. Positions in messages count from 1, vector indexes from 0.
 */
#include "messages/patchfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messages/parammap.h"
#include "messages/sysex.h"
#include "settings/fileread.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// The path is built from the source directory given at compile time, so the result does not depend
// on the directory the tests are started in.
const fs::path kShippedFile = fs::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt";

std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase << std::setfill('0');
    // A newline follows the 16th byte of a row and also the last byte, so 17 bytes give a row of
    // 16 and a row of one, and an empty span gives an empty string. The int conversion makes the
    // stream print a number, not a character.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << std::setw(2) << int{bytes[i]} << (i % 16 == 15 || i + 1 == bytes.size() ? "\n" : " ");
    return out.str();
}

::testing::AssertionResult SameBytes(std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected)
{
    if (std::equal(actual.begin(), actual.end(), expected.begin(), expected.end()))
        return ::testing::AssertionSuccess();
    // The four-iterator form stops at the end of the shorter range. When 362 equal bytes are
    // compared with 363, the reported position is therefore 363, the first one that only the
    // longer side has.
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << "first difference at 1-based position " << (diff.first - actual.begin()) + 1
                                         << "\nactual (" << actual.size() << " bytes):\n"
                                         << Hex(actual) << "expected (" << expected.size() << " bytes):\n"
                                         << Hex(expected);
}

std::string ReadAll(const fs::path& file)
{
    // Binary mode keeps CR and LF exactly as stored, which the line end checks depend on. A file
    // that cannot be opened gives an empty string here, not an error.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reading of the shipped file that shares nothing with the decoder:
// drop CR and LF, then every third character starts a two-digit field.
Bytes NaiveDecode(const std::string& text)
{
    std::string joined;
    std::copy_if(text.begin(), text.end(), std::back_inserter(joined), [](char c) { return c != '\r' && c != '\n'; });
    Bytes out;
    // In "F0 41 " the fields start at indexes 0 and 3, and the character at index 2 is stepped
    // over unread. This holds only while each field is followed by exactly one separator.
    for (std::size_t g = 0; g < joined.size(); g += 3) out.push_back(std::stoi(joined.substr(g, 2), nullptr, 16));
    return out;
}

const Bytes& Shipped()
{
    // The file is read on the first call and kept until the program ends, so lambdas in the case
    // tables can hold a reference to these bytes and run much later.
    static const Bytes bytes = NaiveDecode(ReadAll(kShippedFile));
    return bytes;
}

// Sum of address and data bytes plus checksum must be a multiple of 128.
bool ChecksumHolds(std::span<const std::uint8_t> message)
{
    unsigned sum = 0;
    // Index 5 is the first address byte, after F0H and four header bytes. Writing the bound as i +
    // 1 < size leaves out the closing F7H and does not wrap around for an empty message, as size -
    // 1 would.
    for (std::size_t i = 5; i + 1 < message.size(); ++i) sum += message[i];
    return sum % 128 == 0;
}

// For the bytes 02 00 00 00 17H the sum is 25, so the result is 128 - 25 = 103 = 67H. When the sum
// is already a multiple of 128 the subtraction gives 80H, and the mask turns that into 0.
std::uint8_t ExpectedChecksum(std::span<const std::uint8_t> addressAndData)
{
    int sum = 0;
    for (auto b : addressAndData) sum += b;
    return static_cast<std::uint8_t>((0x80 - sum % 0x80) & 0x7F);
}

// The defaults give the layout of the shipped file, so a case names just the property it changes.
// perLine must not be 0, and lineEnds and separators must not be empty, because ToText takes
// remainders by all three.
struct TextStyle {
    std::size_t perLine = 16;
    // Used in rotation, one per line. A single empty string together with a perLine above the byte
    // count gives text with no line end at all.
    std::vector<std::string> lineEnds{"\r\n"};
    bool lower = false;
    // When false, the last field of a line is followed directly by the line end. Once line ends
    // are dropped, the next field then starts one character early and the stride of three is lost.
    bool lineEndsWithSeparator = true;
    std::string separators = " ";
};

std::string ToText(std::span<const std::uint8_t> bytes, const TextStyle& style)
{
    const char* digits = style.lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
        // The separator is picked by the number of the field in the whole text, not within its
        // line, so a rotation of several carries on across line ends.
        const char sep = style.separators[i % style.separators.size()];
        // The last byte closes its line even when the line is not full: 363 bytes at 16 per line
        // make 22 full lines and one of 11.
        const bool lineEnd = (i + 1) % style.perLine == 0 || i + 1 == bytes.size();
        if (!lineEnd || style.lineEndsWithSeparator) out += sep;
        if (lineEnd) out += style.lineEnds[line++ % style.lineEnds.size()];
    }
    return out;
}

// Takes the vector by value, so the caller's bytes stay as they are. The position counts from 1
// like those in the error texts; 0 or a position past the end makes at() throw instead of writing
// outside the vector.
Bytes With(Bytes bytes, std::size_t oneBasedPosition, std::uint8_t value)
{
    bytes.at(oneBasedPosition - 1) = value;
    return bytes;
}

// The caller must keep n within the vector's size, since the iterator is moved without a check.
Bytes Prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// ---------------------------------------------------------------------------
// Decoding text

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique within the table and made of letters,
    // digits or underscores.
    std::string name;
    // A function rather than a string, so the text is built when the test runs and not for the
    // whole table at once.
    std::function<std::string()> text;
    PatchError error;
    // An absent value leaves the decoded bytes unchecked, while an empty vector demands that the
    // decode hold no bytes.
    std::optional<Bytes> bytes;  // what the decode must hold
    // Fragments that must each occur somewhere in the detail text. They pin the position and the
    // reason without fixing the whole sentence.
    std::vector<std::string> detailHas;
};

// Lets the test framework print a case by its name when it reports a parameter.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.name; }

std::vector<DecodeCase> DecodeCases()
{
    const Bytes& v = Shipped();
    // The style is captured by value because it is a parameter that is gone once styled returns;
    // the bytes may be captured by reference because Shipped keeps them.
    const auto styled = [&v](TextStyle s) { return [&v, s] { return ToText(v, s); }; };
    std::vector<DecodeCase> cases{
        {"OneLine", styled({.perLine = 1000, .lineEnds = {""}}), PatchError::None, v, {}},
        {"SixteenPerLineCrLf", styled({}), PatchError::None, v, {}},
        {"OneFieldPerLineCr", styled({.perLine = 1, .lineEnds = {"\r"}}), PatchError::None, v, {}},
        {"SevenPerLineLf", styled({.perLine = 7, .lineEnds = {"\n"}}), PatchError::None, v, {}},
        {"MixedLineEnds", styled({.perLine = 5, .lineEnds = {"\r", "\r\n", "\n", "\r\r\n"}}), PatchError::None, v, {}},
        {"LowerCase", styled({.lower = true}), PatchError::None, v, {}},
        {"SeparatorNeverExamined", styled({.separators = "x,\tA7\x01-"}), PatchError::None, v, {}},
        {"FieldSplitAcrossLines",
         [&v] {
             auto t = ToText(v, {.perLine = 1000, .lineEnds = {""}});
             // Each offset allows for the characters inserted before it. The breaks belong at
             // offsets 1, 4 and 10 of the plain text "F0 41 10 6A"; two characters are already
             // added before the second and three before the third, which gives 1, 6 and 13.
             return t.insert(1, "\r\n").insert(6, "\r").insert(13, "\n");  // inside fields 1, 2 and 4
         },
         PatchError::None,
         v,
         {}},
        {"BlankLinesBetween", styled({.lineEnds = {"\r\n\r\n", "\r\r"}}), PatchError::None, v, {}},
        {"ByteOrderMarkSkipped", [&v] { return "\xEF\xBB\xBF" + ToText(v, {}); }, PatchError::None, v, {}},
        {"JunkAfterByte363Ignored",
         [&v] { return ToText(v, {}) + "ZZ not a field \x00\xFF"s; },
         PatchError::None,
         v,
         {}},
        {"FieldsAfterByte363Ignored", [&v] { return ToText(v, {}) + "80 81 F7 F0 00 "; }, PatchError::None, v, {}},
        {"LastFieldWithoutSeparator",
         styled({.perLine = 1000, .lineEnds = {""}, .lineEndsWithSeparator = false}),
         PatchError::None,
         v,
         {}},
        {"FinalSingleDigit",
         [] { return std::string("F0 41 7"); },
         PatchError::TooShort,
         Bytes{0xF0, 0x41, 0x07},
         {"only 3 bytes", "363"}},
        {"FinalSingleLowerDigitAfterLineEnd",
         [] { return std::string("f0 \r\na"); },
         PatchError::TooShort,
         Bytes{0xF0, 0x0A},
         {"only 2 bytes"}},
        {"SingleDigitAsByte363",
         [&v] { return ToText(Prefix(v, 362), {.perLine = 1000, .lineEnds = {""}}) + "7"; },
         PatchError::BadSegment,
         With(v, 363, 0x07),
         {"segment 3 (bytes 224-363) does not end with F7H: byte 363 is 07H"}},
        {"Empty", [] { return std::string(); }, PatchError::TooShort, Bytes{}, {"empty"}},
        {"OnlyLineEnds", [] { return std::string("\r\n\r\n\n\r"); }, PatchError::TooShort, Bytes{}, {"no bytes"}},
        {"Short362",
         [&v] { return ToText(Prefix(v, 362), {}); },
         PatchError::TooShort,
         Prefix(v, 362),
         {"only 362 bytes", "363 are needed"}},
        {"NotHexSecondDigit",
         [] { return std::string("F0 4G 10"); },
         PatchError::NotHex,
         Bytes{0xF0},
         {"byte 2 is not hexadecimal: 'G' at line 1, column 5"}},
        {"NotHexOnThirdLine",
         [&v] { return ToText(v, {}).replace(2 * 50 + 7 * 3, 2, "ZZ"); },
         PatchError::NotHex,
         Prefix(v, 39),
         {"byte 40 is not hexadecimal: 'Z' at line 3, column 22"}},
        {"NotHexControlCharacter",
         [] { return std::string("F0 4\x01 "); },
         PatchError::NotHex,
         Bytes{0xF0},
         {"byte 2", "character code 01H", "line 1, column 5"}},
        {"NotHexSpaceInField",
         [] { return std::string("F0  41 "); },
         PatchError::NotHex,
         Bytes{0xF0},
         {"byte 2", "' ' at line 1, column 4"}},
        // Lines that end without their separator break the stride.
        {"StrideBroken",
         styled({.lineEndsWithSeparator = false}),
         PatchError::NotHex,
         Prefix(v, 16),
         {"byte 17 is not hexadecimal: ' ' at line 2, column 3"}},
        {"BinaryJunk",
         [] {
             // The length 9 keeps the two NULs at the end, where a plain C string would stop. The
             // literal is split after \x7F because a hexadecimal escape takes in every hexadecimal
             // digit that follows, and the E would become part of it.
             return std::string(
                 "\x7F"
                 "ELF\x02\x01\x01\x00\x00",
                 9);
         },
         PatchError::NotHex,
         Bytes{},
         {"byte 1", "character code 7FH", "line 1, column 1"}},
        {"Segment1FirstNotF0",
         [&v] { return ToText(With(v, 1, 0x00), {}); },
         PatchError::BadSegment,
         With(v, 1, 0x00),
         {"segment 1 (bytes 1-83) does not start with F0H: byte 1 is 00H"}},
        {"Segment1StrayF7",
         [&v] { return ToText(With(v, 50, 0xF7), {}); },
         PatchError::BadSegment,
         std::nullopt,
         {"segment 1 (bytes 1-83) is not a stored message: byte 50 is F7H, above 7FH"}},
        {"Segment2LastNotF7",
         [&v] { return ToText(With(v, 223, 0x00), {}); },
         PatchError::BadSegment,
         std::nullopt,
         {"segment 2 (bytes 84-223) does not end with F7H: byte 223 is 00H"}},
        {"Segment2FirstNotF0",
         [&v] { return ToText(With(v, 84, 0x41), {}); },
         PatchError::BadSegment,
         std::nullopt,
         {"segment 2 (bytes 84-223) does not start with F0H: byte 84 is 41H"}},
        {"Segment3HighByte",
         [&v] { return ToText(With(v, 301, 0x80), {}); },
         PatchError::BadSegment,
         std::nullopt,
         {"segment 3 (bytes 224-363) is not a stored message: byte 301 is 80H, above 7FH"}},
        // Segments shifted by one field: the dump of a 139-byte tone block.
        {"SegmentsShifted",
         [&v] {
             Bytes b = v;
             // Removing byte 101, inside segment 2, moves all later bytes down by one. Segment 1
             // and the start of segment 2 stay valid, but position 223 now holds the F0H that used
             // to open segment 3.
             b.erase(b.begin() + 100);
             // Brings the count back to 363; without it the text would fail as too short before
             // the segments matter.
             b.push_back(0x00);
             return ToText(b, {});
         },
         PatchError::BadSegment,
         std::nullopt,
         {"segment 2", "does not end with F7H: byte 223 is F0H"}},
    };
    return cases;
}

class DecodeText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeText, GivesBytesOrError)
{
    const auto& c = GetParam();
    const auto decode = DecodePatchText(c.text());
    EXPECT_EQ(decode.error, c.error) << decode.detail;
    // This asks whether an expectation is present, not whether it is empty, so a case that expects
    // no bytes is still compared.
    if (c.bytes) {
        EXPECT_TRUE(SameBytes(decode.bytes, *c.bytes));
    }
    // Holds for the cases with further fields after byte 363 as well: the surplus must not be
    // stored.
    EXPECT_LE(decode.bytes.size(), kPatchBytes);
    for (const auto& part : c.detailHas) EXPECT_NE(decode.detail.find(part), std::string::npos) << decode.detail;
    // The detail text and the error code must agree: a success carries no detail and a failure
    // always has one.
    if (c.error == PatchError::None)
        EXPECT_TRUE(decode.detail.empty()) << decode.detail;
    else
        EXPECT_FALSE(decode.detail.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeText, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Reading files

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        // Process number, counter and random number together keep apart tests that run at the same
        // time in several processes, tests within one process, and leftovers of an earlier run.
        dir_ = fs::temp_directory_path() / ("velko-patchfile-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++) + "-" + std::to_string(rd()));
        // create_directory returns false when the directory already exists, so a name clash stops
        // the test instead of letting it work among old files.
        ASSERT_TRUE(fs::create_directory(dir_));
    }
    void TearDown() override
    {
        std::error_code ec;
        // Gives the owner back the rights a test may have taken from the file. The error code
        // overloads keep the cleanup quiet when a test left no such file.
        fs::permissions(dir_ / kPatchFileName, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path File() const { return dir_ / kPatchFileName; }

    fs::path dir_;
};

// One state of the file system and what reading it must give. make receives a path at which
// nothing exists yet and may put a file, link, directory or FIFO there, or leave it empty.
struct FileCase {
    std::string name;
    std::function<void(const fs::path& file)> make;
    PatchError error;
    std::vector<std::string> detailHas;
    // Set to false where reading the path as plain text is not possible or too costly: nothing
    // there, a directory, a FIFO whose opening would wait for a writer, or 100 MB that ReadAll
    // would load whole.
    bool sameAsText = true;  // the file's contents decode alike through DecodePatchText
};

std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.name; }

// The stream is closed when the function returns, so the contents are complete before the reader
// opens the file. Binary mode keeps the chosen line ends.
void WriteFile(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
}

constexpr std::uintmax_t k100MB = 100u * 1024 * 1024;

std::vector<FileCase> FileCases()
{
    // Turns a function that produces text into one that writes it to a path. The function is
    // captured by value because it must outlive this call.
    const auto text = [](std::function<std::string()> f) {
        return [f](const fs::path& file) { WriteFile(file, f()); };
    };
    // In the last case the good dump starts after more line ends than the read limit allows, so
    // just the two leading fields are found and the detail names the limit instead of the file's
    // size.
    return {
        {"ShippedCopy", [](const fs::path& f) { fs::copy_file(kShippedFile, f); }, PatchError::None, {}},
        {"Missing", [](const fs::path&) {}, PatchError::Missing, {"does not exist"}, false},
        {"DanglingLink",
         [](const fs::path& f) { fs::create_symlink("nowhere.txt", f); },
         PatchError::Missing,
         {"it is a link to \"nowhere.txt\", a file that does not exist"},
         false},
        {"LinkToGoodFile",
         [](const fs::path& f) {
             fs::copy_file(kShippedFile, f.parent_path() / "real.txt");
             // The link holds an absolute path to a copy in the same temporary directory, so the
             // target is removed together with it.
             fs::create_symlink(f.parent_path() / "real.txt", f);
         },
         PatchError::None,
         {}},
        {"Empty", text([] { return std::string(); }), PatchError::TooShort, {"empty"}},
        {"Directory", [](const fs::path& f) { fs::create_directory(f); }, PatchError::Unreadable, {"directory"}, false},
        {"Fifo",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         PatchError::Unreadable,
         {"FIFO"},
         false},
        {"NotHex",
         text([] { return ToText(Shipped(), {}).replace(0, 2, "FG"); }),
         PatchError::NotHex,
         {"byte 1 is not hexadecimal: 'G' at line 1, column 2"}},
        {"Short", text([] { return ToText(Prefix(Shipped(), 300), {}); }), PatchError::TooShort, {"only 300 bytes"}},
        {"BrokenSegment",
         text([] { return ToText(With(Shipped(), 140, 0xF7), {}); }),
         PatchError::BadSegment,
         {"segment 2", "byte 140 is F7H"}},
        {"BinaryJunk",
         text([] {
             std::string junk;
             // The first value is 11, which is neither a hexadecimal digit nor CR or LF, so byte 1
             // is refused. As 37 is odd, each run of 256 steps goes through all byte values once.
             for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
             return junk;
         }),
         PatchError::NotHex,
         {"byte 1"}},
        {"LfOnlyAsOnLinux", text([] { return ToText(Shipped(), {.lineEnds = {"\n"}}); }), PatchError::None, {}},
        // A CR LF split across the reader's chunks still counts as one line end.
        {"LineCountAcrossChunks",
         text([] {
             std::string t = "F0 ";
             for (int i = 0; i < 2047; ++i) t += "\r\n";
             return t + "4G";
         }),
         PatchError::NotHex,
         {"byte 2 is not hexadecimal: 'G' at line 2048, column 2"}},
        {"FieldAcrossChunks",
         text([] {
             // With 4095 characters in front, the two digits of the first field lie at offsets
             // 4095 and 4096, on both sides of a 4096-character boundary.
             std::string t(4095, '\n');
             return t + ToText(Shipped(), {.perLine = 1000, .lineEnds = {""}});
         }),
         PatchError::None,
         {}},
        // Sparse: nothing but NULs, refused at the first character.
        {"Huge100MBOfNuls",
         [](const fs::path& f) {
             // The file has to exist before resize_file can lengthen it. The added part reads as
             // NUL bytes.
             WriteFile(f, "");
             fs::resize_file(f, k100MB);
         },
         PatchError::NotHex,
         {"byte 1", "character code 00H"},
         false},
        // A good dump followed by a sparse tail that is never read.
        {"Huge100MBAfterGoodDump",
         [](const fs::path& f) {
             fs::copy_file(kShippedFile, f);
             // The NULs after the dump are not hexadecimal, so success shows that nothing past
             // byte 363 is judged.
             fs::resize_file(f, k100MB);
         },
         PatchError::None,
         {},
         false},
        // Only line ends after two fields: given up after the read limit.
        {"LineEndsBeyondReadLimit",
         text([] { return "F0 41 " + std::string(kPatchReadLimit + 10, '\n') + ToText(Shipped(), {}); }),
         PatchError::TooShort,
         {"only 2 bytes in its first 1048576 characters"}},
    };
}

// TempDir already derives from the framework's Test class, so the parameter comes from the
// interface class; TestWithParam would bring in a second Test base.
class ReadFile : public TempDir, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadFile, GivesBytesOrError)
{
    const auto& c = GetParam();
    c.make(File());
    // A failed ASSERT inside make leaves just that lambda, not this test. Without this return the
    // read would go on with a path that was not set up.
    if (HasFatalFailure()) return;
    const auto decode = ReadPatchFile(File());
    EXPECT_EQ(decode.error, c.error) << decode.detail;
    for (const auto& part : c.detailHas) EXPECT_NE(decode.detail.find(part), std::string::npos) << decode.detail;
    if (c.error == PatchError::None) {
        EXPECT_TRUE(SameBytes(decode.bytes, Shipped()));
    }
    // Reading in chunks must be invisible: the same contents as one string give the same error,
    // wording and bytes, line and column numbers included.
    if (c.sameAsText) {
        const auto fromText = DecodePatchText(ReadAll(File()));
        EXPECT_EQ(fromText.error, decode.error);
        EXPECT_EQ(fromText.detail, decode.detail);
        EXPECT_TRUE(SameBytes(decode.bytes, fromText.bytes));
    }
    // Called for successful decodes too, so the description has to name the file and stay on one
    // line whatever the outcome.
    const auto described = DescribePatchError(File(), decode);
    EXPECT_NE(described.find(File().string()), std::string::npos) << described;
    EXPECT_EQ(described.find('\n'), std::string::npos) << described;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFile, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TempDir, FileWithoutReadPermissionIsUnreadable)
{
    // Root may open the file in spite of its permissions, so the refusal tested here could not
    // occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their permissions";
    fs::copy_file(kShippedFile, File());
    // Removes all permission bits; TearDown puts the owner's back.
    fs::permissions(File(), fs::perms::none);
    const auto decode = ReadPatchFile(File());
    EXPECT_EQ(decode.error, PatchError::Unreadable);
    EXPECT_NE(decode.detail.find("cannot be opened"), std::string::npos) << decode.detail;
}

TEST(PatchErrorText, NamesFileAndProblemOnOneLine)
{
    const fs::path file = "/opt/velko/patchinit.txt";
    const auto text = DescribePatchError(file, DecodePatchText("F0 4G"));
    EXPECT_EQ(text,
              "The patch file \"/opt/velko/patchinit.txt\" cannot be used: "
              "byte 2 is not hexadecimal: 'G' at line 1, column 5.");
    // The path to be named and the decode result are separate arguments, so they may differ as
    // here. The newline in the path must come out as the four characters \x0A, or the message
    // would break into two lines.
    const auto missing = DescribePatchError("/a\nb/patchinit.txt", ReadPatchFile("/nonexistent-velko-dir/x"));
    EXPECT_EQ(missing, "The patch file \"/a\\x0Ab/patchinit.txt\" cannot be used: it does not exist.");
}

// ---------------------------------------------------------------------------
// The five messages

constexpr std::array<std::uint8_t, 5> kBlocks{0x00, 0x10, 0x12, 0x14, 0x16};
// The first length is 6 header bytes, the part, 74 copied bytes, the checksum and F7H. The others
// are 6 header bytes, part and block, 130 copied bytes, the checksum and F7H.
constexpr std::array<std::size_t, 5> kLengths{83, 140, 140, 140, 140};

std::span<const std::uint8_t> Segment(const Bytes& b, int i)
{
    // Offsets from 0 of three adjoining segments: 83 + 140 = 223 and 223 + 140 = 363. The result
    // is a view, so the bytes passed in must outlive it and number at least 363.
    constexpr std::array<std::size_t, 3> first{0, 83, 223};
    constexpr std::array<std::size_t, 3> size{83, 140, 140};
    return std::span(b).subspan(first[i], size[i]);
}

// The message as the layout prescribes, written out position by position.
Bytes ExpectedMessage(const Bytes& file, int index, std::uint8_t part)
{
    // Messages 1 and 2 come from segments 1 and 2, while messages 3, 4 and 5 are all made from
    // segment 3 and differ by the block written below.
    const auto seg = Segment(file, index == 0 ? 0 : index == 1 ? 1 : 2);
    Bytes m(seg.begin(), seg.begin() + 6);
    m.push_back(part);
    if (index == 0) {
        // The block byte at index 7 is copied from the file here, since the common block keeps its
        // own. The other branch writes the block itself and so copies from index 8 on.
        m.insert(m.end(), seg.begin() + 7, seg.begin() + 81);  // S1[8..81]
    } else {
        m.push_back(kBlocks[index]);
        m.insert(m.end(), seg.begin() + 8, seg.begin() + 138);  // S[9..138]
    }
    // Must come before F7H is added, because the sum runs from the first address byte at index 5
    // to the end of what the message holds so far.
    m.push_back(ExpectedChecksum(std::span(m).subspan(5)));
    m.push_back(0xF7);
    return m;
}

class InitMessages : public ::testing::TestWithParam<int> {};

TEST_P(InitMessages, MatchShippedFileByteForByte)
{
    const auto part = static_cast<std::uint8_t>(GetParam());
    const Bytes& file = Shipped();
    const auto messages = BuildInitMessages(file, part);
    ASSERT_EQ(messages.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        const auto& m = messages[i];
        // Stops the test on a wrong length, as the fixed indexes further down would otherwise
        // reach outside the message.
        ASSERT_EQ(m.size(), kLengths[i]) << Hex(m);
        EXPECT_TRUE(SameBytes(m, ExpectedMessage(file, i, part)));
        EXPECT_TRUE(SameBytes(std::span(m).first(6), std::array<std::uint8_t, 6>{0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02}));
        EXPECT_EQ(m[6], part) << Hex(m);
        EXPECT_EQ(m[7], kBlocks[i]) << Hex(m);
        EXPECT_EQ(m.back(), 0xF7);
        EXPECT_TRUE(std::all_of(m.begin() + 1, m.end() - 1, [](auto b) { return b < 0x80; })) << Hex(m);
        EXPECT_TRUE(ChecksumHolds(m)) << Hex(m);
        EXPECT_TRUE(IsWellFormedDataSet(m)) << Hex(m);
    }
    // The stored messages address part 0 and their own block; moving them
    // lowers the checksum by the part and by the block's distance.
    const auto stored = [&](int s) { return Segment(file, s)[Segment(file, s).size() - 2]; };
    // The mask handles a checksum that would drop below zero: a stored 01H at part 3 gives -2,
    // which becomes 7EH. Index 81 is the second to last of 83 bytes, as 138 is of 140.
    EXPECT_EQ(messages[0][81], (stored(0) - part) & 0x7F);
    EXPECT_EQ(messages[1][138], (stored(1) - part) & 0x7F);
    EXPECT_EQ(messages[2][138], (stored(2) - part) & 0x7F);
    // Segment 3 is stored for block 12H, so block 14H adds 2 to the address sum and block 16H adds
    // 4, and the checksum falls by as much.
    EXPECT_EQ(messages[3][138], (stored(2) - part - 2) & 0x7F);
    EXPECT_EQ(messages[4][138], (stored(2) - part - 4) & 0x7F);
    // Messages 3, 4 and 5 differ only in the block byte and the checksum.
    for (int i = 3; i < 5; ++i)
        for (std::size_t k = 0; k < 140; ++k)
            if (k != 7 && k != 138) {
                EXPECT_EQ(messages[i][k], messages[2][k]) << "message " << i + 1 << " position " << k + 1;
            }
}

// The lowest and highest part that give messages, and one between them.
INSTANTIATE_TEST_SUITE_P(Parts, InitMessages, ::testing::Values(0, 3, 8));

TEST(InitMessageRules, StoredChecksum67HGivesOneHundredThreeMinusPart)
{
    // A common block whose data sum to 17H stores checksum 67H at part 0.
    Bytes file = Shipped();
    // Data start at index 9, so this is data offset 10H. The address adds 02H, making 19H = 25 in
    // all and 128 - 25 = 103 = 67H. The other common data bytes must add nothing for this to hold.
    file[9 + 0x10] = 0x17;
    file[81] = 0x67;
    // The altered bytes must still count as a valid patch, or BuildInitMessages would return
    // nothing for a reason unrelated to the checksum.
    ASSERT_EQ(DecodePatchText(ToText(file, {})).error, PatchError::None);
    for (int p = 0; p < kPartCount; ++p) {
        const auto messages = BuildInitMessages(file, static_cast<std::uint8_t>(p));
        ASSERT_EQ(messages.size(), 5u);
        EXPECT_EQ(messages[0][6], p);
        // From 103 down no part reaches zero, so the plain subtraction needs no mask here.
        EXPECT_EQ(messages[0][81], 103 - p) << Hex(messages[0]);
        EXPECT_TRUE(ChecksumHolds(messages[0])) << Hex(messages[0]);
    }
    const auto atPart3 = BuildInitMessages(file, 3)[0];
    EXPECT_EQ(atPart3[6], 0x03);
    EXPECT_EQ(atPart3[81], 0x64);
}

TEST(InitMessageRules, NothingFromBytesThatFailTheChecks)
{
    const Bytes& v = Shipped();
    struct Case {
        const char* name;
        Bytes bytes;
        int part;
    };
    // Each row breaks a single condition. The part rows use good bytes, so the part alone must
    // cause the refusal. The bytes go to BuildInitMessages without being decoded first, so it has
    // to check them itself.
    const std::vector<Case> cases{
        {"short", Prefix(v, 362), 0},
        {"empty", {}, 0},
        {"stray F7 in segment 1", With(v, 40, 0xF7), 0},
        {"segment 3 not ended", With(v, 363, 0x00), 0},
        {"part 9", v, 9},
        {"part 255", v, 255},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(BuildInitMessages(c.bytes, static_cast<std::uint8_t>(c.part)).empty()) << c.name;
}

// ---------------------------------------------------------------------------
// The shipped file

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(ShippedFile, IsUppercaseFieldsInCrLfLinesOfSixteen)
{
    const auto text = ReadAll(kShippedFile);
    ASSERT_FALSE(text.empty()) << kShippedFile;
    std::size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        // Stops here because a position of npos would make the substring and the next start
        // meaningless.
        ASSERT_NE(end, std::string::npos) << "last line has no CR LF";
        const auto line = text.substr(start, end - start);
        // The trace text also counts the line. The totals at the end of the test rely on this
        // increment, so it cannot go without counting elsewhere.
        SCOPED_TRACE("line " + std::to_string(++lines) + ": " + line);
        ASSERT_FALSE(line.empty());
        // A whole number of three-character fields keeps the line[i + 2] below inside the line.
        ASSERT_EQ(line.size() % 3, 0u);
        EXPECT_LE(line.size() / 3, 16u);
        for (std::size_t i = 0; i < line.size(); i += 3) {
            EXPECT_TRUE(IsUpperHex(line[i]) && IsUpperHex(line[i + 1])) << "field at column " << i + 1;
            EXPECT_EQ(line[i + 2], ' ');
        }
        start = end + 2;
    }
    // Equal counts mean that each CR and LF belongs to one of the pairs that ended a line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), lines);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines);
}

TEST(ShippedFile, HoldsThreeStoredMessagesWithCorrectChecksums)
{
    const Bytes& v = Shipped();
    ASSERT_EQ(v.size(), kPatchBytes) << Hex(v);
    // Two decoders that share no code must agree on the file, which also backs the use of Shipped
    // as expected value in the other tests.
    const auto decode = ReadPatchFile(kShippedFile);
    ASSERT_EQ(decode.error, PatchError::None) << decode.detail;
    EXPECT_TRUE(SameBytes(decode.bytes, v));

    // The heads differ at index 7 alone, the block: 00H for the first segment, 10H and 12H for the
    // two others.
    const std::array<std::array<std::uint8_t, 9>, 3> heads{{
        {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x00, 0x00},
        {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x10, 0x00},
        {0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, 0x00, 0x12, 0x00},
    }};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE("segment " + std::to_string(s + 1));
        const auto seg = Segment(v, s);
        EXPECT_TRUE(SameBytes(seg.first(9), heads[s]));
        EXPECT_EQ(seg.back(), 0xF7) << Hex(seg);
        EXPECT_TRUE(ChecksumHolds(seg)) << Hex(seg);
        EXPECT_TRUE(IsWellFormedDataSet(seg)) << Hex(seg);
    }
}

TEST(ShippedFile, CarriesThePanelsStartValues)
{
    const Bytes& v = Shipped();
    ASSERT_EQ(v.size(), kPatchBytes);
    // Data byte at offset k sits at segment position 10 + k.
    std::array<std::map<int, int>, 3> want;  // per segment: offset -> data byte
    for (const auto& bar : ScrollBars()) {
        const int value = bar.DataByte(bar.start);
        if (bar.block == SendBlock::Common) want[0][bar.offset] = value;
        // Both tone segments start from the same values; they part ways at the filter byte set
        // further down.
        if (bar.block == SendBlock::Tone) want[1][bar.offset] = want[2][bar.offset] = value;
    }
    for (const auto& box : Combos()) {
        if (box.block == SendBlock::Common) want[0][box.offset] = 0;
        if (box.block == SendBlock::Tone || box.block == SendBlock::FilterType)
            want[1][box.offset] = want[2][box.offset] = 0;
    }
    const auto wave = WaveDataFor(0);
    ASSERT_TRUE(wave);
    // Entry 0 of the wave data is the offset of its first byte and entries 1 to 4 are the bytes
    // themselves, so entry k belongs at that offset plus k - 1.
    for (int k = 1; k < 5; ++k) want[1][(*wave)[0] + k - 1] = want[2][(*wave)[0] + k - 1] = (*wave)[k];
    want[0][kFilterCommonOffset] = 0;
    // Set after the loops over the tables, so this value wins if a table entry has the same
    // offset.
    want[1][kFilterToneOffset] = 1;  // first tone on
    want[2][kFilterToneOffset] = 0;  // second tone off

    // A few written out, so a wrong table cannot pass unnoticed.
    EXPECT_EQ(want[1].at(0x2F), 100);
    EXPECT_EQ(want[1].at(0x51), 127);
    EXPECT_EQ(want[1].at(0x6D), 7);
    EXPECT_EQ(want[1].at(0x04), 0x0D);
    EXPECT_EQ(want[0].at(0x39), 0);

    // A segment's size less 9 bytes up to the first data byte and 2 for checksum and F7H: 83 - 11
    // = 72 and 140 - 11 = 129.
    const std::array<std::size_t, 3> dataBytes{72, 129, 129};
    for (int s = 0; s < 3; ++s) {
        const auto seg = Segment(v, s);
        for (std::size_t k = 0; k < dataBytes[s]; ++k) {
            // find leaves the map as it is, where operator[] would add an entry for each offset
            // asked about.
            const auto it = want[s].find(static_cast<int>(k));
            const int expected = it == want[s].end() ? 0 : it->second;
            EXPECT_EQ(seg[9 + k], expected) << "segment " << s + 1 << " offset " << std::hex << k << "H\n" << Hex(seg);
        }
    }
}

}  // namespace
}  // namespace velko
