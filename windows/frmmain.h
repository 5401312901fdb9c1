#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QMainWindow>

#include "midioutport.h"
#include "parammap.h"
#include "sysex.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;

namespace velko {

class ParamScrollBar;

// Selection index as the user sees it: -1 when the box's text no longer
// names its selected item (the user typed into it).
int SelectionIndex(const QComboBox* box);

// The editor window. It owns the output port, the value display and
// WaveData; every control is built from the parameter tables.
class FrmMain : public QMainWindow, public SysexTarget {
    Q_OBJECT
public:
    FrmMain(std::unique_ptr<MidiOutPort> port, QString programDir, QWidget* parent = nullptr);
    ~FrmMain() override;

    MidiOutPort& MIDIOutput1() { return *port_; }
    const QString& ProgramDir() const { return programDir_; }

    // SysexTarget
    void SendSysx(const Message& message) override;
    int SelectedPart() const override;

    void SendToneSysx() { sender_.SendToneSysx(); }
    void SendCommonSysx() { sender_.SendCommonSysx(); }
    void SendWaveSysx();

    // Control handlers. A family of bars or boxes shares one handler; the
    // control's object name is its table name.
    void Bar_Change(ParamScrollBar* bar, int position);
    void Bar_Scroll(ParamScrollBar* bar, int position);
    void Bar_GotFocus(ParamScrollBar* bar);
    void Combo_KeyPress(QComboBox* box, int keyAscii);
    void F_KeyPress(int keyAscii);
    void Wavelist_KeyPress(int keyAscii);

    void mnuInitPart_Click();
    void mnuInitPanel_Click();
    void mnuSetup_Click();
    void mnuAbout_Click();
    void mnuExit_Click();

    // Set&up and About are shown by the start-up code, which owns them.
    void SetSetupHandler(std::function<void()> handler) { setupHandler_ = std::move(handler); }
    void SetAboutHandler(std::function<void()> handler) { aboutHandler_ = std::move(handler); }

    ParamScrollBar* Bar(std::string_view name) const;
    QComboBox* Box(std::string_view name) const;
    QLabel* ShowValue() const { return showValue_; }
    const std::optional<WaveBytes>& WaveData() const { return waveData_; }

signals:
    // The user confirmed the exit and the port is closed; whoever runs the
    // program ends it now.
    void QuitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Initialize();
    // False when the user cancels the close.
    bool Form_Unload();
    void BuildControls();
    void BuildMenus();
    bool AskOkCancel(const QString& caption, const QString& text, const char* objectName);
    void InitPartFromFile();

    std::unique_ptr<MidiOutPort> port_;
    QString programDir_;
    SysexSender sender_;
    std::optional<WaveBytes> waveData_;
    QLabel* showValue_ = nullptr;
    std::map<std::string_view, ParamScrollBar*> bars_;
    std::map<std::string_view, QComboBox*> boxes_;
    std::function<void()> setupHandler_;
    std::function<void()> aboutHandler_;
    bool quitting_ = false;
};

}  // namespace velko
