#pragma once

#include <QDialog>

class QDialogButtonBox;
class QFormLayout;
class QSpinBox;

namespace velko {

class MidiOutPort;
class UserSettings;

// What concerns the synthesizer rather than the output device. Each field
// is one row of a form; OK stores every field and applies it at once,
// Cancel changes nothing.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(MidiOutPort& port, UserSettings& settings, QWidget* parent = nullptr);

    QSpinBox* Gap() const { return gap_; }
    // Shows 1..32 for 00H..1FH, with the hexadecimal beside: "17 (10H)".
    QSpinBox* DeviceId() const { return deviceId_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

    void accept() override;

private:
    // A labelled field below the others; the label's access key leads to it.
    template <typename Field>
    Field* AddRow(const QString& label, Field* field);

    MidiOutPort& port_;
    UserSettings& settings_;
    QFormLayout* form_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QSpinBox* gap_ = nullptr;
    QSpinBox* deviceId_ = nullptr;
};

// The stored preferences that the port uses, for the start before any send.
void ApplyPreferences(MidiOutPort& port, const UserSettings& settings);

}  // namespace velko
