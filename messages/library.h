#pragma once

// The rules of the library folder that need no file system: what a name may
// be, and which names the filter keeps.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

inline constexpr std::size_t kLibraryNameMaxBytes = 200;

// Why a name for Add or Rename is refused, naming the rule; empty when the
// name may be used. The name is one file name without ".syx", UTF-8.
std::optional<std::string> LibraryNameProblem(std::string_view name);

// The text with its letters in one case, for matching that ignores case:
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals become
// small letters; everything else stays as it is.
std::string FoldCase(std::string_view utf8);

// The order a file manager shows names in: case ignored (as FoldCase), and
// runs of digits compared by value, so "Pad 2" comes before "Pad 10".
// Negative, zero or positive as a comes before, with or after b; names
// equal but for case or leading zeros compare equal.
int NaturalCompare(std::string_view a, std::string_view b);
// The same for names already folded, for sorting many.
int NaturalCompareFolded(std::string_view a, std::string_view b);

// The filter's words, folded, split at spaces and tabs.
std::vector<std::string> FilterWords(std::string_view filter);
// Every word occurs somewhere in the folded name; no words keep every name.
bool MatchesFilterWords(std::string_view foldedName, const std::vector<std::string>& words);
bool MatchesFilter(std::string_view name, std::string_view filter);

}  // namespace velko
