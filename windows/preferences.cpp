/*
 * Builds the preferences dialog from the stored settings and, on OK, writes the fields back and
 * hands the message gap and the chosen input to the MIDI ports. Until then the widgets hold the
 * pending values and a copy of the controller map holds pending removals, so Cancel has nothing to
 * undo. The device ID and test note boxes show a number with a gloss beside it and read back only
 * the number. A setting that cannot be saved logs a warning and the remaining ones are still
 * handled. A separate function gives a port the stored gap without any dialog.
 */
#include "windows/preferences.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include "midi/inport.h"
#include "midi/outport.h"
#include "midi/testnote.h"
#include "settings/usersettings.h"

namespace velko {

namespace {

// A number shown with a word beside it: the number alone is read back, and
// a number typed on its way into the range (1 for 17) is let stand.
class NumberFirstBox : public QSpinBox {
protected:
    // Cuts at the first space, so "17 (10H)" reads as 17 and the gloss may be stale or missing
    // while the user types.
    int valueFromText(const QString& text) const override
    {
        return text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toInt();
    }

    // Judges the first word only, so "18 (10H)" is acceptable while the gloss still belongs to 17.
    // With a range of 1 to 32, 0 is Intermediate, while 33 and -1 are Invalid and cannot be typed.
    QValidator::State validate(QString& text, int&) const override
    {
        const QString number = text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        // An emptied field has to pass as unfinished, or the user could not clear it before typing
        // a new number.
        if (number.isEmpty()) return QValidator::Intermediate;
        bool ok = false;
        const int v = number.toInt(&ok);
        if (!ok) return QValidator::Invalid;
        if (v >= minimum() && v <= maximum()) return QValidator::Acceptable;
        return v >= 0 && v <= maximum() ? QValidator::Intermediate : QValidator::Invalid;
    }
};

// Roland-format devices number their IDs from 1 on their panels: 10H is 17.
// The box holds that number and shows the byte beside it.
class DeviceIdBox : public NumberFirstBox {
public:
    DeviceIdBox()
    {
        // Both ends move up by one because the box holds the panel number, which is one above the
        // byte.
        setRange(kDeviceIdMin + 1, kDeviceIdMax + 1);
        setObjectName(QStringLiteral("DeviceId"));
    }

    // Undoes the shift that SetId makes: 17 in the box is ID 16, the byte 10H.
    int Id() const { return value() - 1; }
    void SetId(int id) { setValue(id + 1); }

protected:
    QString textFromValue(int value) const override
    {
        // For 17 the second argument is 16, padded to two hexadecimal digits: "17 (10H)". toUpper
        // turns the digits of "32 (1fH)" into "32 (1FH)".
        return QStringLiteral("%1 (%2H)").arg(value).arg(value - 1, 2, 16, QLatin1Char('0')).toUpper();
    }
};

// The note's number with its name beside: "60 (C4)", "61 (C#4)".
class NoteBox : public NumberFirstBox {
public:
    NoteBox()
    {
        setRange(kTestNoteMin, kTestNoteMax);
        setObjectName(QStringLiteral("TestNote"));
    }

protected:
    QString textFromValue(int value) const override
    {
        return QStringLiteral("%1 (%2)").arg(value).arg(QString::fromStdString(NoteName(value)));
    }
};

}  // namespace

PreferencesDialog::PreferencesDialog(MidiOutPort& port, UserSettings& settings, MidiInPort* input, QWidget* parent)
    : QDialog(parent), port_(port), settings_(settings), input_(input)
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
    // The range has to be set first: a spin box clamps a new value to the range it has at that
    // moment.
    gap_->setValue(settings_.GapMs());
    gap_->setToolTip(
        QStringLiteral("Pause after each message, on top of its time on the MIDI wire; "
                       "0 sends at once"));

    input_device_ = AddRow(QStringLiteral("MIDI &In Device"), new QComboBox);
    input_device_->setObjectName(QStringLiteral("InputDevice"));
    // Added whatever the system reports, so the list is never empty and index 0 is always a valid
    // choice.
    input_device_->addItem(QString::fromUtf8(kVirtualInputDeviceName));
    std::vector<std::string> inputs;
    if (input_) inputs = input_->DeviceNames();
    for (const std::string& name : inputs) input_device_->addItem(QString::fromStdString(name));
    const QString stored = settings_.InputDeviceName();
    // With nothing stored the search is skipped, and -1 sends both cases, none stored and not
    // found, to the rule below.
    int chosen = stored.isEmpty() ? -1 : input_device_->findText(stored, Qt::MatchExactly);
    if (chosen < 0) {
        // A stored input that is not there now gives way to the rule, as in
        // the window, and stays stored unless another is chosen.
        defaultInput_ = QString::fromStdString(DefaultInputName(port_.DeviceName(), inputs));
        // findText gives -1 when the rule's name is not in the list; max turns that into 0, the
        // virtual input.
        chosen = std::max(0, input_device_->findText(defaultInput_, Qt::MatchExactly));
    }
    input_device_->setCurrentIndex(chosen);
    input_device_->setToolTip(QStringLiteral("Where the synthesizer's answers come in, for Receive Patch"));

    auto* deviceId = new DeviceIdBox;
    // The cast makes AddRow return the QSpinBox* that the member holds. The local pointer keeps
    // the real type, which SetId needs.
    deviceId_ = AddRow(QStringLiteral("&Device ID"), static_cast<QSpinBox*>(deviceId));
    deviceId->SetId(settings_.DeviceId());
    deviceId_->setToolTip(
        QStringLiteral("The synthesizer's device ID, byte 3 of every message; "
                       "17 (10H) unless the synthesizer is set to another"));

    libraryFolder_ = new QLineEdit;
    libraryFolder_->setObjectName(QStringLiteral("LibraryFolder"));
    libraryFolder_->setText(QDir::toNativeSeparators(settings_.LibraryFolder()));
    libraryFolder_->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
    libraryFolder_->setToolTip(QStringLiteral("Where the library window finds its patches"));
    libraryBrowse_ = new QPushButton(QStringLiteral("&Browse\u2026"));
    libraryBrowse_->setObjectName(QStringLiteral("LibraryBrowse"));
    connect(libraryBrowse_, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Library folder"), libraryFolder_->text());
        // A cancelled folder dialog returns an empty string, which must not wipe the path already
        // in the field.
        if (!chosen.isEmpty()) libraryFolder_->setText(QDir::toNativeSeparators(chosen));
    });
    auto* libraryRow = new QHBoxLayout;
    libraryRow->addWidget(libraryFolder_, 1);
    libraryRow->addWidget(libraryBrowse_);
    // This row is built by hand because its field is a layout, while AddRow takes one widget to
    // serve as both field and buddy.
    auto* libraryCaption = new QLabel(QStringLiteral("&Library folder"));
    libraryCaption->setBuddy(libraryFolder_);
    form_->addRow(libraryCaption, libraryRow);

    BuildTestNoteGroup(layout);
    layout->addWidget(BuildControllersGroup());

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    layout->addWidget(buttons_);
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The window gives the focus to this widget when it is first activated.
    gap_->setFocus();
    // With the text selected, the first digit typed replaces the old gap instead of joining it.
    gap_->selectAll();
}

// Fills the list from controllerMap_, a copy of the stored mappings. Remove edits that copy alone;
// accept compares it with the settings and stores it if it differs.
QWidget* PreferencesDialog::BuildControllersGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Controllers"));
    group->setObjectName(QStringLiteral("ControllersGroup"));
    controllers_ = new QListWidget;
    controllers_->setObjectName(QStringLiteral("ControllerList"));
    controllers_->setToolTip(
        QStringLiteral("The knobs that move bars; Edit > MIDI Learn adds one for the bar in focus"));
    controllers_->setMaximumHeight(fontMetrics().height() * 6);
    removeController_ = new QPushButton(QStringLiteral("&Remove"));
    removeController_->setObjectName(QStringLiteral("RemoveController"));
    auto* row = new QHBoxLayout(group);
    row->addWidget(controllers_, 1);
    row->addWidget(removeController_, 0, Qt::AlignTop);
    controllerMap_ = settings_.Controllers();
    ShowControllers();
    connect(controllers_, &QListWidget::currentRowChanged, this,
            [this](int r) { removeController_->setEnabled(r >= 0); });
    connect(removeController_, &QPushButton::clicked, this, [this] {
        const int r = controllers_->currentRow();
        // A copy of its own, so the key passed to Remove stays valid while the map changes.
        const auto all = controllerMap_.Mappings();
        if (r < 0 || r >= static_cast<int>(all.size())) return;
        controllerMap_.Remove(all[static_cast<std::size_t>(r)].key);
        ShowControllers();
        // Keeps the selection in place so that Remove can be pressed repeatedly. Taking out the
        // last of three rows gives min(2, 1), the new last row; taking out the only row gives -1,
        // no selection.
        controllers_->setCurrentRow(std::min(r, controllers_->count() - 1));
    });
    return group;
}

// One row a mapping, in the map's order, so a row's index is its mapping's.
void PreferencesDialog::ShowControllers()
{
    controllers_->clear();
    for (const ControllerMapping& m : controllerMap_.Mappings())
        controllers_->addItem(QString::fromStdString(MappingText(m)));
    // Clearing the list leaves no current row, so the button goes off here; when the removal
    // handler then selects a row, currentRowChanged turns it on again.
    removeController_->setEnabled(controllers_->currentRow() >= 0);
}

void PreferencesDialog::BuildTestNoteGroup(QVBoxLayout* layout)
{
    testNoteGroup_ = new QGroupBox(QStringLiteral("Test note"));
    testNoteGroup_->setObjectName(QStringLiteral("TestNoteGroup"));
    auto* form = new QFormLayout(testNoteGroup_);
    // Does what AddRow does, but for this group's own form; AddRow always adds to form_.
    auto addRow = [form](const QString& label, QWidget* field) {
        auto* caption = new QLabel(label);
        caption->setBuddy(field);
        form->addRow(caption, field);
    };

    testNote_ = new NoteBox;
    testNote_->setValue(settings_.TestNote());
    testNote_->setToolTip(QStringLiteral("The note Edit > Play Test Note plays; 60 is middle C (C4)"));
    addRow(QStringLiteral("&Note"), testNote_);

    testVelocity_ = new QSpinBox;
    testVelocity_->setObjectName(QStringLiteral("TestVelocity"));
    testVelocity_->setRange(kTestVelocityMin, kTestVelocityMax);
    testVelocity_->setValue(settings_.TestVelocity());
    addRow(QStringLiteral("&Velocity"), testVelocity_);

    testLength_ = new QSpinBox;
    testLength_->setObjectName(QStringLiteral("TestLength"));
    testLength_->setRange(kTestLengthMinMs, kTestLengthMaxMs);
    testLength_->setSingleStep(50);
    testLength_->setSuffix(QStringLiteral(" ms"));
    testLength_->setValue(settings_.TestLengthMs());
    testLength_->setToolTip(QStringLiteral("How long the note sounds before its note-off"));
    addRow(QStringLiteral("Leng&th"), testLength_);

    testChannel_ = new QComboBox;
    testChannel_->setObjectName(QStringLiteral("TestChannel"));
    testChannel_->addItem(QStringLiteral("By part"));
    // The numbers follow "By part" without a gap, so the index can be stored as the channel
    // setting with no conversion.
    for (int c = 1; c <= kTestChannelMax; ++c) testChannel_->addItem(QString::number(c));
    // Item n is channel n; item 0 plays part p on channel p.
    testChannel_->setCurrentIndex(settings_.TestChannel());
    testChannel_->setToolTip(QStringLiteral("By part: part p plays on channel p; or one channel for every part"));
    addRow(QStringLiteral("C&hannel"), testChannel_);

    layout->addWidget(testNoteGroup_);
}

// Runs as part of accept and stores the four test note fields, with one warning at most for all of
// them.
void PreferencesDialog::AcceptTestNote()
{
    // Takes in text still being edited, which value() might not reflect yet.
    testNote_->interpretText();
    testVelocity_->interpretText();
    testLength_->interpretText();
    // Each is kept for the run even when the file cannot be written.
    bool saved = settings_.SetTestNote(testNote_->value());
    // The setter stands to the left of && so that it runs even after an earlier failure; the other
    // way round, one failed save would skip the settings after it.
    saved = settings_.SetTestVelocity(testVelocity_->value()) && saved;
    saved = settings_.SetTestLengthMs(testLength_->value()) && saved;
    saved = settings_.SetTestChannel(testChannel_->currentIndex()) && saved;
    if (!saved) qWarning("Velko: cannot save the test note to %s", qUtf8Printable(settings_.FilePath()));
}

// Returns the field in its own type, so a caller can create it, add its row and assign the member
// in one statement.
template <typename Field>
Field* PreferencesDialog::AddRow(const QString& label, Field* field)
{
    auto* caption = new QLabel(label);
    caption->setBuddy(field);
    form_->addRow(caption, field);
    return field;
}

// Reads the fields, then saves and applies them, and closes the dialog last. A failed save stops
// none of the later steps.
void PreferencesDialog::accept()
{
    // Text typed but not yet taken (no Enter, no focus change) counts too.
    gap_->interpretText();
    deviceId_->interpretText();
    const int gap = gap_->value();
    // The downcast holds because the constructor puts nothing but a DeviceIdBox into deviceId_.
    const int id = static_cast<DeviceIdBox*>(deviceId_)->Id();
    // A file that cannot be written still leaves the gap for this run.
    if (!settings_.SetGapMs(gap))
        qWarning("Velko: cannot save the gap between messages to %s", qUtf8Printable(settings_.FilePath()));
    if (!settings_.SetDeviceId(id))
        qWarning("Velko: cannot save the device ID to %s", qUtf8Printable(settings_.FilePath()));
    // Uses the value from the box, so the new gap takes effect even if saving it failed.
    port_.SetSendGap(std::chrono::milliseconds(gap));
    const QString inputName = input_device_->currentText();
    // defaultInput_ is empty if the stored input was found in the list, so the name is then saved
    // again. If the rule made the choice and it was left alone, the setter is not called and an
    // absent stored input survives.
    if (inputName != defaultInput_ && !settings_.SetInputDeviceName(inputName))
        qWarning("Velko: cannot save the MIDI In device to %s", qUtf8Printable(settings_.FilePath()));
    // The default stays the default: stored only when another is chosen.
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(libraryFolder_->text().trimmed()));
    if (folder != settings_.LibraryFolder()) {
        // The default folder is written as an empty string rather than as its path.
        const QString stored = folder == UserSettings::DefaultLibraryFolder() ? QString() : folder;
        // Only an absolute path is stored as entered; a relative one is replaced by the empty
        // string, as the default is.
        if (!settings_.SetLibraryFolder(QDir::isAbsolutePath(stored) || stored.isEmpty() ? stored : QString()))
            qWarning("Velko: cannot save the library folder to %s", qUtf8Printable(settings_.FilePath()));
    }
    // Compared first, so an untouched list causes no write.
    if (!(controllerMap_ == settings_.Controllers()) && !settings_.SetControllers(controllerMap_))
        qWarning("Velko: cannot save the controllers to %s", qUtf8Printable(settings_.FilePath()));
    // An input already open under the chosen name is left alone; it is opened only if closed or if
    // the name differs. Without an input object nothing happens.
    if (input_ && (!input_->IsOpen() || input_->OpenName() != inputName.toStdString()))
        input_->Open(inputName.toStdString());
    AcceptTestNote();
    QDialog::accept();
}

void ApplyPreferences(MidiOutPort& port, const UserSettings& settings)
{
    // The gap is the one setting passed on here; the input device is opened elsewhere, in accept
    // for one.
    port.SetSendGap(std::chrono::milliseconds(settings.GapMs()));
}

}  // namespace velko
