/*
 * Builds the sound editor's main window and turns edits of its scroll bars and boxes into MIDI
 * messages that can be undone. A static layout table is walked once to create the controls, after
 * a check against the parameter tables. An edit runs from a bar's Change, or from Enter in a box,
 * through CommitEdit to the sender; once sent, it is stored in committed_ and announced by the
 * Committed signal, which feeds undo, comparison, test note and send hint. Three flags bend that
 * path: showingPanel_ stops it, resettingPanel_ holds back messages and signal, and replaying_
 * keeps undo from recording itself. The constructor's order matters: menus, controls, initial
 * selections, then the status bar and the signal connections.
 */
#include "windows/frmmain.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>

#include "settings/localpath.h"
#include "windows/paramscrollbar.h"
#include "messages/patchfile.h"
#include "windows/controltips.h"
#include "windows/sendhint.h"
#include "windows/connectionhint.h"
#include "windows/editsteps.h"
#include "windows/libraryform.h"
#include "windows/midilearn.h"
#include "windows/preferences.h"
#include "windows/recentmenu.h"
#include "midi/sendqueue.h"
#include "midi/testnote.h"
#include "windows/twips.h"
#include "settings/usersettings.h"
#include "settings/fileread.h"

namespace velko {

namespace {

// Selects the builder used in BuildControls. Combo and Bar rows must also exist in the parameter
// tables; the other kinds are decoration and are not checked there.
enum class Kind { Combo, Label, Value, Notice, Bar, Frame };

// One row of the window's layout. Positions are in twips and relative to the parent named by
// frame, so a row inside Frame2 counts from that frame's corner, not the window's.
struct Place {
    const char* name;
    Kind kind;
    int frame;                     // 0: the window itself; 1..3: Frame1..Frame3
    int left, top, width, height;  // width 0: sized to its text
    const char* text;
};

// Order matters: a Frame row must come before the rows that name it as their parent, because
// BuildControls fills its frame slots as it goes. Qt's default tab order also follows creation
// order, so moving rows changes how Tab walks the window.
constexpr Place kLayout[] = {
    {"Wavelist", Kind::Combo, 0, 0, 0, 2340, 315, "Waveforms"},
    {"ShowValue", Kind::Value, 0, 2520, 0, 855, 375, "0"},
    {"Label1(0)", Kind::Label, 0, 3480, 120, 0, 0, "&Part"},
    {"Partlist", Kind::Combo, 0, 3840, 0, 975, 315, "part"},
    {"Mono", Kind::Combo, 0, 0, 360, 1095, 315, "Mono"},
    {"label", Kind::Label, 0, 1200, 440, 0, 0, "Porta"},
    {"Porta", Kind::Combo, 0, 1680, 360, 855, 315, "porta"},
    {"Portatime", Kind::Bar, 0, 2520, 380, 2295, 300, nullptr},
    {"Frame1", Kind::Frame, 0, 0, 720, 4815, 1620, "LFOs (Alt+&1)"},
    {"Label2", Kind::Label, 1, 120, 375, 0, 0, "LFO1"},
    {"LFO1", Kind::Combo, 1, 600, 240, 840, 315, "Tri"},
    {"LFO1sync", Kind::Combo, 1, 600, 525, 840, 315, "sync"},
    {"Label3", Kind::Label, 1, 1650, 375, 0, 0, "rate"},
    {"LFO1rate", Kind::Bar, 1, 2100, 300, 2565, 315, nullptr},
    {"Label4", Kind::Label, 1, 120, 1035, 0, 0, "LFO2"},
    {"LFO2", Kind::Combo, 1, 600, 885, 840, 315, "Tri"},
    {"LFO2sync", Kind::Combo, 1, 600, 1170, 840, 315, "sync"},
    {"Label5(0)", Kind::Label, 1, 1650, 945, 0, 0, "rate"},
    {"LFO2rate", Kind::Bar, 1, 2100, 870, 2565, 315, nullptr},
    {"Label5(1)", Kind::Label, 1, 1650, 1245, 0, 0, "Pitch"},
    {"PLFO2", Kind::Bar, 1, 2100, 1185, 2565, 315, nullptr},
    {"Frame2", Kind::Frame, 0, 0, 2325, 4815, 1965, "Filter (Alt+&2)"},
    {"F", Kind::Combo, 2, 600, 225, 1740, 315, "filter"},
    {"Label6(0)", Kind::Label, 2, 75, 675, 465, 240, "cutoff"},
    {"Fcutoff", Kind::Bar, 2, 600, 600, 1740, 315, nullptr},
    {"Label6(1)", Kind::Label, 2, 225, 975, 0, 0, "Q"},
    {"FQ", Kind::Bar, 2, 600, 900, 1740, 315, nullptr},
    {"Label6(2)", Kind::Label, 2, 90, 1275, 0, 0, "LFO1"},
    {"FLFO1", Kind::Bar, 2, 600, 1200, 1740, 315, nullptr},
    {"Label6(3)", Kind::Label, 2, 150, 1575, 0, 0, "Env"},
    {"Fdpt", Kind::Bar, 2, 600, 1500, 1740, 315, nullptr},
    {"Label6(4)", Kind::Label, 2, 2850, 150, 0, 0, "A"},
    {"Label6(5)", Kind::Label, 2, 3300, 150, 0, 0, "D"},
    {"Label6(6)", Kind::Label, 2, 3750, 150, 0, 0, "S"},
    {"Label6(7)", Kind::Label, 2, 4200, 150, 0, 0, "R"},
    {"Fattack", Kind::Bar, 2, 2700, 360, 465, 1550, nullptr},
    {"Fdelay", Kind::Bar, 2, 3150, 360, 465, 1550, nullptr},
    {"Fsustain", Kind::Bar, 2, 3600, 360, 465, 1550, nullptr},
    {"Frelease", Kind::Bar, 2, 4050, 360, 465, 1550, nullptr},
    {"Frame3", Kind::Frame, 0, 0, 4275, 4815, 1965, "Amplitude (Alt+&3)"},
    {"Label6(13)", Kind::Label, 3, 1050, 450, 0, 0, "Time KBT"},
    {"Adpt", Kind::Bar, 3, 600, 675, 1740, 315, nullptr},
    {"Label6(12)", Kind::Label, 3, 75, 1125, 0, 0, "LFO1"},
    {"ALFO1", Kind::Bar, 3, 600, 1050, 1740, 315, nullptr},
    {"Label6(8)", Kind::Label, 3, 2850, 150, 0, 0, "A"},
    {"Label6(9)", Kind::Label, 3, 3300, 150, 0, 0, "D"},
    {"Label6(10)", Kind::Label, 3, 3750, 150, 0, 0, "S"},
    {"Label6(11)", Kind::Label, 3, 4200, 150, 0, 0, "R"},
    {"Aattack", Kind::Bar, 3, 2700, 360, 465, 1550, nullptr},
    {"Adelay", Kind::Bar, 3, 3150, 360, 465, 1550, nullptr},
    {"Asustain", Kind::Bar, 3, 3600, 360, 465, 1550, nullptr},
    {"Arelease", Kind::Bar, 3, 4050, 360, 465, 1550, nullptr},
    {"Label1(1)", Kind::Notice, 0, 2325, 6975, 2460, 165, "Velko sound editor"},
};

// In twips, like the table. The height is a minimum only: BuildControls raises it to the lowest
// edge of the rows placed directly on the window.
constexpr int kWindowLeft = 2730, kWindowTop = 705, kWindowWidth = 4800, kWindowHeight = 7125;
// The carriage return code. eventFilter maps both Return and the keypad's Enter to it, so the key
// handlers have one value to test.
constexpr int kKeyEnter = 13;

// Passes the length along because a string_view need not end in a null character.
QString ToQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont WindowFont() { return MakeFont("Verdana", 8.25); }

// Sets the text as well as the index: setCurrentIndex does nothing when the index is already
// current, so text typed over item 0 would survive a selection of item 0.
void SelectItem(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    box->setEditText(box->itemText(index));
}

// A box never shows a selection it has not committed. Text typed into it
// takes effect on Enter when it names an item (in any case); a focus that
// moves away takes the uncommitted text back.
void CommitTypedText(QComboBox* box)
{
    // A result of 0 or more means the text already equals the current item, so there is nothing to
    // match.
    if (SelectionIndex(box) >= 0 || box->currentText().isEmpty()) return;
    // MatchFixedString compares the whole text and ignores case, so "tri" finds an item "Tri" but
    // "tr" does not. With no match the text stays, and SelectionIndex goes on returning -1.
    const int index = box->findText(box->currentText(), Qt::MatchFixedString);
    if (index >= 0) SelectItem(box, index);
}

void ShowCommittedItem(QComboBox* box)
{
    // Needs a current index to go back to. A box that ShowPanel left without a selection keeps
    // whatever text it has.
    if (SelectionIndex(box) < 0 && box->currentIndex() >= 0) box->setEditText(box->itemText(box->currentIndex()));
}

QWidget* BuildFrame(const QString& caption, QWidget* parent)
{
    auto* box = new QGroupBox(caption, parent);
    box->setFont(MakeFont("Verdana", 8.25, true));
    return box;
}

QLabel* BuildLabel(const QString& caption, bool notice, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    if (notice) label->setFont(MakeFont("Small Fonts", 6.75));
    return label;
}

QLabel* BuildValueDisplay(const QString& caption, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setFont(MakeFont("Verdana", 12, true));
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    // A label does not paint its own background by default; without this the black set in the
    // palette below would not show.
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(0x00, 0xFF, 0xFF));
    label->setPalette(pal);
    return label;
}

// Names the widget and puts it at its row's place, in twips.
void PlaceWidget(const Place& p, QWidget* w)
{
    w->setObjectName(QString::fromLatin1(p.name));
    // The bold font is for the frame captions only.
    if (p.frame != 0) w->setFont(WindowFont());
    // The font must be set before this point, since both the width check and adjustSize measure
    // the text with it.
    if (p.width > 0) {
        w->setGeometry(Px(p.left), Px(p.top), Px(p.width), Px(p.height));
        // Where the font that stands in for Verdana runs wider, a label
        // grows to its text rather than losing letters.
        if (p.kind == Kind::Label && w->sizeHint().width() > w->width()) w->resize(w->sizeHint().width(), w->height());
    } else {
        w->move(Px(p.left), Px(p.top));
        w->adjustSize();
    }
}

}  // namespace

// The one test of whether a box holds a real choice. With item 2 current and its text half
// overwritten it returns -1, until Enter matches the text to an item or a focus move puts the old
// text back. SelectedPart, CurrentPanel and the key handlers all rely on it.
int SelectionIndex(const QComboBox* box)
{
    const int index = box->currentIndex();
    if (index < 0) return -1;
    if (box->isEditable() && box->currentText() != box->itemText(index)) return -1;
    return index;
}

FrmMain::FrmMain(std::unique_ptr<MidiOutPort> port, QString programDir, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      port_(std::move(port)),
      programDir_(std::move(programDir)),
      sender_(TheSendState(), *this),
      undoStack_(new QUndoStack(this)),
      undoClock_([] {
          // A steady clock, so the times handed to the undo steps do not jump when the system time
          // is changed.
          return static_cast<qint64>(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count());
      }),
      receiveClock_([] { return PatchReceive::Clock::now(); })
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Velko"));
    setFont(WindowFont());
    // Text and background both follow the palette, so the labels stay
    // readable in a dark theme; only the value display has colours of its own.
    BuildMenus();
    // After BuildMenus, because the window's height is worked out from the menu bar's size hint.
    BuildControls();
    Form_Initialize();
    sendHint_ = new SendHint(
        EnsureStatusBar(), [this](const ComboSpec& spec) { return CommittedValue(spec); },
        [this] { return receive_.Active() || allParts_.Active() || !progressText_.isEmpty() || sendAllLast_ != 0; },
        this);
    // Boxes alone are watched: a bar commits as it changes, while a box can show a choice that
    // still waits for Enter.
    for (const ComboSpec& spec : Combos())
        if (IsPatchBox(spec)) sendHint_->Watch(Box(spec.name), spec);
    connect(undoStack_, &QUndoStack::indexChanged, sendHint_, &SendHint::Update);
    new ConnectionHint(*port_, EnsureStatusBar());
    port_->SetProgressHandler([this](const SendProgress& progress) { ShowSendProgress(progress); });
    port_->SetDepartureHandler([this] {
        Receive_Departed();
        AllParts_Departed();
        SendAll_Departed();
    });
    input_ = std::make_unique<MidiInPort>(*port_);
    input_->SetMessageHandler([this](const Message& message) { ReceiveSysx(message); });
    testNote_ = std::make_unique<TestNote>(*port_);
    // Stand until ApplyUserSettings replaces them with the stored values.
    testNoteSettings_ = {kTestNoteDefault, kTestVelocityDefault, kTestLengthDefaultMs, kTestChannelByPart};
    playAfterSendTimer_ = new QTimer(this);
    playAfterSendTimer_->setObjectName(QStringLiteral("PlayAfterSendTimer"));
    playAfterSendTimer_->setSingleShot(true);
    // Zero and single-shot: the note plays when control returns to the event loop, and starting
    // the timer several times before then still gives one note.
    playAfterSendTimer_->setInterval(0);
    connect(playAfterSendTimer_, &QTimer::timeout, this, [this] { PlayNote(true); });
    receiveTimer_ = new QTimer(this);
    receiveTimer_->setObjectName(QStringLiteral("ReceiveTimer"));
    receiveTimer_->setSingleShot(true);
    connect(receiveTimer_, &QTimer::timeout, this, &FrmMain::Receive_Timer);
    // Escape stops a receive (or MIDI Learn) wherever the focus is in the
    // window; the action is off at any other time, so the key does what it
    // did before.
    cancelReceiveAction_ = new QAction(QStringLiteral("Cancel Receive"), this);
    cancelReceiveAction_->setObjectName(QStringLiteral("CancelReceive"));
    cancelReceiveAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    cancelReceiveAction_->setEnabled(false);
    addAction(cancelReceiveAction_);
    connect(cancelReceiveAction_, &QAction::triggered, this, &FrmMain::CancelReceive);
    // Made after the cancel action, which it shares with the receive, and before ApplyUserSettings
    // can run, which loads the stored settings into it.
    learn_ = new MidiLearn(*this, cancelReceiveAction_);
    input_->SetControlHandler([this](const ControlChange& change) { learn_->Take(change); });
    // Receive Patch and Save All Parts turn it off as they start: the
    // answers are theirs, and so is Escape.
    connect(receiveAction_, &QAction::changed, learn_, [this] {
        if (!receiveAction_->isEnabled()) learn_->Cancel();
    });
    setAcceptDrops(true);
    // Direct connections run in the order they are made: for each commit the undo step is recorded
    // first, then the comparison ends, the test note is requested and the hint is refreshed.
    connect(this, &FrmMain::Committed, this,
            [this](Control control, int oldValue, int newValue) { RecordEdit(control, oldValue, newValue); });
    connect(this, &FrmMain::Committed, this, &FrmMain::EndComparison);
    random_.seed(RandomSeed());
    connect(this, &FrmMain::Committed, this, &FrmMain::PlayAfterSend);
    connect(this, &FrmMain::Committed, sendHint_, &SendHint::Update);
}

// The port drains as it closes and would report to a window half gone.
FrmMain::~FrmMain()
{
    input_->SetMessageHandler(nullptr);
    input_->SetControlHandler(nullptr);
    port_->SetProgressHandler(nullptr);
    port_->SetDepartureHandler(nullptr);
    // The undo stack, cleared as it goes after the window's own members,
    // would have the hint read committed values no longer there.
    delete sendHint_;
    port_->SetReachHandler(nullptr);
}

namespace {

// Leaves the connection to the caller. An empty key sequence gives no shortcut. The object name is
// more than a label: Library() finds some of these actions by it.
QAction* AddCommand(QMenu* menu, const char* objectName, const QString& caption, const QKeySequence& keys)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcut(keys);
    return action;
}

}  // namespace

// Keeps pointers only to the menus and actions used later. The undo actions come from undoStack_,
// which the constructor's initializer list has already created.
void FrmMain::BuildMenus()
{
    QMenuBar* bar = menuBar();
    fileMenu_ = bar->addMenu(QStringLiteral("&File"));
    fileMenu_->setObjectName(QStringLiteral("mnuFile"));
    connect(
        AddCommand(fileMenu_, "mnuOpenPatch", QStringLiteral("&Open Patch\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O)),
        &QAction::triggered, this, &FrmMain::mnuOpenPatch_Click);
    auto* recent = new RecentPatchesMenu(fileMenu_);
    fileMenu_->addMenu(recent);
    connect(recent, &RecentPatchesMenu::PatchChosen, this, &FrmMain::mnuOpenRecent_Click);
    connect(
        AddCommand(fileMenu_, "mnuSavePatch", QStringLiteral("&Save Patch\u2026"), QKeySequence(Qt::CTRL | Qt::Key_S)),
        &QAction::triggered, this, &FrmMain::mnuSavePatch_Click);
    connect(AddCommand(fileMenu_, "mnuSendPanel", QStringLiteral("Send &Panel"), QKeySequence(Qt::Key_F5)),
            &QAction::triggered, this, &FrmMain::mnuSendPanel_Click);
    receiveAction_ =
        AddCommand(fileMenu_, "mnuReceivePatch", QStringLiteral("&Receive Patch"), QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(receiveAction_, &QAction::triggered, this, &FrmMain::mnuReceivePatch_Click);
    saveAllAction_ = AddCommand(fileMenu_, "mnuSaveAllParts", QStringLiteral("Save &All Parts\u2026"),
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(saveAllAction_, &QAction::triggered, this, &FrmMain::mnuSaveAllParts_Click);
    connect(AddCommand(fileMenu_, "mnuSendAllParts", QStringLiteral("Se&nd All Parts\u2026"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)),
            &QAction::triggered, this, &FrmMain::mnuSendAllParts_Click);
    connect(AddCommand(fileMenu_, "mnuLibrary", QStringLiteral("&Library\u2026"), QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, &FrmMain::mnuLibrary_Click);

    editMenu_ = bar->addMenu(QStringLiteral("E&dit"));
    editMenu_->setObjectName(QStringLiteral("mnuEdit"));
    QAction* undo = undoStack_->createUndoAction(editMenu_, QStringLiteral("&Undo"));
    undo->setObjectName(QStringLiteral("mnuUndo"));
    // The standard key may stand for several key combinations on a platform, so the plural setter
    // is used to take them all.
    undo->setShortcuts(QKeySequence::Undo);
    QAction* redo = undoStack_->createRedoAction(editMenu_, QStringLiteral("&Redo"));
    redo->setObjectName(QStringLiteral("mnuRedo"));
    redo->setShortcuts(QKeySequence::Redo);
    // Both go through the window, which refuses them with no part selected.
    disconnect(undo, &QAction::triggered, undoStack_, &QUndoStack::undo);
    disconnect(redo, &QAction::triggered, undoStack_, &QUndoStack::redo);
    connect(undo, &QAction::triggered, this, &FrmMain::mnuUndo_Click);
    connect(redo, &QAction::triggered, this, &FrmMain::mnuRedo_Click);
    editMenu_->addAction(undo);
    editMenu_->addAction(redo);
    editMenu_->addSeparator();
    connect(
        AddCommand(editMenu_, "mnuPlayTestNote", QStringLiteral("Play &Test Note"), QKeySequence(Qt::CTRL | Qt::Key_T)),
        &QAction::triggered, this, &FrmMain::mnuPlayTestNote_Click);
    playAfterEditAction_ = AddCommand(editMenu_, "mnuPlayAfterEdit", QStringLiteral("Play After Each &Edit"), {});
    playAfterEditAction_->setCheckable(true);
    // Connected to triggered, not toggled: setChecked in ApplyUserSettings then sets the tick
    // without running the click handler.
    connect(playAfterEditAction_, &QAction::triggered, this, &FrmMain::mnuPlayAfterEdit_Click);
    AddCompareCommands(editMenu_);
    AddMidiLearnCommand(editMenu_);
    AddPreferencesCommand(editMenu_);

    QMenu* init = bar->addMenu(QStringLiteral("&Initialize"));
    init->setObjectName(QStringLiteral("mnuInitialize"));
    QAction* part = init->addAction(QStringLiteral("Part"));
    part->setObjectName(QStringLiteral("mnuInitPart"));
    part->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
    connect(part, &QAction::triggered, this, &FrmMain::mnuInitPart_Click);
    QAction* panel = init->addAction(QStringLiteral("Panel"));
    panel->setObjectName(QStringLiteral("mnuInitPanel"));
    panel->setShortcut(QKeySequence(Qt::Key_F12));
    connect(panel, &QAction::triggered, this, &FrmMain::mnuInitPanel_Click);

    // A command that sits on the menu bar itself and runs at once, with no menu below it. The
    // handler is a member pointer, so one loop can connect them all.
    struct TopCommand {
        const char* name;
        const char* caption;
        void (FrmMain::*handler)();
        QKeySequence keys;
    };
    // Ctrl+Q, the desktop's key to quit, takes the way of Exit and its question.
    const TopCommand commands[] = {{"mnuSetup", "Set&up", &FrmMain::mnuSetup_Click, {}},
                                   {"mnuAbout", "&About", &FrmMain::mnuAbout_Click, {}},
                                   {"mnuExit", "&Exit", &FrmMain::mnuExit_Click, QKeySequence(Qt::CTRL | Qt::Key_Q)}};
    for (const auto& c : commands) {
        QAction* action = bar->addAction(QString::fromLatin1(c.caption));
        action->setObjectName(QString::fromLatin1(c.name));
        connect(action, &QAction::triggered, this, c.handler);
        action->setShortcut(c.keys);
    }
}

void FrmMain::AddPreferencesCommand(QMenu* edit)
{
    edit->addSeparator();
    QAction* prefs = edit->addAction(QStringLiteral("&Preferences\u2026"));
    prefs->setObjectName(QStringLiteral("mnuPreferences"));
    // On macOS Qt would otherwise recognise the caption and move the command out of Edit into the
    // application menu.
    prefs->setMenuRole(QAction::NoRole);
    connect(prefs, &QAction::triggered, this, &FrmMain::mnuPreferences_Click);
}

void FrmMain::AddMidiLearnCommand(QMenu* edit)
{
    connect(AddCommand(edit, "mnuMidiLearn", QStringLiteral("MIDI &Learn"), QKeySequence(Qt::CTRL | Qt::Key_M)),
            &QAction::triggered, this, &FrmMain::mnuMidiLearn_Click);
}

void FrmMain::mnuMidiLearn_Click()
{
    if (Receiving() || SavingAllParts()) {
        EnsureStatusBar()->showMessage(QStringLiteral("MIDI Learn waits until the receive is over."));
        return;
    }
    // The cast gives null when the focus is not on a scroll bar, and Arm is called with that null
    // as well.
    learn_->Arm(qobject_cast<ParamScrollBar*>(focusWidget()));
}

// The dialog works on the settings object passed to it, which is read back only after OK; Cancel
// applies nothing. The library is told only if it has been created, so opening Preferences never
// builds it.
void FrmMain::mnuPreferences_Click()
{
    UserSettings settings;
    PreferencesDialog dialog(*port_, settings, input_.get(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    ApplyUserSettings(settings);
    if (library_) library_->UseFolderFromSettings();
}

void FrmMain::mnuLibrary_Click() { Library()->ShowLibrary(); }

// Created on the first call and reused from then on. Code that merely wants to notify the library
// should test library_ instead, as calling this would create it.
LibraryForm* FrmMain::Library()
{
    if (!library_) {
        library_ = new LibraryForm(*this);
        // Lets the library start a send of all parts through this window, which owns the port and
        // the state of such a send.
        library_->SetSendAllParts([this](const QString& path) { SendAllPartsFromFile(path); });
        // Ctrl+Z there undoes here, a run of auditions first of all; Ctrl+T
        // plays what is auditioned.
        for (const char* name : {"mnuUndo", "mnuRedo", "mnuPlayTestNote"})
            if (auto* action = findChild<QAction*>(QString::fromLatin1(name))) library_->addAction(action);
    }
    return library_;
}

// Changes the stored id and the shared message header together. SendPanel takes its address from
// the header and InitPartFromFile from deviceId_, so the two must agree. An invalid id returns
// false and leaves both as they were.
bool FrmMain::SetDeviceId(int id)
{
    if (!IsValidDeviceId(id)) return false;
    deviceId_ = static_cast<std::uint8_t>(id);
    BuildSysxHeader(TheSendState(), deviceId_);
    return true;
}

// Brings the running window in line with the settings. The result of SetDeviceId is not used: an
// invalid stored id simply keeps the current one.
void FrmMain::ApplyUserSettings(const UserSettings& settings)
{
    SetDeviceId(settings.DeviceId());
    OpenInput(settings);
    learn_->Load(settings);
    testNoteSettings_ = {settings.TestNote(), settings.TestVelocity(), settings.TestLengthMs(), settings.TestChannel()};
    playAfterEditAction_->setChecked(settings.PlayAfterEdit());
}

// Picks the input by its stored name. The virtual input is accepted without being looked up in the
// list; a name missing from the list is replaced by the default for the current output device.
void FrmMain::OpenInput(const UserSettings& settings)
{
    const std::vector<std::string> inputs = input_->DeviceNames();
    std::string name = settings.InputDeviceName().toStdString();
    // One stored but not there now (unplugged) gives way to the rule until
    // it is back.
    if (name != kVirtualInputDeviceName && std::find(inputs.begin(), inputs.end(), name) == inputs.end())
        name = DefaultInputName(port_->DeviceName(), inputs);
    // Leaves an input that is already open under the right name alone, so accepting Preferences
    // with the same device does not close and reopen it.
    if (input_->IsOpen() && input_->OpenName() == name) return;
    input_->Open(name);
}

// Returns the width in pixels a message can use. With a bar 320 wide and a visible widget at x =
// 250, right falls from 308 to 249 and the result is 243. Hidden children and those that are
// windows of their own take no room.
int StatusMessageWidth(const QStatusBar* status)
{
    // Where QStatusBar draws its message: from 6 px in to the size grip or
    // the first widget shown at its right, 12 px from the edge at most.
    int right = status->width() - 12;
    for (const QWidget* w : status->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisible() && !w->isWindow()) right = std::min(right, w->x() - 1);
    return right - 6;
}

QStatusBar* FrmMain::EnsureStatusBar()
{
    // Direct children only, so a status bar inside some other form or dialog owned by this window
    // is not mistaken for its own.
    if (auto* status = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) return status;
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar"));
    // A message longer than the bar is cut at its edge: the whole of it is
    // in the tooltip.
    connect(status, &QStatusBar::messageChanged, status, [status](const QString& text) {
        const bool fits = status->fontMetrics().horizontalAdvance(text) <= StatusMessageWidth(status);
        status->setToolTip(fits ? QString() : text);
    });
    setStatusBar(status);
    // Grows the window by the bar's height so that the controls keep theirs. The first call must
    // therefore come after BuildControls, whose resize would undo the growth.
    resize(width(), height() + status->sizeHint().height());
    return status;
}

// Called by the port as a burst goes out. It remembers the text it last showed, and at the end
// clears the bar only if that text is still there.
void FrmMain::ShowSendProgress(const SendProgress& progress)
{
    QStatusBar* status = EnsureStatusBar();
    if (!progress.done) {
        progressText_ = QString::fromStdString(SendingText(progress));
        status->showMessage(progressText_);
        return;
    }
    // Whatever was shown since the burst's last step stays.
    if (status->currentMessage() == progressText_) {
        status->clearMessage();
        ShowCompareStatus();
    }
    // Emptied last, since the comparison above needs it. While it holds text, the busy callback
    // given to SendHint returns true.
    progressText_.clear();
}

// Reduces the layout to the rows that stand for parameters, in the form LayoutMismatches checks.
// Labels, frames and the value display have no table entry and are left out.
std::vector<LayoutName> EditorLayoutNames()
{
    std::vector<LayoutName> rows;
    for (const Place& p : kLayout)
        if (p.kind == Kind::Bar || p.kind == Kind::Combo) rows.push_back({p.name, p.kind == Kind::Bar});
    return rows;
}

// Checks both directions and returns one line for each problem, or an empty list. A bar row
// misspelt "Fcutof" gives two: the row names no scroll bar, and the table's "Fcutoff" is placed by
// no row.
std::vector<std::string> LayoutMismatches(std::span<const LayoutName> rows)
{
    std::vector<std::string> problems;
    // Counts only rows whose name is known. The keys may view the names in rows, which outlive
    // this map.
    std::map<std::string_view, int> placed;
    for (const LayoutName& row : rows) {
        const bool known = row.isBar ? FindScrollBar(row.name) != nullptr : FindCombo(row.name) != nullptr;
        if (!known)
            problems.push_back(std::string(row.isBar ? "bar" : "box") + " row \"" + std::string(row.name) +
                               "\" names no " + (row.isBar ? "scroll bar" : "box") + " of the parameter table");
        else
            ++placed[row.name];
    }
    auto checkPlaced = [&](std::string_view what, std::string_view name) {
        const int n = placed.count(name) ? placed.at(name) : 0;
        if (n != 1)
            problems.push_back(std::string(what) + " \"" + std::string(name) + "\" is placed " +
                               (n == 0 ? "by no layout row" : std::to_string(n) + " times"));
    };
    for (const ScrollBarSpec& bar : ScrollBars()) checkPlaced("scroll bar", bar.name);
    for (const ComboSpec& box : Combos()) checkPlaced("box", box.name);
    // FindBlockBoxes has a single slot for each of these three. With none the slot would stay
    // empty and later be used as a null pointer; with two, one would overwrite the other.
    for (const auto& [block, what] : {std::pair{SendBlock::FilterType, "filter"}, std::pair{SendBlock::Wave, "wave"},
                                      std::pair{SendBlock::None, "part"}}) {
        const auto n =
            std::count_if(Combos().begin(), Combos().end(), [b = block](const auto& c) { return c.block == b; });
        if (n != 1)
            problems.push_back("the parameter table holds " + std::to_string(n) + " " + what + " boxes, not one");
    }
    return problems;
}

namespace {

// A name the tables do not hold would leave a control unbuilt and a send
// without its box: stop at once, naming it, rather than at the first edit.
void RequireLayoutMatchesTables()
{
    const auto problems = LayoutMismatches(EditorLayoutNames());
    if (problems.empty()) return;
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    // qFatal prints the list and ends the program, so BuildControls goes on only with a layout
    // that matches.
    qFatal("FrmMain: the layout does not match the parameter tables:%s", all.c_str());
}

}  // namespace

// Creates the widgets in one pass over kLayout: build by kind, then place. The check comes first
// because the Combo and Bar cases dereference what FindCombo and FindScrollBar return without
// testing for null.
void FrmMain::BuildControls()
{
    RequireLayoutMatchesTables();
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("FrmMainClient"));
    int clientHeight = kWindowHeight;
    // Slot 0 is the window's client area; slots 1 to 3 stay null until their Frame rows have been
    // built.
    QWidget* frames[4] = {central, nullptr, nullptr, nullptr};

    for (const Place& p : kLayout) {
        QWidget* parent = frames[p.frame];
        const QString text = p.text ? QString::fromUtf8(p.text) : QString();
        QWidget* w = nullptr;
        switch (p.kind) {
        case Kind::Frame:
            w = BuildFrame(text, parent);
            // The slot comes from the last digit of the name: "Frame2" fills slot 2, which the
            // rows with frame 2 then use as parent. A frame's name must end in 1, 2 or 3.
            frames[QString::fromLatin1(p.name).back().digitValue()] = w;
            break;
        case Kind::Label:
        case Kind::Notice: w = BuildLabel(text, p.kind == Kind::Notice, parent); break;
        case Kind::Value: w = showValue_ = BuildValueDisplay(text, parent); break;
        case Kind::Combo: w = BuildBox(*FindCombo(p.name), text, parent); break;
        case Kind::Bar: w = BuildBar(*FindScrollBar(p.name), parent); break;
        }
        PlaceWidget(p, w);
        // Only rows placed on the window itself count, as the others are measured from their
        // frame. The lowest is the notice, at 6975 + 165 = 7140, which raises the height from 7125
        // to 7140.
        if (p.frame == 0) clientHeight = std::max(clientHeight, p.top + p.height);
    }
    // Must run once all boxes exist and before part_ is used as the label's buddy below.
    FindBlockBoxes();

    auto* partLabel = findChild<QLabel*>(QStringLiteral("Label1(0)"));
    // The buddy makes the "&Part" mnemonic work: Alt+P moves the focus to the part box.
    partLabel->setBuddy(part_.box);

    setCentralWidget(central);
    // The controls keep their places; the window may be resized but never
    // lays anything out again.
    central->setMinimumSize(Px(kWindowWidth), Px(clientHeight));
    resize(Px(kWindowWidth), Px(clientHeight) + menuBar()->sizeHint().height());
    move(Px(kWindowLeft), Px(kWindowTop));
}

// Creates an editable box and registers it both ways, by name and by widget. No selection signal
// is connected to a commit here: picking an item sends nothing until Enter reaches eventFilter.
// The address of spec is kept, so it must refer to the parameter table, not to a temporary.
QComboBox* FrmMain::BuildBox(const ComboSpec& spec, const QString& placeholder, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);  // typed text stays as typed
    // The box would match typed text to an item whenever editing ends,
    // also when the focus only leaves for a moment; CommitTypedText
    // does the matching, on Enter only.
    disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
    for (auto item : spec.items) box->addItem(ToQString(item));
    // After the items, because adding the first one makes it current and would replace this text.
    box->setEditText(placeholder);
    // The box is the focus proxy of its own line edit, so keys typed into the text arrive at the
    // box and pass through this filter first.
    box->installEventFilter(this);
    KeepBoxTip(box, spec);
    boxes_[spec.name] = box;
    boxSpecs_[box] = &spec;
    return box;
}

// Change commits and shows the value, Scroll and GotFocus only show it. The lambdas capture the
// bar so that one set of handlers serves all bars.
ParamScrollBar* FrmMain::BuildBar(const ScrollBarSpec& spec, QWidget* parent)
{
    auto* bar = new ParamScrollBar(spec, parent);
    connect(bar, &ParamScrollBar::Change, this, [this, bar](int pos) { Bar_Change(bar, pos); });
    connect(bar, &ParamScrollBar::Scroll, this, [this, bar](int pos) { Bar_Scroll(bar, pos); });
    connect(bar, &ParamScrollBar::GotFocus, this, [this, bar] { Bar_GotFocus(bar); });
    KeepBarTip(bar);
    bars_[spec.name] = bar;
    return bar;
}

// Gives the filter, wave and part boxes their own slots, since their handlers need them without a
// lookup. Tone and Common boxes get none; they go through Combo_KeyPress, which receives the box
// as an argument.
void FrmMain::FindBlockBoxes()
{
    for (const auto& [name, box] : boxes_) {
        const ComboSpec* spec = SpecOf(box);
        BlockBox* slot = spec->block == SendBlock::FilterType ? &filter_
                         : spec->block == SendBlock::Wave     ? &wave_
                         : spec->block == SendBlock::None     ? &part_
                                                              : nullptr;
        if (slot) *slot = {spec, box};
    }
}

// Starts with the default message header, which SetDeviceId rebuilds later. The selections only
// change what the boxes show: without an Enter nothing is committed or sent.
void FrmMain::Form_Initialize()
{
    BuildSysxHeader(TheSendState());
    for (auto name : InitialComboOrder()) SelectItem(Box(name), 0);
}

// Returns null for an unknown name, as Box does. Callers that pass names from the tables use the
// result untested, because the layout check has ensured that each of those controls was built.
ParamScrollBar* FrmMain::Bar(std::string_view name) const
{
    auto it = bars_.find(name);
    return it == bars_.end() ? nullptr : it->second;
}

QComboBox* FrmMain::Box(std::string_view name) const
{
    auto it = boxes_.find(name);
    return it == boxes_.end() ? nullptr : it->second;
}

void FrmMain::SendSysx(const Message& message)
{
    // The panel reset moves the bars without changing the synthesizer; what
    // the user committed before it still waits in the queue and goes out.
    if (resettingPanel_) return;
    port_->SendSysx(message);
}

// The part's index, or -1 while the part box holds text that is not its current item, and also
// before the box has been built.
int FrmMain::SelectedPart() const { return part_.box ? SelectionIndex(part_.box) : -1; }

// Sends the data of the last wave committed or sent with the panel. Until there has been one, it
// does nothing.
void FrmMain::SendWaveSysx()
{
    if (waveData_) sender_.SendWaveSysx(*waveData_);
}

const ComboSpec* FrmMain::SpecOf(const QComboBox* box) const
{
    auto it = boxSpecs_.find(box);
    return it == boxSpecs_.end() ? nullptr : it->second;
}

int FrmMain::CommittedValue(Control control) const
{
    return control.Bar() ? committed_.Bar(*control.Bar()) : committed_.Box(*control.Box());
}

// The way a single edit goes out. It returns true only when the sender reports the value as sent;
// otherwise committed_, the undo history and the listeners stay untouched, whatever the control
// shows.
bool FrmMain::CommitEdit(Control control, int value)
{
    // ShowPanel moves the controls to display values and must not send them.
    if (showingPanel_) return false;
    const CommitResult result = Commit(sender_, control, value);
    if (!result.sent) return false;
    if (result.wave) waveData_ = result.wave;
    // Read before the new value is stored, because the undo step needs the one it replaced.
    const int old = CommittedValue(control);
    if (control.Bar())
        committed_.SetBar(*control.Bar(), value);
    else
        committed_.SetBox(*control.Box(), value);
    if (receive_.Active()) editedDuringReceive_.insert(control.Name());
    // A reset is recorded as one PanelStep. Announcing each control as well would add a separate
    // undo step for every bar it moves.
    if (!resettingPanel_) emit Committed(control, old, value);
    return true;
}

// Updates the display even when the commit is refused, so the number follows the bar. ShowPanel,
// which also gets here through SetPosition, puts the former text back itself.
void FrmMain::Bar_Change(ParamScrollBar* bar, int position)
{
    CommitEdit(bar->Spec(), position);
    showValue_->setText(QString::number(bar->Spec().Shown(position)));
}

// Shows the value while the bar is being moved and commits nothing; that is left to Change.
void FrmMain::Bar_Scroll(ParamScrollBar* bar, int position)
{
    showValue_->setText(QString::number(bar->Spec().Shown(position)));
}

void FrmMain::Bar_GotFocus(ParamScrollBar* bar)
{
    showValue_->setText(QString::number(bar->Spec().Shown(bar->Position())));
}

// Handles the Tone and Common boxes, and only on Enter. By then CommitTypedText has turned
// matching text into a selection; text that names no item gives -1 here.
void FrmMain::Combo_KeyPress(QComboBox* box, int keyAscii)
{
    if (keyAscii != kKeyEnter) return;
    const ComboSpec* spec = SpecOf(box);
    if (spec && (spec->block == SendBlock::Tone || spec->block == SendBlock::Common))
        CommitEdit(*spec, SelectionIndex(box));
}

void FrmMain::F_KeyPress(int keyAscii)
{
    // Every key latches the part, as the filter sequence addresses its extra
    // messages through the state directly.
    sender_.LatchPart();
    if (keyAscii != kKeyEnter) return;
    CommitEdit(*filter_.spec, SelectionIndex(filter_.box));
}

void FrmMain::Wavelist_KeyPress(int keyAscii)
{
    if (keyAscii != kKeyEnter) return;
    CommitEdit(*wave_.spec, SelectionIndex(wave_.box));
}

// Sees the events of the boxes before they do. It gives Undo and Redo to the window, takes back
// uncommitted text when the focus moves on, and sends key presses to the handler for the box's
// block.
bool FrmMain::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QComboBox*>(watched);
    // Undo and Redo are the window's, also while a box holds the focus;
    // its text edit would otherwise take the keys for its own undo.
    if (box && event->type() == QEvent::ShortcutOverride) {
        // Qt asks with ShortcutOverride whether the focused widget wants a key. Stopping the event
        // here leaves it unaccepted, so Qt goes on to run the window's shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) return true;
    }
    if (box && event->type() == QEvent::FocusOut && IsFocusMove(static_cast<QFocusEvent*>(event)->reason()))
        ShowCommittedItem(box);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Stays -1 for keys without text, such as the arrows, and those reach no handler.
        int ascii = -1;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            ascii = kKeyEnter;
        else if (!key->text().isEmpty())
            ascii = key->text().at(0).unicode();
        // Before the handlers, because they read SelectionIndex, which is -1 until the typed text
        // has become a selection.
        if (box && ascii == kKeyEnter) CommitTypedText(box);
        const ComboSpec* spec = box ? SpecOf(box) : nullptr;
        if (spec && ascii >= 0) {
            switch (spec->block) {
            case SendBlock::FilterType: F_KeyPress(ascii); break;
            case SendBlock::Wave: Wavelist_KeyPress(ascii); break;
            case SendBlock::Tone:
            case SendBlock::Common: Combo_KeyPress(box, ascii); break;
            case SendBlock::None: break;  // the part box sends nothing
            }
        }
    }
    // The base class does not consume the event, so the box still handles the key itself after the
    // handler has run.
    return QMainWindow::eventFilter(watched, event);
}

// Closing the question or pressing Escape counts as Cancel and returns false. Enter accepts, since
// OK is the default button.
bool FrmMain::AskOkCancel(const QString& caption, const QString& text, const char* objectName)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

// Reads what the controls show now, which can differ from committed_, the values last sent or
// reset. A box with uncommitted text is recorded as -1.
Panel FrmMain::CurrentPanel() const
{
    Panel panel;
    for (const ScrollBarSpec& spec : ScrollBars()) panel.SetBar(spec, Bar(spec.name)->Position());
    for (const ComboSpec& spec : Combos())
        if (IsPatchBox(spec)) panel.SetBox(spec, SelectionIndex(Box(spec.name)));
    return panel;
}

// Displays a panel without sending it and leaves committed_ alone. The boxes send nothing by
// themselves; the flag is for the bars, whose SetPosition leads to Bar_Change and from there to
// CommitEdit.
void FrmMain::ShowPanel(const Panel& panel)
{
    const QString shown = showValue_->text();
    showingPanel_ = true;
    for (const ComboSpec& spec : Combos()) {
        if (!IsPatchBox(spec)) continue;
        QComboBox* box = Box(spec.name);
        const int index = panel.Box(spec);
        // A negative value means no selection. A box that already has none is left as it is, so
        // text typed into it is not wiped.
        if (index >= 0)
            SelectItem(box, index);
        else if (SelectionIndex(box) >= 0)
            box->setCurrentIndex(-1);
    }
    for (const ScrollBarSpec& spec : ScrollBars()) Bar(spec.name)->SetPosition(panel.Bar(spec));
    showingPanel_ = false;
    // Each bar that moved wrote its own number into the display on the way.
    showValue_->setText(shown);
}

// Sends all that the controls show to the selected part. Returns false, with nothing sent, when no
// valid part is selected, and also when the panel yields no messages.
bool FrmMain::SendPanel()
{
    const int part = SelectedPart();
    if (part < 0 || part >= kPartCount) return false;
    const Panel panel = CurrentPanel();
    const std::vector<Message> messages = PanelMessages(TheSendState().SysxHeader, part, panel);
    for (const Message& m : messages) SendSysx(m);
    // Every control has now been sent as its own commit would send it.
    for (const ScrollBarSpec& spec : ScrollBars()) {
        // Written directly, without the Committed signal: a whole panel is not an edit and must
        // not add an undo step for each control. The note and the hint, which normally follow that
        // signal, are therefore called by hand below.
        committed_.SetBar(spec, panel.Bar(spec));
        if (receive_.Active()) editedDuringReceive_.insert(spec.name);
    }
    for (const ComboSpec& spec : Combos()) {
        // A box without a selection keeps its earlier committed value.
        if (!IsPatchBox(spec) || panel.Box(spec) < 0) continue;
        committed_.SetBox(spec, panel.Box(spec));
        if (receive_.Active()) editedDuringReceive_.insert(spec.name);
        if (spec.block == SendBlock::Wave) waveData_ = WaveDataFor(panel.Box(spec));
    }
    // Open, an audition and their undo send the panel too.
    if (!messages.empty()) PlayAfterSend();
    if (sendHint_) sendHint_->Update();
    return !messages.empty();
}

// Repeats an edit for undo and redo along the user's own path, so it is sent, stored and announced
// in the same way. Only RecordEdit ignores it, because of the flag.
void FrmMain::ReplayEdit(Control control, int value)
{
    // The previous state is kept and put back at the end, so a replay inside another does not
    // clear the flag too early.
    const bool wasReplaying = std::exchange(replaying_, true);
    if (const ScrollBarSpec* spec = control.Bar()) {
        ParamScrollBar* bar = Bar(spec->name);
        // A bar already at the value would have no change to report, so Bar_Change is called
        // directly and the value still goes out.
        if (bar->Position() != value)
            bar->SetPosition(value);  // its Change commits
        else
            Bar_Change(bar, value);
    } else {
        QComboBox* box = Box(control.Box()->name);
        if (value >= 0) SelectItem(box, value);
        switch (control.Block()) {
        case SendBlock::FilterType: F_KeyPress(kKeyEnter); break;
        case SendBlock::Wave: Wavelist_KeyPress(kKeyEnter); break;
        case SendBlock::Tone:
        case SendBlock::Common: Combo_KeyPress(box, kKeyEnter); break;
        case SendBlock::None: break;
        }
    }
    replaying_ = wasReplaying;
}

// An edit's undo would move its control and send nothing, and the panel's
// would leave the part box to a step that cannot address the synthesizer:
// with no part selected the step waits for one.
bool FrmMain::PartChosenForUndo()
{
    if (SelectedPart() >= 0) return true;
    EnsureStatusBar()->showMessage(QStringLiteral("Choose a part to undo or redo."));
    return false;
}

void FrmMain::mnuUndo_Click()
{
    // canUndo comes first, so with nothing to undo the user is not asked to choose a part.
    if (undoStack_->canUndo() && PartChosenForUndo()) undoStack_->undo();
}

void FrmMain::mnuRedo_Click()
{
    if (undoStack_->canRedo() && PartChosenForUndo()) undoStack_->redo();
}

void FrmMain::RecordEdit(Control control, int oldValue, int newValue)
{
    if (replaying_) return;
    // The stack takes ownership of the step, drops any steps that could still be redone, and calls
    // the new step's redo at once, when the edit has already been made.
    undoStack_->push(new EditStep(*this, control, oldValue, newValue, undoClock_()));
}

void FrmMain::mnuInitPart_Click()
{
    if (!AskOkCancel(QStringLiteral("Velko Initialization"), QStringLiteral("You'll lose all data, Initialize?"),
                     "InitPartQuestion"))
        return;
    InitPartFromFile();
}

// Sends the initial patch from the program folder to the selected part. The file is read first, so
// a bad file is reported even with no part selected; a good file with no valid part sends nothing.
// The controls are not changed.
void FrmMain::InitPartFromFile()
{
    const std::filesystem::path file = FsPath(programDir_) / kPatchFileName;
    const PatchDecode decode = ReadPatchFile(file);
    if (decode.error != PatchError::None) {
        EnsureStatusBar()->clearMessage();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Velko Initialization"),
                        QString::fromStdString(DescribePatchError(file, decode)), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("InitPartError"));
        box.exec();
        return;
    }
    const int part = SelectedPart();
    if (part < 0 || part >= kPartCount) return;
    for (const Message& m : BuildInitMessages(decode.bytes, static_cast<std::uint8_t>(part), deviceId_)) SendSysx(m);
}

// Takes the snapshots before ResetPanel, which overwrites the controls, committed_ and the
// display. The part box is kept as index and text, since its text may be something not yet
// committed.
void FrmMain::mnuInitPanel_Click()
{
    const Panel before = CurrentPanel();
    const Panel committedBefore = committed_;
    const QString shownBefore = showValue_->text();
    const PartBox partBefore{part_.box->currentIndex(), part_.box->currentText()};
    ResetPanel();
    EndComparison();
    undoStack_->push(new PanelStep(*this, PanelStep::Kind::Reset, before, committedBefore, shownBefore, partBefore));
}

// Puts the controls at their starting values without sending them. With the flag set, SendSysx
// drops messages and CommitEdit stays silent.
void FrmMain::ResetPanel()
{
    // The note played the sound now reset.
    testNote_->Stop();
    resettingPanel_ = true;
    for (auto name : PanelResetComboOrder()) {
        SelectItem(Box(name), 0);
        // Stored here because selecting an item commits nothing by itself.
        committed_.SetBox(*FindCombo(name), 0);
    }
    for (auto name : PanelResetBarOrder()) {
        ParamScrollBar* bar = Bar(name);
        bar->SetPosition(bar->Spec().start);
        // Stored directly, so the value is right even for a bar that did not move or whose commit
        // was refused.
        committed_.SetBar(bar->Spec(), bar->Spec().start);
    }
    // Cleared before the port is touched, so that later sends are no longer dropped.
    resettingPanel_ = false;
    if (sendHint_) sendHint_->Update();
    // The bars that moved left their numbers in the display, and none of them means anything after
    // a reset.
    showValue_->setText(QString());
    // A port that did not open, or whose MIDI system went away, is tried
    // again as the reset always did; an open one is left alone.
    if (port_->Backend().Lost()) port_->Close();
    port_->Open();
}

void FrmMain::mnuSetup_Click()
{
    // Does nothing until a handler has been set; About works the same way.
    if (setupHandler_) setupHandler_();
}

void FrmMain::mnuAbout_Click()
{
    if (aboutHandler_) aboutHandler_();
}

// Goes through closeEvent, so Exit, Ctrl+Q and the window's close button all ask the same
// question.
void FrmMain::mnuExit_Click() { close(); }

bool FrmMain::Form_Unload()
{
    return AskOkCancel(QStringLiteral("Velko Quiting?"), QStringLiteral("You'll lose all data, Quit?"), "QuitQuestion");
}

void FrmMain::closeEvent(QCloseEvent* event)
{
    // Once the user has agreed, any further close is accepted without asking again or closing the
    // port twice.
    if (quitting_) {
        event->accept();
        return;
    }
    if (!Form_Unload()) {
        event->ignore();
        return;
    }
    quitting_ = true;
    // While the window is still whole: the port drains as it closes and its handlers report to
    // this window. QuitConfirmed follows last, when the port is closed and the event accepted.
    port_->Close();
    event->accept();
    emit QuitConfirmed();
}

}  // namespace velko
