#include "windows/paramscrollbar.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QString>

#include "windows/contrast.h"

namespace velko {

ParamScrollBar::ParamScrollBar(const ScrollBarSpec& spec, QWidget* parent)
    : QScrollBar(spec.orientation == Orientation::Vertical ? Qt::Vertical : Qt::Horizontal, parent), spec_(spec)
{
    setObjectName(QString::fromUtf8(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
    setRange(spec.Low(), spec.High());
    setSingleStep(1);
    setPageStep(spec.largeStep);
    // Without tracking, a drag reports valueChanged once, on release.
    setTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    setValue(ToInternal(spec.start));
    connect(this, &QAbstractSlider::valueChanged, this, [this](int v) { emit Change(ToPosition(v)); });
    connect(this, &QAbstractSlider::sliderMoved, this, [this](int v) { emit Scroll(ToPosition(v)); });
}

QColor ParamScrollBar::FocusFrameColour() const
{
    const QPalette& pal = palette();
    const QColor highlight = pal.color(QPalette::Highlight);
    const double contrast = std::min(ContrastRatio(highlight, pal.color(QPalette::Window)),
                                     ContrastRatio(highlight, pal.color(QPalette::Button)));
    return contrast >= 3.0 ? highlight : pal.color(QPalette::ButtonText);
}

void ParamScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(FocusFrameColour(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void ParamScrollBar::focusInEvent(QFocusEvent* event)
{
    QScrollBar::focusInEvent(event);
    if (IsFocusMove(event->reason())) emit GotFocus();
}

}  // namespace velko

namespace velko {

// QScrollBar's own key map turns a horizontal bar's arrows the wrong way.
// Right and Down go towards the right or bottom end, Page Down by a large
// step; for the mirrored envelope bars Up and Page Up then raise the value.
void ParamScrollBar::keyPressEvent(QKeyEvent* event)
{
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: action = SliderSingleStepSub; break;
    case Qt::Key_Right:
    case Qt::Key_Down: action = SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = SliderPageStepSub; break;
    case Qt::Key_PageDown: action = SliderPageStepAdd; break;
    case Qt::Key_Home: action = SliderToMinimum; break;
    case Qt::Key_End: action = SliderToMaximum; break;
    default: QScrollBar::keyPressEvent(event); return;
    }
    triggerAction(action);
    event->accept();
}

}  // namespace velko
