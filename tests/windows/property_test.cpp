// Random sequences of user actions on the editor, with fixed seeds. After
// every action each message that reached the output is checked: well formed,
// addressed to the part the part box showed when the action began, carrying
// the value the control shows, on the device chosen in the setup dialog, and
// exactly as many as the action calls for. The expected bytes come from the
// tables below, written from the editor's documented parameter map, and from
// a checksum computed here; the production builders are not used.
//
// A failure names the seed, the step and the last actions, with hex dumps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/documentedmap.h"
#include "support/editorfixture.h"
#include "support/fakebackend.h"
#include "windows/frmmain.h"
#include "support/hexdump.h"
#include "windows/paramscrollbar.h"
#include "support/qtestmain.h"
#include "windows/setupform.h"

using namespace velko;
using velko::test::Hex;

namespace {

using velko::test::Bytes;

// ---- The oracle: the parameter map as documented ---------------------------

using BarRow = velko::test::DocumentedBar;
using BoxRow = velko::test::DocumentedBox;
using velko::test::BoxKind;
using velko::test::kWaveXY;
// A reference to the shared table, not a copy, so std::size, the range loops and Pick work on the
// same rows that BarRowOf searches.
constexpr const auto& kBarRows = velko::test::kDocumentedBars;
const auto& kBoxRows = velko::test::kDocumentedBoxes;

// The setup dialog's entries with two system outputs.
const std::vector<std::string> kOutputs{"synth:in", "other:in"};
constexpr int kEntries = 4;  // virtual port, the two outputs, the .syx file
// Entries run 0 for the virtual port, 1 and 2 for the two outputs and 3 for the file. The port
// numbers its devices one lower, so entry 0 corresponds to SelectedDevice() -1 and entry 3 to
// device 2; Verify depends on that shift.
constexpr int kSyxEntry = 3;

const BarRow& BarRowOf(const std::string& name) { return velko::test::DocumentedBarNamed(name); }
const BoxRow& BoxRowOf(const std::string& name) { return velko::test::DocumentedBoxNamed(name); }

// A data-set message with its checksum computed here.
Bytes DataSet(int part, std::uint8_t block, std::initializer_list<std::uint8_t> body)
{
    // Bytes 0 to 4 are the fixed header and stay out of the checksum. The three address bytes
    // start at index 5; the last of them depends on the caller: the block here, then the offset as
    // the first byte of body.
    Bytes m{0xF0, 0x41, 0x10, 0x6A, 0x12, 0x02, static_cast<std::uint8_t>(part), block};
    for (auto b : body) m.push_back(b);
    int sum = 0;
    for (std::size_t i = 5; i < m.size(); ++i) sum += m[i];
    // The checksum brings the sum up to a multiple of 128. For part 2, block 00, body 39 14 the
    // sum is 2+2+0+57+20 = 81, giving 47 (2F). The outer modulo matters when the sum is already a
    // multiple: 2+0+16+110+0 = 128 would give 128, which is no 7-bit value, and becomes 0.
    m.push_back(static_cast<std::uint8_t>((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}

// Empty when well formed, else what is wrong.
std::string Malformed(const Bytes& m)
{
    // Twelve is the size with a single data byte: five header bytes, 02, part, block, offset,
    // data, checksum and F7. Testing it first makes the fixed indexes below valid, and lets Verify
    // read byte 6 of a message that passes.
    if (m.size() < 12) return "shorter than 12 bytes";
    if (m.front() != 0xF0) return "does not start with F0";
    if (m.back() != 0xF7) return "does not end with F7";
    // The first and last bytes are left out because F0 and F7 have the top bit set by design.
    for (std::size_t i = 1; i + 1 < m.size(); ++i)
        if (m[i] & 0x80) return "byte " + std::to_string(i) + " is not 7-bit";
    if (m[1] != 0x41 || m[2] != 0x10 || m[3] != 0x6A || m[4] != 0x12) return "wrong header";
    if (m[5] != 0x02) return "address byte 1 is not 02";
    // Byte 6 is a zero-based part index, so 0 to 8 are accepted.
    if (m[6] > 8) return "address byte 2 names no part";
    int sum = 0;
    for (std::size_t i = 5; i + 1 < m.size(); ++i) sum += m[i];  // address, data and checksum
    // With the checksum included the total must divide by 128: the 81 of the example in DataSet
    // plus its 2F (47) makes 128.
    if (sum % 128 != 0) return "checksum wrong";
    return {};
}

// The patch file's bytes, decoded here: three-character fields, line ends dropped.
Bytes DecodePatchText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // Line ends go first so that the three-character grouping below runs straight across lines; a
    // CR or LF left in would shift the fields after it.
    for (char c; in.get(c);)
        if (c != '\r' && c != '\n') text += c;
    Bytes out;
    // Two hex digits and one separator make a field, and the separator is skipped unread. The last
    // field may lack its separator because substr stops at the end of the text. A field with no
    // hex digit makes stoi throw.
    for (std::size_t g = 0; g < text.size(); g += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(g, 2), nullptr, 16)));
    return out;
}

// The five messages of Initialize > Part for part p: each stored message with
// its part byte (and, for the tones, its block) replaced, and its stored
// checksum and F7 replaced by a fresh checksum and F7.
std::vector<Bytes> InitMessages(const Bytes& b, int p)
{
    // Builds one message from the stored one at first. The six leading bytes are copied, bytes 6
    // and 7 are the part and the block, and copying resumes at byte 8 and stops before the stored
    // checksum and F7. The result is as long as the stored message. A negative block keeps the
    // stored one.
    auto build = [&](std::size_t first, std::size_t size, int block) {
        Bytes m(b.begin() + static_cast<long>(first), b.begin() + static_cast<long>(first + 6));
        m.push_back(static_cast<std::uint8_t>(p));
        m.push_back(block < 0 ? b[first + 7] : static_cast<std::uint8_t>(block));
        for (std::size_t i = first + 8; i < first + size - 2; ++i) m.push_back(b[i]);
        int sum = 0;
        for (std::size_t i = 5; i < m.size(); ++i) sum += m[i];
        m.push_back(static_cast<std::uint8_t>((128 - sum % 128) % 128));
        m.push_back(0xF7);
        return m;
    };
    // The stored messages lie end to end: 83 bytes from 0, 140 from 83 and 140 from 223, which
    // ends at 363, the minimum Run asks for. The third is used three times, with only its block,
    // and so its checksum, changing. The order is part of the expectation.
    return {build(0, 83, -1), build(83, 140, 0x10), build(223, 140, 0x12), build(223, 140, 0x14),
            build(223, 140, 0x16)};
}

// ---- Where messages arrive -------------------------------------------------

struct Arrived {
    // -1 when the fake backend reports an output name that is not in kOutputs. No setup entry has
    // that number, so Verify reports the message as having gone to the wrong place.
    int entry;  // setup dialog entry whose device received it
    Bytes bytes;
};

// Gathers what reached the three kinds of destination, keeping a read position for each so that a
// message is handed out once. Messages come grouped by destination, not in order of time across
// them. That is enough for Verify, which wants them all at the one open entry.
class Sinks {
public:
    Sinks(std::shared_ptr<velko::test::FakeMidiState> midi, std::filesystem::path syx)
        : midi_(std::move(midi)), syx_(std::move(syx))
    {
    }

    // Everything new since the last call; problems gets a note about any
    // partial message in the .syx file.
    std::vector<Arrived> TakeNew(std::string& problems)
    {
        std::vector<Arrived> out;
        for (; virtual_ < midi_->sentVirtual.size(); ++virtual_) out.push_back({0, midi_->sentVirtual[virtual_]});
        for (; output_ < midi_->sentOutput.size(); ++output_) {
            const auto& [name, bytes] = midi_->sentOutput[output_];
            // The position in kOutputs plus one is the setup entry, since entry 0 is the virtual
            // port: "other:in" is found at 1 and becomes entry 2.
            const auto it = std::find(kOutputs.begin(), kOutputs.end(), name);
            out.push_back({it == kOutputs.end() ? -1 : 1 + static_cast<int>(it - kOutputs.begin()), bytes});
        }
        // The file is opened afresh on each call and read from where the last call stopped. As
        // long as it can't be opened, it simply adds nothing. Binary mode keeps byte values and
        // offsets exact.
        std::ifstream in(syx_, std::ios::binary);
        if (in) {
            in.seekg(static_cast<std::streamoff>(syxRead_));
            Bytes rest((std::istreambuf_iterator<char>(in)), {});
            Bytes current;
            for (auto b : rest) {
                current.push_back(b);
                ++syxRead_;
                // F7 ends a message, so the byte stream is split without knowing any lengths. This
                // works because data bytes are 7-bit; a wrongly placed F7 would give two pieces
                // that Malformed then judges.
                if (b == 0xF7) {
                    out.push_back({kSyxEntry, current});
                    current.clear();
                }
            }
            if (!current.empty()) {
                problems += "partial message in velko-out.syx: " + Hex(current) + "\n";
                // The count had already moved past the incomplete tail. With 12 bytes of a full
                // message and 5 of the next, it goes from 17 back to 12, so the tail is seen whole
                // once the rest is written.
                syxRead_ -= current.size();  // read again next time
            }
        }
        return out;
    }

private:
    std::shared_ptr<velko::test::FakeMidiState> midi_;
    std::filesystem::path syx_;
    std::size_t virtual_ = 0, output_ = 0, syxRead_ = 0;
};

// ---- Driving the widgets ---------------------------------------------------

using velko::test::HitTest;
using velko::test::SubControl;

// Spins the event loop until the condition holds; no sleeping.
bool ProcessUntil(const std::function<bool()>& condition)
{
    // Most waits end within a few turns of the loop, so those are tried first. The timed wait is
    // the fallback, and its result tells the caller whether the condition held within two more
    // seconds.
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        QCoreApplication::processEvents();
    }
    return QTest::qWaitFor(condition, 2000);
}

// Runs open(), answering the first modal window that appears inside it.
// False when none appeared.
bool AnswerModal(const std::function<void(QWidget*)>& answer, const std::function<void()>& open)
{
    bool answered = false;
    QTimer timer;
    // open() blocks inside the dialog's own event loop, so the answer has to come from an event. A
    // zero interval makes the timer fire on each turn of that loop until a visible modal window is
    // found.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (answered || !modal || !modal->isVisible()) return;
        // Set, and the timer stopped, before answering: the answer may run the event loop itself,
        // as AnswerSetup does while waiting for a popup, and must not be started a second time
        // from there.
        answered = true;
        timer.stop();
        answer(modal);
        // A dialog the answer failed to close would hang the test.
        if (modal->isVisible()) {
            // Queued so that the dialog closes from its own loop, and tied to the dialog so that
            // the call is dropped if the dialog is gone by then. -2 is neither Accepted nor
            // Rejected.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                QTimer::singleShot(0, dialog, [dialog] {
                    if (dialog->isVisible()) dialog->done(-2);
                });
        }
    });
    timer.start();
    open();
    // Needed when no modal window appeared; otherwise the timer was stopped in the callback.
    timer.stop();
    return answered;
}

// ---- One seeded run --------------------------------------------------------

struct BoxState {
    int index;
    // Kept beside the index because the boxes are editable: typed text can differ from the item
    // the index still points to.
    std::string text;
    bool operator==(const BoxState&) const = default;
};

// What the window shows at one moment, keyed by control name. Step takes one before acting, as the
// base of the prediction, and Verify takes another to compare with it.
struct Snapshot {
    std::map<std::string, int> bars;
    std::map<std::string, BoxState> boxes;
    std::string shown;
};

// What an action promises.
struct Expect {
    // Grows while the action runs. Its first word, up to a space or comma, is also the kind under
    // which Verify counts messages, so an action's text should start with a word that identifies
    // it.
    std::string what;
    int part = -1;  // part box selection when the action began
    // Compared for exact content, count and order. Left empty, it promises that the action sends
    // nothing.
    std::vector<Bytes> messages;
    std::map<std::string, int> bars;        // after the action
    std::map<std::string, BoxState> boxes;  // after; a missing box is not predicted
    std::optional<std::string> shown;       // after; nothing: not predicted
    // Actions append here and carry on or return instead of failing at once, so Verify can report
    // these notes together with the state that followed.
    std::string problems;                   // found while acting
};

// One editor, its setup dialog and fake MIDI destinations, driven by a generator seeded once. Run
// opens the editor through the setup dialog, then repeats Step: observe, let one action drive the
// widgets and describe its outcome in an Expect, and Verify that against what arrived and what is
// shown. entry_ and waveData_ carry expectations from step to step. Since all choices come from
// rng_, adding, removing or moving a draw changes everything the seeds do after it.
class PropertyRun {
public:
    PropertyRun(std::uint32_t seed, int steps) : seed_(seed), steps_(steps), rng_(seed) {}

    // Empty on success, else the failure report.
    std::string Run()
    {
        if (!dir_.isValid()) return "no temporary folder";
        const std::filesystem::path folder = dir_.path().toStdString();
        // The editor works in the temporary folder, so its setup and .syx files end up there and
        // runs don't disturb each other. The patch file has to be in place before the window is
        // built on that folder.
        std::filesystem::copy_file(std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt",
                                   folder / "patchinit.txt");
        patch_ = DecodePatchText(folder / "patchinit.txt");
        // InitMessages indexes up to byte 362 without checking, so a shorter file is refused here.
        if (patch_.size() < 363) return "shipped patchinit.txt decodes to fewer than 363 bytes";

        midi_->outputNames = kOutputs;
        win_ = std::make_unique<FrmMain>(velko::test::UnpacedFakePort(midi_, folder), dir_.path());
        setup_ = std::make_unique<MIDISetupForm>(win_->MIDIOutput1(), dir_.path(), startupState_, win_.get());
        // Choosing Setup in the menu opens the same dialog object used at start-up, so it keeps
        // working on the one port that Verify inspects.
        win_->SetSetupHandler([this] { setup_->exec(); });
        sinks_ = std::make_unique<Sinks>(midi_, folder / "velko-out.syx");

        // Has to run before the first action: it compares the bars with their starting positions.
        // A table that disagrees with the window would also make later failures misleading.
        if (std::string p = CheckTables(); !p.empty()) return p;

        // Start-up: the dialog's first OK shows the editor.
        Expect first;
        // This Expect goes to AnswerSetup for its text and problems and is not passed to Verify;
        // the checks that follow do that job for start-up. Choosing the entry already draws from
        // rng_ and sets entry_.
        first.what = "start-up setup OK";
        if (!AnswerModal([&](QWidget* m) { AnswerSetup(m, first); }, [&] { setup_->exec(); }))
            return "the setup dialog did not appear";
        if (!first.problems.empty()) return first.problems;
        if (!win_->isVisible()) return "the first OK did not show the editor";
        if (!QTest::qWaitForWindowExposed(win_.get())) return "editor not exposed";
        win_->activateWindow();
        // Key clicks and focus changes depend on an active window, so the steps don't begin until
        // the editor is one.
        if (!QTest::qWaitForWindowActive(win_.get())) return "editor not active";
        {
            std::string problems;
            // Besides proving that opening a device sends nothing, this leaves the read positions
            // at the start of the first step.
            auto got = sinks_->TakeNew(problems);
            if (!got.empty()) return "start-up sent something:\n" + Dump(got);
        }

        for (step_ = 1; step_ <= steps_; ++step_) {
            // The first failing step ends the run, because later predictions would build on a
            // state already known to be wrong.
            if (std::string failure = Step(); !failure.empty()) {
                std::ostringstream out;
                // The filter has no star after the number, so the pattern for seed 1 does not also
                // pick up seed 1234.
                out << "seed " << seed_ << ", step " << step_ << " of " << steps_ << " (rerun alone with"
                    << " --gtest_filter='*seed" << seed_ << "'): " << failure << "\nlast actions (oldest first):\n";
                for (const auto& h : history_) out << "  " << h << "\n";
                return out.str();
            }
        }
        return {};
    }

    ~PropertyRun()
    {
        // The dialog was built with the window's port and a pointer to the window, so it has to go
        // while both still exist.
        setup_.reset();  // holds the editor's port
        win_.reset();
    }

private:
    std::uint32_t seed_;
    int steps_;
    std::mt19937 rng_;
    int step_ = 0;
    // Declared before the window and the dialog, so the folder is removed after they are gone.
    QTemporaryDir dir_;
    std::shared_ptr<velko::test::FakeMidiState> midi_ = std::make_shared<velko::test::FakeMidiState>();
    std::unique_ptr<FrmMain> win_;
    std::unique_ptr<MIDISetupForm> setup_;
    std::int16_t startupState_ = 0;
    std::unique_ptr<Sinks> sinks_;
    Bytes patch_;
    // Changes in AnswerSetup once OK has closed the dialog. Messages are expected at this entry,
    // and the port's device number is one less.
    int entry_ = 0;  // the device entry OK last opened
    // What the editor's WaveData should hold: nothing until a wave is committed, then the five
    // bytes of the last one. Panel reset and part initialization leave it as it is, and Verify
    // compares it after each step.
    std::optional<Bytes> waveData_;
    std::deque<std::string> history_;
    // Filled from messages that arrived, expected or not, so the summary shows which kinds of
    // action really produced traffic.
    std::map<std::string, int> sentBy_;  // messages checked, by kind of action
    int checked_ = 0;
    // Zero-based part bytes of the messages received, with -1 for one too short to have such a
    // byte. Summary prints them plus one, as the part box counts.
    std::set<int> partsSeen_;

public:
    std::string Summary() const
    {
        std::string s = "seed " + std::to_string(seed_) + ": " + std::to_string(steps_) + " steps, " +
                        std::to_string(checked_) + " messages checked (";
        for (const auto& [kind, n] : sentBy_) s += kind + " " + std::to_string(n) + ", ";
        // Cuts the comma and space left behind by the loop before closing the bracket.
        s = s.substr(0, s.size() - 2) + "), to parts";
        for (int p : partsSeen_) s += " " + std::to_string(p + 1);
        return s;
    }

private:
    // Gives 0 to n - 1; n must be positive, as zero would divide by zero. The plain remainder is
    // used because mt19937's output is fixed by the standard while the standard distributions may
    // differ between libraries, so a seed gives the same draws everywhere.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
    // Takes one draw whatever the outcome: Chance(30) is true for 0 to 29.
    bool Chance(int percent) { return Pick(100) < percent; }

    ParamScrollBar* Bar(const std::string& name) const { return win_->Bar(name); }
    QComboBox* Box(const std::string& name) const { return win_->Box(name); }

    std::string CheckTables() const
    {
        // Collects all differences instead of stopping at the first, so one run shows how far
        // tables and window disagree. A missing bar, or a box with the wrong number of items,
        // skips its finer checks, which could not be made.
        std::string p;
        for (const auto& r : kBarRows) {
            auto* bar = Bar(r.name);
            if (!bar) {
                p += std::string("no bar ") + r.name + "\n";
                continue;
            }
            if ((bar->orientation() == Qt::Vertical) != r.vertical) p += std::string(r.name) + ": orientation\n";
            if (bar->Position() != r.start) p += std::string(r.name) + ": starting position\n";
        }
        for (const auto& r : kBoxRows) {
            auto* box = Box(r.name);
            if (!box || box->count() != static_cast<int>(r.items.size())) {
                p += std::string(r.name) + ": items\n";
                continue;
            }
            for (int i = 0; i < box->count(); ++i)
                if (box->itemText(i).toStdString() != r.items[i]) p += std::string(r.name) + ": item text\n";
        }
        return p;
    }

    // The box's selection as the user sees it: its item only while the text
    // still names that item (typing clears the selection).
    int ShownSelection(const std::string& name) const
    {
        const QComboBox* box = Box(name);
        const BoxRow& row = BoxRowOf(name);
        const int index = box->currentIndex();
        if (index < 0 || index >= static_cast<int>(row.items.size())) return -1;
        // Index 2 with "zz" in the edit line gives -1. So does index 2 with item 4's name typed
        // in: the text has to match the item the index points to, in exact case. Commit handles
        // the typed names.
        return box->currentText().toStdString() == row.items[index] ? index : -1;
    }

    Snapshot Observe() const
    {
        Snapshot s;
        for (const auto& r : kBarRows) s.bars[r.name] = Bar(r.name)->Position();
        for (const auto& r : kBoxRows)
            s.boxes[r.name] = {Box(r.name)->currentIndex(), Box(r.name)->currentText().toStdString()};
        s.shown = win_->ShowValue()->text().toStdString();
        return s;
    }

    static std::string Dump(const std::vector<Arrived>& got)
    {
        std::string s;
        for (const auto& a : got) s += "  [entry " + std::to_string(a.entry) + "] " + Hex(a.bytes) + "\n";
        return s.empty() ? "  (nothing)\n" : s;
    }

    static std::string Dump(const std::vector<Bytes>& messages)
    {
        std::string s;
        for (const auto& m : messages) s += "  " + Hex(m) + "\n";
        return s.empty() ? "  (nothing)\n" : s;
    }

    std::string Step()
    {
        // Taken before anything is touched, and copied into the Expect. Actions then change the
        // entries they affect, so whatever an action leaves unmentioned is promised to stay the
        // same.
        const Snapshot before = Observe();
        Expect e;
        e.part = ShownSelection("Partlist");
        e.bars = before.bars;
        e.boxes = before.boxes;
        e.shown = before.shown;
        // A box left with typed text shows its committed item again once the
        // focus moves away for real, but not when it only leaves for a popup
        // or a modal window; which action does which is not predicted here.
        if (auto* box = qobject_cast<QComboBox*>(win_->focusWidget()))
            if (ShownSelection(box->objectName().toStdString()) < 0) e.boxes.erase(box->objectName().toStdString());

        // Each kind of action with its chance in percent; one roll picks it.
        using Action = void (PropertyRun::*)(Expect&, const Snapshot&);
        // The chances add up to 100, and have to: a roll past the end would run no action and
        // leave the step without a description.
        static constexpr std::pair<int, Action> kActions[] = {
            {22, &PropertyRun::BarKey},      {10, &PropertyRun::BarClick}, {10, &PropertyRun::BarDrag},
            {12, &PropertyRun::BoxEnter},    {10, &PropertyRun::BoxMouse}, {6, &PropertyRun::BoxPopupKeys},
            {7, &PropertyRun::BoxArrowKeys}, {7, &PropertyRun::BoxTyping}, {3, &PropertyRun::Tab},
            {4, &PropertyRun::PanelReset},   {4, &PropertyRun::InitPart},  {5, &PropertyRun::SetupOk}};
        int roll = Pick(100);
        for (const auto& [chance, action] : kActions) {
            // Subtracting each passed chance turns the roll into a position within the next row. A
            // roll of 45 becomes 23, 13 and then 3, which is under 12, so BoxEnter runs.
            if (roll < chance) {
                (this->*action)(e, before);
                break;
            }
            roll -= chance;
        }

        // Recorded after the action, when its text is complete, but before Verify, so the failing
        // step is the last line of the report. The deque keeps the latest 25.
        history_.push_back("#" + std::to_string(step_) + " " + e.what + " [part box " +
                           (e.part < 0 ? std::string("none") : std::to_string(e.part + 1)) + "]");
        if (history_.size() > 25) history_.pop_front();
        return Verify(e);
    }

    std::string Verify(const Expect& e)
    {
        std::string p = e.problems;
        // The note about a partial message in the .syx file goes straight into the report, as p is
        // passed along.
        const std::vector<Arrived> got = sinks_->TakeNew(p);
        for (const auto& a : got) {
            // The part byte is looked at once the message is known to be well formed, which also
            // guarantees that it is long enough. With no part shown e.part is -1, so whatever
            // arrives is reported.
            if (std::string bad = Malformed(a.bytes); !bad.empty())
                p += "malformed message (" + bad + "): " + Hex(a.bytes) + "\n";
            else if (a.bytes[6] != e.part)
                p += "message addressed to part index " + std::to_string(a.bytes[6]) + ", the part box showed " +
                     (e.part < 0 ? std::string("none") : std::to_string(e.part)) + ": " + Hex(a.bytes) + "\n";
            if (a.entry != entry_)
                p += "message reached entry " + std::to_string(a.entry) + ", OK opened entry " +
                     std::to_string(entry_) + "\n";
        }
        std::vector<Bytes> bytes;
        for (const auto& a : got) bytes.push_back(a.bytes);
        checked_ += static_cast<int>(got.size());
        for (const auto& a : got) partsSeen_.insert(a.bytes.size() > 6 ? a.bytes[6] : -1);
        if (!got.empty()) sentBy_[e.what.substr(0, e.what.find_first_of(" ,"))] += static_cast<int>(got.size());
        // One comparison covers content, number and order. The checks above say what is wrong with
        // a single message; this one finds missing, extra or swapped messages and wrong values.
        if (bytes != e.messages) {
            p += "expected " + std::to_string(e.messages.size()) + " message(s):\n" + Dump(e.messages) + "got " +
                 std::to_string(bytes.size()) + ":\n" + Dump(got);
        }

        const Snapshot after = Observe();
        // The prediction lists all bars, so one that moves without being part of the action is
        // caught as well.
        for (const auto& [name, pos] : e.bars)
            if (after.bars.at(name) != pos)
                p += name + " at " + std::to_string(after.bars.at(name)) + ", expected " + std::to_string(pos) + "\n";
        // Boxes that the action or Step erased from the prediction are passed over here.
        for (const auto& [name, state] : e.boxes)
            if (after.boxes.at(name) != state)
                p += name + " shows " + std::to_string(after.boxes.at(name).index) + " \"" + after.boxes.at(name).text +
                     "\", expected " + std::to_string(state.index) + " \"" + state.text + "\"\n";
        if (e.shown && after.shown != *e.shown)
            p += "ShowValue \"" + after.shown + "\", expected \"" + *e.shown + "\"\n";

        MidiOutPort& port = win_->MIDIOutput1();
        // Checked on every step, so a port that closes or switches device is noticed even when the
        // action sends nothing.
        if (!port.IsOpen() || port.SelectedDevice() != entry_ - 1)
            p += "port open " + std::to_string(port.IsOpen()) + " on device " + std::to_string(port.SelectedDevice()) +
                 ", expected open on " + std::to_string(entry_ - 1) + "\n";
        const auto& wave = win_->WaveData();
        // Two empty optionals compare equal, so before the first wave the editor must hold none;
        // afterwards the bytes must match.
        if (waveData_ != (wave ? std::optional<Bytes>(Bytes(wave->begin(), wave->end())) : std::nullopt))
            p += "WaveData differs from the last wave sent\n";
        if (!win_->isVisible()) p += "the editor is no longer shown\n";
        return p.empty() ? std::string() : e.what + "\n" + p;
    }

    const BarRow& PickBar() { return kBarRows[Pick(static_cast<int>(std::size(kBarRows)))]; }

    // The messages a bar's new position sends, and what it shows.
    void BarMoved(Expect& e, const BarRow& r, int from, int to, bool focused)
    {
        // The bar follows the action even when no part is selected; only the messages depend on
        // the part.
        e.bars[r.name] = to;
        if (to != from) {
            // Display and message use separate offsets from the position. With a dataBias of 0 and
            // a shownBias of 64, for instance, position 70 would send 70 and show 6.
            const auto data = static_cast<std::uint8_t>(to - r.dataBias);
            if (e.part >= 0) {
                if (r.common) {
                    // A common parameter goes out once, to block 00. The others go to both tone
                    // blocks, 10 first. Messages are appended, so repeated key presses build up a
                    // list in the order sent.
                    e.messages.push_back(DataSet(e.part, 0x00, {r.offset, data}));
                } else {
                    e.messages.push_back(DataSet(e.part, 0x10, {r.offset, data}));
                    e.messages.push_back(DataSet(e.part, 0x12, {r.offset, data}));
                }
            }
        }
        // A bar that neither moved nor took the focus leaves the number from the earlier action
        // standing.
        if (to != from || focused) e.shown = std::to_string(to - r.shownBias);
    }

    // Focuses the bar (GotFocus shows its number); true when it was not focused.
    bool FocusBar(ParamScrollBar* bar)
    {
        // Read before setFocus, since afterwards the bar would have the focus either way.
        const bool gained = QApplication::focusWidget() != bar;
        bar->setFocus(Qt::OtherFocusReason);
        return gained;
    }

    void BarKey(Expect& e, const Snapshot& s)
    {
        const BarRow& r = PickBar();
        ParamScrollBar* bar = Bar(r.name);
        const int from = s.bars.at(r.name);
        struct K {
            Qt::Key key;
            const char* name;
            int to;
        };
        const K keys[] = {{Qt::Key_Left, "Left", r.Towards(from, -1)},
                          {Qt::Key_Right, "Right", r.Towards(from, 1)},
                          {Qt::Key_Up, "Up", r.Towards(from, -1)},
                          {Qt::Key_Down, "Down", r.Towards(from, 1)},
                          {Qt::Key_PageUp, "PageUp", r.Towards(from, -r.large)},
                          {Qt::Key_PageDown, "PageDown", r.Towards(from, r.large)},
                          {Qt::Key_Home, "Home", r.minEnd},
                          {Qt::Key_End, "End", r.maxEnd}};
        // One key is used for all repeats of the action.
        const K& k = keys[Pick(std::size(keys))];
        // One press in four out of five cases, otherwise 2 to 5.
        const int repeats = Chance(20) ? 2 + Pick(4) : 1;
        const bool gained = FocusBar(bar);
        // Read again after the focus moved: leaving the part box with typed text in it can bring
        // back its committed item, so that a part is selected although Step saw none.
        e.part = ShownSelection("Partlist");
        if (gained) e.shown = std::to_string(from - r.shownBias);
        e.what = std::string("key ") + k.name + " x" + std::to_string(repeats) + " on " + r.name + " at " +
                 std::to_string(from);
        int pos = from;
        // Targets are worked out anew from the position reached so far, because each press starts
        // where the last one ended. A press that changes nothing, such as a second Home, adds no
        // message.
        for (int i = 0; i < repeats; ++i) {
            int to = pos;
            switch (k.key) {
            case Qt::Key_Home: to = r.minEnd; break;
            case Qt::Key_End: to = r.maxEnd; break;
            case Qt::Key_Left:
            case Qt::Key_Up: to = r.Towards(pos, -1); break;
            case Qt::Key_Right:
            case Qt::Key_Down: to = r.Towards(pos, 1); break;
            case Qt::Key_PageUp: to = r.Towards(pos, -r.large); break;
            default: to = r.Towards(pos, r.large); break;
            }
            QTest::keyClick(bar, k.key);
            // Checks are made after the last press, so what counts is the final number together
            // with the messages of all presses that moved the bar.
            BarMoved(e, r, pos, to, gained);
            pos = to;
        }
        e.what += " -> " + std::to_string(pos);
    }

    void BarClick(Expect& e, const Snapshot& s)
    {
        const BarRow& r = PickBar();
        ParamScrollBar* bar = Bar(r.name);
        const int from = s.bars.at(r.name);
        struct C {
            QStyle::SubControl sc;
            const char* name;
            int to;
        };
        // Arrows move by one and the track by the bar's large step. A click on the thumb leaves
        // the position alone, but can still show the number by giving the bar the focus.
        const C parts[] = {{QStyle::SC_ScrollBarSubLine, "left/top arrow", r.Towards(from, -1)},
                           {QStyle::SC_ScrollBarAddLine, "right/bottom arrow", r.Towards(from, 1)},
                           {QStyle::SC_ScrollBarSubPage, "left/top track", r.Towards(from, -r.large)},
                           {QStyle::SC_ScrollBarAddPage, "right/bottom track", r.Towards(from, r.large)},
                           {QStyle::SC_ScrollBarSlider, "thumb", from}};
        const C& c = parts[Pick(std::size(parts))];
        const QRect rect = SubControl(bar, c.sc);
        e.what = std::string("click ") + c.name + " of " + r.name + " at " + std::to_string(from);
        // A part can have no area, for example the track on one side when the thumb is at that
        // end. Returning before the focus moves keeps the unchanged prediction valid, and Pick is
        // not called with zero.
        if (rect.width() < 1 || rect.height() < 1) {
            e.what += " (no room: nothing done)";
            return;
        }
        const QPoint at(rect.left() + Pick(rect.width()), rect.top() + Pick(rect.height()));
        // The rectangle alone does not prove that the style assigns this point to the intended
        // part, and c.to would be wrong for another one.
        if (HitTest(bar, at) != c.sc) {
            e.what += " (point outside: nothing done)";
            return;
        }
        // The press gives the bar the focus before it moves it.
        const bool gained = FocusBar(bar);
        e.part = ShownSelection("Partlist");
        QTest::mouseClick(bar, Qt::LeftButton, {}, at);
        BarMoved(e, r, from, c.to, gained);
        e.what += " -> " + std::to_string(c.to);
    }

    // The position a bar's internal value stands for.
    static int PositionOf(const BarRow& r, int internal)
    {
        // A vertical bar counts the other way round. With Low 0 and High 10, internal value 3 is
        // position 7, and 7 is position 3. The same formula converts in both directions.
        return r.vertical ? r.Low() + r.High() - internal : internal;
    }

    void BarDrag(Expect& e, const Snapshot& s)
    {
        const BarRow& r = PickBar();
        ParamScrollBar* bar = Bar(r.name);
        const int from = s.bars.at(r.name);
        const QRect thumb = SubControl(bar, QStyle::SC_ScrollBarSlider);
        // The maximum with 1 keeps Pick from getting zero for an empty thumb rectangle.
        QPoint p(thumb.left() + Pick(std::max(1, thumb.width())), thumb.top() + Pick(std::max(1, thumb.height())));
        e.what = std::string("drag ") + r.name + " from " + std::to_string(from) + " by";
        FocusBar(bar);
        // Read after focusing and before the press, so it is the part selected when the release
        // sends.
        e.part = ShownSelection("Partlist");
        QTest::mousePress(bar, Qt::LeftButton, {}, p);
        const int moves = 1 + Pick(6);
        for (int i = 0; i < moves; ++i) {
            const int along = Pick(81) - 40;
            // Moves add up to 40 pixels either way along the bar and 5 across it to the previous
            // point, so the pointer may wander off the widget; the events still go to the bar.
            const int across = Pick(11) - 5;
            (r.vertical ? p.ry() : p.rx()) += along;
            (r.vertical ? p.rx() : p.ry()) += across;
            e.what += " " + std::to_string(along);
            QTest::mouseMove(bar, p);
            // While dragging the display follows and nothing leaves.
            std::string problems;
            // Reading here takes these messages out of Verify's view, so they have to be reported
            // on the spot.
            const auto got = sinks_->TakeNew(problems);
            if (!got.empty()) e.problems += "sent during the drag:\n" + Dump(got);
            // sliderPosition() follows the thumb during a drag, while value() may still be the old
            // one, so the display is compared with the former.
            const std::string shown = std::to_string(PositionOf(r, bar->sliderPosition()) - r.shownBias);
            if (win_->ShowValue()->text().toStdString() != shown)
                e.problems += "during the drag ShowValue \"" + win_->ShowValue()->text().toStdString() +
                              "\", thumb at " + shown + "\n";
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, p);
        // How many pixels make a step depends on the style, so the end position is read, not
        // predicted. What is then checked is that it is in range, agrees with the bar's value and
        // is the one sent.
        const int to = bar->Position();
        if (to < r.Low() || to > r.High()) e.problems += "position " + std::to_string(to) + " out of range\n";
        if (PositionOf(r, bar->value()) != to) e.problems += "Position() does not match the thumb\n";
        // Passed as focused because the display has followed the thumb: a drag that ends where it
        // began sends nothing but still shows the number.
        BarMoved(e, r, from, to, true);
        e.what += " -> " + std::to_string(to);
    }

    const BoxRow& PickBox(int partPercent)
    {
        if (Chance(partPercent)) return BoxRowOf("Partlist");
        // Covers every row of the table but the last. Partlist is drawn through its own percentage
        // above, which lets each action decide how often the part changes.
        return kBoxRows[Pick(static_cast<int>(std::size(kBoxRows)) - 1)];
    }

    static std::string Describe(const BoxState& b) { return std::to_string(b.index) + " \"" + b.text + "\""; }

    void BoxEnter(Expect& e, const Snapshot& s)
    {
        const BoxRow& r = PickBox(10);
        // The text is built from the snapshot, so it names what the box showed before the focus
        // moved.
        e.what = std::string("commit ") + r.name + " showing " + Describe(s.boxes.at(r.name));
        Commit(e, r);
    }

    // Enter (or the keypad's Enter) in the box.
    void Commit(Expect& e, const BoxRow& r)
    {
        QComboBox* box = Box(r.name);
        const bool keypad = Chance(30);
        e.what += keypad ? ", keypad Enter" : ", Enter";
        box->setFocus(Qt::OtherFocusReason);
        // After setFocus, as leaving a part box with typed text may restore its item, and before
        // Enter, so it is the part the messages must name.
        e.part = ShownSelection("Partlist");
        // When the text matches the selected item, the prediction made earlier, perhaps by
        // ChoseItem, already describes the box and stays as it is.
        int k = ShownSelection(r.name);
        if (k < 0) {
            // Typed text that names an item, in any case, commits that item;
            // any other text stays as typed, with nothing selected.
            const std::string text = box->currentText().toStdString();
            // With "zz" this stays -1 and ExpectBoxSend promises nothing; with the lower-case name
            // of item 3 it becomes 3, and the box should then show the item in its own spelling.
            k = ItemNamed(r, text);
            e.boxes[r.name] = k >= 0 ? BoxState{k, r.items[k]} : BoxState{box->currentIndex(), text};
        }
        QTest::keyClick(box, keypad ? Qt::Key_Enter : Qt::Key_Return);
        ExpectBoxSend(e, r, k);
    }

    static int ItemNamed(const BoxRow& r, const std::string& text)
    {
        auto lower = [](std::string t) {
            for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        // The first match wins, and empty text matches nothing. The cast to unsigned char in lower
        // is required because tolower is undefined for negative values.
        for (std::size_t i = 0; i < r.items.size(); ++i)
            if (!text.empty() && lower(r.items[i]) == lower(text)) return static_cast<int>(i);
        return -1;
    }

    // What Enter in a box sends for its shown selection k.
    void ExpectBoxSend(Expect& e, const BoxRow& r, int k)
    {
        // Enter in the wave box sets WaveData from the table, then sends it.
        if (r.kind == BoxKind::Wave && k >= 0) waveData_ = Bytes{0x01, 0x00, 0x02, kWaveXY[k][0], kWaveXY[k][1]};
        // After the wave bytes are set, not before: committing a wave with no part selected
        // changes WaveData although nothing is sent.
        if (e.part < 0 || k < 0) return;
        const auto v = static_cast<std::uint8_t>(k);
        const int p = e.part;
        switch (r.kind) {
        // Assigned, not appended: an action commits a box at most once, so the list is still empty
        // here.
        case BoxKind::Tone: e.messages = {DataSet(p, 0x10, {r.offset, v}), DataSet(p, 0x12, {r.offset, v})}; break;
        case BoxKind::Common: e.messages = {DataSet(p, 0x00, {r.offset, v})}; break;
        case BoxKind::Filter: {
            // "24dB LP" goes out as type "12dB LP" with the two extra messages set.
            const std::uint8_t type = k == 5 ? 1 : v;
            const std::uint8_t extra = k == 5 ? 1 : 0;
            // All four go out for every item, so choosing another filter also clears the extra
            // setting. Item 5 sends type 1 and extra 1, item 3 sends type 3 and extra 0. The last
            // message uses tone block 12 with offset 00, while the one before it is a common
            // parameter.
            e.messages = {DataSet(p, 0x10, {0x50, type}), DataSet(p, 0x12, {0x50, type}),
                          DataSet(p, 0x00, {0x44, extra}), DataSet(p, 0x12, {0x00, extra})};
            break;
        }
        case BoxKind::Wave: {
            const std::uint8_t x = kWaveXY[k][0], y = kWaveXY[k][1];
            // The message body is the same five bytes that went into waveData_, sent to both tone
            // blocks.
            e.messages = {DataSet(p, 0x10, {0x01, 0x00, 0x02, x, y}), DataSet(p, 0x12, {0x01, 0x00, 0x02, x, y})};
            break;
        }
        // Choosing a part changes where later messages go and sends nothing itself.
        case BoxKind::Part: break;
        }
    }

    // The box's open list; null, with a note, when it does not show.
    static QAbstractItemView* OpenPopup(QComboBox* box, Expect& e, const char* what)
    {
        box->showPopup();
        QAbstractItemView* view = box->view();
        // Waits for the list because rows can't be clicked and keys don't reach it until it is
        // visible. On null the callers return, leaving the note to fail the step.
        if (ProcessUntil([&] { return view->isVisible(); })) return view;
        e.problems += std::string(what) + " did not open\n";
        return nullptr;
    }

    void ChoseItem(Expect& e, const BoxRow& r, int i)
    {
        // Predicts the selection and nothing more: choosing an item, by mouse or keys, sends no
        // message. Sending is left to Commit, which the callers run for a share of the choices.
        e.boxes[r.name] = {i, r.items[i]};
        e.what += " -> " + std::to_string(i);
    }

    void BoxMouse(Expect& e, const Snapshot& s)
    {
        const BoxRow& r = PickBox(30);
        QComboBox* box = Box(r.name);
        const int i = Pick(static_cast<int>(r.items.size()));
        e.what = std::string("mouse choice of item ") + std::to_string(i) + " in " + r.name + " showing " +
                 Describe(s.boxes.at(r.name));
        QAbstractItemView* view = OpenPopup(box, e, "popup");
        if (!view) return;
        const QRect rect = view->visualRect(view->model()->index(i, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        // A popup still open would take the next clicks and keys, so its closing is awaited even
        // when no Enter follows.
        if (!ProcessUntil([&] { return !view->isVisible(); })) e.problems += "popup did not close\n";
        // Comes before Commit, which may replace the prediction for this box if the box doesn't
        // show the chosen item.
        ChoseItem(e, r, i);
        if (Chance(50)) Commit(e, r);
    }

    void BoxPopupKeys(Expect& e, const Snapshot& s)
    {
        const BoxRow& r = PickBox(30);
        QComboBox* box = Box(r.name);
        e.what = std::string("popup keys in ") + r.name + " showing " + Describe(s.boxes.at(r.name)) + ":";
        box->setFocus(Qt::OtherFocusReason);
        QAbstractItemView* view = OpenPopup(box, e, "popup");
        if (!view) return;
        // None to four presses, so the popup is also confirmed without moving.
        const int presses = Pick(5);
        for (int i = 0; i < presses; ++i) {
            const bool down = Chance(60);
            e.what += down ? " Down" : " Up";
            QTest::keyClick(view, down ? Qt::Key_Down : Qt::Key_Up);
        }
        // Read before the closing key, while the list still has its current row. Where the
        // highlight starts and how it moves is the toolkit's doing; what is tested is that Enter
        // selects the highlighted row.
        const int chosen = view->currentIndex().row();
        const bool escape = Chance(15);
        e.what += escape ? " Escape" : " Enter";
        QTest::keyClick(view, escape ? Qt::Key_Escape : Qt::Key_Return);
        if (!ProcessUntil([&] { return !view->isVisible(); })) e.problems += "popup did not close\n";
        if (escape) {
            e.boxes.erase(r.name);  // the box keeps what it had; its text is the toolkit's business
            return;
        }
        if (chosen < 0) {
            e.problems += "the popup had no current item\n";
            return;
        }
        ChoseItem(e, r, chosen);
        if (Chance(50)) Commit(e, r);
    }

    void BoxArrowKeys(Expect& e, const Snapshot& s)
    {
        const BoxRow& r = PickBox(30);
        QComboBox* box = Box(r.name);
        const bool down = Chance(50);
        e.what = std::string(down ? "Down" : "Up") + " in " + r.name + " showing " + Describe(s.boxes.at(r.name));
        // The arrow starts from this item, so it is taken before the key. Without one, where the
        // arrow leads is not predicted and the box is dropped from the checks.
        const int k = ShownSelection(r.name);
        box->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(box, down ? Qt::Key_Down : Qt::Key_Up);
        if (k < 0) {
            e.boxes.erase(r.name);
            return;
        }
        // The selection stops at the ends and does not wrap: in a box of eight items, Down on
        // index 7 stays at 7.
        const int to = std::clamp(k + (down ? 1 : -1), 0, static_cast<int>(r.items.size()) - 1);
        ChoseItem(e, r, to);
        if (Chance(40)) Commit(e, r);
    }

    void BoxTyping(Expect& e, const Snapshot& s)
    {
        const BoxRow& r = PickBox(25);
        QComboBox* box = Box(r.name);
        std::string text;
        // Two cases of five type an exact name, one a lower-case name, one a text such as "zz" or
        // "0", and one clears the box.
        switch (Pick(5)) {
        case 0:
        case 1: text = r.items[Pick(static_cast<int>(r.items.size()))]; break;  // an item's own name
        case 2: {
            text = r.items[Pick(static_cast<int>(r.items.size()))];
            for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            break;
        }
        case 3: text = Chance(50) ? "zz" : "0"; break;
        default: text = ""; break;  // cleared
        }
        e.what = "typed \"" + text + "\" into " + r.name + " showing " + Describe(s.boxes.at(r.name));
        box->setFocus(Qt::OtherFocusReason);
        // Selecting the old text makes the typing replace it. For the empty case a Backspace
        // deletes the selection, since typing no characters would leave the old text in place.
        box->lineEdit()->selectAll();
        if (text.empty())
            QTest::keyClick(box, Qt::Key_Backspace);
        else
            QTest::keyClicks(box, QString::fromStdString(text));
        // The index is expected to stay where it was while the text changes. Commit overwrites
        // this entry when Enter turns the text into a selection.
        e.boxes[r.name] = {s.boxes.at(r.name).index, text};
        // Committing what was typed: text that names an item sends it.
        if (Chance(40)) Commit(e, r);
    }

    void Tab(Expect& e, const Snapshot&)
    {
        QWidget* focus = QApplication::focusWidget();
        // With no focus inside the editor the key goes to the window itself, which keeps the step
        // meaningful.
        if (!focus || focus->window() != win_.get()) focus = win_.get();
        e.what = "Tab from " + focus->objectName().toStdString();
        QTest::keyClick(focus, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        e.what += " to " + (now ? now->objectName().toStdString() : std::string("nothing"));
        // The order of the controls is not predicted, so the new focus is read after the key. If
        // it is a bar, its number must be shown; for other controls the display must stay as it
        // was.
        if (auto* bar = qobject_cast<ParamScrollBar*>(now); bar && now != focus) {
            const BarRow& r = BarRowOf(bar->objectName().toStdString());
            e.shown = std::to_string(bar->Position() - r.shownBias);
        }
    }

    void PanelReset(Expect& e, const Snapshot& s)
    {
        const bool key = Chance(50);
        e.what = key ? "F12 (panel reset)" : "Initialize > Panel";
        // The bars jump back, yet no messages are added to the prediction: the reset changes the
        // panel and must not reach the device.
        for (const auto& r : kBarRows) e.bars[r.name] = r.start;
        // Boxes outside the reset keep their snapshot state. That also puts back a box Step had
        // left out, as neither way of resetting moves the focus, so typed text must survive.
        for (const auto& r : kBoxRows) e.boxes[r.name] = r.panelReset ? BoxState{0, r.items[0]} : s.boxes.at(r.name);
        e.shown = "";
        if (key)
            QTest::keyClick(win_.get(), Qt::Key_F12);
        else
            win_->findChild<QAction*>("mnuInitPanel")->trigger();
    }

    void InitPart(Expect& e, const Snapshot&)
    {
        const int how = Pick(4);  // OK button, Enter, Cancel button, Escape
        const bool ok = how < 2;
        const char* answers[] = {"OK", "Enter", "Cancel", "Escape"};
        const bool key = Chance(50);
        e.what = std::string(key ? "Ctrl+F12" : "Initialize > Part") + ", answered " + answers[how];
        // The question is expected in every case, even with no part selected or an answer that
        // cancels.
        const bool asked = AnswerModal(
            [&](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                // Guards against answering some other window. On return the window is still open,
                // and AnswerModal closes it.
                if (!box || box->text() != QLatin1String("You'll lose all data, Initialize?")) {
                    e.problems += "unexpected modal window " + m->objectName().toStdString() + "\n";
                    return;
                }
                switch (how) {
                case 0: QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); break;
                case 1: QTest::keyClick(box, Qt::Key_Return); break;
                case 2: QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton); break;
                default: QTest::keyClick(box, Qt::Key_Escape); break;
                }
            },
            [&] {
                if (key)
                    QTest::keyClick(win_.get(), Qt::Key_F12, Qt::ControlModifier);
                else
                    win_->findChild<QAction*>("mnuInitPart")->trigger();
            });
        if (!asked) e.problems += "no confirmation was asked\n";
        // The part box as it stood when the messages left. The question takes
        // the focus only for a while: text typed into the box stays as typed,
        // and a bar that gets the focus back shows nothing new.
        e.part = ShownSelection("Partlist");
        // Cancelling, or having no part selected, must send nothing. The prediction for bars and
        // boxes is untouched, so initializing a part must leave the panel as it is.
        if (ok && e.part >= 0) e.messages = InitMessages(patch_, e.part);
        ReactivateEditor(e);
    }

    // Chooses an entry in the open setup dialog and presses OK.
    void AnswerSetup(QWidget* modal, Expect& e)
    {
        auto* dialog = qobject_cast<MIDISetupForm*>(modal);
        if (!dialog) {
            e.problems += "unexpected modal window " + modal->objectName().toStdString() + "\n";
            return;
        }
        QComboBox* list = dialog->ComboMidiOut;
        // The entry numbers used for sinks, device and setup file hold only for this exact list,
        // so another length ends the attempt. Like the other early returns it leaves the dialog
        // open for AnswerModal to close.
        if (list->count() != kEntries) {
            e.problems += "the device list has " + std::to_string(list->count()) + " entries\n";
            return;
        }
        // May be the entry already chosen; OK then has to leave the port open on the same device.
        const int target = Pick(kEntries);
        e.what += ": entry " + std::to_string(target);
        if (Chance(30)) {
            QAbstractItemView* view = OpenPopup(list, e, "device popup");
            if (!view) return;
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(view->model()->index(target, 0)).center());
            ProcessUntil([&] { return !view->isVisible(); });
        } else {
            list->setFocus(Qt::OtherFocusReason);
            while (list->currentIndex() < target) QTest::keyClick(list, Qt::Key_Down);
            while (list->currentIndex() > target) QTest::keyClick(list, Qt::Key_Up);
        }
        // Checked before OK so that a failed choice is reported as such and not as a wrong device
        // later.
        if (list->currentIndex() != target) {
            e.problems += "could not choose entry " + std::to_string(target) + "\n";
            return;
        }
        if (Chance(50)) {
            e.what += ", OK clicked";
            QTest::mouseClick(dialog->CmdOk, Qt::LeftButton);
        } else {
            e.what += ", Enter";
            QTest::keyClick(list, Qt::Key_Return);
        }
        if (dialog->isVisible()) {
            e.problems += "OK did not close the setup dialog\n";
            return;
        }
        // Set after the dialog has closed, so a failed attempt leaves the old expectation in
        // force.
        entry_ = target;
        std::ifstream ini(std::filesystem::path(dir_.path().toStdString()) / "velko.ini", std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(ini)), {});
        // The file holds the entry number, not the device number: entry 2 gives "Output = 2 " with
        // the space before the line end. Reading in binary keeps the CR LF visible to the
        // comparison.
        const std::string expected = "[Velko Setup]\r\nOutput = " + std::to_string(target) + " \r\n";
        if (written != expected) e.problems += "velko.ini holds \"" + written + "\"\n";
    }

    void SetupOk(Expect& e, const Snapshot&)
    {
        e.what = "Set&up";
        // No messages are added to the prediction, so changing the device must be silent, and the
        // panel must stay as it was.
        if (!AnswerModal([&](QWidget* m) { AnswerSetup(m, e); },
                         [&] { win_->findChild<QAction*>("mnuSetup")->trigger(); }))
            e.problems += "the setup dialog did not appear\n";
        ReactivateEditor(e);
    }

    // The window system gives the editor back its activation after a modal
    // window; the offscreen platform needs to be asked.
    void ReactivateEditor(Expect& e)
    {
        // Without activation the following key and focus checks would fail for reasons unrelated
        // to the editor.
        if (win_->isActiveWindow()) return;
        win_->activateWindow();
        if (!QTest::qWaitForWindowActive(win_.get())) e.problems += "the editor did not become active again\n";
    }
};

// The oracle itself, against the documented worked examples.
TEST(PropertyOracle, BuildsTheWorkedExamplesAndRejectsDamage)
{
    // The expected texts are complete messages, so they test the header, the order of the bytes
    // and the checksum together. The first has the checksum 00, the case in which the sum is
    // exactly 128.
    const std::pair<Bytes, const char*> examples[] = {
        {DataSet(0, 0x10, {0x6E, 0x00}), "F0 41 10 6A 12 02 00 10 6E 00 00 F7"},
        {DataSet(0, 0x12, {0x6E, 0x00}), "F0 41 10 6A 12 02 00 12 6E 00 7E F7"},
        {DataSet(2, 0x00, {0x39, 0x14}), "F0 41 10 6A 12 02 02 00 39 14 2F F7"},
        {DataSet(0, 0x10, {0x01, 0x00, 0x02, 0x02, 0x06}), "F0 41 10 6A 12 02 00 10 01 00 02 02 06 63 F7"},
        {DataSet(0, 0x12, {0x50, 0x01}), "F0 41 10 6A 12 02 00 12 50 01 1B F7"},
        {DataSet(0, 0x00, {0x44, 0x01}), "F0 41 10 6A 12 02 00 00 44 01 39 F7"},
        {DataSet(0, 0x12, {0x00, 0x01}), "F0 41 10 6A 12 02 00 12 00 01 6B F7"},
    };
    for (const auto& [built, text] : examples) {
        EXPECT_EQ(Hex(built), text);
        EXPECT_EQ(Malformed(built), "") << text;
    }
    const Bytes good = DataSet(4, 0x10, {0x51, 0x63});
    // The good message is F0 41 10 6A 12 02 04 10 51 63 36 F7. Each pair replaces one byte: start,
    // end, a byte with the top bit set, checksum, first address byte, part 9 and the header. What
    // is required is some complaint, not a particular one.
    const std::pair<std::size_t, std::uint8_t> damage[] = {{0, 0xF1}, {11, 0x00}, {9, 0x80}, {10, 0x00},
                                                           {5, 0x01}, {6, 0x09},  {1, 0x42}};
    for (auto [at, value] : damage) {
        Bytes bad = good;
        bad[at] = value;
        EXPECT_NE(Malformed(bad), "") << Hex(bad);
    }
    // One byte short of the minimum, so the length test has to catch it.
    EXPECT_NE(Malformed(Bytes(good.begin(), good.end() - 1)), "");
    // The shipped patch: five messages, each well formed. A stored block ends
    // with its own checksum and F7, which give way to a fresh checksum and F7.
    const auto init =
        InitMessages(DecodePatchText(std::filesystem::path(VELKO_SOURCE_DIR) / "data" / "patchinit.txt"), 3);
    // ASSERT, because the loop and the check after it index into the result.
    ASSERT_EQ(init.size(), 5u);
    for (std::size_t i = 0; i < init.size(); ++i) {
        EXPECT_EQ(init[i].size(), i == 0 ? 83u : 140u);
        EXPECT_EQ(Malformed(init[i]), "") << Hex(init[i]);
        EXPECT_EQ(init[i][6], 3);
    }
    EXPECT_EQ(init[4][7], 0x16);
}

struct Seeded {
    std::uint32_t seed;
    int steps;
};

// googletest finds this by its name and argument type and uses it to print the parameter in place
// of raw bytes.
void PrintTo(const Seeded& s, std::ostream* os) { *os << "seed " << s.seed << ", " << s.steps << " steps"; }

class RandomActions : public ::testing::TestWithParam<Seeded> {};

// The offscreen platform's notes about features it lacks would bury a
// failure report; everything else still goes to the previous handler.
QtMessageHandler previousHandler = nullptr;

void QuietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (previousHandler) previousHandler(type, context, message);
}

TEST_P(RandomActions, EveryMessageIsWellFormedAddressedAndCarriesTheShownValue)
{
    // Installed before PropertyRun builds the window and put back at the end, so the filter covers
    // this test's widget work and is not stacked on itself by the next seed.
    previousHandler = qInstallMessageHandler(QuietPlatformNotes);
    const Seeded& s = GetParam();
    PropertyRun run(s.seed, s.steps);
    const std::string failure = run.Run();
    // EXPECT and not ASSERT: a fatal failure would return here, skipping the summary and leaving
    // the filter installed.
    EXPECT_TRUE(failure.empty()) << failure;
    std::cout << run.Summary() << std::endl;
    qInstallMessageHandler(previousHandler);
}

// Each seed is a test of its own, named so that the filter printed in a failure report finds it.
// The names must be unique and may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomActions,
                         ::testing::Values(Seeded{1, 700}, Seeded{7, 700}, Seeded{42, 700}, Seeded{1234, 700},
                                           Seeded{99991, 700}, Seeded{20240611, 700}),
                         [](const auto& info) { return "seed" + std::to_string(info.param.seed); });

}  // namespace

VELKO_WIDGET_TEST_MAIN()
