#pragma once

class QComboBox;

namespace velko {

class ParamScrollBar;
struct ComboSpec;

// The control's tooltip says what it sets, its range and its value, and
// keeps saying it as the value changes.
void KeepBarTip(ParamScrollBar* bar);
void KeepBoxTip(QComboBox* box, const ComboSpec& spec);

}  // namespace velko
