#pragma once

#include <cstdint>

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

namespace velko {

class MidiOutPort;

// The output device dialog. It is made once per run and afterwards only
// hidden and shown again; OK is the only way out.
class MIDISetupForm : public QDialog {
    Q_OBJECT
public:
    // startupState is the program's start-up word: OK shows mainWindow the
    // first time (state other than 1) and sets it to 1.
    MIDISetupForm(MidiOutPort& port, QString programDir, std::int16_t& startupState,
                  QWidget* mainWindow, QWidget* parent = nullptr);

    QComboBox* ComboMidiOut = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* CmdOk = nullptr;

    bool IsLoaded() const { return loaded_; }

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
    void Centre();

    MidiOutPort& port_;
    QString programDir_;
    std::int16_t& startupState_;
    QWidget* mainWindow_;
    bool loaded_ = false;
};

}  // namespace velko
