#pragma once

#include <QScrollBar>

#include "messages/parammap.h"

namespace velko {

// A scroll bar driven by one row of the parameter table.
//
// Change fires for every new position (arrow, track, key, end of a drag, or
// a position set by the program); Scroll fires while the thumb is dragged;
// GotFocus when the user moves the focus onto the bar. Envelope bars have their maximum at
// the top. QScrollBar cannot have a minimum above its maximum, and its
// inverted appearance turns the arrows and the track the wrong way, so those
// bars keep an ordinary top-to-bottom range inside and mirror the position.
// True when the focus goes from one control to another because of the user
// or the program, not because it comes back with the window's activation,
// a menu or a popup.
inline bool IsFocusMove(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason;
}

class ParamScrollBar : public QScrollBar {
    Q_OBJECT
public:
    ParamScrollBar(const ScrollBarSpec& spec, QWidget* parent = nullptr);

    const ScrollBarSpec& Spec() const { return spec_; }
    // The colour of the focus frame: the palette's highlight where it stands
    // out from the window and the bar's face, its button text otherwise.
    QColor FocusFrameColour() const;
    int Position() const { return ToPosition(value()); }
    // Runs Change when the position is new; nothing otherwise.
    void SetPosition(int position) { setValue(ToInternal(position)); }

signals:
    void Change(int position);
    void Scroll(int position);
    void GotFocus();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The styles draw no focus mark on a scroll bar: a frame shows it.
    void paintEvent(QPaintEvent* event) override;

private:
    bool Mirrored() const { return spec_.minEnd > spec_.maxEnd; }
    int ToPosition(int internal) const { return Mirrored() ? spec_.Low() + spec_.High() - internal : internal; }
    int ToInternal(int position) const { return ToPosition(position); }

    const ScrollBarSpec& spec_;
};

}  // namespace velko
