#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

namespace velko {

// Paints the program's name in extruded metallic letters on black. Small
// sizes get a lone "V": five letters are unreadable in a handful of pixels.
// Used by the art renderer; the program itself loads the rendered images.
QImage DrawLogo(QSize size);

// The sizes a title bar or task switcher draws. Every window sends each of
// its icon's images to the X server when it is created, and launchers take
// the large sizes from the installed theme icons, not from the window.
// Built from compiled-in raw pixels: decoding PNGs would load Qt's image
// plugins before the first window can map.
QIcon WindowIcon();

// The About window's 320 x 240 background picture, over compiled-in pixels
// (no copy, no decoder).
QImage AboutImage();
QPixmap AboutPicture();

}  // namespace velko
