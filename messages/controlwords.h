#pragma once

#include <string>
#include <string_view>

#include "messages/parammap.h"

namespace velko {

// What a bar or box of the parameter tables sets, in a musician's words
// ("Filter cutoff"); empty for a name the tables do not hold.
std::string_view ControlWords(std::string_view name);

// A bar's tooltip: its words, its name, its range in positions and its
// position now, "Filter cutoff (Fcutoff): 1–128, now 103".
std::string BarTip(const ScrollBarSpec& bar, int position);
// A box's: its first and last item stand for the range, and `shown` is the
// text it shows now, "Filter type (F): Off–24dB LP, now BP".
std::string BoxTip(const ComboSpec& box, std::string_view shown);

}  // namespace velko
