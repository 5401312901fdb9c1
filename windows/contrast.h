#pragma once

class QColor;

namespace velko {

// WCAG 2 relative luminance of an opaque colour: 0 for black, 1 for white.
double RelativeLuminance(const QColor& colour);
// WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on
// white); the order does not matter. Text wants 4.5 at least, a control's
// outline 3.
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace velko
