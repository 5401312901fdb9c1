#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QMainWindow>

#include "midi/inport.h"
#include "midi/outport.h"
#include "messages/allpartsreceive.h"
#include "messages/panel.h"
#include "messages/parammap.h"
#include "messages/patchreceive.h"
#include "messages/randomize.h"
#include "messages/reference.h"
#include "messages/sysex.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;
class QUndoStack;

namespace velko {

class LibraryForm;
class MidiLearn;
class ParamScrollBar;
class TestNote;
class SendHint;
class UserSettings;

// Selection index as the user sees it: -1 when the box's text no longer
// names its selected item (the user typed into it).
int SelectionIndex(const QComboBox* box);

// A row of the window's layout that holds a control of the parameter tables.
struct LayoutName {
    std::string_view name;
    bool isBar;  // a scroll bar row; otherwise a box row
};

// What does not agree between the rows and the tables: a row that names no
// entry of its kind, a table entry no row places or one placed twice, and a
// table without exactly one filter, wave and part box. Empty when all agree.
std::vector<std::string> LayoutMismatches(std::span<const LayoutName> rows);
// The editor's own rows of that kind, in layout order.
std::vector<LayoutName> EditorLayoutNames();

// Fixes Randomize's seed for the run: a decimal number, 0 to 4294967295.
inline constexpr const char* kRandomSeedVariable = "VELKO_RANDOM_SEED";
// The seed that variable holds; the clock's when it is unset or holds
// anything else (which is logged as a warning).
std::uint32_t RandomSeed();

// The width a status bar has for its message, in pixels.
int StatusMessageWidth(const QStatusBar* status);

// The editor window. It owns the output port, the value display and
// WaveData; every control is built from the parameter tables.
class FrmMain : public QMainWindow, public SysexTarget {
    Q_OBJECT
public:
    FrmMain(std::unique_ptr<MidiOutPort> port, QString programDir, QWidget* parent = nullptr);
    ~FrmMain() override;

    MidiOutPort& MIDIOutput1() { return *port_; }
    // The input Receive Patch reads, on the output port's MIDI system; its
    // messages go to ReceiveSysx, its control changes to Learn().
    MidiInPort& MIDIInput1() { return *input_; }
    const QString& ProgramDir() const { return programDir_; }

    // SysexTarget
    void SendSysx(const Message& message) override;
    int SelectedPart() const override;

    void SendToneSysx() { sender_.SendToneSysx(); }
    void SendCommonSysx() { sender_.SendCommonSysx(); }
    void SendWaveSysx();

    // Control handlers. A family of bars or boxes shares one handler; the
    // control's object name is its table name. Every commit goes through
    // CommitEdit.
    void Bar_Change(ParamScrollBar* bar, int position);
    void Bar_Scroll(ParamScrollBar* bar, int position);
    void Bar_GotFocus(ParamScrollBar* bar);
    // The tone and common boxes; a box of another block is ignored here.
    void Combo_KeyPress(QComboBox* box, int keyAscii);
    void F_KeyPress(int keyAscii);
    void Wavelist_KeyPress(int keyAscii);

    void mnuOpenPatch_Click();
    // File > Open Recent's item: Open Patch on that file, whose error box
    // says so when the file has gone.
    void mnuOpenRecent_Click(const QString& path);
    void mnuSavePatch_Click();
    void mnuSendPanel_Click();
    void mnuReceivePatch_Click();
    void mnuSaveAllParts_Click();
    void mnuSendAllParts_Click();
    void mnuLibrary_Click();
    void mnuInitPart_Click();
    void mnuInitPanel_Click();
    void mnuSetup_Click();
    void mnuAbout_Click();
    void mnuExit_Click();
    void mnuPreferences_Click();
    // Edit > Undo and Redo: the undo stack's step, once a part is selected.
    void mnuUndo_Click();
    void mnuRedo_Click();
    // Edit > Compare: swaps the panel and the reference and sends the panel
    // now shown; the status bar tells while it is the reference. An edit
    // then makes the reference shown the working panel. Edit > Randomize:
    // new values (see Randomize), every changed control sent as its own
    // commit, in Send Panel's order. Each is one undo step; with no part
    // selected neither does anything but ask for one.
    void mnuCompare_Click();
    void mnuRandomize_Click(RandomAmount amount);
    const ReferencePanel& Reference() const { return reference_; }
    // Randomize draws from this seed on; the run's first is RandomSeed().
    void SetRandomSeed(std::uint32_t seed) { random_.seed(seed); }
    // Edit > MIDI Learn: arms learning for the bar that has the focus.
    void mnuMidiLearn_Click();
    MidiLearn& Learn() const { return *learn_; }
    // Edit > Play Test Note and Play After Each Edit.
    void mnuPlayTestNote_Click();
    void mnuPlayAfterEdit_Click();

    // The test note as the preferences set it, on the selected part's
    // channel or the fixed one. False when it was not played: by part with
    // no part selected (the status bar says so), or the port refused it.
    bool PlayTestNote();
    // For a command that has sent: with Play After Each Edit on, one test
    // note follows once the command is over, however often it calls this.
    // Quiet with no part to play on: the command's own message stays.
    void PlayAfterSend();
    TestNote& TestNotePlayer() const { return *testNote_; }
    QAction* PlayAfterEditAction() const { return playAfterEditAction_; }

    // Set&up and About are shown by the start-up code, which owns them.
    void SetSetupHandler(std::function<void()> handler) { setupHandler_ = std::move(handler); }
    void SetAboutHandler(std::function<void()> handler) { aboutHandler_ = std::move(handler); }

    // The panel the controls show now (the part box apart).
    Panel CurrentPanel() const;
    // Send Panel: the whole panel to the selected part, in PanelMessages'
    // order; with no part selected nothing. False when nothing was sent.
    // With Play After Each Edit on, the test note follows.
    bool SendPanel();
    // Open Patch and Save Patch once the file is chosen. Errors are shown
    // in a message box naming the file; false then.
    bool OpenPatchFile(const QString& path);
    bool SavePatchFile(const QString& path);
    // Open Patch from the library while browsing: the auditions of one run
    // (run > 0) are one undo step, undone to the panel before the first.
    bool AuditionPatchFile(const QString& path, int run);
    // The library window, made on first use.
    LibraryForm* Library();

    // Send All Parts once the file is chosen: the whole file is checked
    // first (an error box, and nothing sent, when it is broken), then each
    // part it holds goes to that part, in the file's order, through the
    // paced queue. The panel does not change and no undo step is made; the
    // status bar ends with "Sent 9 parts".
    void SendAllPartsFromFile(const QString& path);
    // Save All Parts: asks the synthesizer for part 1, then for each next
    // part once the one before is over; the file dialog follows nine whole
    // answers. False when it did not start: a receive runs already, or the
    // device ID cannot be put in a request.
    bool SaveAllParts();
    // The file Save All Parts received, written once its name is chosen.
    bool WriteAllPartsFile(const QString& path);
    bool SavingAllParts() const { return allParts_.Active(); }
    const AllPartsReceive& AllParts() const { return allParts_; }
    // Save All Parts' timer, as the receive's: ends a part that keeps silent.
    void AllParts_Timer();
    QTimer* AllPartsTimer() const { return allPartsTimer_; }

    // Byte 3 of every message built from now on, Initialize > Part's and
    // Receive Patch's included. False, and nothing changes, for an ID
    // outside 00H..1FH.
    bool SetDeviceId(int id);
    std::uint8_t DeviceId() const { return deviceId_; }
    // What the stored preferences set in the window: the device ID, the
    // MIDI input and the knobs' mappings. At start-up before anything is sent, and after the
    // Preferences dialog's OK.
    void ApplyUserSettings(const UserSettings& settings);
    // The input as the preferences name it, or by the default rule for the
    // output device chosen now when none is stored or the stored one is not
    // there; reopened only when that is not the one open. Receive Patch calls it first, as the output may
    // have changed in Set&up since.
    void OpenInput(const UserSettings& settings);

    // Receive Patch: asks the selected part (part 1 with none) for its
    // sound. False when no receive started: one runs already, or the
    // device ID or part cannot be put in a request.
    bool ReceivePatch();
    // Every whole exclusive message that comes in from the MIDI input, on
    // the UI thread; taken only while a receive runs.
    void ReceiveSysx(std::span<const std::uint8_t> message);
    // Escape while receiving, or the Cancel button in the status bar.
    void CancelReceive();
    // The receive's timer: ends it when the silence has lasted long enough.
    void Receive_Timer();
    bool Receiving() const { return receive_.Active(); }
    const PatchReceive& Receive() const { return receive_; }
    QTimer* ReceiveTimer() const { return receiveTimer_; }
    // The clock the receive counts its silence by; tests move their own.
    void SetReceiveClock(std::function<PatchReceive::TimePoint()> clock) { receiveClock_ = std::move(clock); }

    QUndoStack* UndoStack() const { return undoStack_; }
    // Milliseconds of a steady clock, for merging a bar's steps that follow
    // each other closely; tests put their own clock here.
    void SetUndoClock(std::function<qint64()> clock) { undoClock_ = std::move(clock); }

    ParamScrollBar* Bar(std::string_view name) const;
    QComboBox* Box(std::string_view name) const;
    QLabel* ShowValue() const { return showValue_; }
    // The status bar below the controls, made on first use; the window
    // grows by its height so that no control moves.
    QStatusBar* EnsureStatusBar();
    const std::optional<WaveBytes>& WaveData() const { return waveData_; }
    // The value of the control's last commit that sent: its start (item 0
    // for a box) before the first, and again after the panel reset for the
    // controls the reset puts back. The part box holds -1.
    int CommittedValue(Control control) const;

signals:
    // After every commit that sent, from the one commit path: a bar's
    // Change or Enter in a box. oldValue is CommittedValue before it,
    // newValue the value just sent; they are equal when Enter sends the
    // same item again. The panel reset's own bar changes (which send
    // nothing) are not reported.
    void Committed(velko::Control control, int oldValue, int newValue);

    // The user confirmed the exit and the port is closed; whoever runs the
    // program ends it now.
    void QuitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class EditStep;
    friend class PanelStep;
    friend class CompareStep;
    friend class RandomizeStep;

    void Form_Initialize();
    // False when the user cancels the close.
    bool Form_Unload();
    void BuildControls();
    QComboBox* BuildBox(const ComboSpec& spec, const QString& placeholder, QWidget* parent);
    ParamScrollBar* BuildBar(const ScrollBarSpec& spec, QWidget* parent);
    void FindBlockBoxes();
    void BuildMenus();
    void AddPreferencesCommand(QMenu* edit);
    void AddCompareCommands(QMenu* edit);
    // False, asking for a part in the status bar, when none is selected.
    bool PartChosenFor(const QString& what);
    // A swap's undo or redo: the panel shown and sent, the reference as it
    // was then.
    void ShowCompared(const Panel& panel, const ReferencePanel::State& state);
    // The panel shown and the controls committed at its values, in order,
    // as one undo step the caller pushes.
    void CommitPanel(const Panel& panel, const std::vector<Control>& controls);
    // The panel shown becomes the reference (open, save, receive).
    void SetReference();
    // The shown panel was edited: a comparison ends.
    void EndComparison();
    void ShowCompareStatus();
    void AddMidiLearnCommand(QMenu* edit);
    // A long burst's progress, cleared when it is over.
    void ShowSendProgress(const SendProgress& progress);
    // The commit of a bar position or box index; false when nothing was sent.
    bool CommitEdit(Control control, int value);
    const ComboSpec* SpecOf(const QComboBox* box) const;
    bool AskOkCancel(const QString& caption, const QString& text, const char* objectName);
    void InitPartFromFile();
    // Undo and redo: the control back at value, committed as the user's
    // own change would be.
    void ReplayEdit(Control control, int value);
    // The controls set to the panel with the commit path blocked: nothing
    // is sent and the committed values stay.
    void ShowPanel(const Panel& panel);
    // The panel reset itself, sending nothing.
    void ResetPanel();
    void RecordEdit(Control control, int oldValue, int newValue);
    // False, saying so in the status bar, when no part is selected.
    bool PartChosenForUndo();
    // The receive's requests wait behind other messages: its silence counts
    // from when the queue will have sent them, whatever waits behind them.
    void HoldForQueue();
    // Why the port refused a request, for the error box.
    std::string RefusedRequests() const;
    // When the queue will have sent the message it numbered `last` and all
    // before it; nothing when the queue is empty.
    std::optional<PatchReceive::TimePoint> QueueLeftBy(std::uint64_t last) const;
    // The Cancel button of the status bar, made on first use, shown.
    QPushButton* ShowCancelButton();
    // Messages have left the output queue: the last request among them?
    void Receive_Departed();
    void ArmReceiveTimer();
    void ShowReceiveProgress();
    void FinishReceive();
    // The received sound on the panel as one undo step; nothing is sent.
    // The controls committed since the requests keep their values; the
    // text names them for the status bar (empty when there are none).
    QString ApplyReceived(const ReceiveResult& result);
    // Save All Parts' steps: the requests of the part begun, an incoming
    // message, what the state machine did, the end.
    bool SendAllPartsRequests(const std::vector<Message>& requests);
    void AllPartsSysx(std::span<const std::uint8_t> message);
    void AllPartsStepped();
    void AllParts_Departed();
    void HoldAllPartsForQueue();
    void ArmAllPartsTimer();
    void CancelAllParts();
    void FinishAllParts();
    void AskAllPartsFile();
    // Send All Parts: its last message has left the queue.
    void SendAll_Departed();

    std::unique_ptr<MidiOutPort> port_;
    // After the output port, which it reads through: it goes first.
    std::unique_ptr<MidiInPort> input_;
    // After the port too: its note-off is queued before the port closes.
    std::unique_ptr<TestNote> testNote_;
    struct TestNoteSettings {
        int note, velocity, lengthMs, channel;
    };
    TestNoteSettings testNoteSettings_{};
    QAction* playAfterEditAction_ = nullptr;
    QTimer* playAfterSendTimer_ = nullptr;
    bool PlayNote(bool quiet);
    QString programDir_;
    SysexSender sender_;
    std::optional<WaveBytes> waveData_;
    QLabel* showValue_ = nullptr;
    std::map<std::string_view, ParamScrollBar*> bars_;
    std::map<std::string_view, QComboBox*> boxes_;
    std::map<const QComboBox*, const ComboSpec*> boxSpecs_;
    // The boxes whose block is not a plain tone or common value.
    struct BlockBox {
        const ComboSpec* spec = nullptr;
        QComboBox* box = nullptr;
    };
    BlockBox filter_, wave_, part_;
    Panel committed_;
    bool resettingPanel_ = false;
    bool showingPanel_ = false;  // ShowPanel: commits are blocked
    bool replaying_ = false;     // undo or redo: commits are not recorded
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QUndoStack* undoStack_ = nullptr;
    std::function<qint64()> undoClock_;
    std::function<void()> setupHandler_;
    std::function<void()> aboutHandler_;
    bool quitting_ = false;
    QString progressText_;
    std::uint8_t deviceId_ = kDefaultDeviceId;
    PatchReceive receive_;
    std::function<PatchReceive::TimePoint()> receiveClock_;
    PatchReceive::TimePoint receiveStart_{};
    // The controls committed while the receive runs: they went out after its
    // requests, so the answer holds older values for them.
    std::set<std::string_view> editedDuringReceive_;
    // The output queue's number of the receive's last request, and whether
    // it still waits there.
    std::uint64_t lastRequest_ = 0;
    bool awaitingRequests_ = false;
    QTimer* receiveTimer_ = nullptr;
    QAction* receiveAction_ = nullptr;
    QAction* cancelReceiveAction_ = nullptr;
    QPushButton* cancelReceiveButton_ = nullptr;
    AllPartsReceive allParts_;
    QTimer* allPartsTimer_ = nullptr;
    PatchReceive::TimePoint allPartsStart_{};
    std::uint64_t allPartsLastRequest_ = 0;  // as lastRequest_, for the part being asked
    bool allPartsAwaiting_ = false;
    QAction* saveAllAction_ = nullptr;
    // The queue's number of Send All Parts' last message, 0 when none waits,
    // and the text for when it has left.
    std::uint64_t sendAllLast_ = 0;
    std::uint64_t sendAllLost_ = 0;  // the port's lost count when the parts were queued
    std::size_t sendAllCount_ = 0;
    QString sendAllDone_;
    LibraryForm* library_ = nullptr;
    MidiLearn* learn_ = nullptr;
    SendHint* sendHint_ = nullptr;
    // Set while an audition opens its file: the step it pushes merges with
    // the run's others.
    int auditionRun_ = 0;
    ReferencePanel reference_;
    std::mt19937 random_;
    // Auditions are browsing: they do not go into the recent files.
    bool auditioning_ = false;
};

}  // namespace velko
