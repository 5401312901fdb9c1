/*
 * Paints the logo from font outlines and, apart from that, wraps ready-made pixel tables as the
 * window icon and the about picture. DrawLogo fits the glyph outline to the image, then paints
 * from back to front: reflection, extrusion, face, bevel and glint, so the order of its steps
 * decides what covers what. The icon and about functions do not call it; they and their tables
 * drop out when VELKO_LOGO_DRAW_ONLY is defined, which leaves the drawing usable without
 * artpixels.h.
 */
#include "windows/logo.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>

#ifndef VELKO_LOGO_DRAW_ONLY
#include "artpixels.h"
#endif

namespace velko {
namespace {

// Up to this length of the shorter side, in pixels, the logo is a single letter without reflection
// or glint.
constexpr int kSmallIcon = 48;

// Linear blend, a at t = 0 and b at t = 1; t is expected within that range. Alpha is not carried
// over, so the result is opaque. Red 128 and 34 at 0.5 give 81.
QColor Mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Chrome: bright sky above a dark horizon, lighter ground below.
QLinearGradient ChromeFace(qreal top, qreal bottom)
{
    // Top and bottom are in the painter's coordinates, not relative to the shape. The stops at
    // 0.50 and 0.53 lie close together to make the horizon a sharp edge.
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.00, QColor(255, 255, 255));
    g.setColorAt(0.30, QColor(205, 212, 224));
    g.setColorAt(0.50, QColor(120, 128, 144));
    g.setColorAt(0.53, QColor(62, 68, 82));
    g.setColorAt(0.70, QColor(150, 158, 172));
    g.setColorAt(1.00, QColor(235, 240, 248));
    return g;
}

QPainterPath GlyphPath(const QString& text, bool condensed)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    if (condensed) font.setStretch(QFont::Condensed);
    font.setBold(true);
    // A reference size only; DrawLogo scales the outline to fit. The baseline is at y = 0, so
    // letters lie at negative y and callers must go by the bounding box.
    font.setPixelSize(200);
    font.setStyleStrategy(QFont::ForceOutline);
    QPainterPath path;
    path.addText(0, 0, font, text);
    return path;
}

}  // namespace

QImage DrawLogo(QSize size)
{
    // An empty size becomes 1 by 1, since QPainter cannot paint on a null image.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    const qreal w = image.width();
    const qreal h = image.height();
    const bool small = std::min(w, h) <= kSmallIcon;
    const bool wide = w > h * 1.2;
    const bool reflect = !small;
    // A square holds the word better in tall, narrow letters.
    const bool condensed = !small && !wide;
    const qreal stretchY = condensed ? 1.45 : 1.0;

    const QPainterPath glyphs = GlyphPath(small ? QStringLiteral("V") : QStringLiteral("Velko"), condensed);
    const QRectF raw = glyphs.boundingRect();

    // Leave room for the extrusion and the reflection below.
    const qreal depthRatio = 0.09;
    const qreal availW = w * (small ? 0.86 : 0.90);
    const qreal availH = h * (small ? 0.86 : 0.46);
    const qreal rawH = raw.height() * stretchY;
    // The extrusion grows with the letters, so its share is part of the divisor. A 500 by 200
    // outline in 450 by 100 gives min(450 / 518, 100 / 218) = 0.459: the face is 91.7 high, the
    // depth 8.3, together 100.
    const qreal scale = std::min(availW / (raw.width() + rawH * depthRatio), availH / (rawH * (1 + depthRatio)));
    const qreal depth = std::max(1.0, rawH * scale * depthRatio);
    const qreal faceW = raw.width() * scale;
    const qreal faceH = rawH * scale;
    const qreal left = (w - faceW - depth) / 2;
    // With a reflection the block is centred at 40% of the height. At h = 100 it is normally at
    // most 46 high, from 17 to 63, and the rest is left for the mirror image.
    const qreal top = reflect ? h * 0.40 - (faceH + depth) / 2 : (h - faceH - depth) / 2;

    QTransform place;
    // Qt applies the scale to a point before this translation, so the outline's own offset is
    // subtracted in scaled units.
    place.translate(left - raw.left() * scale, top - raw.top() * scale * stretchY);
    place.scale(scale, scale * stretchY);
    const QPainterPath face = place.map(glyphs);
    const QRectF faceBox = face.boundingRect();

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    if (reflect) {
        // Faint mirror image on the black floor.
        QImage mirror(image.size(), QImage::Format_ARGB32_Premultiplied);
        mirror.fill(Qt::transparent);
        {
            // The inner block ends this painter before the mirror image is drawn onto the logo.
            QPainter m(&mirror);
            m.setRenderHint(QPainter::Antialiasing);
            const qreal floor = faceBox.bottom() + depth;
            QTransform flip;
            // Maps y to 2 * floor + 0.6 * depth - y. With floor 60 and depth 5, the face's bottom
            // edge at 55 lands at 68.
            flip.translate(0, 2 * floor + depth * 0.6);
            flip.scale(1, -1);
            m.setPen(Qt::NoPen);
            m.setBrush(ChromeFace(faceBox.top(), faceBox.bottom()));
            m.drawPath(flip.map(face));
            // DestinationIn keeps what is painted but multiplies it by the gradient's alpha: about
            // 35% at the floor, nothing from 0.75 face heights below it.
            m.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(0, floor, 0, floor + faceH * 0.75);
            fade.setColorAt(0, QColor(0, 0, 0, 90));
            fade.setColorAt(1, QColor(0, 0, 0, 0));
            m.fillRect(mirror.rect(), fade);
        }
        p.drawImage(0, 0, mirror);
    }

    // Extrusion: a stack of copies toward the lower right, dark at the back.
    const QColor back(34, 38, 48);
    const QColor front(128, 136, 152);
    // Two layers per pixel of depth, so that the half-pixel steps merge into a solid side.
    const int layers = std::max(1, static_cast<int>(std::ceil(depth * 2)));
    // The farthest copy comes first and nearer ones cover it; the face at offset 0 follows after
    // the loop.
    for (int i = layers; i >= 1; --i) {
        const qreal t = static_cast<qreal>(i) / layers;
        const qreal d = depth * t;
        QLinearGradient side(0, faceBox.top() + d, 0, faceBox.bottom() + d);
        side.setColorAt(0, Mix(front, back, t));
        // The lower end is darker, but clamped so it does not go beyond the back colour.
        side.setColorAt(1, Mix(front, back, std::min(1.0, t + 0.35)));
        p.setBrush(side);
        p.drawPath(face.translated(d, d));
    }

    p.setBrush(ChromeFace(faceBox.top(), faceBox.bottom()));
    p.drawPath(face);

    // Bevel edge: light from the upper left.
    QLinearGradient edge(faceBox.topLeft(), faceBox.bottomRight());
    edge.setColorAt(0, QColor(255, 255, 255, 230));
    edge.setColorAt(0.5, QColor(200, 208, 222, 160));
    edge.setColorAt(1, QColor(70, 76, 90, 200));
    // Without this the last brush would fill the face again along with the outline.
    p.setBrush(Qt::NoBrush);
    // 1.5% of the face height within limits: 40 gives 0.6, while 200 would give 3 and is held at
    // 2.
    p.setPen(QPen(QBrush(edge), std::clamp(faceH * 0.015, 0.4, 2.0)));
    p.drawPath(face);

    if (!small) {
        // A glint on the top of the first letter.
        const QPointF c(faceBox.left() + faceW * 0.06, faceBox.top() + faceH * 0.05);
        const qreal r = faceH * 0.14;
        QRadialGradient glow(c, r);
        glow.setColorAt(0, QColor(255, 255, 255, 230));
        glow.setColorAt(0.25, QColor(255, 255, 255, 70));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        // The bevel pen is still set and would draw a ring around the glow.
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, r, r);
        p.setPen(QPen(QColor(255, 255, 255, 200), std::max(0.5, faceH * 0.008)));
        p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - r * 0.7), QPointF(c.x(), c.y() + r * 0.7));
    }
    return image;
}

#ifndef VELKO_LOGO_DRAW_ONLY

namespace {

// Read-only: QImage detaches before any write, the table stays untouched.
QImage ImageOver(const art::ArtPixels& p)
{
    // The image borrows the pixels without copying, so the table must outlive it. Rows are packed
    // at four bytes a pixel.
    return QImage(reinterpret_cast<const uchar*>(p.data), p.width, p.height, p.width * 4,
                  p.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// Several sizes let Qt choose a close one instead of scaling a single picture. QPixmap needs a
// running QGuiApplication, here and in AboutPicture; AboutImage does without.
QIcon WindowIcon()
{
    QIcon icon;
    for (const art::ArtPixels* p :
         {&art::kIcon16, &art::kIcon22, &art::kIcon24, &art::kIcon32, &art::kIcon48, &art::kIcon64})
        icon.addPixmap(QPixmap::fromImage(ImageOver(*p)));
    return icon;
}

QImage AboutImage() { return ImageOver(art::kAbout); }

QPixmap AboutPicture() { return QPixmap::fromImage(AboutImage()); }

#endif

}  // namespace velko
