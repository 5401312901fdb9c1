#include "preferences.h"

#include <chrono>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "midioutport.h"
#include "usersettings.h"

namespace velko {

PreferencesDialog::PreferencesDialog(MidiOutPort& port, UserSettings& settings, QWidget* parent)
    : QDialog(parent), port_(port), settings_(settings)
{
    setObjectName(QStringLiteral("Preferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);

    gap_ = AddRow(QStringLiteral("&Gap between messages"), new QSpinBox);
    gap_->setObjectName(QStringLiteral("Gap"));
    gap_->setRange(kGapMinMs, kGapMaxMs);
    gap_->setSuffix(QStringLiteral(" ms"));
    gap_->setValue(settings_.GapMs());
    gap_->setToolTip(QStringLiteral("Pause after each message, on top of its time on the MIDI wire; "
                                    "0 sends at once"));

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    layout->addWidget(buttons_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The window gives the focus to this widget when it is first activated.
    gap_->setFocus();
    gap_->selectAll();
}

template <typename Field>
Field* PreferencesDialog::AddRow(const QString& label, Field* field)
{
    auto* caption = new QLabel(label);
    caption->setBuddy(field);
    form_->addRow(caption, field);
    return field;
}

void PreferencesDialog::accept()
{
    // Text typed but not yet taken (no Enter, no focus change) counts too.
    gap_->interpretText();
    const int gap = gap_->value();
    // A file that cannot be written still leaves the gap for this run.
    if (!settings_.SetGapMs(gap))
        qWarning("Velko: cannot save the gap between messages to %s", qUtf8Printable(settings_.FilePath()));
    port_.SetSendGap(std::chrono::milliseconds(gap));
    QDialog::accept();
}

void ApplyPreferences(MidiOutPort& port, const UserSettings& settings)
{
    port.SetSendGap(std::chrono::milliseconds(settings.GapMs()));
}

}  // namespace velko
