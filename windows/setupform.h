#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QDialog>
#include <QString>

#include "settings/usersettings.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace velko {

class MidiOutPort;
struct ReadOutcome;

// The output device dialog. It is made once per run and afterwards only
// hidden and shown again; OK is the only way out.
class MIDISetupForm : public QDialog {
    Q_OBJECT
public:
    // startupState is the program's start-up word: OK shows mainWindow the
    // first time (any state but kStartupMainShown) and sets that state.
    MIDISetupForm(MidiOutPort& port, QString programDir, std::int16_t& startupState, QWidget* mainWindow,
                  QWidget* parent = nullptr);

    QComboBox* ComboMidiOut = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* CmdOk = nullptr;

    bool IsLoaded() const { return loaded_; }

    // Where the device's name is stored at each OK and looked up at loading;
    // the per-user file unless set before the dialog is first shown. The
    // settings must outlive the dialog.
    void UseUserSettings(UserSettings& settings) { settings_ = &settings; }

public slots:
    // OK is the only way out: Escape and the window's close do nothing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void CmdOk_Click();
    void FillDeviceList();
    // Scans again and opens the selected device if it still exists by name,
    // else entry 0; false when the selected device was gone.
    bool ReopenOnWhatExists();
    // velko.ini's own number, also when it is past the end of the list.
    std::optional<int> IniEntry(const ReadOutcome& outcome) const;
    // Selects the device stored with velko.ini's entry by its name; false
    // when velko.ini is to hold as it is.
    bool SelectSavedDeviceByName(const ReadOutcome& outcome);
    UserSettings& Settings();

    MidiOutPort& port_;
    QString programDir_;
    std::int16_t& startupState_;
    QWidget* mainWindow_;
    bool loaded_ = false;
    UserSettings* settings_ = nullptr;
    std::unique_ptr<UserSettings> ownSettings_;
};

}  // namespace velko
