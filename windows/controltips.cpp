/*
 * Sets a control's tooltip once, then rebuilds it each time the control signals a change.
 */
#include "windows/controltips.h"

#include <QComboBox>
#include <QString>

#include "messages/controlwords.h"
#include "windows/paramscrollbar.h"

namespace velko {

void KeepBarTip(ParamScrollBar* bar)
{
    auto tip = [bar] { bar->setToolTip(QString::fromStdString(BarTip(bar->Spec(), bar->Position()))); };
    tip();
    QObject::connect(bar, &ParamScrollBar::Change, bar, tip);
}

void KeepBoxTip(QComboBox* box, const ComboSpec& spec)
{
    // The spec is held by reference and must outlive the box; the connection ends with the box.
    auto tip = [box, &spec] {
        box->setToolTip(QString::fromStdString(BoxTip(spec, box->currentText().toStdString())));
    };
    tip();
    QObject::connect(box, &QComboBox::currentTextChanged, box, tip);
}

}  // namespace velko
