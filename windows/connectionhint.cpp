/*
 * A permanent status bar label, hidden at first, that follows the port's reports of whether
 * messages reach anything.
 */
#include "windows/connectionhint.h"

#include <QPointer>
#include <QStatusBar>

#include "midi/outport.h"

namespace velko {

ConnectionHint::ConnectionHint(MidiOutPort& port, QStatusBar* status)
    : QLabel(QString::fromUtf8(kNothingConnectedText), status)
{
    setObjectName(QStringLiteral("ConnectionHint"));
    status->addPermanentWidget(this);
    hide();
    // The QPointer becomes null with the label, so later reports do nothing.
    port.SetReachHandler([hint = QPointer<ConnectionHint>(this)](bool connected) {
        if (hint) hint->setVisible(!connected);
    });
}

}  // namespace velko
