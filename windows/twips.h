#pragma once

#include <QFont>
#include <QString>

namespace velko {

// Window layouts are given in twips; 15 twips make one device-independent
// pixel (1440 twips = 96 px = one inch). Qt's high-DPI scaling does the rest.
constexpr int Px(int twips) { return (twips + 7) / 15; }

inline QFont MakeFont(const char* family, double points, bool bold = false)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

}  // namespace velko
