#pragma once

#include <QDialog>

#include "messages/controllermap.h"

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace velko {

class MidiInPort;
class MidiOutPort;
class UserSettings;

// What concerns the synthesizer rather than the output device. Each field
// is one row of a form; OK stores every field and applies it at once,
// Cancel changes nothing.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // Without an input the MIDI In list holds only "Velko In" and OK opens
    // nothing.
    PreferencesDialog(MidiOutPort& port, UserSettings& settings, MidiInPort* input = nullptr,
                      QWidget* parent = nullptr);

    QSpinBox* Gap() const { return gap_; }
    // "Velko In" first, then the system's inputs; the stored one selected,
    // else the one that goes with the output device, else "Velko In".
    QComboBox* InputDevice() const { return input_device_; }
    // Shows 1..32 for 00H..1FH, with the hexadecimal beside: "17 (10H)".
    QSpinBox* DeviceId() const { return deviceId_; }
    // The library window's folder; Browse picks it in a folder dialog.
    QLineEdit* LibraryFolder() const { return libraryFolder_; }
    QPushButton* LibraryBrowse() const { return libraryBrowse_; }
    // The knobs' mappings, "Fcutoff ← channel 1, CC 74"; Remove takes the
    // selected one out. OK stores what is left.
    QListWidget* Controllers() const { return controllers_; }
    QPushButton* RemoveController() const { return removeController_; }
    // The "Test note" group: the note, shown with its name ("60 (C4)"), its
    // velocity and length, and its channel: "By part" first, then 1..16.
    QGroupBox* TestNoteGroup() const { return testNoteGroup_; }
    QSpinBox* TestNote() const { return testNote_; }
    QSpinBox* TestVelocity() const { return testVelocity_; }
    QSpinBox* TestLength() const { return testLength_; }
    QComboBox* TestChannel() const { return testChannel_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

    void accept() override;

private:
    // A labelled field below the others; the label's access key leads to it.
    template <typename Field>
    Field* AddRow(const QString& label, Field* field);
    QWidget* BuildControllersGroup();
    void ShowControllers();

    MidiOutPort& port_;
    UserSettings& settings_;
    MidiInPort* input_;
    // Selected when the dialog opened by the default rule, none being
    // stored: OK keeps following the rule unless another is chosen.
    QString defaultInput_;
    QFormLayout* form_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QSpinBox* gap_ = nullptr;
    QSpinBox* deviceId_ = nullptr;
    QComboBox* input_device_ = nullptr;
    QLineEdit* libraryFolder_ = nullptr;
    QPushButton* libraryBrowse_ = nullptr;
    ControllerMap controllerMap_;
    QListWidget* controllers_ = nullptr;
    QPushButton* removeController_ = nullptr;
    QGroupBox* testNoteGroup_ = nullptr;
    QSpinBox* testNote_ = nullptr;
    QSpinBox* testVelocity_ = nullptr;
    QSpinBox* testLength_ = nullptr;
    QComboBox* testChannel_ = nullptr;
    void BuildTestNoteGroup(QVBoxLayout* layout);
    void AcceptTestNote();
};

// The stored preferences that the port uses, for the start before any send.
void ApplyPreferences(MidiOutPort& port, const UserSettings& settings);

}  // namespace velko
