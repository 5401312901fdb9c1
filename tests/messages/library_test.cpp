// The library's name rules and the filter's word matching.
#include <gtest/gtest.h>

#include <string>

#include "messages/library.h"

using namespace velko;

namespace {

struct NameCase {
    // A std::string, so that a name can hold a NUL byte and keep its full length, as the five-byte
    // Nul case does.
    std::string name;
    const char* rule;  // a piece of the refusal; nullptr: the name is taken
};

TEST(LibraryName, EachRuleNamesItself)
{
    // A dot is refused at the start but taken further in, as in a.b.syx. C2 85 is U+0085, a
    // control character of two bytes in UTF-8, so a test for single bytes below 20H would miss it.
    const NameCase cases[] = {
        {"Round", nullptr},
        {"Pad 10", nullptr},
        {"Bässe ünd Pads", nullptr},
        {"a.b.syx", nullptr},
        {"", "empty"},
        {"Bass/Round", "\"/\""},
        {"/", "\"/\""},
        {".hidden", "start with \".\""},
        {"..", "start with \".\""},
        {"Tab\there", "control character"},
        {"New\nline", "control character"},
        {std::string("Nul\0x", 5), "control character"},
        {"Del\x7F", "control character"},
        {"C1 \xC2\x85", "control character"},
        {std::string(200, 'a'), nullptr},
        {std::string(201, 'a'), "200 bytes"},
        // 100 two-byte letters are 200 bytes; one more is too many.
        [] {
            std::string s;
            for (int i = 0; i < 100; ++i) s += "\xC3\xA4";
            return NameCase{s, nullptr};
        }(),
        [] {
            std::string s;
            for (int i = 0; i < 101; ++i) s += "\xC3\xA4";
            return NameCase{s, "200 bytes"};
        }(),
    };
    for (const NameCase& c : cases) {
        const auto problem = LibraryNameProblem(c.name);
        if (!c.rule) {
            EXPECT_FALSE(problem) << "\"" << c.name << "\" refused: " << problem.value_or("");
        } else {
            // ASSERT, not EXPECT, because the next line dereferences problem.
            ASSERT_TRUE(problem) << "\"" << c.name << "\" taken";
            EXPECT_NE(problem->find(c.rule), std::string::npos) << "\"" << c.name << "\": " << *problem;
        }
    }
}

struct FilterCase {
    const char* name;
    const char* filter;
    bool kept;
};

TEST(LibraryFilter, EveryWordIgnoringCase)
{
    // The filter is split at white space, and each word must occur somewhere in the name, in any
    // order and even inside a longer word. "pad 1" keeps Pad 10 because 1 is found in 10, and
    // drops Pad 2. A blank filter has no word that could fail, so it keeps the name.
    const FilterCase cases[] = {
        {"Bass/Round", "", true},
        {"Bass/Round", "   ", true},
        {"Bass/Round", "round", true},
        {"Bass/Round", "ROUND bass", true},
        {"Bass/Round", "bass pad", false},
        {"Bass/Round", "ss/ro", true},
        {"Bass/Round", "  round\t bass  ", true},
        {"Pad 10", "pad 1", true},
        {"Pad 2", "pad 1", false},
        {"Ärger Bass", "ärger", true},
        {"ärger bass", "ÄRGER", true},
        {"ŁÓDŹ", "łódź", true},
        {"Ωmega", "ωMEGA", true},
        {"Бас", "бАС", true},
        {"Strings", "strings strings", true},
        {"Strings", "stringsx", false},
        // Bytes that are not UTF-8 stay themselves and still match.
        {"Bad \xFF name", "\xFF", true},
        {"Bad \xFF name", "NAME", true},
    };
    for (const FilterCase& c : cases)
        EXPECT_EQ(MatchesFilter(c.name, c.filter), c.kept) << "\"" << c.name << "\" with \"" << c.filter << "\"";
}

TEST(LibraryFilter, WordsAreFoldedOnce)
{
    // FilterWords splits and folds the filter once, for use on many names. The caller folds the
    // name with FoldCase before MatchesFilterWords sees it.
    const auto words = FilterWords(" Pad  WARM\t");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], "pad");
    EXPECT_EQ(words[1], "warm");
    EXPECT_TRUE(MatchesFilterWords(FoldCase("Warm Pad 3"), words));
    EXPECT_FALSE(MatchesFilterWords(FoldCase("Warm Lead"), words));
}

TEST(LibrarySort, NumbersByValueAndCaseIgnored)
{
    // Runs of digits compare as numbers, so 2 and 007 come before 10. The twenty-digit case does
    // not fit in 64 bits, so a run cannot simply be converted to such an integer. A result of 0
    // does not mean identical names: Pad 02 and Pad 2 give 0.
    const struct {
        const char* a;
        const char* b;
        int order;  // -1: a first, 0: equal, 1: b first
    } cases[] = {
        {"Pad 2", "Pad 10", -1},
        {"pad 2", "Pad 10", -1},
        {"Pad 10", "pad 9", 1},
        {"Pad 02", "Pad 2", 0},
        {"Pad 007", "Pad 10", -1},
        {"Pad 99999999999999999999", "Pad 100000000000000000000", -1},
        {"Bass", "bass", 0},
        {"Bass", "Bass 1", -1},
        {"Bass/Round", "Bass/round", 0},
        {"a1b2", "a1b10", -1},
        {"a10b", "a9c", 1},
        {"Zebra", "apple", 1},
        {"\xC3\x84rger", "\xC3\xA4rger", 0},  // capital and small A with diaeresis
        {"", "a", -1},
        {"1", "a", -1},
    };
    for (const auto& c : cases) {
        const int got = NaturalCompare(c.a, c.b);
        // Reduced to its sign, so NaturalCompare may return a number of any size.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << "\"" << c.a << "\" vs \"" << c.b << "\"";
        // Sorting needs the swapped call to give the opposite sign.
        const int back = NaturalCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << "\"" << c.b << "\" vs \"" << c.a << "\"";
    }
}

}  // namespace
